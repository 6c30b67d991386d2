#include "core/cloud_sync/sync_pass.h"

#include <gtest/gtest.h>

#include "core/cloud_sync/sync_fixture.h"

namespace vantro::core::cloud_sync {
namespace {

using testing::JsonValue;
using testing::TaskStatus;
using vantro::testing::TaskBuilder;

TEST(PageSyncCandidate, QueuedRunningOrPartialWithAProviderTheCloudCanBeAskedAbout) {
    struct Case {
        TaskStatus status;
        std::optional<JsonValue> output;
        bool candidate;
    };
    const Case cases[] = {
        {TaskStatus::Queued, JsonValue{{"provider", " FAL "}}, true},
        {TaskStatus::Running, JsonValue{{"provider", "dmxapi"}}, true},
        {TaskStatus::PartialSuccess, JsonValue{{"provider", "\tDmxApi\n"}}, true},
        {TaskStatus::Pending, JsonValue{{"provider", "fal"}}, false},
        {TaskStatus::Success, JsonValue{{"provider", "fal"}}, false},
        {TaskStatus::Failed, JsonValue{{"provider", "fal"}}, false},
        {TaskStatus::Running, JsonValue{{"provider", "fal-ai"}}, false},
        {TaskStatus::Running, JsonValue{{"provider", 1}}, false},
        {TaskStatus::Running, JsonValue{{"other", "fal"}}, false},
        {TaskStatus::Running, JsonValue::parse(R"(["fal"])"), false},
        {TaskStatus::Running, std::nullopt, false},
    };
    for (const auto& c : cases) {
        TaskBuilder task("task-1", 1);
        task.cloud().status(c.status);
        if (c.output) task.output(*c.output);
        EXPECT_EQ(is_page_sync_candidate(task), c.candidate)
            << infra::db::to_word(c.status) << " " << (c.output ? c.output->dump() : "no output");
    }
}

}  // namespace
}  // namespace vantro::core::cloud_sync
