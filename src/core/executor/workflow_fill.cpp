/*
 * Turns the workflow file installed for a product into a prompt that carries one task's values.
 * build_workflow_prompt drives the steps: it looks up the package, derives the file's path, reads
 * and parses the file, builds the variables and substitutes them into the "prompt" member. A step
 * that fails ends the chain with its own error text, and nothing is kept between calls. Two kinds
 * of marker are handled differently: task tokens are replaced anywhere inside a replacement's
 * text, while a workflow placeholder counts only when it is the whole string.
 */
#include "core/executor/workflow_fill.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include <fmt/format.h>

#include "infra/config/paths.h"
#include "infra/json/json_text.h"
#include "platform/contained_path.h"
#include "platform/os_error.h"
#include "platform/unique_fd.h"

namespace vantro::core::executor {
namespace {

constexpr std::string_view kPackagesFolder = "product-packages";
constexpr std::string_view kWorkflowFile = "workspace.json";

// Reads until read() reports the end, so the size need not be known beforehand. A call interrupted
// by a signal is repeated; any other error drops the text gathered so far. The error is the
// system's text alone, and the caller adds the path.
Result<std::string> read_text_file(const std::filesystem::path& path) {
    platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return Error{platform::os_error_text(errno)};
    std::string text;
    char buffer[65536];
    for (;;) {
        const ssize_t count = ::read(fd.get(), buffer, sizeof buffer);
        if (count == 0) return text;
        if (count < 0) {
            if (errno == EINTR) continue;
            return Error{platform::os_error_text(errno)};
        }
        text.append(buffer, static_cast<std::size_t>(count));
    }
}

// The variable name of a text that is a placeholder as a whole; the "{{" form is tried first.
std::optional<std::string_view> placeholder_name(std::string_view text) {
    // The result is a view into `text` and lives no longer than it does. Names are not trimmed, so
    // "{{ seed }}" asks for a variable named " seed " with its spaces.
    if (text.size() < 2) return std::nullopt;
    // "{{seed}}" has 8 characters, so 4 are taken from position 2. The size check keeps the
    // opening and closing braces from sharing characters.
    if (text.starts_with("{{") && text.size() > 3 && text.ends_with("}}")) return text.substr(2, text.size() - 4);
    if (text.size() != 2 && text.starts_with("${") && text.ends_with("}")) return text.substr(2, text.size() - 3);
    return std::nullopt;
}

// In fmt a doubled brace stands for one literal brace, so for the name "seed" the two patterns
// give "${seed}" and "{{seed}}".
bool is_own_placeholder(const JsonValue& value, std::string_view name) {
    if (!value.is_string()) return false;
    const auto& text = value.get_ref<const std::string&>();
    return text == fmt::format("${{{}}}", name) || text == fmt::format("{{{{{}}}}}", name);
}

// The search resumes behind the inserted text, so a value that itself contains `from` is not
// expanded again and the loop ends. `from` must not be empty.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

}  // namespace

// A product type "image.poster" with task id "t1" gives "quorvel/image/poster/t1".
std::string output_prefix(const Task& task) {
    std::string folders = task.product_type;
    for (char& c : folders) {
        if (c == '.') c = '/';
    }
    return fmt::format("quorvel/{}/{}", folders, task.id);
}

// Two lookups in a row: the product by its type, then the package by the reference the product
// carries. Each optional is tested before it is dereferenced.
Result<LocalProductPackage> find_local_package(const LocalCatalog& catalog, std::string_view product_type) {
    auto product = catalog.find_product(product_type);
    if (!product) return fail("product not found: {}", product_type);
    if (!product->product_package_ref) return fail("local task is missing productPackageRef: {}", product_type);
    auto package = catalog.find_product_package(*product->product_package_ref);
    if (!package) return fail("product package not found: {}", *product->product_package_ref);
    return LocalProductPackage{std::move(*product), std::move(*package)};
}

Result<std::filesystem::path> installed_workflow_path(const std::filesystem::path& data_root,
                                                      const LocalWorkflow& workflow) {
    const auto packages = data_root / kPackagesFolder;
    auto folder = platform::contained_path(packages, workflow.source_entry);
    // The check comes before the file name is appended. The plain join in the error branch only
    // words the message and is never opened.
    if (!folder)
        return fail("failed to read installed workflow {}: {}", (packages / workflow.source_entry / kWorkflowFile).string(),
                    folder.message());
    return *folder / kWorkflowFile;
}

Result<JsonValue> build_workflow_prompt(const LocalCatalog& catalog, const infra::config::AppConfig& config,
                                        const Task& task, std::string_view image_reference) {
    const auto found = TRY(find_local_package(catalog, task.product_type));
    // A reference into `found`, which must therefore stay alive until the variables are built.
    const LocalWorkflow& workflow = found.package.workflow;
    const auto path = TRY(installed_workflow_path(infra::config::resolve_data_root(config.runtime), workflow));
    auto text = read_text_file(path);
    if (!text) return fail("failed to read installed workflow {}: {}", path.string(), text.message());
    const auto document = TRY(infra::json::parse_json_text(*text));

    // A document that is not an object is reported the same way as an object without "prompt".
    const infra::json::JsonNode* root = document.kind == infra::json::NodeKind::Object ? document.find("prompt") : nullptr;
    if (!root) return fail("workflow {} is missing a prompt root", workflow.id);
    JsonValue prompt = infra::json::value_from_node(*root);
    substitute_placeholders(prompt, workflow_variables(task, workflow.replacements, image_reference));
    return prompt;
}

WorkflowVariables workflow_variables(const Task& task, const std::map<std::string, JsonValue>& replacements,
                                     std::string_view image_reference) {
    WorkflowVariables variables;
    if (task.input.is_object()) {
        for (const auto& [name, value] : task.input.items()) variables[name] = value;
    }
    for (const auto& [name, value] : replacements) {
        JsonValue expanded = expand_task_tokens(value, task);
        // With the input {"seed": 7} and the replacement "seed": "${seed}", the variable stays 7.
        // Without this test it would become the text "${seed}", and since substitution makes one
        // pass, that text would end up in the prompt.
        if (is_own_placeholder(expanded, name) && variables.contains(name)) continue;
        variables[name] = std::move(expanded);
    }
    // Written last, so neither the input nor a replacement of the same name can override these
    // four.
    variables["image"] = std::string(image_reference);
    variables["task_id"] = task.id;
    variables["product_type"] = task.product_type;
    variables["output_prefix"] = output_prefix(task);
    return variables;
}

JsonValue expand_task_tokens(const JsonValue& value, const Task& task) {
    if (value.is_string()) {
        std::string text = value.get<std::string>();
        replace_all(text, "${taskId}", task.id);
        replace_all(text, "${productType}", task.product_type);
        return text;
    }
    if (value.is_array()) {
        JsonValue array = JsonValue::array();
        for (const auto& element : value) array.push_back(expand_task_tokens(element, task));
        return array;
    }
    if (value.is_object()) {
        JsonValue object = JsonValue::object();
        // Only member values are expanded; the names are copied unchanged.
        for (const auto& [name, member] : value.items()) object[name] = expand_task_tokens(member, task);
        return object;
    }
    return value;
}

void substitute_placeholders(JsonValue& value, const WorkflowVariables& variables) {
    if (value.is_string()) {
        auto name = placeholder_name(value.get_ref<const std::string&>());
        if (!name) return;
        // The variable keeps its JSON type: "{{seed}}" with the value 7 becomes the number 7, not
        // the text "7". `name` points into the string being overwritten, so it must not be used
        // after the assignment. The new value is not visited again, so placeholders inside it
        // stay.
        if (auto found = variables.find(*name); found != variables.end()) value = found->second;
        return;
    }
    if (value.is_array() || value.is_object()) {
        for (auto& element : value) substitute_placeholders(element, variables);
    }
}

}  // namespace vantro::core::executor
