// A local product on a real runtime for the preparation tests: the runtime
// tree with the ComfyUI stand-in as its server, a catalog cache file holding
// the products and packages the test declares, a real database, and the
// preparation manager over them.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/preparation/manager.h"
#include "infra/db/database.h"
#include "infra/runtime/bootstrap.h"
#include "infra/runtime/runtime_manager.h"
#include "products/catalog_service.h"
#include "products/catalog_snapshot.h"
#include "support/runtime_fixture.h"
#include "support/temp_folder.h"

namespace vantro::testing {

// A reference has the form id@version, so "pk@1" finds what package_of("pk", ...) builds. Without
// a value the product has no package.
inline products::ProductDefinition local_product(std::string product_type, std::optional<std::string> package_ref) {
    products::ProductDefinition product;
    product.product_type = std::move(product_type);
    product.version = "1.0";
    product.name = "Product";
    product.product_category = "Images";
    product.product_domain = "ecommerce";
    product.execution_mode = products::ExecutionMode::Local;
    product.product_package_ref = std::move(package_ref);
    return product;
}

inline products::ProductDefinition cloud_product(std::string product_type) {
    auto product = local_product(std::move(product_type), std::nullopt);
    product.execution_mode = products::ExecutionMode::Cloud;
    return product;
}

// A package "{id}@1" for the product type, its workflow under `wf-{id}`.
inline products::ProductPackageManifest package_of(std::string id, std::string product_type) {
    // The workflow entry is built from package.id and not from the parameter, which has been moved
    // from by then: id "pk" gives "wf-pk".
    products::ProductPackageManifest package;
    package.id = std::move(id);
    package.version = "1";
    package.product_type = std::move(product_type);
    package.runtime.kind = "comfyui";
    package.workflow.id = "wf";
    package.workflow.source_entry = "wf-" + package.id;
    package.preparation.strategy = "on_demand";
    return package;
}

// The classes are those the package declares. What the node folder really registers is set apart
// from this by write_node, so a test can make the two differ.
inline products::CustomNodeDependency node_of(std::string id, std::vector<std::string> classes) {
    products::CustomNodeDependency node;
    node.id = std::move(id);
    node.node_classes = std::move(classes);
    return node;
}

// Owns the folder, configuration, runtime and manager of one test. The order of use is
// construction, serve_from if wanted, publish, and then whatever goes through the manager. Node
// files and server behaviour can be written before start_runtime without a manager.
class RuntimeProduct {
public:
    RuntimeProduct() : config_(runtime_test_config(folder_.path())) {
        make_runtime_tree(runtime_root());
        // The manifest is saved into the tree just made, before the runtime manager is built over
        // the same configuration.
        EXPECT_TRUE(infra::runtime::bootstrap::save_manifest(
            config_.runtime,
            infra::runtime::bootstrap::new_manifest(config_.runtime, infra::runtime::InstallMode::ManagedBundle, "x")));
        runtime_ = std::make_shared<infra::runtime::RuntimeManager>(
            config_, infra::runtime::build_health_client().value(), platform::Environment{});
    }
    // Runs before the members are destroyed, so the server is shut down while its folder still
    // exists. A failed shutdown fails the test.
    ~RuntimeProduct() { EXPECT_TRUE(runtime_->shutdown()); }

    // From now on the runtime and the client talk to this server instead
    // (nothing is started then: it answers already); before `publish`.
    void serve_from(const std::string& base_url, int port) {
        // Both the address and the port change, and the runtime manager is built anew from them.
        // publish passes config_ and runtime_ on to the preparation manager, so they have to be
        // final by then. The port must fit in 16 bits.
        config_.comfyui_base_url = base_url;
        config_.runtime.comfyui_port = static_cast<std::uint16_t>(port);
        runtime_ = std::make_shared<infra::runtime::RuntimeManager>(
            config_, infra::runtime::build_health_client().value(), platform::Environment{});
    }

    const TempFolder& folder() const { return folder_; }
    const infra::config::AppConfig& config() const { return config_; }
    std::filesystem::path runtime_root() const { return folder_ / "runtime"; }
    std::filesystem::path custom_nodes() const { return runtime_root() / "comfyui" / "custom_nodes"; }
    std::filesystem::path error_log() const { return folder_ / "data" / "logs" / "comfyui.stderr.log"; }
    infra::runtime::RuntimeManager& runtime() const { return *runtime_; }

    // The catalog the manager reads from now on.
    void publish(std::vector<products::ProductDefinition> products,
                 std::vector<products::ProductPackageManifest> packages) {
        products::ProductCatalogSnapshot snapshot;
        snapshot.products = std::move(products);
        snapshot.product_packages = std::move(packages);
        // The cache file is written before the catalog service is created over the same folder, so
        // the service finds these products there.
        write_text_file(folder_ / "data" / "cache" / "product-catalog.json", snapshot.to_json());
        auto catalog = products::ProductCatalogService::create(config_);
        auto database = infra::db::Database::open(infra::db::database_path(folder_ / "app"));
        // A failed ASSERT returns from publish at once and leaves manager_ as it was, so after a
        // first publish that fails it is still empty.
        ASSERT_TRUE(database) << database.message();
        // A second publish replaces the manager, so references obtained from manager() before it
        // no longer hold.
        manager_.emplace(core::preparation::PreparationManager::create(catalog, config_, *database, runtime_));
    }
    // Needs an earlier successful publish: the optional is dereferenced without a check.
    const core::preparation::PreparationManager& manager() const { return *manager_; }

    // A run of the product type, opened as the preparation thread opens it.
    core::preparation::RunContext open_run(const std::string& product_type) const {
        // The run is opened first, because the stop token asked for next is that of this product's
        // run. A refused opening fails the test but still returns a context.
        EXPECT_TRUE(manager_->open_run(product_type, "queuedWaiting"));
        return core::preparation::RunContext{*manager_, product_type, manager_->run_stop_token(product_type)};
    }
    // Gives an empty list both when there is no progress for the product and when its progress has
    // no lines.
    std::vector<std::string> logs(const std::string& product_type) const {
        auto progress = manager_->get_progress(product_type);
        return progress ? progress->logs : std::vector<std::string>{};
    }

    // A node folder whose package registers the given classes.
    void write_node(const std::string& folder, const std::vector<std::string>& classes,
                    const std::string& first_line = "") const {
        // Builds a small Python module. Classes A and B give NODE_CLASS_MAPPINGS = {'A': Node,
        // 'B': Node, }, where the last comma is valid Python, and no classes give an empty
        // mapping. first_line comes before all of it, so it runs first on import. Names go between
        // single quotes unescaped and must not contain one.
        std::string text = first_line.empty() ? "" : first_line + "\n";
        text += "class Node:\n    RETURN_TYPES = ('IMAGE',)\nNODE_CLASS_MAPPINGS = {";
        for (const auto& name : classes) text += "'" + name + "': Node, ";
        text += "}\n";
        write_text_file(custom_nodes() / folder / "__init__.py", text);
    }

    // The behaviour is set before the start so that it is in place when the server comes up. A
    // failed ASSERT leaves only this helper and the calling test goes on, so a test that depends
    // on the runtime should check its state.
    void start_runtime(const nlohmann::json& behaviour = nlohmann::json::object()) const {
        set_standin_behaviour(runtime_root(), behaviour);
        auto started = runtime_->ensure_started();
        ASSERT_TRUE(started) << started.message();
    }

private:
    // Declared first because config_ is built from its path, and so destroyed last, after the
    // manager and the runtime that use files in it.
    TempFolder folder_;
    infra::config::AppConfig config_;
    std::shared_ptr<infra::runtime::RuntimeManager> runtime_;
    // Empty until publish, since the manager needs a catalog to be created.
    std::optional<core::preparation::PreparationManager> manager_;
};

}  // namespace vantro::testing
