// Whether a product can run now: the runtime up, and its workflow, custom
// nodes, models and Python packages in place. Only reads.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/preparation/manager.h"
#include "infra/json/record.h"
#include "infra/json/word_enum.h"
#include "infra/runtime/runtime_records.h"
#include "platform/result.h"

namespace vantro::core::preparation {

enum class ProductPreparationState { NotReady, Preparing, Ready, Outdated, Broken };

inline constexpr infra::json::WordTable<ProductPreparationState, 5> kProductPreparationStateWords{{
    {ProductPreparationState::NotReady, "not_ready"},
    {ProductPreparationState::Preparing, "preparing"},
    {ProductPreparationState::Ready, "ready"},
    {ProductPreparationState::Outdated, "outdated"},
    {ProductPreparationState::Broken, "broken"},
}};
constexpr const auto& word_table(ProductPreparationState) { return kProductPreparationStateWords; }

// JSON keys in this order, every one always written.
struct ProductPreparationStatus {
    std::string product_type;
    std::string execution_mode;  // "local" or "cloud"
    ProductPreparationState status = ProductPreparationState::NotReady;
    std::string message;
    std::optional<std::string> product_package_ref;
    bool missing_runtime = false;
    bool missing_workflow = false;
    std::vector<std::string> missing_models;
    std::vector<std::string> missing_custom_nodes;
    std::vector<std::string> missing_python_packages;

    static const infra::json::RecordDescriptor<ProductPreparationStatus>& descriptor();
    bool operator==(const ProductPreparationStatus&) const = default;
};

// The runtime counts as ready only when a status was handed in and reads
// ready. `lightweight` changes nothing. Fails only when the product or its
// package cannot be found.
Result<ProductPreparationStatus> product_status(const PreparationManager& manager, std::string_view product_type,
                                                const std::optional<infra::runtime::RuntimeStatus>& runtime_status,
                                                bool lightweight);

}  // namespace vantro::core::preparation
