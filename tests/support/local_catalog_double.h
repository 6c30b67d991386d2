// A product catalog for the tests of the local road: products and packages
// the test puts in, changeable while a run goes on.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "core/executor/local_catalog.h"

namespace vantro::testing {

// Keeps products and packages in two maps behind one mutex, so a test thread can change them while
// other threads look things up. Each product look-up takes its answer under the lock, then runs
// the test's hook unlocked before returning that answer.
class LocalCatalogDouble final : public core::executor::LocalCatalog {
public:
    void put_product(core::executor::LocalProduct product) {
        std::lock_guard lock(mutex_);
        // The key is read before the move assignment empties `product`; an entry of the same type
        // is replaced.
        products_[product.product_type] = std::move(product);
    }
    void put_package(std::string reference, core::executor::LocalPackage package) {
        std::lock_guard lock(mutex_);
        packages_[std::move(reference)] = std::move(package);
    }
    void remove_product(const std::string& product_type) {
        std::lock_guard lock(mutex_);
        products_.erase(product_type);
    }
    // Called after each product look-up with the number of look-ups so far.
    void on_product_lookup(std::function<void(int)> hook) {
        std::lock_guard lock(mutex_);
        hook_ = std::move(hook);
    }

    std::optional<core::executor::LocalProduct> find_product(std::string_view product_type) const override {
        std::function<void(int)> hook;
        std::optional<core::executor::LocalProduct> found;
        int count = 0;
        {
            std::lock_guard lock(mutex_);
            if (auto product = products_.find(std::string(product_type)); product != products_.end())
                found = product->second;
            // Misses are counted too, and setting a new hook does not restart the count.
            count = ++lookups_;
            hook = hook_;
        }
        // Called outside the lock, because a hook may call `put_product` or `remove_product`,
        // which take the same non-recursive mutex. If it removes the product at count 1, this
        // look-up still returns it and the second finds nothing.
        if (hook) hook(count);
        return found;
    }
    std::optional<core::executor::LocalPackage> find_product_package(std::string_view package_ref) const override {
        std::lock_guard lock(mutex_);
        if (auto package = packages_.find(std::string(package_ref)); package != packages_.end()) return package->second;
        return std::nullopt;
    }

private:
    mutable std::mutex mutex_;
    std::map<std::string, core::executor::LocalProduct> products_;
    std::map<std::string, core::executor::LocalPackage> packages_;
    std::function<void(int)> hook_;
    mutable int lookups_ = 0;
};

}  // namespace vantro::testing
