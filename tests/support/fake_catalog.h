// A product catalog for tests: the products and packages a test declares,
// points of 9 per cloud run, and the input's "image" as its primary file.
// It records the model keys that the points estimate was asked for.
#pragma once

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "core/task/product_lookup.h"

namespace vantro::testing {

class FakeCatalog final : public core::task::ProductLookup {
public:
    static constexpr std::int32_t kPointsPerRun = 9;

    FakeCatalog& add(core::task::TaskProduct product) {
        products_[product.product_type] = std::move(product);
        return *this;
    }
    FakeCatalog& add_package(std::string reference) {
        packages_.insert(std::move(reference));
        return *this;
    }

    std::optional<core::task::TaskProduct> find_product(std::string_view product_type) const override {
        auto found = products_.find(std::string(product_type));
        if (found == products_.end()) return std::nullopt;
        return found->second;
    }
    bool has_product_package(std::string_view reference) const override {
        return packages_.contains(std::string(reference));
    }
    std::int32_t estimate_points_cost(std::string_view, std::string_view model_key,
                                      const core::task::JsonValue&) const override {
        std::lock_guard lock(mutex_);
        model_keys_.emplace_back(model_key);
        return kPointsPerRun;
    }
    std::string primary_input_file(const core::task::TaskProduct&, const core::task::JsonValue& input) const override {
        if (!input.is_object()) return {};
        auto image = input.find("image");
        return image != input.end() && image->is_string() ? image->get<std::string>() : std::string();
    }

    std::vector<std::string> model_keys() const {
        std::lock_guard lock(mutex_);
        return model_keys_;
    }

private:
    std::map<std::string, core::task::TaskProduct> products_;
    std::set<std::string> packages_;
    mutable std::mutex mutex_;
    mutable std::vector<std::string> model_keys_;
};

// A product with the given form: each field key, required or not.
inline core::task::TaskProduct product(std::string type, core::task::ExecutorType mode,
                                       std::vector<core::task::TaskFormField> form = {},
                                       std::optional<std::string> package = std::nullopt) {
    core::task::TaskProduct made;
    made.product_type = std::move(type);
    made.version = "3.1.0";
    made.name = "Product " + made.product_type;
    made.execution_mode = mode;
    made.product_package_ref = std::move(package);
    made.form = std::move(form);
    return made;
}

}  // namespace vantro::testing
