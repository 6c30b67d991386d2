/*
 * Makes library models and scenes through cloud generation tasks. Shared templates hold the flow,
 * and a Generation specialization for each item type supplies the texts, the form key, the task
 * type and the calls on its rows. The page's form passes the name check, gets a folder and a free
 * base name, and is split into a token-free form for the item and an input for the task. The task
 * is created before the row because the row stores the task's id, which is why a failed store has
 * to cancel the task. List, delete and import skip this flow and go to the state directly.
 */
#include "api/asset_library/models_and_scenes.h"

#include <optional>
#include <set>

#include "api/tasks.h"
#include "app_state/app_state.h"
#include "app_state/library_items.h"
#include "core/media/file_naming.h"
#include "core/task/input_tokens.h"
#include "core/task/task_model.h"
#include "infra/logging/logging.h"
#include "platform/utf8.h"
#include "products/library_names.h"
#include "products/workspace_library.h"

namespace vantro::api::asset_library {
namespace {

using app_state::AppState;
using products::LibraryKind;

// Built on first use and kept; C++ runs the initialization once even when several workers enter
// together.
const logging::Logger& models_and_scenes_log() {
    static const logging::Logger logger = logging::target("quorvel_ai_lib::api::asset_library");
    return logger;
}

// What tells a model generation from a scene generation.
template <class Item>
struct Generation;

// Supplies what the templates need for a model. Both specializations must offer the same names,
// since the templates reach item-specific behaviour through them alone.
template <>
struct Generation<ModelLibraryItem> {
    using CreateResult = ModelLibraryCreateResult;
    static constexpr std::string_view kNameKey = "model_name";
    static constexpr std::string_view kNameMissing = "模特名字不能为空";
    static constexpr std::string_view kNotFound = "模特不存在";
    static constexpr std::string_view kProductType = "cloud.model_generate";
    static constexpr LibraryKind kKind = LibraryKind::models;

    static Result<std::vector<ModelLibraryItem>> list(const AppState& state) { return state.model_library().list(); }
    static Result<ModelLibraryItem> store(const AppState& state, const GenerationTask& built) {
        return app_state::create_model_library_item(state, built.name, built.form_input, built.task.id);
    }
    static Result<std::optional<ModelLibraryItem>> find(const AppState& state, std::string_view id) {
        return app_state::find_regenerable_model(state, id);
    }
    // An empty optional means that no such item is left, which is a different outcome from an
    // error; regenerate_item has to handle both.
    static Result<std::optional<ModelLibraryItem>> reset(const AppState& state, std::string_view id,
                                                         const GenerationTask& built) {
        return app_state::regenerate_model_library_item(state, id, built.name, built.form_input, built.task.id);
    }
};

// The scene counterpart, with the same members; a member the templates start to use has to be
// added here as well.
template <>
struct Generation<SceneLibraryItem> {
    using CreateResult = SceneLibraryCreateResult;
    static constexpr std::string_view kNameKey = "scene_name";
    static constexpr std::string_view kNameMissing = "场景名称不能为空";
    static constexpr std::string_view kNotFound = "场景不存在";
    static constexpr std::string_view kProductType = "cloud.scene_generate";
    static constexpr LibraryKind kKind = LibraryKind::scenes;

    static Result<std::vector<SceneLibraryItem>> list(const AppState& state) { return state.scene_library().list(); }
    static Result<SceneLibraryItem> store(const AppState& state, const GenerationTask& built) {
        return app_state::create_scene_library_item(state, built.name, built.form_input, built.task.id);
    }
    static Result<std::optional<SceneLibraryItem>> find(const AppState& state, std::string_view id) {
        return app_state::find_regenerable_scene(state, id);
    }
    static Result<std::optional<SceneLibraryItem>> reset(const AppState& state, std::string_view id,
                                                         const GenerationTask& built) {
        return app_state::regenerate_scene_library_item(state, id, built.name, built.form_input, built.task.id);
    }
};

// The form input must be an object holding a name; the trimmed name.
template <class Item>
Result<std::string> generation_name(const JsonValue& form_input) {
    // On a JSON value that is no object, find gives end(), so without this test an array would be
    // reported as a missing name.
    if (!form_input.is_object()) return fail("formInput 必须是对象");
    auto name = form_input.find(Generation<Item>::kNameKey);
    if (name == form_input.end() || !name->is_string()) return Error{std::string(Generation<Item>::kNameMissing)};
    // get_ref reads the text without copying it and throws on another type, so the is_string test
    // has to come first.
    std::string trimmed(platform::trim_white_space(name->template get_ref<const std::string&>()));
    if (trimmed.empty()) return Error{std::string(Generation<Item>::kNameMissing)};
    return trimmed;
}

// The name itself when no item uses it as its base name, else the name
// followed by the first number from 2 that none uses.
template <class Item>
Result<std::string> free_base_name(const AppState& state, const std::string& name) {
    std::vector<nlohmann::json> form_inputs;
    // Only the form inputs are needed, so they are moved out of the freshly read items.
    for (auto& item : TRY(Generation<Item>::list(state))) form_inputs.push_back(std::move(item.form_input));
    std::set<std::string> in_use;
    products::collect_custom_base_names(form_inputs, in_use);
    if (!in_use.contains(name)) return name;
    // With "Anna" and "Anna2" in use, "Anna" becomes "Anna3". The loop ends because the set is
    // finite, so some number is free.
    for (std::uint64_t number = 2;; ++number) {
        std::string numbered = name + std::to_string(number);
        if (!in_use.contains(numbered)) return numbered;
    }
}

// Builds and creates the task for a form that passed generation_name.
template <class Item>
Result<GenerationTask> create_generation_task(const AppState& state, std::string name, JsonValue form_input,
                                              std::string_view access_token) {
    // The folder and the base name can both fail, so they are settled before the task is created.
    const auto folder = TRY(products::ensure_workspace_library_dirs(state.settings(), Generation<Item>::kKind));
    std::string base_name = TRY(free_base_name<Item>(state, name));

    const std::string token_key(core::task::kCloudAccessTokenKey);
    const std::string input_token_key(core::task::kInputAccessTokenKey);
    // A token the page put into the form itself must not be stored with the
    // item; the task keeps the page's own (sealed with the task).
    std::optional<JsonValue> input_token;
    // The move leaves the key behind with an emptied value; the erase below removes it from the
    // form.
    if (auto found = form_input.find(input_token_key); found != form_input.end()) input_token = std::move(*found);
    // A cloud token inside the form is dropped for good: the task gets the one passed as
    // access_token.
    form_input.erase(token_key);
    form_input.erase(input_token_key);
    // These two keys replace whatever the page sent under them.
    form_input["output_dir"] = core::media::path_text(folder);
    form_input["custom_base_name"] = std::move(base_name);
    // Copied after the folder and the base name are set and before a token is added, so the stored
    // form and the task input differ in the tokens alone. Adding a token any earlier would store
    // it with the item.
    JsonValue task_input = form_input;
    task_input[token_key] = std::string(platform::trim_white_space(access_token));
    if (input_token) task_input[input_token_key] = std::move(*input_token);
    Task task = TRY(state.create_task(Generation<Item>::kProductType, std::move(task_input), std::nullopt,
                                      core::task::TaskRole::ExecutableRoot));
    // The name stays as the page gave it, trimmed; a number goes into the base name only, so two
    // items may both be named "Anna".
    return GenerationTask{std::move(name), std::move(task), std::move(form_input)};
}

template <class Item>
Result<GenerationTask> build_generate_task(const AppState& state, JsonValue form_input, std::string_view access_token) {
    // The name must be read before the form is moved into the next call.
    std::string name = TRY(generation_name<Item>(form_input));
    return create_generation_task<Item>(state, std::move(name), std::move(form_input), access_token);
}

// A task whose item could not be stored would spend points for nothing.
template <class Value>
Result<Value> cancel_on_failure(const AppState& state, const Task& task, Result<Value> stored) {
    if (stored) return stored;
    // The failed result is returned whatever the cancel does, so the page learns why the item was
    // not stored; a failed cancel is only logged.
    if (auto canceled = core::task::cancel_task(state.tasks(), task.id); !canceled)
        models_and_scenes_log()->warn("failed to cancel task {} of a library item that was not stored: {}", task.id, canceled.message());
    return stored;
}

template <class Item>
typename Generation<Item>::CreateResult create_result(Item item, Task task) {
    // The task goes through tasks::for_page rather than out as it is, since its input holds the
    // access token in protected form.
    return {std::move(item), tasks::for_page(std::move(task))};
}

template <class Item>
Result<typename Generation<Item>::CreateResult> create_item(const AppState& state, JsonValue form_input,
                                                            std::string_view access_token) {
    GenerationTask built = TRY(build_generate_task<Item>(state, std::move(form_input), access_token));
    // The store runs first, as an argument, and its result is then inspected. TRY has to stay on
    // the outside: around the store itself it would return before the task was cancelled.
    Item item = TRY(cancel_on_failure(state, built.task, Generation<Item>::store(state, built)));
    return create_result(std::move(item), std::move(built.task));
}

template <class Item>
Result<typename Generation<Item>::CreateResult> regenerate_item(const AppState& state, std::string_view id,
                                                                JsonValue form_input, std::string_view access_token) {
    std::string name = TRY(generation_name<Item>(form_input));
    // Only the item's presence matters here. Asking before the task is created means an unknown id
    // leaves no task behind.
    if (!TRY(Generation<Item>::find(state, id))) return Error{std::string(Generation<Item>::kNotFound)};
    GenerationTask built = TRY(create_generation_task<Item>(state, std::move(name), std::move(form_input), access_token));
    // Ends in an error, an empty optional or the item. The empty one counts as success for
    // cancel_on_failure, so it is turned into an error first; otherwise the task would run on for
    // a deleted item.
    auto reset = Generation<Item>::reset(state, id, built);
    // Deleted between the look-up and the reset.
    if (reset && !reset->has_value()) reset = Error{std::string(Generation<Item>::kNotFound)};
    std::optional<Item> item = TRY(cancel_on_failure(state, built.task, std::move(reset)));
    // The optional holds an item here: the empty case became an error above, and TRY returned on
    // it.
    return create_result(std::move(*item), std::move(built.task));
}

}  // namespace

// Creates the task but stores no item; storing it, and cancelling the task when that fails, is
// left to the caller.
Result<GenerationTask> build_model_generate_task(const AppState& state, JsonValue form_input,
                                                 std::string_view access_token) {
    return build_generate_task<ModelLibraryItem>(state, std::move(form_input), access_token);
}

Result<GenerationTask> build_scene_generate_task(const AppState& state, JsonValue form_input,
                                                 std::string_view access_token) {
    return build_generate_task<SceneLibraryItem>(state, std::move(form_input), access_token);
}

Result<std::vector<ModelLibraryItem>> list_model_library_items(const AppState& state) {
    return state.model_library().list();
}

// The token travels beside the form, not in it, so that the form can be stored without it.
Result<ModelLibraryCreateResult> create_model_library_item(CreateModelLibraryPayload payload, const AppState& state) {
    return create_item<ModelLibraryItem>(state, std::move(payload.form_input), payload.access_token);
}

Result<ModelLibraryCreateResult> regenerate_model_library_item(RegenerateModelLibraryPayload payload,
                                                               const AppState& state) {
    return regenerate_item<ModelLibraryItem>(state, payload.id, std::move(payload.form_input), payload.access_token);
}

Status delete_model_library_item(DeleteModelLibraryPayload payload, const AppState& state) {
    return app_state::delete_model_library_item(state, payload.id);
}

Result<std::vector<SceneLibraryItem>> list_scene_library_items(const AppState& state) {
    return state.scene_library().list();
}

Result<SceneLibraryCreateResult> create_scene_library_item(CreateSceneLibraryPayload payload, const AppState& state) {
    return create_item<SceneLibraryItem>(state, std::move(payload.form_input), payload.access_token);
}

// An error from the look-up, such as the refusal of an imported scene, is passed on as it is, and
// no task has been created by then.
Result<SceneLibraryCreateResult> regenerate_scene_library_item(RegenerateSceneLibraryPayload payload,
                                                               const AppState& state) {
    return regenerate_item<SceneLibraryItem>(state, payload.id, std::move(payload.form_input), payload.access_token);
}

Status delete_scene_library_item(DeleteSceneLibraryPayload payload, const AppState& state) {
    return app_state::delete_scene_library_item(state, payload.id);
}

// Needs no generation task and therefore no access token; the name and the path go on just as the
// page sent them.
Result<SceneLibraryItem> import_scene_library_item(ImportSceneLibraryPayload payload, const AppState& state) {
    return app_state::import_scene_library_item(state, payload.scene_name, payload.source_image_path);
}

}  // namespace vantro::api::asset_library
