/*
 * Turns a product type and its JSON input into tasks that are stored and queued. A request passes
 * through the same steps whether it makes one task or a group: find the product, check the form,
 * fill a NewTask, check the package, seal the tokens, build the records and hand them to the
 * scheduler, which stores and queues them in one call. The task or group root is then read back,
 * because a worker may already have changed its row.
 */
#include "core/task/task_creation.h"

#include <span>
#include <utility>

#include "core/task/input_tokens.h"
#include "platform/utf8.h"

namespace vantro::core::task {
namespace {

bool is_non_blank_string(const JsonValue& value) {
    return value.is_string() && !platform::trim_white_space(value.get_ref<const std::string&>()).empty();
}

// A field the page may fill with a web address under a companion key instead.
std::optional<std::string_view> companion_key(std::string_view key) {
    if (key == "image") return "video_url";
    if (key == "reference_image") return "reference_image_url";
    if (key == "reference_video") return "reference_video_url";
    return std::nullopt;
}

// False, 0 and an empty object count as values; null, a blank text and an empty array do not.
bool holds_value(const JsonValue& value) {
    if (value.is_string()) return is_non_blank_string(value);
    if (value.is_array()) return !value.empty();
    return value.is_boolean() || value.is_number() || value.is_object();
}

// The companion is tried first and only adds a way to pass: with a blank "video_url" the answer
// still depends on "image" itself. A field without a companion stands on its own value.
bool is_satisfied(const JsonValue& input, std::string_view key) {
    if (auto companion = companion_key(key)) {
        auto found = input.find(*companion);
        if (found != input.end() && is_non_blank_string(*found)) return true;
    }
    auto found = input.find(key);
    return found != input.end() && holds_value(*found);
}

Result<TaskProduct> find_product(const ProductLookup& products, std::string_view product_type) {
    auto product = products.find_product(product_type);
    if (!product) return fail("product not found: {}", product_type);
    return std::move(*product);
}

// A product that names no package passes; the catalog is asked only about a reference that is
// there.
Status check_package(const ProductLookup& products, const TaskProduct& product) {
    if (product.product_package_ref && !products.has_product_package(*product.product_package_ref))
        return fail("product package not found: {}", *product.product_package_ref);
    return ok();
}

std::string model_key_of(const JsonValue& input) {
    auto found = input.find("model_key");
    if (found == input.end() || !found->is_string()) return {};
    return std::string(platform::trim_white_space(found->get_ref<const std::string&>()));
}

// Local products cost 0 without asking the catalog. For a cloud product the model key is trimmed
// first, and is empty when the input has none or holds no text.
std::int32_t points_of(const ProductLookup& products, const TaskProduct& product, const JsonValue& input) {
    if (product.execution_mode != ExecutorType::Cloud) return 0;
    return products.estimate_points_cost(product.product_type, model_key_of(input), input);
}

NewTask new_task_fields(const ProductLookup& products, const TaskProduct& product, JsonValue input,
                        TaskRole role) {
    NewTask fields;
    fields.product_type = product.product_type;
    fields.product_version = product.version;
    fields.product_name = product.name;
    fields.file_path = products.primary_input_file(product, input);
    fields.points_spent = points_of(products, product, input);
    fields.executor_type = product.execution_mode;
    fields.task_role = role;
    // Moved last, since the file path and the points above are both read from `input`.
    fields.input = std::move(input);
    return fields;
}

}  // namespace

Status validate_required_task_fields(const TaskProduct& product, const JsonValue& input) {
    if (!input.is_object()) return fail("task input must be a JSON object");
    for (const auto& field : product.form) {
        if (!field.required) continue;
        // This product's form marks its scene preset required, yet the
        // product runs without one.
        if (product.product_type == "cloud.product_scene_image" && field.key == "scene_preset") continue;
        // Stops at the first gap in form order, so a page with several empty fields learns of them
        // one at a time.
        if (!is_satisfied(input, field.key)) return fail("required task field is missing: {}", field.key);
    }
    return ok();
}

Result<Task> create_task(const TaskServices& services, std::string_view product_type, JsonValue input,
                         std::optional<std::string> parent_id, TaskRole role) {
    TaskProduct product = TRY(find_product(services.products, product_type));
    TRY(validate_required_task_fields(product, input));
    NewTask fields = new_task_fields(services.products, product, std::move(input), role);
    fields.parent_id = std::move(parent_id);
    TRY(check_package(services.products, product));
    // Sealed after the product lookups have read the clear input and after the checks, so a
    // refused request never needs the key.
    TRY(TokenSealer(services.token_key_folder).seal(fields.input));

    Task task = TRY(new_task(std::move(fields)));
    // The task goes in the second list, the one stored as queued; the first list, for records
    // stored as they are, is empty.
    TRY(services.scheduler.enqueue_new_tasks({}, std::span(&task, 1)));
    auto reloaded = TRY(get_task(services.tasks, task.id));
    if (!reloaded) return fail("created task could not be reloaded");
    return std::move(*reloaded);
}

Result<TaskGroupResult> create_task_group(const TaskServices& services, std::string_view product_type,
                                          std::vector<JsonValue> inputs,
                                          const std::optional<std::string>& access_token) {
    TaskProduct product = TRY(find_product(services.products, product_type));

    // The root carries no input, file path or points of its own; those belong to the children.
    NewTask root;
    root.product_type = product.product_type;
    root.product_version = product.version;
    root.product_name = product.name;
    root.executor_type = product.execution_mode;
    root.task_role = TaskRole::GroupRoot;

    std::vector<NewTask> children;
    children.reserve(inputs.size());
    for (auto& input : inputs) {
        // Replaces a token the input already had. An input that is not an object is left alone
        // here and refused by the check on the next line.
        if (access_token && input.is_object()) input[std::string(kCloudAccessTokenKey)] = *access_token;
        TRY(validate_required_task_fields(product, input));
        children.push_back(new_task_fields(services.products, product, std::move(input), TaskRole::Child));
    }
    TRY(check_package(services.products, product));
    TokenSealer sealer(services.token_key_folder);
    for (auto& child : children) TRY(sealer.seal(child.input));

    // The answer gives the children as built (pending); their rows are
    // stored queued.
    TaskGroupResult group = TRY(new_task_group(std::move(root), std::move(children)));
    TRY(services.scheduler.enqueue_new_tasks(std::span(&group.root, 1), group.children));
    auto reloaded = TRY(get_task(services.tasks, group.root.id));
    if (!reloaded) return fail("created group root could not be reloaded");
    group.root = std::move(*reloaded);
    return group;
}

Result<Task> retry_task(const TaskServices& services, std::string_view task_id) {
    // Picks the overload that takes the repository, by its first argument; that one resets the
    // row, and this one adds the queueing.
    auto retried = TRY(core::task::retry_task(services.tasks, task_id));
    if (retried.reset) TRY(services.scheduler.enqueue_task(task_id));
    auto reloaded = TRY(get_task(services.tasks, task_id));
    if (!reloaded) return fail("retried task could not be reloaded");
    return std::move(*reloaded);
}

}  // namespace vantro::core::task
