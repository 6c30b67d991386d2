// A product catalog for the tests of the cloud road: the products a test puts
// in, each with its multipart flag and file name template.
#pragma once

#include <map>
#include <mutex>
#include <string>

#include "core/task/cloud_product.h"

namespace vantro::testing {

class CloudCatalogDouble final : public core::task::CloudCatalog {
public:
    CloudCatalogDouble& put(std::string product_type, bool is_multipart,
                            std::optional<std::string> file_name_template = std::nullopt) {
        std::lock_guard lock(mutex_);
        products_[product_type] = {product_type, is_multipart, std::move(file_name_template)};
        return *this;
    }

    std::optional<core::task::CloudProduct> find_cloud_product(std::string_view product_type) const override {
        std::lock_guard lock(mutex_);
        auto found = products_.find(std::string(product_type));
        if (found == products_.end()) return std::nullopt;
        return found->second;
    }

private:
    mutable std::mutex mutex_;
    std::map<std::string, core::task::CloudProduct> products_;
};

}  // namespace vantro::testing
