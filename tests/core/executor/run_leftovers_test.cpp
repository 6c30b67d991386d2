#include "core/executor/run_leftovers.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "support/comfyui_double.h"
#include "support/image_fixtures.h"
#include "support/temp_folder.h"

namespace vantro::core::executor {
namespace {

using infra::comfyui::ComfyUiClient;
using vantro::testing::Json;
using namespace std::chrono_literals;

constexpr auto kLimit = 30s;

// A ComfyUI server shared with another program, holding the prompts that a
// run of ours cut off by a kill left behind.
class AbandonedPromptsTest : public ::testing::Test {
protected:
    AbandonedPromptsTest() {
        vantro::testing::write_png(server.input_folder() / "in.png", 4, 4, {10, 20, 30});
        auto made = ComfyUiClient::create(server.base_url());
        if (!made) throw std::runtime_error(made.message());
        client.emplace(std::move(made).value());
    }

    // Posts a small prompt as a poster with this client id (none: no "client_id").
    std::string post(std::optional<std::string> client_id) {
        const Json prompt{
            {"1", {{"class_type", "LoadImage"}, {"inputs", {{"image", "in.png"}}}}},
            {"2", {{"class_type", "SaveImage"}, {"inputs", {{"images", {"1", 0}}, {"filename_prefix", "p/x"}}}}}};
        auto accepted = client->submit_prompt(prompt, client_id);
        if (!accepted) throw std::runtime_error(accepted.message());
        return accepted->prompt_id;
    }

    bool finished(const std::string& prompt_id) const {
        const auto ended = server.finished_prompts();
        return std::find(ended.begin(), ended.end(), prompt_id) != ended.end();
    }

    vantro::testing::TempFolder folder;
    vantro::testing::ComfyUiDouble server{folder / "comfyui"};
    std::optional<ComfyUiClient> client;
    const std::string session = this_process_session();
};

TEST_F(AbandonedPromptsTest, WaitingPromptsOfEarlierRunsAreTakenOutOfTheQueueAndNothingElse) {
    // Nothing runs until the test lets the queue go.
    server.set_run_delay(1h);
    const std::string cut_off = post(prompt_client_id("run-before-the-kill", "task-7"));
    const std::string cut_off_too = post(prompt_client_id("run-before-that", "task-8"));
    const std::string anonymous = post(std::nullopt);
    const std::string foreign = post("a-browser-tab-of-comfyui");
    const std::string look_alike = post("quorvel-ai");
    const std::string live = post(prompt_client_id(session, "task-9"));
    // The kill left them waiting: after the restart nobody waits for the first two.
    ASSERT_EQ(server.pending_prompts(),
              (std::vector<std::string>{cut_off, cut_off_too, anonymous, foreign, look_alike, live}));

    const auto ended = end_abandoned_prompts(*client, session);
    ASSERT_TRUE(ended) << ended.message();
    EXPECT_EQ(ended->deleted, (std::vector<std::string>{cut_off, cut_off_too}));
    EXPECT_TRUE(ended->interrupted.empty());
    EXPECT_EQ(server.pending_prompts(), (std::vector<std::string>{anonymous, foreign, look_alike, live}));
    EXPECT_EQ(Json::parse(server.requests_to("/queue").back().body), (Json{{"delete", {cut_off, cut_off_too}}}));

    // The resumed run's prompt is the only one of the task that runs.
    const std::string resumed = post(prompt_client_id(session, "task-7"));
    server.set_run_delay(0ms);
    ASSERT_TRUE(server.wait_until_finished(resumed, kLimit));
    EXPECT_EQ(server.finished_prompts(), (std::vector<std::string>{anonymous, foreign, look_alike, live, resumed}));
}

TEST_F(AbandonedPromptsTest, OnlyARunningPromptOfAnEarlierRunIsInterrupted) {
    struct Case {
        std::optional<std::string> client_id;
        bool interrupted;
    };
    const std::vector<Case> cases{
        {prompt_client_id("run-before-the-kill", "task-7"), true},
        {prompt_client_id(session, "task-7"), false},
        {std::nullopt, false},
        {"someone-else", false},
    };
    for (const auto& c : cases) {
        // Each prompt runs until it is interrupted; the next one waits behind it.
        server.set_run_time(1h);
        const std::string running = post(c.client_id);
        ASSERT_TRUE(server.wait_until_running(running, kLimit));
        const std::string waiting = post(std::nullopt);

        const auto ended = end_abandoned_prompts(*client, session);
        ASSERT_TRUE(ended) << ended.message();
        EXPECT_TRUE(ended->deleted.empty());
        EXPECT_EQ(ended->interrupted, c.interrupted ? std::vector<std::string>{running} : std::vector<std::string>{})
            << c.client_id.value_or("no client id");
        if (c.interrupted) {
            // It ends long before its run time: only the interrupt can have ended it.
            ASSERT_TRUE(server.wait_until_finished(running, kLimit));
            EXPECT_EQ(server.requests_to("/interrupt").back().body, Json({{"prompt_id", running}}).dump());
        } else {
            const auto queue = client->queue();
            ASSERT_TRUE(queue) << queue.message();
            ASSERT_EQ(queue->running.size(), 1u);
            EXPECT_EQ(queue->running.at(0).prompt_id, running);
        }
        // The waiting prompt of someone else still runs.
        server.set_run_time(0ms);
        ASSERT_TRUE(server.wait_until_finished(waiting, kLimit));
    }
}

TEST_F(AbandonedPromptsTest, AServerThatCannotBeAskedEndsNothing) {
    server.set_run_delay(1h);
    const std::string cut_off = post(prompt_client_id("run-before-the-kill", "task-7"));
    server.set_failure(vantro::testing::ComfyEndpoint::Queue, vantro::testing::InjectedFailure{500, "boom"});
    const auto ended = end_abandoned_prompts(*client, session);
    ASSERT_FALSE(ended);
    EXPECT_EQ(ended.message(), "failed to query ComfyUI queue: HTTP status server error (500 Internal Server Error) "
                               "for url (" + server.base_url() + "/queue)");
    EXPECT_EQ(server.pending_prompts(), std::vector<std::string>{cut_off});
}

}  // namespace
}  // namespace vantro::core::executor
