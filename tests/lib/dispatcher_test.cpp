#include "lib/dispatcher.h"

#include <future>
#include <latch>
#include <stdexcept>

#include <gtest/gtest.h>

#include "infra/json/json_text.h"

namespace vantro::lib {
namespace {

std::latch* blocking_release = nullptr;

api::Reply slow_blocking(const api::CommandCall&, const api::SharedState&) {
    blocking_release->wait();
    return api::Reply::ok("\"slow\"");
}
api::Reply quick_direct(const api::CommandCall&, const api::SharedState&) { return api::Reply::ok("1"); }
api::Reply throwing(const api::CommandCall&, const api::SharedState&) { throw std::runtime_error("boom"); }

const CommandEntry kTable[] = {
    {"slow_blocking", RunKind::Blocking, slow_blocking},
    {"quick_direct", RunKind::Direct, quick_direct},
    {"throwing_list", RunKind::Blocking, throwing, "list_tasks join: {}"},
    {"throwing_plain", RunKind::Blocking, throwing},
    {"throwing_direct", RunKind::Direct, throwing},
};

struct Pending {
    api::CommandCall call;
    std::shared_ptr<std::promise<api::Reply>> promise = std::make_shared<std::promise<api::Reply>>();
    std::shared_ptr<int> replies = std::make_shared<int>(0);
};

Pending make_call(std::string name) {
    Pending pending;
    pending.call.command = std::move(name);
    pending.call.body = *infra::json::parse_json_text("{}");
    pending.call.reply = api::ReplyHandle([promise = pending.promise, replies = pending.replies](api::Reply reply) {
        ++*replies;
        promise->set_value(std::move(reply));
    });
    return pending;
}

TEST(Dispatcher, DirectCommandsAnswerWhileABlockingOneStillRuns) {
    std::latch release(1);
    blocking_release = &release;
    CommandRuntime runtime(2, 4);
    Dispatcher dispatcher(kTable, nullptr, runtime);

    auto slow = make_call("slow_blocking");
    auto slow_answer = slow.promise->get_future();
    ASSERT_TRUE(dispatcher.invoke(std::move(slow.call)));
    auto quick = make_call("quick_direct");
    auto quick_answer = quick.promise->get_future();
    ASSERT_TRUE(dispatcher.invoke(std::move(quick.call)));

    ASSERT_EQ(quick_answer.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(quick_answer.get().text, "1");
    EXPECT_NE(slow_answer.wait_for(std::chrono::milliseconds(0)), std::future_status::ready);
    release.count_down();
    EXPECT_EQ(slow_answer.get().text, "\"slow\"");
    runtime.stop();
}

TEST(Dispatcher, AThrowingHandlerIsAnsweredOnceWithItsJoinText) {
    CommandRuntime runtime(1, 1);
    Dispatcher dispatcher(kTable, nullptr, runtime);
    struct Case {
        std::string name;
        std::string answer;
    };
    const Case cases[] = {
        {"throwing_list", "list_tasks join: boom"},
        {"throwing_plain", "background task join failed: boom"},
        {"throwing_direct", "command throwing_direct failed: boom"},
    };
    for (const auto& c : cases) {
        auto pending = make_call(c.name);
        auto answer = pending.promise->get_future();
        ASSERT_TRUE(dispatcher.invoke(std::move(pending.call)));
        auto reply = answer.get();
        EXPECT_FALSE(reply.success);
        EXPECT_EQ(reply.text, c.answer);
        runtime.run_blocking([] {});
        EXPECT_EQ(*pending.replies, 1);
    }
    runtime.stop();
}

TEST(Dispatcher, MatchesNamesExactly) {
    CommandRuntime runtime(1, 1);
    Dispatcher dispatcher(kTable, nullptr, runtime);
    for (const char* name : {"quick_direct ", "Quick_direct", "quick-direct", "quick_directx", ""}) {
        auto pending = make_call(name);
        EXPECT_FALSE(dispatcher.invoke(std::move(pending.call))) << name;
        EXPECT_EQ(*pending.replies, 0) << "an unknown name is left unanswered for the host";
    }
    EXPECT_EQ(command_not_found("get_Task"), "Command get_Task not found");
    runtime.stop();
}

}  // namespace
}  // namespace vantro::lib
