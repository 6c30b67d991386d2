/*
 * Checks the output document that a cloud task gets from its own input and the cloud's record.
 * Each test pairs a built task with a record from response(), hands both to build_task_output and
 * compares single keys or the whole written text. No database or network takes part.
 */
#include "core/cloud_sync/task_output.h"

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "infra/json/json_writer.h"
#include "support/task_builder.h"

namespace vantro::core::cloud_sync {
namespace {

using infra::cloud_api::CloudTaskResponse;
using vantro::testing::TaskBuilder;

// The reserved keys at the top level go; one underscore and nested keys stay.
constexpr const char* kInput =
    R"({"prompt":"red bag","_draft":true,"__cloudAccessToken":"v1:sealed","__cloudPointsDebited":true,)"
    R"("options":{"__inner":1}})";
constexpr const char* kEchoOfInput = R"({"_draft":true,"options":{"__inner":1},"prompt":"red bag"})";

CloudTaskResponse response(std::optional<std::string> output_json, std::optional<std::string> result_text = {}) {
    CloudTaskResponse record;
    record.id = "ct-1";
    record.provider = "fal";
    record.provider_task_id = "p-9";
    record.status = "running";
    record.result_text = std::move(result_text);
    // Without output_json the record's output keeps its default, which is the "no output" case.
    if (output_json) record.output = JsonValue::parse(*output_json);
    return record;
}

// A message is taken over only if it is a string, the empty one included; 7 or a missing key gives
// the stock text. For the echo the key's presence decides, so null is copied, and "__k" inside a
// copied echo stays because reserved keys are removed from the input only. An output that is a
// string or an array has neither.
TEST(BuildTaskOutput, MessageAndEchoFollowTheCloudsOutputObjectOnly) {
    struct Case {
        const char* name;
        std::optional<std::string> cloud_output;
        std::string message;
        std::string echo_json;
    };
    const Case cases[] = {
        {"no output", std::nullopt, "cloud task submitted", kEchoOfInput},
        {"empty message is kept", R"({"message":""})", "", kEchoOfInput},
        {"numeric message", R"({"message":7})", "cloud task submitted", kEchoOfInput},
        {"message text", R"({"message":"queued at provider"})", "queued at provider", kEchoOfInput},
        {"null echo is copied, not the input", R"({"echo":null})", "cloud task submitted", "null"},
        {"echo of any kind", R"({"echo":[1,{"__k":2}]})", "cloud task submitted", R"([1,{"__k":2}])"},
        {"string output", R"("done")", "cloud task submitted", kEchoOfInput},
        {"array output", R"([{"message":"x","echo":1}])", "cloud task submitted", kEchoOfInput},
    };
    const task::Task task = TaskBuilder("task-1", 1).cloud().input(JsonValue::parse(kInput)).build();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const JsonValue output = build_task_output(task, response(c.cloud_output));
        EXPECT_EQ(output.at("message"), c.message);
        EXPECT_EQ(output.at("echo"), JsonValue::parse(c.echo_json));
    }
}

TEST(BuildTaskOutput, AlwaysTheTenKeysInByteOrderWithTheLocalProductType) {
    task::Task task = TaskBuilder("task-1", 1).cloud().input(JsonValue::parse(R"({"a":1})")).build();
    task.product_type = "cloud.product_set_image";
    // Comparing written text also pins that missing parts appear as 0, [] or null instead of being
    // left out.
    EXPECT_EQ(infra::json::write_value(build_task_output(task, response(std::nullopt))),
              R"({"assetCount":0,"assets":[],"cloudTaskId":"ct-1","echo":{"a":1},"message":"cloud task submitted",)"
              R"("primaryAsset":null,"productType":"cloud.product_set_image","provider":"fal",)"
              R"("providerTaskId":"p-9","resultText":null})");
    EXPECT_EQ(build_task_output(task, response(R"({"productType":"other"})", "a caption")).at("resultText"),
              "a caption");
}

// Reserved names are dropped as keys of an object. In an array "__x" is a value, so it stays.
TEST(BuildTaskOutput, AnInputThatIsNoObjectIsEchoedAsItIs) {
    const task::Task task = TaskBuilder("task-1", 1).cloud().input(JsonValue::parse(R"(["__x"])")).build();
    EXPECT_EQ(build_task_output(task, response(std::nullopt)).at("echo"), JsonValue::parse(R"(["__x"])"));
}

}  // namespace
}  // namespace vantro::core::cloud_sync
