#include "infra/runtime/node_class_cache.h"

#include <gtest/gtest.h>

#include "infra/runtime/runtime_manager.h"
#include "support/comfyui_double.h"
#include "support/temp_folder.h"

namespace vantro::infra::runtime {
namespace {

using vantro::testing::ComfyEndpoint;
using vantro::testing::ComfyUiDouble;
using vantro::testing::InjectedFailure;
using vantro::testing::TempFolder;

TEST(NodeClassCache, AsksTheServerOnceUntilInvalidated) {
    TempFolder folder;
    ComfyUiDouble server{folder / "comfyui"};
    auto client = build_health_client().value();
    NodeClassCache cache(*client, server.base_url());

    auto first = cache.get();
    ASSERT_TRUE(first) << first.message();
    EXPECT_TRUE(first->contains("LoadImage"));
    // The class is added after the first fetch, so a cache that asked again would show it; the
    // request count of 1 confirms that no second query was made.
    server.add_node_class("AddedLater");
    EXPECT_FALSE(cache.get()->contains("AddedLater")) << "the cached classes are given back";
    EXPECT_EQ(server.count("/object_info"), 1u);

    cache.invalidate();
    EXPECT_TRUE(cache.get()->contains("AddedLater")) << "a stopped server's classes are not kept";
    EXPECT_EQ(server.count("/object_info"), 2u);
}

TEST(NodeClassCache, AFailedAnswerIsNotKept) {
    TempFolder folder;
    ComfyUiDouble server{folder / "comfyui"};
    auto client = build_health_client().value();
    NodeClassCache cache(*client, server.base_url());

    server.set_failure(ComfyEndpoint::ObjectInfo, InjectedFailure{503, "busy"});
    auto failed = cache.get();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.message().rfind("failed to query ComfyUI object_info: ", 0), 0u) << failed.message();
    // Status 200 with a JSON array passes the HTTP check and fails at decoding, which has its own
    // message prefix. Neither failure is remembered.
    server.set_failure(ComfyEndpoint::ObjectInfo, InjectedFailure{200, "[1,2]", "application/json"});
    EXPECT_EQ(cache.get().message(), "failed to decode ComfyUI object_info: expected an object");

    server.set_failure(ComfyEndpoint::ObjectInfo, std::nullopt);
    EXPECT_TRUE(cache.get()) << "the next call asks again";
}

}  // namespace
}  // namespace vantro::infra::runtime
