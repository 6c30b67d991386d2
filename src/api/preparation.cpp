/*
 * Passes the preparation commands on to the application state. Starting a run and asking for
 * readiness go through AppState itself, while cancel, progress and history go straight to its
 * preparation service, all keyed by product type.
 */
#include "api/preparation.h"

#include "app_state/app_state.h"

namespace vantro::api::preparation {

Status prepare_product(PrepareProductPayload payload, const app_state::AppState& state) {
    return state.prepare_product(payload.product_type);
}

Status cancel_prepare_product(PrepareProductPayload payload, const app_state::AppState& state) {
    // Nothing from this call reaches the answer: the page gets ok even when no run was there to
    // cancel.
    state.preparation().cancel(payload.product_type);
    return ok();
}

Result<std::optional<PreparationProgress>> get_product_preparation_progress(PreparationProgressPayload payload,
                                                                            const app_state::AppState& state) {
    return state.preparation().get_progress(payload.product_type);
}

Result<ProductPreparationStatus> get_product_preparation_status(PreparationStatusPayload payload,
                                                                const app_state::AppState& state) {
    return state.get_product_preparation_status(payload.product_type, payload.lightweight);
}

Result<std::vector<PreparationRunRecord>> list_product_preparation_history(PreparationHistoryPayload payload,
                                                                           const app_state::AppState& state) {
    // Left empty, the filter asks for the runs of all product types. Otherwise the view borrows
    // the text inside payload, which is held by value and so outlives the call to list_runs.
    std::optional<std::string_view> product_type;
    if (payload.product_type) product_type = *payload.product_type;
    return state.preparation().repository().list_runs(product_type);
}

}  // namespace vantro::api::preparation
