// A product package: what a local product installs into the managed runtime
// (workflow, model files, custom nodes, Python packages, environment values)
// and where each part is obtained.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "infra/json/json_node.h"
#include "infra/json/record.h"

namespace vantro::products {

using infra::json::JsonValue;
using infra::json::RecordDescriptor;

// One place a workflow, model file or custom node can be obtained from:
// `type` "direct", "git", "local_dir" or "local_file".
struct DownloadSource {
    std::string type;
    std::string value;
    std::optional<std::uint32_t> priority;  // lowest first; none after all others
    std::optional<std::string> ref_type;    // git: "branch", "commit" or "tag"
    std::optional<std::string> ref;
    // The body's SHA-256 as 64 hexadecimal digits, either case. Written only
    // when present, so a catalog without digests keeps its exact text; a
    // malformed one fails its source when it is downloaded.
    std::optional<std::string> sha256;

    static const RecordDescriptor<DownloadSource>& descriptor();
    bool operator==(const DownloadSource&) const = default;
};

struct PythonPackageDependency {
    std::string id;
    std::string install_strategy;
    std::optional<std::string> module_name;  // none: `id` is imported
    std::string version;

    static const RecordDescriptor<PythonPackageDependency>& descriptor();
    bool operator==(const PythonPackageDependency&) const = default;
};

struct ModelDependency {
    std::string id;
    std::string path;  // under the runtime's `comfyui/models`
    std::vector<DownloadSource> sources;

    static const RecordDescriptor<ModelDependency>& descriptor();
    bool operator==(const ModelDependency&) const = default;
};

struct CustomNodeDependency {
    std::string id;
    std::optional<std::string> target_dir_name;  // the folder under `comfyui/custom_nodes`; none: `id`
    std::vector<std::string> node_classes;
    std::vector<DownloadSource> sources;

    static const RecordDescriptor<CustomNodeDependency>& descriptor();
    bool operator==(const CustomNodeDependency&) const = default;
};

struct DependencySpec {
    std::vector<ModelDependency> models;
    std::vector<CustomNodeDependency> custom_nodes;
    std::vector<PythonPackageDependency> python_packages;

    static const RecordDescriptor<DependencySpec>& descriptor();
    bool operator==(const DependencySpec&) const = default;
};

struct WorkflowOutputSelector {
    std::string node_id;
    std::optional<std::uint64_t> image_index;  // none: any position
    std::optional<std::string> role;

    static const RecordDescriptor<WorkflowOutputSelector>& descriptor();
    bool operator==(const WorkflowOutputSelector&) const = default;
};

struct WorkflowOutputMapping {
    std::optional<WorkflowOutputSelector> primary;
    std::vector<WorkflowOutputSelector> additional;

    static const RecordDescriptor<WorkflowOutputMapping>& descriptor();
    bool operator==(const WorkflowOutputMapping&) const = default;
};

struct WorkflowSpec {
    std::string id;
    // The folder under the data root's `product-packages` that holds the
    // installed `workspace.json`.
    std::string source_entry;
    std::map<std::string, JsonValue> replacements;  // by placeholder name
    WorkflowOutputMapping output_mapping;
    std::vector<DownloadSource> sources;

    static const RecordDescriptor<WorkflowSpec>& descriptor();
    bool operator==(const WorkflowSpec&) const = default;
};

struct RuntimeRequirement {
    std::string kind;
    std::optional<std::string> min_version;
    // Variables of the ComfyUI process; values may hold "${runtimeRoot}" and "${dataRoot}".
    std::map<std::string, std::string> env;

    static const RecordDescriptor<RuntimeRequirement>& descriptor();
    bool operator==(const RuntimeRequirement&) const = default;
};

struct PreparationPolicy {
    std::string strategy;
    bool allow_background_download = false;

    static const RecordDescriptor<PreparationPolicy>& descriptor();
    bool operator==(const PreparationPolicy&) const = default;
};

struct ProductPackageManifest {
    std::string id;
    std::string version;
    std::string product_type;
    RuntimeRequirement runtime;
    DependencySpec dependencies;
    WorkflowSpec workflow;
    PreparationPolicy preparation;

    static const RecordDescriptor<ProductPackageManifest>& descriptor();
    bool operator==(const ProductPackageManifest&) const = default;
};

// "{id}@{version}", the text a product's `productPackageRef` holds.
std::string package_reference(const ProductPackageManifest& package);

}  // namespace vantro::products
