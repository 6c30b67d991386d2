// Commands over the preparation of local products: start a run, cancel it,
// follow its progress, ask whether a product is ready, list earlier runs.
#pragma once

#include <optional>
#include <vector>

#include "api/binding.h"
#include "api/payloads/catalog_payloads.h"
#include "core/preparation/readiness.h"
#include "infra/db/preparation_record.h"
#include "platform/result.h"

namespace vantro::api::preparation {

using core::preparation::ProductPreparationStatus;
using infra::db::PreparationProgress;
using infra::db::PreparationRunRecord;

// A product type whose run is under way joins it.
Status prepare_product(PrepareProductPayload payload, const app_state::AppState& state);
// Only a running run is canceled; anything else changes nothing. Never fails.
Status cancel_prepare_product(PrepareProductPayload payload, const app_state::AppState& state);
// None when the product type was never prepared.
Result<std::optional<PreparationProgress>> get_product_preparation_progress(PreparationProgressPayload payload,
                                                                            const app_state::AppState& state);
Result<ProductPreparationStatus> get_product_preparation_status(PreparationStatusPayload payload,
                                                                const app_state::AppState& state);
// Newest first: 12 runs of the product type, or 20 of all.
Result<std::vector<PreparationRunRecord>> list_product_preparation_history(PreparationHistoryPayload payload,
                                                                           const app_state::AppState& state);

}  // namespace vantro::api::preparation
