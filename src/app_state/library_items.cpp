/*
 * Keeps model and scene library rows in step with their image files. Templates hold the logic that
 * both kinds share, a traits struct supplies what differs, and the public functions at the end
 * pick the item type. Creating and regenerating touch only the row, whereas deleting works on the
 * image first and then the row. Importing a scene goes the other way: it opens and checks the
 * source, publishes a copy under a free name, and inserts the row last, removing the copy again if
 * the insert fails.
 */
#include "app_state/library_items.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <set>
#include <vector>

#include "app_state/app_state.h"
#include "core/media/file_naming.h"
#include "infra/logging/logging.h"
#include "platform/clock.h"
#include "platform/contained_path.h"
#include "platform/files.h"
#include "platform/os_error.h"
#include "platform/path_from_text.h"
#include "platform/random_id.h"
#include "platform/staged_file.h"
#include "platform/text.h"
#include "platform/unique_fd.h"
#include "platform/utf8.h"
#include "products/library_names.h"
#include "products/workspace_library.h"

namespace vantro::app_state {
namespace {

namespace fs = std::filesystem;
using products::LibraryKind;

const logging::Logger& library_items_log() {
    static const logging::Logger logger = logging::target("quorvel_ai_lib::app_state");
    return logger;
}

// What tells the model library from the scene library here.
template <class Item>
struct Library;

// The templates below read these members by name, so a further item type needs its own
// specialization with the same set.
template <>
struct Library<ModelLibraryItem> {
    static constexpr std::string_view kIdPrefix = "model-";
    static constexpr std::string_view kDeleteImageFailed = "app_state_delete_model_image_failed:{}";
    static constexpr std::string_view kWhat = "model";
    static constexpr LibraryKind kKind = LibraryKind::models;
    static const infra::db::ModelLibraryRepository& repository(const AppState& state) { return state.model_library(); }
};

template <>
struct Library<SceneLibraryItem> {
    static constexpr std::string_view kIdPrefix = "scene-";
    static constexpr std::string_view kDeleteImageFailed = "app_state_delete_scene_image_failed:{}";
    static constexpr std::string_view kWhat = "scene";
    static constexpr LibraryKind kKind = LibraryKind::scenes;
    static const infra::db::SceneLibraryRepository& repository(const AppState& state) { return state.scene_library(); }
};

// Stems longer than this are cut, so a long name still makes a file name
// the file system takes.
constexpr std::size_t kMaxStemCharacters = 80;
// How many numbered names the import tries before it gives up.
constexpr int kMaxFreeNameNumber = 100000;

// The id is derived from the task: a scene made for task "42" becomes "scene-42". The item is
// returned only after the insert succeeded.
template <class Item>
Result<Item> create_generated(const AppState& state, std::string name, JsonValue form_input, std::string_view task_id) {
    Item item;
    item.id = std::string(Library<Item>::kIdPrefix) + std::string(task_id);
    item.name = std::move(name);
    item.status = infra::db::LibraryItemStatus::Generating;
    item.form_input = std::move(form_input);
    item.last_task_id = std::string(task_id);
    item.created_at = item.updated_at = platform::unix_millis();
    // Reads the form input from the item, because the parameter has already been moved from.
    if constexpr (std::is_same_v<Item, SceneLibraryItem>) item.imported = infra::db::is_imported_scene_form(item.form_input);
    TRY(Library<Item>::repository(state).insert(item));
    return item;
}

// Three outcomes: an error for an imported scene or a failed read, an empty optional for an
// unknown id, and otherwise the item. Models have no imported case, so the check is compiled for
// scenes only.
template <class Item>
Result<std::optional<Item>> find_regenerable(const AppState& state, std::string_view id) {
    auto item = TRY(Library<Item>::repository(state).get(id));
    if constexpr (std::is_same_v<Item, SceneLibraryItem>) {
        if (item && item->imported) return fail("app_state_imported_scene_no_regenerate");
    }
    return item;
}

// The check runs again here although callers may have asked before creating the task, since the
// row can change or disappear in between. The id stays as it was: an item created as "model-7" is
// still "model-7" after task 9 regenerates it.
template <class Item>
Result<std::optional<Item>> regenerate(const AppState& state, std::string_view id, std::string_view name,
                                       const JsonValue& form_input, std::string_view task_id) {
    if (!TRY(find_regenerable<Item>(state, id))) return std::optional<Item>{};
    const auto& repository = Library<Item>::repository(state);
    TRY(repository.reset_for_regenerate(id, name, form_input, task_id, platform::unix_millis()));
    return repository.get(id);
}

// Looks at the entry itself without following a link, so a link whose target is gone still counts
// as present and delete_item can remove it.
bool entry_exists(const fs::path& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0;
}

// Whether the image lies below the kind's library folder of the workspace,
// under any language's name, once the folders on both sides are resolved: a
// link inside the library that leads out of it, or "..", does not count.
Result<bool> in_library_folder(const AppState& state, LibraryKind kind, const fs::path& image) {
    auto root = TRY(state.settings().get_workspace_root());
    if (!root) return false;
    return products::placement_in_library(fs::path(*root), kind, image) == platform::Placement::Inside;
}

// A blank path or an absent image goes straight to removing the row. A failed settings read or a
// failed unlink returns early and keeps the row.
template <class Item>
Status delete_item(const AppState& state, std::string_view id) {
    const auto& repository = Library<Item>::repository(state);
    auto item = TRY(repository.get(id));
    if (!item) return ok();
    const fs::path image(std::string(platform::trim_white_space(item->image_path)));
    if (!image.empty() && entry_exists(image)) {
        // Without a workspace root this is false, not an error, so the image is kept and the row
        // still goes. Deleting an asset with its file refuses in that case.
        if (TRY(in_library_folder(state, Library<Item>::kKind, image))) {
            // The entry itself: a link is removed as a link, a folder is refused.
            if (::unlink(image.c_str()) != 0 && errno != ENOENT)
                return fail(Library<Item>::kDeleteImageFailed, platform::os_error_text(errno));
        } else {
            library_items_log()->warn("kept {} image {} of item {}: it lies outside the {} library folder", Library<Item>::kWhat,
                        image.string(), item->id, Library<Item>::kWhat);
        }
    }
    return repository.remove(id);
}

// ---- Scene import

// The source opened for reading, when it is a regular file (links followed).
// Opening without waiting keeps a FIFO from holding the call.
Result<platform::UniqueFd> open_regular_file(const fs::path& path) {
    platform::UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    struct stat status {};
    // The type is checked on the open descriptor, not on the path, so what was checked is also
    // what gets copied, even if the path is replaced meanwhile.
    if (!file || ::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode))
        return fail("app_state_scene_image_invalid");
    return file;
}

// The extension in lower case, when the file name has a usable one.
Result<std::string> lowered_extension(const fs::path& path) {
    // Only ASCII letters are lowered, so "photo.PNG" gives "png". The dot is added later, when the
    // target name is built.
    auto extension = core::media::split_file_name(path.filename().native()).extension;
    if (!extension || extension->empty() || !platform::is_valid_utf8(*extension))
        return fail("app_state_scene_image_ext_unknown");
    return platform::to_lower_ascii(*extension);
}

bool is_dot_or_space(char c) { return c == '.' || c == ' '; }

// Returns a view into the text it was given: " .Cafe. " becomes "Cafe", and a text of nothing but
// dots and spaces becomes empty.
std::string_view strip_dots_and_spaces(std::string_view text) {
    while (!text.empty() && is_dot_or_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_dot_or_space(text.back())) text.remove_suffix(1);
    return text;
}

// The scene name as a file stem: the characters file names may not hold
// replaced, dots and spaces at both ends removed, at most 80 characters.
Result<std::string> scene_file_stem(std::string_view name) {
    const std::string cleaned = core::media::sanitize_file_name(name);
    std::string_view stem = strip_dots_and_spaces(cleaned);
    // Stripped a second time because the cut can expose a new dot or space at the end. With 79
    // letters, a space and more text, the first 80 characters end in the space, and the stem comes
    // out 79 characters long. Stripping before the cut keeps leading dots from using up the limit.
    stem = strip_dots_and_spaces(platform::first_characters(stem, kMaxStemCharacters));
    if (stem.empty()) return fail("app_state_scene_name_invalid_chars");
    // The view points into the local string, so the result has to be a copy.
    return std::string(stem);
}

// Gathers the base names recorded in the scenes' form inputs. They stay reserved even when the
// file itself is missing, which a look at the folder alone would not reveal.
std::set<std::string> scene_names_in_use(const std::vector<SceneLibraryItem>& scenes) {
    std::vector<nlohmann::json> form_inputs;
    form_inputs.reserve(scenes.size());
    for (const auto& scene : scenes) form_inputs.push_back(scene.form_input);
    std::set<std::string> names;
    products::collect_custom_base_names(form_inputs, names);
    return names;
}

// The base name has no extension and goes into the form input; the path is the full one stored in
// the row.
struct PublishedCopy {
    std::string base_name;
    fs::path path;
};

// Copies the source beside its final name and gives it the first name
// "<stem>.<ext>", "<stem>2.<ext>", ... that no scene item uses and no file in
// the folder holds: a file there is never replaced, and one another writer
// takes in the meantime only moves the copy on to the next number.
Result<PublishedCopy> publish_scene_copy(int source, const fs::path& folder, const std::string& stem,
                                         const std::string& extension, const std::set<std::string>& names_in_use) {
    auto copy_failed = [](const auto& failed) { return Error{"app_state_copy_scene_image_failed:" + failed.message()}; };
    auto file_name = [&](const std::string& base) { return folder / (base + "." + extension); };
    // Staged in the target folder, so publishing needs no copy across file systems.
    auto staged = platform::StagedFile::create_beside(file_name(stem));
    if (!staged) return copy_failed(staged);
    if (auto copied = staged->copy_from(source); !copied) return copy_failed(copied);
    // Flushed before the loop, so that no final name ever shows contents that have not been
    // written out.
    if (auto flushed = staged->flush_to_disk(); !flushed) return copy_failed(flushed);
    // One staged copy serves all attempts. With stem "Cafe", extension "png", "Cafe" used by a
    // scene and Cafe2.png in the folder, number 1 is skipped by the set, number 2 is turned down
    // by publish_new, and the copy becomes Cafe3.png.
    for (int number = 1; number <= kMaxFreeNameNumber; ++number) {
        std::string base = number == 1 ? stem : stem + std::to_string(number);
        if (names_in_use.contains(base)) continue;
        fs::path target = file_name(base);
        auto published = staged->publish_new(target);
        // An error ends the import, while a false value means only that the name is taken and the
        // next number is tried.
        if (!published) return copy_failed(published);
        if (*published) return PublishedCopy{std::move(base), std::move(target)};
    }
    return fail("app_state_copy_scene_image_failed:no free file name for {}", stem);
}

}  // namespace

// The templates are private to this translation unit, so these plain functions are what the header
// can offer to callers.
Result<ModelLibraryItem> create_model_library_item(const AppState& state, std::string name, JsonValue form_input,
                                                   std::string_view task_id) {
    return create_generated<ModelLibraryItem>(state, std::move(name), std::move(form_input), task_id);
}

Result<SceneLibraryItem> create_scene_library_item(const AppState& state, std::string name, JsonValue form_input,
                                                   std::string_view task_id) {
    return create_generated<SceneLibraryItem>(state, std::move(name), std::move(form_input), task_id);
}

Result<std::optional<ModelLibraryItem>> find_regenerable_model(const AppState& state, std::string_view id) {
    return find_regenerable<ModelLibraryItem>(state, id);
}

Result<std::optional<SceneLibraryItem>> find_regenerable_scene(const AppState& state, std::string_view id) {
    return find_regenerable<SceneLibraryItem>(state, id);
}

Result<std::optional<ModelLibraryItem>> regenerate_model_library_item(const AppState& state, std::string_view id,
                                                                      std::string_view name,
                                                                      const JsonValue& form_input,
                                                                      std::string_view task_id) {
    return regenerate<ModelLibraryItem>(state, id, name, form_input, task_id);
}

Result<std::optional<SceneLibraryItem>> regenerate_scene_library_item(const AppState& state, std::string_view id,
                                                                      std::string_view name,
                                                                      const JsonValue& form_input,
                                                                      std::string_view task_id) {
    return regenerate<SceneLibraryItem>(state, id, name, form_input, task_id);
}

// The name, source, extension and stem are all accepted before any image data is written, so bad
// input leaves no copy behind. The library folders may already have been created by then.
Result<SceneLibraryItem> import_scene_library_item(const AppState& state, std::string_view scene_name,
                                                   std::string_view source_image_path) {
    const std::string name(platform::trim_white_space(scene_name));
    if (name.empty()) return fail("app_state_scene_name_empty");
    const fs::path source =
        TRY(platform::path_from_text(platform::trim_white_space(source_image_path), "app_state_scene_image_invalid"));
    // The descriptor stays open until the copy is made, and the copy reads from it instead of
    // opening the path again.
    platform::UniqueFd input = TRY(open_regular_file(source));
    const std::string extension = TRY(lowered_extension(source));
    const fs::path folder = TRY(products::ensure_workspace_library_dirs(state.settings(), LibraryKind::scenes));
    const auto names_in_use = scene_names_in_use(TRY(state.scene_library().list()));
    const std::string stem = TRY(scene_file_stem(name));

    SceneLibraryItem scene;
    // No generation task stands behind an import, so both ids are built from fresh random UUIDs
    // instead of a task id.
    scene.id = "scene-import-" + TRY(platform::random_uuid_v4());
    scene.last_task_id = "scene-library-import-" + TRY(platform::random_uuid_v4());
    PublishedCopy copy = TRY(publish_scene_copy(input.get(), folder, stem, extension, names_in_use));
    // The row shows the trimmed name as the user gave it; the sanitized and possibly numbered form
    // is used only for the file and custom_base_name.
    scene.name = name;
    scene.status = infra::db::LibraryItemStatus::Success;
    // Records the base name actually published, such as "Cafe3", not the stem, so that later
    // imports can number past it.
    scene.form_input = JsonValue{{"scene_name", name}, {"__sceneLibraryImported", true}, {"custom_base_name", copy.base_name}};
    scene.image_path = core::media::path_text(copy.path);
    scene.created_at = scene.updated_at = platform::unix_millis();
    // This flag is what makes find_regenerable refuse the scene.
    scene.imported = true;
    // Only the row names the copy: without it nothing would ever remove the file.
    if (auto inserted = state.scene_library().insert(scene); !inserted) {
        platform::remove_regular_file(copy.path);
        return inserted.error();
    }
    return scene;
}

Status delete_model_library_item(const AppState& state, std::string_view id) {
    return delete_item<ModelLibraryItem>(state, id);
}

Status delete_scene_library_item(const AppState& state, std::string_view id) {
    return delete_item<SceneLibraryItem>(state, id);
}

}  // namespace vantro::app_state
