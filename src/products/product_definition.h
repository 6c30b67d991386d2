// One product type of the catalog and the records it carries: its task form,
// its cloud task settings and its batch and output policies. Texts are kept
// exactly as the cloud sent them; whoever compares them decides on trimming.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "infra/json/json_node.h"
#include "infra/json/record.h"
#include "products/execution_mode.h"

namespace vantro::products {

using infra::json::JsonValue;
using infra::json::RecordDescriptor;

struct TaskFormOption {
    std::string label;
    std::string value;
    std::optional<std::vector<JsonValue>> user_level_only;  // written only when present

    static const RecordDescriptor<TaskFormOption>& descriptor();
    bool operator==(const TaskFormOption&) const = default;
};

struct TaskFormField {
    std::string key;
    std::string label;
    std::string type;
    bool required = false;
    std::optional<JsonValue> default_value;  // written only when present; null reads as none
    std::optional<std::string> placeholder;
    std::optional<std::vector<TaskFormOption>> options;
    std::optional<bool> multiple;
    std::optional<std::vector<std::string>> file_ext;
    std::optional<double> max_file_size;
    std::optional<bool> only_custom_directory;
    std::optional<double> min;
    std::optional<double> max;
    std::optional<double> step;
    std::optional<std::string> depends_on;
    std::optional<JsonValue> options_by_model;
    std::optional<JsonValue> default_by_model;

    static const RecordDescriptor<TaskFormField>& descriptor();
    bool operator==(const TaskFormField&) const = default;
};

struct TaskFormSchema {
    std::vector<TaskFormField> fields;

    static const RecordDescriptor<TaskFormSchema>& descriptor();
    bool operator==(const TaskFormSchema&) const = default;
};

// Carried for the page; only `is_multipart` changes what the system does.
struct CloudTaskConfig {
    std::string provider;
    std::string operation;
    std::string result_mode;
    std::optional<JsonValue> mock_output;
    std::optional<bool> is_multipart;

    static const RecordDescriptor<CloudTaskConfig>& descriptor();
    bool operator==(const CloudTaskConfig&) const = default;
};

struct BatchPolicy {
    std::optional<bool> enabled;
    std::optional<std::string> input_field;
    std::optional<std::string> source_field;
    std::optional<std::string> split_mode;

    static const RecordDescriptor<BatchPolicy>& descriptor();
    bool operator==(const BatchPolicy&) const = default;
};

struct OutputPolicy {
    std::optional<bool> enabled;
    std::optional<std::string> directory_field;
    std::optional<std::string> file_name_template;

    static const RecordDescriptor<OutputPolicy>& descriptor();
    bool operator==(const OutputPolicy&) const = default;
};

struct ProductDefinition {
    std::string product_type;
    std::string version;
    std::string name;
    std::optional<std::string> card_image_path;
    std::string product_category;
    std::optional<std::string> product_category_id;
    std::string product_domain;
    std::optional<std::string> description;
    ExecutionMode execution_mode = ExecutionMode::Local;
    // "{id}@{version}" of the package a local product installs.
    std::optional<std::string> product_package_ref;
    std::optional<bool> is_multipart;
    TaskFormSchema form;
    std::optional<CloudTaskConfig> cloud_config;
    std::optional<BatchPolicy> batch_policy;
    std::optional<OutputPolicy> output_policy;
    bool list_show = true;
    std::int32_t sort_order = 0;
    // Lowest client version that may use the product.
    std::optional<std::string> required_min_version;

    static const RecordDescriptor<ProductDefinition>& descriptor();
    bool operator==(const ProductDefinition&) const = default;
};

// Whether a cloud task of the product uploads its files as a multipart
// request: the product's own flag, else its cloud settings' flag, else true
// exactly when its form has a field of type "taskfile" (trimmed, any case).
bool is_multipart(const ProductDefinition& product);

}  // namespace vantro::products
