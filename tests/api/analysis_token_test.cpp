// The user's access token, sent through the serve mode of the real
// executable over every way an analysis call can fail, shows up nowhere
// else: not in the text the page receives (a body that repeats it shows
// "***"), not in the application's log, not on the process's standard output
// or error, not in any file the process wrote, and not at another origin
// that a redirect names.
#include "api/analysis.h"

#include <signal.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "support/cloud_double.h"
#include "support/file_contents.h"
#include "support/image_fixtures.h"
#include "support/serve_process.h"
#include "support/temp_folder.h"

namespace vantro::api::analysis {
namespace {

namespace fs = std::filesystem;
using testing::CloudAnswer;
using testing::CloudDouble;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::ServeProcess;
using ::testing::StartsWith;
using testing::TempFolder;

// Long enough to be masked where a body repeats it, and found nowhere by
// chance.
const std::string kAccessToken = "vt-Qz7Rk2Lm9Xw4Pn8Jd5";

enum class Step { Sending, Reading, Status, Decoding };

// The fixed start of the command's text for that step: what comes before
// its first "{}".
std::string step_prefix(std::string_view command, Step step) {
    const cloud_api::AnalysisEndpoint& endpoint = cloud_api::analysis_endpoint(command);
    std::string_view text;
    switch (step) {
        case Step::Sending: text = endpoint.sending_text; break;
        case Step::Reading: text = endpoint.reading_text; break;
        case Step::Status: text = endpoint.status_text; break;
        case Step::Decoding: text = endpoint.decoding_text; break;
    }
    return std::string(text.substr(0, text.find("{}")));
}

// Two commands whose replies are read by different readers: a strict record
// and the product set's lenient one.
struct Command {
    std::string name;
    std::function<nlohmann::json(const std::string& image)> payload;  // without `accessToken`
};

const std::vector<Command>& commands() {
    static const std::vector<Command> all{
        {"analyze_product_image",
         [](const std::string& image) {
             return nlohmann::json{{"imagePath", image}};
         }},
        {"generate_product_set_prompts",
         [](const std::string& image) {
             return nlohmann::json{{"platform", "taobao"},
                                   {"productName", "kettle"},
                                   {"sellingPoints", "boils fast"},
                                   {"productImagePath", image},
                                   {"extraProductImagePaths", nlohmann::json::array()},
                                   {"referenceImagePaths", nlohmann::json::array()},
                                   {"mainImageTypes", {"white"}},
                                   {"detailImageTypes", nlohmann::json::array()}};
         }},
    };
    return all;
}

std::string path_of(const std::string& command) { return std::string(cloud_api::analysis_endpoint(command).path); }

// Every file below `root` that holds `needle`.
std::vector<std::string> files_holding(const fs::path& root, const std::string& needle) {
    std::vector<std::string> found;
    if (!fs::exists(root)) return found;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file()) continue;
        if (testing::file_contents(entry.path()).find(needle) != std::string::npos)
            found.push_back(entry.path().string());
    }
    return found;
}

// One serve process with its own folder, against `base_url`.
struct Served {
    explicit Served(std::optional<std::string> base_url)
        : serve(folder, base_url ? std::map<std::string, std::optional<std::string>>{{"CLOUD_API_BASE_URL", *base_url}}
                                 : std::map<std::string, std::optional<std::string>>{}) {
        EXPECT_EQ(serve.call_json("set_workspace_directory", {{"path", (folder / "workspace").string()}}).first, 200);
        image = (folder / "product.png").string();
        testing::write_png(image, 16, 16, {200, 120, 40});
    }

    // The command's failure text, as the page receives it.
    std::string failure(const Command& command, const std::string& token) const {
        nlohmann::json payload = command.payload(image);
        payload["accessToken"] = token;
        auto [status, answer] = serve.call_json(command.name, {{"payload", payload}});
        EXPECT_EQ(status, 400) << answer.dump();
        return answer.is_string() ? answer.get<std::string>() : answer.dump();
    }

    // Ends the process the way the user does, so its log is complete.
    void stop() {
        serve.process().signal(SIGTERM);
        EXPECT_TRUE(serve.process().wait().exited);
    }

    fs::path app_log() const { return folder / "appdata/com.quorvel.ai/.local/data/logs/app.log"; }

    TempFolder folder;
    ServeProcess serve;
    std::string image;
};

// A failure the cloud side causes: what the double answers, the step whose
// text the page gets, and whether that text shows the masked token.
struct CloudFailure {
    std::string what;
    std::function<CloudAnswer(const std::string& path)> answer;
    Step step;
    bool masked = false;
};

TEST(AnalysisToken, NoFailureShowsOrLogsTheToken) {
    CloudDouble cloud;
    CloudDouble elsewhere;  // another origin, reached only by a redirect
    const std::string echo = "request carried Authorization: Bearer " + kAccessToken + " (" + kAccessToken + ")";
    const std::vector<CloudFailure> failures{
        {"connection dropped before the head", [](const std::string&) { return CloudAnswer::closed(); }, Step::Sending},
        {"401 echoing the bearer it received",
         [](const std::string&) { return CloudAnswer::echoing_authorization(401); }, Step::Status, true},
        {"500 echoing the bearer it received",
         [](const std::string&) { return CloudAnswer::echoing_authorization(500); }, Step::Status, true},
        {"200 that repeats the bearer and is no JSON",
         [](const std::string&) { return CloudAnswer::echoing_authorization(200); }, Step::Decoding, true},
        {"200 object that repeats the token and is not the record",
         [&](const std::string&) {
             return CloudAnswer::json(nlohmann::json{{"error", echo}}.dump());
         },
         Step::Decoding, true},
        {"body cut off after the token",
         [&](const std::string&) {
             return CloudAnswer::cut_off(nlohmann::json{{"echo", echo}, {"pad", std::string(4096, 'x')}}.dump(), 120);
         },
         Step::Reading},
        {"redirect to another origin",
         [&](const std::string& path) { return CloudAnswer::redirect(307, elsewhere.base_url() + path); },
         Step::Status},
    };

    Served served(cloud.base_url());
    Served refused(std::nullopt);  // the serve process's default: a loopback port nothing listens on
    for (const Command& command : commands()) {
        SCOPED_TRACE(command.name);
        const std::string path = path_of(command.name);
        for (const CloudFailure& failure : failures) {
            SCOPED_TRACE(failure.what);
            // Every request gets it: a client that tries again on a fresh
            // connection meets the same failure.
            cloud.always("POST", path, failure.answer(path));
            const std::string text = served.failure(command, kAccessToken);
            cloud.always("POST", path, std::nullopt);
            EXPECT_THAT(text, StartsWith(step_prefix(command.name, failure.step)));
            EXPECT_THAT(text, Not(HasSubstr(kAccessToken)));
            if (failure.masked) {
                EXPECT_THAT(text, HasSubstr("***"));
            }
        }

        const std::size_t before = cloud.requests_to("POST", path).size();
        const std::string broken_token = kAccessToken + "\r\nX-Injected: 1";
        const std::string broken = served.failure(command, broken_token);
        EXPECT_THAT(broken, StartsWith(step_prefix(command.name, Step::Sending)));
        EXPECT_THAT(broken, Not(HasSubstr(kAccessToken)));
        EXPECT_EQ(cloud.requests_to("POST", path).size(), before) << "a token that breaks the header is never sent";

        const std::string unreachable = refused.failure(command, kAccessToken);
        EXPECT_THAT(unreachable, StartsWith(step_prefix(command.name, Step::Sending)));
        EXPECT_THAT(unreachable, Not(HasSubstr(kAccessToken)));
    }

    const auto redirected = elsewhere.requests();
    ASSERT_EQ(redirected.size(), commands().size()) << "each redirect reached the other origin";
    for (const auto& request : redirected) {
        EXPECT_FALSE(request.header("Authorization")) << "the bearer followed the redirect to " << request.path;
        for (const auto& [name, value] : request.headers) EXPECT_THAT(value, Not(HasSubstr(kAccessToken))) << name;
    }

    for (Served* process : {&served, &refused}) {
        process->stop();
        ASSERT_TRUE(fs::exists(process->app_log()));
        EXPECT_THAT(testing::file_contents(process->app_log()), Not(HasSubstr(kAccessToken)));
        EXPECT_THAT(process->serve.process().standard_output(), Not(HasSubstr(kAccessToken)));
        EXPECT_THAT(process->serve.process().standard_error(), Not(HasSubstr(kAccessToken)));
        EXPECT_THAT(files_holding(process->folder.path(), kAccessToken), ::testing::IsEmpty())
            << "nothing the process wrote holds the token";
    }
}

}  // namespace
}  // namespace vantro::api::analysis
