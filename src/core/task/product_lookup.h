// What task creation needs of the product catalog: the product of a type,
// whether its package exists, the points a cloud run costs and the primary
// input file a task input names. The catalog service implements it; task
// creation depends on nothing else of the catalog.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/task/task_model.h"

namespace vantro::core::task {

// One field of a product's task form, as far as creation checks it.
struct TaskFormField {
    std::string key;
    bool required = false;
};

// One product type of the catalog, as far as creation reads it.
struct TaskProduct {
    std::string product_type;
    std::string version;
    std::string name;
    ExecutorType execution_mode = ExecutorType::Local;
    std::optional<std::string> product_package_ref;
    std::vector<TaskFormField> form;  // in form order
};

// Called from several command threads at once; implementations are safe for that.
class ProductLookup {
public:
    virtual ~ProductLookup() = default;

    // The product whose type equals `product_type` exactly; absent also when
    // no catalog can be read.
    virtual std::optional<TaskProduct> find_product(std::string_view product_type) const = 0;
    // Whether the catalog holds the package with this reference ("{id}@{version}").
    virtual bool has_product_package(std::string_view package_ref) const = 0;
    // The points of one cloud run, 0 to 2147483647; 0 without a matching rule or catalog.
    virtual std::int32_t estimate_points_cost(std::string_view product_type, std::string_view model_key,
                                              const JsonValue& input) const = 0;
    // The task's primary input file as `input` names it for this product; empty when it names none.
    virtual std::string primary_input_file(const TaskProduct& product, const JsonValue& input) const = 0;
};

}  // namespace vantro::core::task
