// The two preparation tables: `preparation_jobs`, the latest run of each
// product type, and `preparation_job_runs`, one row per run. Rows are never
// deleted; only the listings are limited.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "infra/db/database.h"
#include "infra/db/preparation_record.h"
#include "platform/result.h"

namespace vantro::infra::db {

class PreparationRepository {
public:
    explicit PreparationRepository(Database database) : database_(std::move(database)) {}

    Result<std::optional<PreparationProgress>> get_job(std::string_view product_type) const;
    // Newest first: at most 12 runs of the product type (the empty text is a
    // product type like any other), or at most 20 of all.
    Result<std::vector<PreparationRunRecord>> list_runs(std::optional<std::string_view> product_type) const;
    // Every job, most recently updated first.
    Result<std::vector<PreparationProgress>> list_jobs() const;
    // Upserts the job row of the product type, then replaces the run row of the run id.
    Status save(const PreparationProgress& progress) const;
    // Every job and run still flagged running becomes failed with the
    // interruption texts, stamped `now_ms`.
    Status mark_interrupted(std::uint64_t now_ms) const;

private:
    Database database_;
};

// What a run left running by an exit reads after the next start.
inline constexpr std::string_view kInterruptedMessage = "应用上次关闭时准备任务中断";
inline constexpr std::string_view kInterruptedError = "preparation interrupted by application shutdown";

}  // namespace vantro::infra::db
