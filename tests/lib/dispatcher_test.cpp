#include "lib/dispatcher.h"

#include <condition_variable>
#include <filesystem>
#include <future>
#include <latch>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>

#include "infra/http/http_client.h"
#include "infra/json/json_text.h"

namespace vantro::lib {
namespace {

// The handlers are plain functions in a constant table and cannot capture anything, so the test
// lends its local latch through this pointer. The latch must outlive the handler that waits on it.
std::latch* blocking_release = nullptr;

api::Reply slow_blocking(api::CommandCall&, const api::SharedState&) {
    blocking_release->wait();
    return api::Reply::ok("\"slow\"");
}
api::Reply quick_direct(api::CommandCall&, const api::SharedState&) { return api::Reply::ok("1"); }
std::latch* direct_release = nullptr;
api::Reply slow_direct(api::CommandCall&, const api::SharedState&) {
    direct_release->wait();
    return api::Reply::ok("\"slow\"");
}
api::Reply throwing(api::CommandCall&, const api::SharedState&) { throw std::runtime_error("boom"); }

// Set by each test that uses fetch_later, to a client living on that test's stack.
infra::http::Client* shared_client = nullptr;

// Answers when the transfer ends, from the client's thread; a body "throw"
// makes the completion throw while it produces the result.
api::Pending fetch_later(api::Named<"url", std::string> url, api::Completion<std::string> done) {
    // The callback holds its own copy of the completion, because this function returns long before
    // the transfer ends.
    shared_client->start(infra::http::Request::get(url.value), [done](infra::http::Outcome outcome) {
        // resolve_with runs the lambda and answers with what it yields. An exception inside
        // becomes a failure reply, as the "/throw" case shows, instead of leaving the call
        // unanswered.
        done.resolve_with([&]() -> Result<std::string> {
            if (!outcome) return Error{outcome.failure().text()};
            if (outcome->body == "throw") throw std::runtime_error("completion threw");
            return outcome->body;
        });
    });
    // Tells the dispatcher that the answer comes later, which frees the worker while the transfer
    // runs.
    return done.pending();
}

// The optional fourth value is the failure text for a handler that throws, with {} replaced by the
// exception's message. Entries without it get a general wording, which differs between blocking
// and direct commands.
const CommandEntry kTable[] = {
    {"fetch_later", RunKind::Async, api::bind_and_run<&fetch_later>},
    {"slow_blocking", RunKind::Blocking, slow_blocking},
    {"quick_direct", RunKind::Direct, quick_direct},
    {"slow_direct", RunKind::Direct, slow_direct},
    {"throwing_list", RunKind::Blocking, throwing, "list_tasks join: {}"},
    {"throwing_plain", RunKind::Blocking, throwing},
    {"throwing_direct", RunKind::Direct, throwing},
};

// A call together with what the test needs to watch it. Promise and counter are shared with the
// reply handle, so they stay usable after the call has been moved into the dispatcher.
struct Pending {
    api::CommandCall call;
    std::shared_ptr<std::promise<api::Reply>> promise = std::make_shared<std::promise<api::Reply>>();
    std::shared_ptr<int> replies = std::make_shared<int>(0);
};

Pending make_call(std::string name, std::string arguments = "{}") {
    Pending pending;
    pending.call.command = std::move(name);
    // The parse result is used unchecked, so the arguments must be valid JSON.
    pending.call.body = *infra::json::parse_json_text(arguments);
    pending.call.reply = api::ReplyHandle([promise = pending.promise, replies = pending.replies](api::Reply reply) {
        // Counted before the promise is set, so the test sees the new count as soon as its future
        // is ready. A second reply would also be counted here, before set_value throws on a
        // promise already satisfied.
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
    // The future is taken before the call is handed over, while the test still has the whole
    // Pending to itself.
    auto slow_answer = slow.promise->get_future();
    ASSERT_TRUE(dispatcher.invoke(std::move(slow.call)));
    auto quick = make_call("quick_direct");
    auto quick_answer = quick.promise->get_future();
    ASSERT_TRUE(dispatcher.invoke(std::move(quick.call)));

    // The 30 seconds are just a limit for a failing run; normally the answer ends the wait at
    // once.
    ASSERT_EQ(quick_answer.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(quick_answer.get().text, "1");
    // Nothing has counted the latch down yet, so the slow handler cannot have finished. That
    // proves the quick answer overtook it, without relying on timing.
    EXPECT_NE(slow_answer.wait_for(std::chrono::milliseconds(0)), std::future_status::ready);
    // Must come before the get below: the handler waits on this latch, and the test would wait for
    // the handler forever.
    release.count_down();
    EXPECT_EQ(slow_answer.get().text, "\"slow\"");
    runtime.stop();
}

// The window hands direct commands to a few command threads, so a slow one
// (a large crop, a download) holds no other; the serve mode runs each direct
// and blocking one where its call arrived, answering before the dispatcher
// returns, a blocking one's failure in its own words.
TEST(Dispatcher, ADirectCommandAnswersWhileAnotherDirectOneRuns) {
    std::latch release(1);
    direct_release = &release;
    CommandRuntime window(1, 1, CallingThread::MustNotBeHeld);
    Dispatcher dispatcher(kTable, nullptr, window);
    auto slow = make_call("slow_direct");
    auto slow_answer = slow.promise->get_future();
    // Getting past this line is part of the test. If invoke ran the handler on the calling thread,
    // it would wait for a latch that the same thread opens only further down.
    ASSERT_TRUE(dispatcher.invoke(std::move(slow.call)));
    auto quick = make_call("quick_direct");
    auto quick_answer = quick.promise->get_future();
    ASSERT_TRUE(dispatcher.invoke(std::move(quick.call)));
    ASSERT_EQ(quick_answer.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(quick_answer.get().text, "1");
    EXPECT_NE(slow_answer.wait_for(std::chrono::milliseconds(0)), std::future_status::ready);
    release.count_down();
    EXPECT_EQ(slow_answer.get().text, "\"slow\"");
    window.stop();

    CommandRuntime serve(1, 1, CallingThread::MayBeHeld);
    Dispatcher serving(kTable, nullptr, serve);
    for (const auto& [command, text] : {std::pair<std::string, std::string>{"quick_direct", "1"},
                                        {"throwing_list", "list_tasks join: boom"}}) {
        auto here = make_call(command);
        auto here_answer = here.promise->get_future();
        ASSERT_TRUE(serving.invoke(std::move(here.call)));
        // A wait of zero asks whether the answer is there already, which holds only if the handler
        // finished before invoke returned.
        ASSERT_EQ(here_answer.wait_for(std::chrono::milliseconds(0)), std::future_status::ready) << command;
        EXPECT_EQ(here_answer.get().text, text) << command;
    }
    serve.stop();
}

// Linux keeps one entry per thread of the process in this folder, so counting entries counts
// threads.
std::size_t threads_of_this_process() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++count;
    return count;
}

// A pool starts a thread only when work finds none free, and as many as the
// work needs at once: six jobs that each wait for all six to have begun can
// only end when six threads run them.
TEST(CommandRuntime, StartsOnlyTheThreadsItsWorkNeeds) {
    // Taken first, so threads that belong to the test program itself do not count against the
    // runtime.
    const std::size_t before = threads_of_this_process();
    CommandRuntime runtime(4, 32);
    EXPECT_EQ(threads_of_this_process(), before) << "an idle runtime holds no thread";

    constexpr int kJobs = 6;
    std::latch all_begun(kJobs);
    std::latch all_ended(kJobs);
    for (int job = 0; job < kJobs; ++job) {
        // The jobs refer to latches on this stack. Waiting for all_ended below keeps the function
        // from going on before each job has passed its last step.
        runtime.run_blocking([&] {
            all_begun.arrive_and_wait();
            all_ended.count_down();
        });
    }
    all_ended.wait();
    // The first latch already proves that at least six threads ran; this gives the upper bound, so
    // together the pool grew to exactly what the jobs needed.
    EXPECT_LE(threads_of_this_process(), before + kJobs);
    runtime.stop();
}

TEST(Dispatcher, AThrowingHandlerIsAnsweredOnceWithItsJoinText) {
    CommandRuntime runtime(1, 1);
    Dispatcher dispatcher(kTable, nullptr, runtime);
    struct Case {
        std::string name;
        std::string answer;
    };
    // The same exception in three wordings: the entry's own text, the general one for blocking
    // commands, and the one for direct commands, which names the command.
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
        // The pool is given another job after the throw, so the exception must not have left it
        // unable to take work.
        runtime.run_blocking([] {});
        EXPECT_EQ(*pending.replies, 1);
    }
    runtime.stop();
}

// A loopback server whose "/together" answers only once `expected` requests
// are in at the same time, so what the answers say proves how many transfers
// were waiting at once, whatever the machine's speed.
class GatheringServer {
public:
    explicit GatheringServer(int expected) : expected_(expected) {
        // Each waiting request occupies a server thread. With fewer threads than expected requests
        // the gathering could never complete, so the pool has twice as many: 16 for 8 calls.
        server_.new_task_queue = [expected] { return new httplib::ThreadPool(static_cast<std::size_t>(expected) * 2); };
        server_.Get("/together", [this](const httplib::Request&, httplib::Response& response) {
            std::unique_lock lock(mutex_);
            ++arrived_;
            // Wakes the requests already waiting so that they count again; the last arrival makes
            // the condition true for the whole group.
            changed_.notify_all();
            // The limit only keeps a broken client from hanging the test.
            const bool together = changed_.wait_for(lock, std::chrono::seconds(60), [this] { return arrived_ >= expected_; });
            response.set_content(together ? "together" : "alone", "text/plain");
        });
        server_.Get("/throw", [](const httplib::Request&, httplib::Response& response) {
            response.set_content("throw", "text/plain");
        });
        // Keeps its request open until the destructor sets released_, so a test can stop the
        // client in the middle of a transfer.
        server_.Get("/held", [this](const httplib::Request&, httplib::Response& response) {
            std::unique_lock lock(mutex_);
            ++held_;
            changed_.notify_all();
            changed_.wait(lock, [this] { return released_; });
            response.set_content("late", "text/plain");
        });
        // Binding comes before the thread starts, so the port chosen by the system is known and
        // url() works once the constructor returns.
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::yield();
    }
    // Both waiting conditions are made true before the server stops. A handler still asleep in
    // "/held" would otherwise keep its thread busy, and the join would not return.
    ~GatheringServer() {
        {
            std::lock_guard lock(mutex_);
            released_ = true;
            arrived_ = expected_;
        }
        changed_.notify_all();
        server_.stop();
        thread_.join();
    }
    std::string url(std::string_view path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
    }
    // Returns once a request has reached "/held", or at once if one already has.
    void wait_until_held() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return held_ > 0; });
    }

private:
    httplib::Server server_;
    int expected_;
    int port_ = 0;
    // Guards the two counters and released_, which the server's threads and the test's thread
    // share.
    std::mutex mutex_;
    std::condition_variable changed_;
    int arrived_ = 0;
    int held_ = 0;
    bool released_ = false;
    std::thread thread_;
};

// The address is inserted as it stands, so it must not contain characters that JSON would escape.
std::string url_arguments(const std::string& url) { return R"({"url":")" + url + R"("})"; }

TEST(Dispatcher, AsyncCallsWaitingForTheClientHoldNoWorker) {
    // Twice the asynchronous workers: with one call per worker, the last four
    // could only arrive after the first four were answered.
    constexpr int kCalls = 8;
    GatheringServer server(kCalls);
    infra::http::Client client;
    shared_client = &client;
    CommandRuntime runtime;
    Dispatcher dispatcher(kTable, nullptr, runtime);

    std::vector<Pending> calls;
    std::vector<std::future<api::Reply>> answers;
    for (int index = 0; index < kCalls; ++index) {
        calls.push_back(make_call("fetch_later", url_arguments(server.url("/together"))));
        answers.push_back(calls.back().promise->get_future());
        // Passes a copy of the call, so the entry in the vector stays whole for the check of its
        // counter.
        ASSERT_TRUE(dispatcher.invoke(calls.back().call));
    }
    for (int index = 0; index < kCalls; ++index) {
        api::Reply reply = answers[static_cast<std::size_t>(index)].get();
        EXPECT_TRUE(reply.success) << reply.text;
        // "together" in all eight answers means that eight transfers were open at once. The inner
        // quotes are there because the string result is sent as JSON.
        EXPECT_EQ(reply.text, "\"together\"");
        EXPECT_EQ(*calls[static_cast<std::size_t>(index)].replies, 1);
    }
    runtime.stop();
    client.stop();
}

// Four ways for a later answer to arrive: the completion throws, the arguments do not bind, the
// client stops during the transfer, and the client has stopped beforehand.
TEST(Dispatcher, ALaterAnswerComesOnceWhenItsCompletionThrowsOrTheClientStops) {
    GatheringServer server(1);
    infra::http::Client client;
    shared_client = &client;
    CommandRuntime runtime;
    Dispatcher dispatcher(kTable, nullptr, runtime);

    auto throwing = make_call("fetch_later", url_arguments(server.url("/throw")));
    auto thrown = throwing.promise->get_future();
    ASSERT_TRUE(dispatcher.invoke(throwing.call));
    EXPECT_EQ(thrown.get().text, "command fetch_later failed: completion threw");

    // Without a url the binding fails and fetch_later is not run, so no transfer starts and the
    // refusal itself is the reply.
    auto unbound = make_call("fetch_later", "{}");
    auto refused = unbound.promise->get_future();
    ASSERT_TRUE(dispatcher.invoke(unbound.call));
    EXPECT_EQ(refused.get().text,
              "invalid args `url` for command `fetch_later`: command fetch_later missing required key url");

    auto held = make_call("fetch_later", url_arguments(server.url("/held")));
    auto stopped = held.promise->get_future();
    ASSERT_TRUE(dispatcher.invoke(held.call));
    // Without this wait, stop could come before the transfer had reached the server, and the case
    // would be no different from the one after it.
    server.wait_until_held();
    client.stop();
    EXPECT_EQ(stopped.get().text, "error sending request for url (" + server.url("/held") + ")");

    // A stopped client still reports an outcome, a failure worded like the interrupted transfer,
    // so the caller is not left waiting.
    auto after_stop = make_call("fetch_later", url_arguments(server.url("/throw")));
    auto refused_at_once = after_stop.promise->get_future();
    ASSERT_TRUE(dispatcher.invoke(after_stop.call));
    EXPECT_EQ(refused_at_once.get().text, "error sending request for url (" + server.url("/throw") + ")");
    runtime.stop();
    // Checked after the runtime has stopped, so a late second reply to one of the earlier calls
    // has had time to show up in the counter.
    for (const auto* call : {&throwing, &unbound, &held, &after_stop}) EXPECT_EQ(*call->replies, 1);
}

TEST(Dispatcher, MatchesNamesExactly) {
    CommandRuntime runtime(1, 1);
    Dispatcher dispatcher(kTable, nullptr, runtime);
    // Each name is one small step from a real one: a trailing space, a capital, a hyphen, an extra
    // letter; the last is empty. Names are neither trimmed nor folded.
    for (const char* name : {"quick_direct ", "Quick_direct", "quick-direct", "quick_directx", ""}) {
        auto pending = make_call(name);
        // invoke returns false and leaves the reply handle unused, so the caller must send the
        // answer, for which command_not_found gives the text.
        EXPECT_FALSE(dispatcher.invoke(std::move(pending.call))) << name;
        EXPECT_EQ(*pending.replies, 0) << "an unknown name is left unanswered for the host";
    }
    EXPECT_EQ(command_not_found("get_Task"), "Command get_Task not found");
    runtime.stop();
}

}  // namespace
}  // namespace vantro::lib
