/*
 * Ties the product records' members to their JSON keys and settles whether a cloud task uploads as
 * multipart. A record's descriptor is a function-local static: the first call builds it, C++ makes
 * that safe across threads, and later calls return a reference to the same object, so callers may
 * keep the reference while the program runs. The records nest, from the product down through its
 * form to a field's options, and each level describes only its own members. The multipart decision
 * works on a filled-in product and changes nothing.
 */
#include "products/product_definition.h"

#include <algorithm>

#include "platform/text.h"
#include "platform/utf8.h"

namespace vantro::products {
namespace {

using infra::json::field;
using infra::json::Presence;

}  // namespace

// Of the three keys only userLevelOnly may be absent, and skip_when_none then leaves it out of the
// written text. A present but empty list is not none, so the two stay distinct.
const RecordDescriptor<TaskFormOption>& TaskFormOption::descriptor() {
    static const RecordDescriptor<TaskFormOption> d{
        "TaskFormOption",
        {
            field("label", &TaskFormOption::label),
            field("value", &TaskFormOption::value),
            field("userLevelOnly", &TaskFormOption::user_level_only, Presence::Defaulted).skip_when_none(),
        }};
    return d;
}

// The order of the entries counts as well as the keys, because records also have an array form. Of
// the optional members only `default` has skip_when_none; adding it to the others, or dropping it
// here, would change the text written for fields that lack a value.
const RecordDescriptor<TaskFormField>& TaskFormField::descriptor() {
    static const RecordDescriptor<TaskFormField> d{
        "TaskFormField",
        {
            field("key", &TaskFormField::key),
            field("label", &TaskFormField::label),
            field("type", &TaskFormField::type),
            field("required", &TaskFormField::required),
            field("default", &TaskFormField::default_value, Presence::Optional).skip_when_none(),
            field("placeholder", &TaskFormField::placeholder, Presence::Optional),
            field("options", &TaskFormField::options, Presence::Optional),
            field("multiple", &TaskFormField::multiple, Presence::Optional),
            field("fileExt", &TaskFormField::file_ext, Presence::Optional),
            field("maxFileSize", &TaskFormField::max_file_size, Presence::Optional),
            field("onlyCustomDirectory", &TaskFormField::only_custom_directory, Presence::Optional),
            field("min", &TaskFormField::min, Presence::Optional),
            field("max", &TaskFormField::max, Presence::Optional),
            field("step", &TaskFormField::step, Presence::Optional),
            field("dependsOn", &TaskFormField::depends_on, Presence::Optional),
            field("optionsByModel", &TaskFormField::options_by_model, Presence::Optional),
            field("defaultByModel", &TaskFormField::default_by_model, Presence::Optional),
        }};
    return d;
}

const RecordDescriptor<TaskFormSchema>& TaskFormSchema::descriptor() {
    static const RecordDescriptor<TaskFormSchema> d{"TaskFormSchema", {field("fields", &TaskFormSchema::fields)}};
    return d;
}

// `isMultipart` has to stay last: an array can only omit values from its end, so a new entry
// placed after it would break that shorter form.
const RecordDescriptor<CloudTaskConfig>& CloudTaskConfig::descriptor() {
    static const RecordDescriptor<CloudTaskConfig> d{
        "CloudTaskConfig",
        {
            field("provider", &CloudTaskConfig::provider),
            field("operation", &CloudTaskConfig::operation),
            field("resultMode", &CloudTaskConfig::result_mode),
            field("mockOutput", &CloudTaskConfig::mock_output, Presence::Optional),
            // May be left off the end of the array form.
            field("isMultipart", &CloudTaskConfig::is_multipart, Presence::Defaulted),
        }};
    return d;
}

// With each member optional, a product has two ways to say nothing: no policy at all, or a policy
// whose `enabled` is none. Code that reads it has to handle both.
const RecordDescriptor<BatchPolicy>& BatchPolicy::descriptor() {
    static const RecordDescriptor<BatchPolicy> d{
        "BatchPolicy",
        {
            field("enabled", &BatchPolicy::enabled, Presence::Optional),
            field("inputField", &BatchPolicy::input_field, Presence::Optional),
            field("sourceField", &BatchPolicy::source_field, Presence::Optional),
            field("splitMode", &BatchPolicy::split_mode, Presence::Optional),
        }};
    return d;
}

const RecordDescriptor<OutputPolicy>& OutputPolicy::descriptor() {
    static const RecordDescriptor<OutputPolicy> d{
        "OutputPolicy",
        {
            field("enabled", &OutputPolicy::enabled, Presence::Optional),
            field("directoryField", &OutputPolicy::directory_field, Presence::Optional),
            field("fileNameTemplate", &OutputPolicy::file_name_template, Presence::Optional),
        }};
    return d;
}

// The three Defaulted entries stand together at the end. `list_show` and `sort_order` are plain
// members with initial values true and 0, so a reader of the record cannot tell a sent 0 from an
// untouched one, whereas `required_min_version` can still be none.
const RecordDescriptor<ProductDefinition>& ProductDefinition::descriptor() {
    static const RecordDescriptor<ProductDefinition> d{
        "ProductDefinition",
        {
            field("productType", &ProductDefinition::product_type),
            field("version", &ProductDefinition::version),
            field("name", &ProductDefinition::name),
            field("cardImagePath", &ProductDefinition::card_image_path, Presence::Optional),
            field("productCategory", &ProductDefinition::product_category),
            field("productCategoryId", &ProductDefinition::product_category_id, Presence::Optional),
            field("productDomain", &ProductDefinition::product_domain),
            field("description", &ProductDefinition::description, Presence::Optional),
            field("executionMode", &ProductDefinition::execution_mode),
            field("productPackageRef", &ProductDefinition::product_package_ref, Presence::Optional),
            field("isMultipart", &ProductDefinition::is_multipart, Presence::Optional),
            field("form", &ProductDefinition::form),
            field("cloudConfig", &ProductDefinition::cloud_config, Presence::Optional),
            field("batchPolicy", &ProductDefinition::batch_policy, Presence::Optional),
            field("outputPolicy", &ProductDefinition::output_policy, Presence::Optional),
            field("listShow", &ProductDefinition::list_show, Presence::Defaulted),
            field("sortOrder", &ProductDefinition::sort_order, Presence::Defaulted),
            field("requiredMinVersion", &ProductDefinition::required_min_version, Presence::Defaulted),
        }};
    return d;
}

bool is_multipart(const ProductDefinition& product) {
    // A flag that is present decides even when it is false: a product that says false is not
    // multipart, although its form may hold a "taskfile" field.
    if (product.is_multipart) return *product.is_multipart;
    // Both the settings and the flag inside them must exist before the flag is read. Cloud
    // settings without the flag do not mean false; they let the form decide.
    if (product.cloud_config && product.cloud_config->is_multipart) return *product.cloud_config->is_multipart;
    // The whole trimmed type must match, so " TaskFile " counts and "taskfiles" does not. One
    // matching field is enough, and a form without fields gives false.
    return std::any_of(product.form.fields.begin(), product.form.fields.end(), [](const TaskFormField& form_field) {
        return platform::equals_ignore_ascii_case(platform::trim_white_space(form_field.type), "taskfile");
    });
}

}  // namespace vantro::products
