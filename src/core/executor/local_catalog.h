// What the local road needs of the product catalog: a product by its type and
// a product package by its reference, as far as running a task reads them.
// The catalog service implements it; the local road knows nothing else of
// the catalog.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/task/task_model.h"
#include "infra/json/json_node.h"

namespace vantro::core::executor {

using infra::json::JsonValue;

struct LocalProduct {
    std::string product_type;
    std::optional<std::string> product_package_ref;  // "{id}@{version}"; none: not a local product
    std::optional<std::string> file_name_template;   // of its output policy; may hold "{baseName}"
};

// Selects the images of a node; without `image_index` every image of it.
struct OutputSelector {
    std::string node_id;
    std::optional<std::uint64_t> image_index;
    std::optional<std::string> role;
};

struct OutputMapping {
    std::optional<OutputSelector> primary;
    std::vector<OutputSelector> additional;
};

struct LocalWorkflow {
    std::string id;
    // The folder under the data root's "product-packages" that holds the
    // installed "workspace.json". Catalog text: checked before it names a path.
    std::string source_entry;
    std::map<std::string, JsonValue> replacements;  // by variable name
    OutputMapping output_mapping;
};

struct LocalPackage {
    // The node classes of each custom node the package requires.
    std::vector<std::vector<std::string>> custom_node_classes;
    LocalWorkflow workflow;
};

// Called from every worker at once; implementations are safe for that.
class LocalCatalog {
public:
    virtual ~LocalCatalog() = default;
    // The product whose type equals the text exactly; none also when no catalog can be read.
    virtual std::optional<LocalProduct> find_product(std::string_view product_type) const = 0;
    // The package whose "{id}@{version}" equals the reference exactly; none also when no catalog can be read.
    virtual std::optional<LocalPackage> find_product_package(std::string_view package_ref) const = 0;
};

}  // namespace vantro::core::executor
