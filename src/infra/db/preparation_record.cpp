/*
 * Describes the two preparation records for JSON and turns a progress into its history form. Each
 * descriptor pairs keys with members in output order, and the conversion copies the members that
 * both structs share. The descriptors do not drive the database columns: the preparation
 * repository maps those by hand, so a new field has to be added in both places.
 */
#include "infra/db/preparation_record.h"

namespace vantro::infra::db {

using infra::json::field;
using infra::json::Presence;

// The descriptor is built on the first call and shared by later ones, so the reference stays valid
// until the program ends. Presence::Optional goes with exactly the three std::optional members;
// keep the two in step when a member changes type.
const RecordDescriptor<PreparationProgress>& PreparationProgress::descriptor() {
    static const RecordDescriptor<PreparationProgress> d{
        "PreparationProgress",
        {
            field("runId", &PreparationProgress::run_id),
            field("productType", &PreparationProgress::product_type),
            field("running", &PreparationProgress::running),
            field("phase", &PreparationProgress::phase),
            field("currentItem", &PreparationProgress::current_item, Presence::Optional),
            field("completedSteps", &PreparationProgress::completed_steps),
            field("totalSteps", &PreparationProgress::total_steps),
            field("downloadedBytes", &PreparationProgress::downloaded_bytes),
            field("totalBytes", &PreparationProgress::total_bytes, Presence::Optional),
            field("cancellable", &PreparationProgress::cancellable),
            field("message", &PreparationProgress::message),
            field("logs", &PreparationProgress::logs),
            field("error", &PreparationProgress::error, Presence::Optional),
            field("updatedAt", &PreparationProgress::updated_at),
        }};
    return d;
}

// The initializers have to follow the declaration order of PreparationRunRecord. A member left out
// still compiles and takes its default, so a forgotten total_steps would read 1 whatever the
// progress says.
PreparationRunRecord PreparationRunRecord::of(const PreparationProgress& progress) {
    return {
        .run_id = progress.run_id,
        .product_type = progress.product_type,
        .running = progress.running,
        .phase = progress.phase,
        .message = progress.message,
        .logs = progress.logs,
        .error = progress.error,
        .completed_steps = progress.completed_steps,
        .total_steps = progress.total_steps,
        .downloaded_bytes = progress.downloaded_bytes,
        .total_bytes = progress.total_bytes,
        .updated_at = progress.updated_at,
    };
}

// Here message, logs and error come before the counts, while a progress lists its counts first.
const RecordDescriptor<PreparationRunRecord>& PreparationRunRecord::descriptor() {
    static const RecordDescriptor<PreparationRunRecord> d{
        "PreparationRunRecord",
        {
            field("runId", &PreparationRunRecord::run_id),
            field("productType", &PreparationRunRecord::product_type),
            field("running", &PreparationRunRecord::running),
            field("phase", &PreparationRunRecord::phase),
            field("message", &PreparationRunRecord::message),
            field("logs", &PreparationRunRecord::logs),
            field("error", &PreparationRunRecord::error, Presence::Optional),
            field("completedSteps", &PreparationRunRecord::completed_steps),
            field("totalSteps", &PreparationRunRecord::total_steps),
            field("downloadedBytes", &PreparationRunRecord::downloaded_bytes),
            field("totalBytes", &PreparationRunRecord::total_bytes, Presence::Optional),
            field("updatedAt", &PreparationRunRecord::updated_at),
        }};
    return d;
}

}  // namespace vantro::infra::db
