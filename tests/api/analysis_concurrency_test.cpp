// Analysis calls wait for the cloud without holding a command worker: through
// the serve mode of the real executable, twenty calls held by the cloud at
// once leave the other commands answering, and each of the twenty gets its
// own reply once the cloud lets them go. And a transfer still running when
// the application state shuts down answers its call with the sending text.
#include "api/analysis.h"

#include <signal.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app_state/app_state.h"
#include "infra/json/json_text.h"
#include "lib/command_runtime.h"
#include "lib/command_table.h"
#include "lib/dispatcher.h"
#include "support/cloud_double.h"
#include "support/image_fixtures.h"
#include "support/serve_process.h"
#include "support/temp_folder.h"

namespace vantro::api::analysis {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::CloudAnswer;
using testing::CloudDouble;
using testing::RecordedRequest;
using testing::ServeProcess;
using testing::TempFolder;

constexpr std::string_view kConcurrentToken = "tok-concurrent-5e8a1c";
constexpr std::size_t kHeldCalls = 20;
const std::string kHeldCommand = "analyze_product_image";
const std::string kHeldPath = "/analysis/product-image";

// The value of a text part of the request, or empty.
std::string text_part(const RecordedRequest& request, std::string_view name) {
    for (const auto& part : request.parts) {
        if (part.name == name && part.file_name.empty()) return part.bytes;
    }
    return {};
}

// What the cloud answers a product picture sent with `language`: a reply of
// its own for every call, so a reply handed to the wrong call shows.
std::string analysis_reply_for(const std::string& language) {
    return nlohmann::json{{"productName", "product " + language}, {"sellingPoints", "points " + language}}.dump();
}

nlohmann::json analyze_payload(const std::string& image, const std::string& language) {
    return {{"payload", {{"accessToken", kConcurrentToken}, {"imagePath", image}, {"generationLanguage", language}}}};
}

class AnalysisConcurrency : public ::testing::Test {
protected:
    AnalysisConcurrency() : serve_(folder_, {{"CLOUD_API_BASE_URL", cloud_.base_url()}}) {
        EXPECT_EQ(serve_.call_json("set_workspace_directory", {{"path", (folder_ / "workspace").string()}}).first, 200);
        testing::write_png(image_, 16, 16, {40, 160, 90});
        cloud_.route("POST", kHeldPath, [](const RecordedRequest& request) {
            return CloudAnswer::json(analysis_reply_for(text_part(request, "generationLanguage")));
        });
    }

    TempFolder folder_;
    CloudDouble cloud_;
    ServeProcess serve_;
    std::string image_ = (folder_ / "product.png").string();
};

TEST_F(AnalysisConcurrency, CallsHeldByTheCloudLeaveTheOtherCommandsAnsweringAndEachGetsItsOwnReply) {
    cloud_.hold("POST", kHeldPath);
    std::vector<std::future<std::pair<int, std::string>>> held;
    std::atomic<std::size_t> answered{0};
    for (std::size_t index = 0; index < kHeldCalls; ++index) {
        const std::string language = fmt::format("lang-{:02}", index);
        held.push_back(std::async(std::launch::async, [this, language, &answered] {
            auto answer = serve_.call(kHeldCommand, analyze_payload(image_, language).dump());
            ++answered;
            return answer;
        }));
    }
    ASSERT_TRUE(cloud_.wait_for_held("POST", kHeldPath, kHeldCalls, 60s))
        << "held: " << cloud_.held_count("POST", kHeldPath);

    // Another analysis endpoint and a plain cloud command, answered while
    // all twenty wait.
    const nlohmann::json product_set = {{"payload",
                                         {{"accessToken", kConcurrentToken},
                                          {"platform", "taobao"},
                                          {"productName", "kettle"},
                                          {"sellingPoints", "boils fast"},
                                          {"productImagePath", image_},
                                          {"extraProductImagePaths", nlohmann::json::array()},
                                          {"referenceImagePaths", nlohmann::json::array()},
                                          {"mainImageTypes", {"white"}},
                                          {"detailImageTypes", nlohmann::json::array()}}}};
    cloud_.set_analysis_reply("/analysis/product-set-prompts-multipart", R"({"mainPrompts":{"white":"on white"}})");
    auto [set_status, set_answer] = serve_.call("generate_product_set_prompts", product_set.dump());
    EXPECT_EQ(set_status, 200) << set_answer;
    EXPECT_EQ(set_answer, R"({"mainPrompts":{"white":"on white"},"detailPrompt":"","detailUnifiedDesign":"",)"
                          R"("detailScreenPrompts":[]})");
    cloud_.set_product_option("main_image_types", R"({"optionKey":"main_image_types","name":"Main","options":[]})");
    auto [option_status, option_answer] = serve_.call_json(
        "fetch_product_option", {{"payload", {{"accessToken", kConcurrentToken}, {"optionKey", "main_image_types"}}}});
    EXPECT_EQ(option_status, 200) << option_answer.dump();
    EXPECT_EQ(option_answer["optionKey"], "main_image_types");

    EXPECT_EQ(answered.load(), 0u) << "a held call was answered before the cloud let it go";
    EXPECT_EQ(cloud_.held_count("POST", kHeldPath), kHeldCalls);

    cloud_.release("POST", kHeldPath);
    for (std::size_t index = 0; index < kHeldCalls; ++index) {
        SCOPED_TRACE(index);
        auto [status, answer] = held[index].get();
        EXPECT_EQ(status, 200) << answer;
        EXPECT_EQ(answer, analysis_reply_for(fmt::format("lang-{:02}", index)));
    }
    EXPECT_EQ(cloud_.requests_to("POST", kHeldPath).size(), kHeldCalls) << "each call went to the cloud once";
}

// The application state of a fresh folder, its commands reached through the
// dispatcher with a reply that records the answer, as the hosts reach them.
class StateWithCommands {
public:
    explicit StateWithCommands(const TempFolder& folder, const std::string& cloud_api_base_url)
        : appdata_("APPDATA", (folder / "appdata").string()), cloud_("CLOUD_API_BASE_URL", cloud_api_base_url) {
        auto created = app_state::AppState::create();
        if (!created) throw std::runtime_error(created.message());
        state_ = std::move(created).value();
        dispatcher_.emplace(lib::command_table(), state_, runtime_);
    }
    ~StateWithCommands() { stop(); }

    std::future<Reply> call(const std::string& command, const nlohmann::json& arguments) {
        auto promise = std::make_shared<std::promise<Reply>>();
        auto answer = promise->get_future();
        CommandCall call;
        call.command = command;
        call.body = *infra::json::parse_json_text(arguments.dump());
        call.reply = ReplyHandle([promise](Reply reply) { promise->set_value(std::move(reply)); });
        EXPECT_TRUE(dispatcher_->invoke(std::move(call)));
        return answer;
    }

    // In the order the application's exit takes: the command workers, then the state.
    void stop() {
        runtime_.stop();
        if (state_) state_->shutdown();
    }

private:
    testing::ScopedEnvironment appdata_;
    testing::ScopedEnvironment cloud_;
    lib::CommandRuntime runtime_;
    std::shared_ptr<app_state::AppState> state_;
    std::optional<lib::Dispatcher> dispatcher_;
};

TEST(AnalysisShutdown, ATransferStillRunningAnswersItsCallWithTheSendingText) {
    TempFolder folder;
    CloudDouble cloud;
    cloud.hold("POST", kHeldPath);
    const std::string image = (folder / "product.png").string();
    testing::write_png(image, 16, 16, {40, 160, 90});

    StateWithCommands commands(folder, cloud.base_url());
    auto answer = commands.call(kHeldCommand, analyze_payload(image, "en"));
    ASSERT_TRUE(cloud.wait_for_held("POST", kHeldPath, 1, 60s)) << "the request reached the cloud";
    ASSERT_EQ(answer.wait_for(0s), std::future_status::timeout) << "answered while the cloud still held it";

    commands.stop();
    ASSERT_EQ(answer.wait_for(0s), std::future_status::ready) << "the shutdown left the call unanswered";
    const Reply reply = answer.get();
    EXPECT_FALSE(reply.success);
    EXPECT_EQ(reply.text, fmt::format("failed to analyze product image: error sending request for url ({}{})",
                                      cloud.base_url(), kHeldPath));
    cloud.release("POST", kHeldPath);
}

// The serve process ends at once on the user's signal while the cloud still
// holds a call, with nothing left over for the leak check.
TEST_F(AnalysisConcurrency, TheProcessEndsCleanlyWhileACallIsHeld) {
    cloud_.hold("POST", kHeldPath);
    auto held = std::async(std::launch::async,
                           [this] { return serve_.call(kHeldCommand, analyze_payload(image_, "en").dump()); });
    ASSERT_TRUE(cloud_.wait_for_held("POST", kHeldPath, 1, 60s));
    serve_.process().signal(SIGTERM);
    const auto status = serve_.process().wait();
    EXPECT_TRUE(status.exited) << "signal " << status.code;
    EXPECT_EQ(status.code, 0) << serve_.process().standard_error();
    held.get();
    cloud_.release("POST", kHeldPath);
}

}  // namespace
}  // namespace vantro::api::analysis
