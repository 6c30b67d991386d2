/*
 * Ties the members of a product package to their JSON keys, from the manifest down to the single
 * download source, and builds the text that names a package. Models, custom nodes and the workflow
 * share one source record, so a change to its descriptor affects all three. Descriptors are built
 * on first use and kept for the rest of the program, and callers get references to those shared
 * objects. Nothing here checks the meaning of a value, such as a source type or a digest.
 */
#include "products/product_package.h"

#include "infra/json/map_codec.h"

namespace vantro::products {
namespace {

using infra::json::field;
using infra::json::Presence;

}  // namespace

// `sha256` carries two restrictions: it is left out when there is no digest, and it belongs to the
// object form alone. The array form thus keeps the five entries before it, at the positions they
// have here.
const RecordDescriptor<DownloadSource>& DownloadSource::descriptor() {
    static const RecordDescriptor<DownloadSource> d{
        "DownloadSource",
        {
            field("type", &DownloadSource::type),
            field("value", &DownloadSource::value),
            field("priority", &DownloadSource::priority, Presence::Optional),
            field("refType", &DownloadSource::ref_type, Presence::Optional),
            field("ref", &DownloadSource::ref, Presence::Optional),
            field("sha256", &DownloadSource::sha256, Presence::Optional).skip_when_none().only_in_object_form(),
        }};
    return d;
}

// `module_name` stays none when it is absent; the fallback to `id` is not filled in here, so code
// that imports the module has to apply it.
const RecordDescriptor<PythonPackageDependency>& PythonPackageDependency::descriptor() {
    static const RecordDescriptor<PythonPackageDependency> d{
        "PythonPackageDependency",
        {
            field("id", &PythonPackageDependency::id),
            field("installStrategy", &PythonPackageDependency::install_strategy),
            field("moduleName", &PythonPackageDependency::module_name, Presence::Optional),
            field("version", &PythonPackageDependency::version),
        }};
    return d;
}

const RecordDescriptor<ModelDependency>& ModelDependency::descriptor() {
    static const RecordDescriptor<ModelDependency> d{
        "ModelDependency",
        {
            field("id", &ModelDependency::id),
            field("path", &ModelDependency::path),
            field("sources", &ModelDependency::sources),
        }};
    return d;
}

// The two lenient entries differ in what remains visible. A missing `targetDirName` can be told
// apart as none, while `node_classes` is a plain list, where an absent list and an empty one look
// the same afterwards.
const RecordDescriptor<CustomNodeDependency>& CustomNodeDependency::descriptor() {
    static const RecordDescriptor<CustomNodeDependency> d{
        "CustomNodeDependency",
        {
            field("id", &CustomNodeDependency::id),
            field("targetDirName", &CustomNodeDependency::target_dir_name, Presence::Optional),
            field("nodeClasses", &CustomNodeDependency::node_classes, Presence::Defaulted),
            field("sources", &CustomNodeDependency::sources),
        }};
    return d;
}

// Unlike `nodeClasses` above, these three lists have no Presence argument, so they are not marked
// as ones that may be left out, even for a package that needs no models or nodes.
const RecordDescriptor<DependencySpec>& DependencySpec::descriptor() {
    static const RecordDescriptor<DependencySpec> d{
        "DependencySpec",
        {
            field("models", &DependencySpec::models),
            field("customNodes", &DependencySpec::custom_nodes),
            field("pythonPackages", &DependencySpec::python_packages),
        }};
    return d;
}

// Index 0 is a real choice and differs from none, so test whether `image_index` holds a value, not
// whether it is nonzero.
const RecordDescriptor<WorkflowOutputSelector>& WorkflowOutputSelector::descriptor() {
    static const RecordDescriptor<WorkflowOutputSelector> d{
        "WorkflowOutputSelector",
        {
            field("nodeId", &WorkflowOutputSelector::node_id),
            field("imageIndex", &WorkflowOutputSelector::image_index, Presence::Optional),
            field("role", &WorkflowOutputSelector::role, Presence::Optional),
        }};
    return d;
}

// A mapping may select nothing at all: `primary` none and `additional` empty. Readers must not
// assume that a primary output exists.
const RecordDescriptor<WorkflowOutputMapping>& WorkflowOutputMapping::descriptor() {
    static const RecordDescriptor<WorkflowOutputMapping> d{
        "WorkflowOutputMapping",
        {
            field("primary", &WorkflowOutputMapping::primary, Presence::Optional),
            field("additional", &WorkflowOutputMapping::additional, Presence::Defaulted),
        }};
    return d;
}

// `output_mapping` is a direct member, not an optional, so a workflow always has a mapping object,
// though possibly an empty one. The same holds for `replacements`, whose map may have no entries.
const RecordDescriptor<WorkflowSpec>& WorkflowSpec::descriptor() {
    static const RecordDescriptor<WorkflowSpec> d{
        "WorkflowSpec",
        {
            field("id", &WorkflowSpec::id),
            field("sourceEntry", &WorkflowSpec::source_entry),
            field("replacements", &WorkflowSpec::replacements, Presence::Defaulted),
            field("outputMapping", &WorkflowSpec::output_mapping, Presence::Defaulted),
            field("sources", &WorkflowSpec::sources),
        }};
    return d;
}

// Values in `env` are carried as they stand, placeholders included; expanding them is left to the
// code that starts the process. As a map, it holds one value per variable name.
const RecordDescriptor<RuntimeRequirement>& RuntimeRequirement::descriptor() {
    static const RecordDescriptor<RuntimeRequirement> d{
        "RuntimeRequirement",
        {
            field("kind", &RuntimeRequirement::kind),
            field("minVersion", &RuntimeRequirement::min_version, Presence::Optional),
            field("env", &RuntimeRequirement::env, Presence::Defaulted),
        }};
    return d;
}

const RecordDescriptor<PreparationPolicy>& PreparationPolicy::descriptor() {
    static const RecordDescriptor<PreparationPolicy> d{
        "PreparationPolicy",
        {
            field("strategy", &PreparationPolicy::strategy),
            field("allowBackgroundDownload", &PreparationPolicy::allow_background_download),
        }};
    return d;
}

// The root of the package records. Its seven entries have no Presence argument, so what may be
// absent is decided further down, in the nested records.
const RecordDescriptor<ProductPackageManifest>& ProductPackageManifest::descriptor() {
    static const RecordDescriptor<ProductPackageManifest> d{
        "ProductPackageManifest",
        {
            field("id", &ProductPackageManifest::id),
            field("version", &ProductPackageManifest::version),
            field("productType", &ProductPackageManifest::product_type),
            field("runtime", &ProductPackageManifest::runtime),
            field("dependencies", &ProductPackageManifest::dependencies),
            field("workflow", &ProductPackageManifest::workflow),
            field("preparation", &ProductPackageManifest::preparation),
        }};
    return d;
}

std::string package_reference(const ProductPackageManifest& package) {
    return package.id + "@" + package.version;
}

}  // namespace vantro::products
