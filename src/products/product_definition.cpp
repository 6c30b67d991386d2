#include "products/product_definition.h"

#include <algorithm>

#include "platform/text.h"
#include "platform/utf8.h"

namespace vantro::products {
namespace {

using infra::json::field;
using infra::json::Presence;

constexpr auto kOptional = Presence::Optional;
constexpr auto kDefaulted = Presence::Defaulted;

}  // namespace

const RecordDescriptor<TaskFormOption>& TaskFormOption::descriptor() {
    static const RecordDescriptor<TaskFormOption> d{
        "TaskFormOption",
        {
            field("label", &TaskFormOption::label),
            field("value", &TaskFormOption::value),
            field("userLevelOnly", &TaskFormOption::user_level_only, kDefaulted).skip_when_none(),
        }};
    return d;
}

const RecordDescriptor<TaskFormField>& TaskFormField::descriptor() {
    static const RecordDescriptor<TaskFormField> d{
        "TaskFormField",
        {
            field("key", &TaskFormField::key),
            field("label", &TaskFormField::label),
            field("type", &TaskFormField::type),
            field("required", &TaskFormField::required),
            field("default", &TaskFormField::default_value, kOptional).skip_when_none(),
            field("placeholder", &TaskFormField::placeholder, kOptional),
            field("options", &TaskFormField::options, kOptional),
            field("multiple", &TaskFormField::multiple, kOptional),
            field("fileExt", &TaskFormField::file_ext, kOptional),
            field("maxFileSize", &TaskFormField::max_file_size, kOptional),
            field("onlyCustomDirectory", &TaskFormField::only_custom_directory, kOptional),
            field("min", &TaskFormField::min, kOptional),
            field("max", &TaskFormField::max, kOptional),
            field("step", &TaskFormField::step, kOptional),
            field("dependsOn", &TaskFormField::depends_on, kOptional),
            field("optionsByModel", &TaskFormField::options_by_model, kOptional),
            field("defaultByModel", &TaskFormField::default_by_model, kOptional),
        }};
    return d;
}

const RecordDescriptor<TaskFormSchema>& TaskFormSchema::descriptor() {
    static const RecordDescriptor<TaskFormSchema> d{"TaskFormSchema", {field("fields", &TaskFormSchema::fields)}};
    return d;
}

const RecordDescriptor<CloudTaskConfig>& CloudTaskConfig::descriptor() {
    static const RecordDescriptor<CloudTaskConfig> d{
        "CloudTaskConfig",
        {
            field("provider", &CloudTaskConfig::provider),
            field("operation", &CloudTaskConfig::operation),
            field("resultMode", &CloudTaskConfig::result_mode),
            field("mockOutput", &CloudTaskConfig::mock_output, kOptional),
            // May be left off the end of the array form.
            field("isMultipart", &CloudTaskConfig::is_multipart, kDefaulted),
        }};
    return d;
}

const RecordDescriptor<BatchPolicy>& BatchPolicy::descriptor() {
    static const RecordDescriptor<BatchPolicy> d{
        "BatchPolicy",
        {
            field("enabled", &BatchPolicy::enabled, kOptional),
            field("inputField", &BatchPolicy::input_field, kOptional),
            field("sourceField", &BatchPolicy::source_field, kOptional),
            field("splitMode", &BatchPolicy::split_mode, kOptional),
        }};
    return d;
}

const RecordDescriptor<OutputPolicy>& OutputPolicy::descriptor() {
    static const RecordDescriptor<OutputPolicy> d{
        "OutputPolicy",
        {
            field("enabled", &OutputPolicy::enabled, kOptional),
            field("directoryField", &OutputPolicy::directory_field, kOptional),
            field("fileNameTemplate", &OutputPolicy::file_name_template, kOptional),
        }};
    return d;
}

const RecordDescriptor<ProductDefinition>& ProductDefinition::descriptor() {
    static const RecordDescriptor<ProductDefinition> d{
        "ProductDefinition",
        {
            field("productType", &ProductDefinition::product_type),
            field("version", &ProductDefinition::version),
            field("name", &ProductDefinition::name),
            field("cardImagePath", &ProductDefinition::card_image_path, kOptional),
            field("productCategory", &ProductDefinition::product_category),
            field("productCategoryId", &ProductDefinition::product_category_id, kOptional),
            field("productDomain", &ProductDefinition::product_domain),
            field("description", &ProductDefinition::description, kOptional),
            field("executionMode", &ProductDefinition::execution_mode),
            field("productPackageRef", &ProductDefinition::product_package_ref, kOptional),
            field("isMultipart", &ProductDefinition::is_multipart, kOptional),
            field("form", &ProductDefinition::form),
            field("cloudConfig", &ProductDefinition::cloud_config, kOptional),
            field("batchPolicy", &ProductDefinition::batch_policy, kOptional),
            field("outputPolicy", &ProductDefinition::output_policy, kOptional),
            field("listShow", &ProductDefinition::list_show, kDefaulted),
            field("sortOrder", &ProductDefinition::sort_order, kDefaulted),
            field("requiredMinVersion", &ProductDefinition::required_min_version, kDefaulted),
        }};
    return d;
}

bool is_multipart(const ProductDefinition& product) {
    if (product.is_multipart) return *product.is_multipart;
    if (product.cloud_config && product.cloud_config->is_multipart) return *product.cloud_config->is_multipart;
    return std::any_of(product.form.fields.begin(), product.form.fields.end(), [](const TaskFormField& form_field) {
        return platform::equals_ignore_ascii_case(platform::trim_white_space(form_field.type), "taskfile");
    });
}

}  // namespace vantro::products
