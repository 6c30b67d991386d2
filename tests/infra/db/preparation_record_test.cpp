/*
 * Pins the exact JSON text that write_text produces for a PreparationProgress and for the
 * PreparationRunRecord made from it by PreparationRunRecord::of. Each test starts from the same
 * freshly opened run and compares whole strings, so a renamed, moved, added or dropped key fails,
 * as does a changed null. The last test fills in the optional values and goes through the phase
 * words one by one.
 */
#include "infra/db/preparation_record.h"

#include <gtest/gtest.h>

#include "infra/json/record.h"

namespace vantro::infra::db {
namespace {

using infra::json::write_text;

// A run as it opens: nothing downloaded, no item, no error, no log yet.
PreparationProgress opened_run() {
    // Item, byte counts, logs and error are left unset here, so the tests also pin their defaults:
    // null, 0 and an empty list.
    PreparationProgress progress;
    progress.run_id = "prep-image-upscale-1700000000000";
    progress.product_type = "image.upscale";
    progress.running = true;
    progress.phase = PreparationPhase::PythonPackages;
    progress.completed_steps = 0;
    progress.total_steps = 1;
    progress.cancellable = true;
    progress.message = "queuedWaiting";
    progress.updated_at = 1700000000000;
    return progress;
}

TEST(PreparationJson, ProgressWritesEveryKeyInOrderWithNullsAndAnEmptyLogList) {
    EXPECT_EQ(write_text(opened_run()),
              R"({"runId":"prep-image-upscale-1700000000000","productType":"image.upscale","running":true,)"
              R"("phase":"python_packages","currentItem":null,"completedSteps":0,"totalSteps":1,)"
              R"("downloadedBytes":0,"totalBytes":null,"cancellable":true,"message":"queuedWaiting","logs":[],)"
              R"("error":null,"updatedAt":1700000000000})");
}

// The record puts message, logs and error ahead of the step counts, so the two expected strings
// can't be shared.
TEST(PreparationJson, RunRecordWritesItsOwnKeyOrderWithoutItemAndCancellable) {
    EXPECT_EQ(write_text(PreparationRunRecord::of(opened_run())),
              R"({"runId":"prep-image-upscale-1700000000000","productType":"image.upscale","running":true,)"
              R"("phase":"python_packages","message":"queuedWaiting","logs":[],"error":null,"completedSteps":0,)"
              R"("totalSteps":1,"downloadedBytes":0,"totalBytes":null,"updatedAt":1700000000000})");
}

TEST(PreparationJson, FilledValuesAreWrittenAsThePageReadsThem) {
    PreparationProgress progress = opened_run();
    progress.current_item = "model.safetensors";
    // Above the 32-bit limit of 4,294,967,295, so a narrowed byte count would show up.
    progress.downloaded_bytes = 5'000'000'000;
    // The largest unsigned 64-bit value: passing through a signed type would print -1, and a
    // double would lose the last digits.
    progress.total_bytes = 18'446'744'073'709'551'615u;
    // Quote, backslash and newline must come out escaped, while the Chinese characters stay as
    // they are. The expected text is a raw string, so its \n is a backslash and an n.
    progress.logs = {"queuedWaiting", "installingWorkflow:a \"b\" \\ c\n中文"};
    progress.error = "boom";
    const std::pair<PreparationPhase, std::string_view> phases[] = {
        {PreparationPhase::Idle, "idle"},
        {PreparationPhase::Workflow, "workflow"},
        {PreparationPhase::PythonPackages, "python_packages"},
        {PreparationPhase::Models, "models"},
        {PreparationPhase::CustomNodes, "custom_nodes"},
        {PreparationPhase::RestartRuntime, "restart_runtime"},
        {PreparationPhase::Completed, "completed"},
        {PreparationPhase::Canceled, "canceled"},
        {PreparationPhase::Failed, "failed"},
    };
    for (const auto& [phase, word] : phases) {
        // Only the phase changes between rounds, so a mismatch in just one round points to that
        // phase's word.
        progress.phase = phase;
        EXPECT_EQ(write_text(progress),
                  fmt::format(R"({{"runId":"prep-image-upscale-1700000000000","productType":"image.upscale",)"
                              R"("running":true,"phase":"{}","currentItem":"model.safetensors","completedSteps":0,)"
                              R"("totalSteps":1,"downloadedBytes":5000000000,"totalBytes":18446744073709551615,)"
                              R"("cancellable":true,"message":"queuedWaiting",)"
                              R"("logs":["queuedWaiting","installingWorkflow:a \"b\" \\ c\n中文"],)"
                              R"("error":"boom","updatedAt":1700000000000}})",
                              word));
    }
}

}  // namespace
}  // namespace vantro::infra::db
