/*
 * Starts the real serve process against a cloud double and compares what the update check hands to
 * the page, for a usable cloud record and for failing or unreadable answers. serve_against builds
 * the process, points it at the double and sets a workspace; the tests then set what the double
 * answers, or rely on its default, and call the command. The first test compares the raw reply
 * text, so key order and escaping count, while the second parses the reply and compares the start
 * of an error string. The folder and the double are declared before the process and so outlive it.
 */
#include "api/app_release.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "support/cloud_double.h"
#include "support/serve_process.h"
#include "support/temp_folder.h"

namespace vantro::api::app_release {
namespace {

using ::testing::StartsWith;
using testing::CloudAnswer;
using testing::CloudDouble;
using testing::ServeProcess;
using testing::TempFolder;

// The application as a new user starts it, its workspace chosen first.
std::unique_ptr<ServeProcess> serve_against(const TempFolder& folder, const std::string& cloud_base_url) {
    auto serve = std::make_unique<ServeProcess>(folder, std::map<std::string, std::optional<std::string>>{
                                                            {"CLOUD_API_BASE_URL", cloud_base_url}});
    std::filesystem::create_directories(folder / "workspace");
    auto [status, body] = serve->call_json("set_workspace_directory", {{"path", (folder / "workspace").string()}});
    // EXPECT rather than ASSERT, because a fatal gtest assertion cannot be used in a function that
    // returns a value.
    EXPECT_EQ(status, 200) << body;
    return serve;
}

// The page asks before anyone signs in: the running application sends the
// fixed query without a token, and what reaches the page is the cloud's
// record with every key written and the notes made safe to show.
TEST(CheckAppReleaseCommand, TheRunningApplicationAnswersThePageWithTheCloudsVerdict) {
    TempFolder folder;
    CloudDouble cloud;
    // The extra slash checks how the base URL is joined: the request target below must still hold
    // a single slash before "releases".
    auto serve = serve_against(folder, cloud.base_url() + "/");

    auto [status, answer] = serve->call("check_app_release");
    EXPECT_EQ(status, 200);
    EXPECT_EQ(answer, R"({"hasUpdate":false,"release":null})");
    auto received = cloud.requests_to("GET", "/releases/check");
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].target, "/api/releases/check?platform=LINUX&currentVersion=1.0.0");
    EXPECT_EQ(received[0].header("Authorization"), std::nullopt);
    EXPECT_EQ(received[0].header("x-locale"), std::nullopt);

    // The record's keys come in the reverse of the order the page gets, with an extra "channel"
    // that must not be passed on.
    cloud.set_release_check(
        R"({"release":{"updatedAt":3,"createdAt":2,"downloadUrl":"https://example.com/vantro-1.2.0.deb",)"
        R"("forceUpdate":true,"enabled":true,"releaseNotesHtml":"<h2>1.2.0</h2>\n<p onclick=\"x()\">Faster )"
        R"(<a href=\"javascript:x()\">export</a> &amp; <a href=\"https://example.com/n\" target=\"_top\">notes</a>)"
        R"(<img src=x onerror=\"x()\"></p><script>x()</script>","publishedAt":1718000000000,)"
        R"("platform":"LINUX","version":"1.2.0","id":"rel-7","channel":"stable"},"hasUpdate":true})");
    std::tie(status, answer) = serve->call("check_app_release");
    EXPECT_EQ(status, 200);
    // In the notes the onclick and target attributes go, the javascript: link leaves just its text
    // "export", and the img and script elements vanish whole, while the ordinary link and "&amp;"
    // stay.
    EXPECT_EQ(answer, R"({"hasUpdate":true,"release":{"id":"rel-7","version":"1.2.0","platform":"LINUX",)"
                      R"("publishedAt":1718000000000,"releaseNotesHtml":"<h2>1.2.0</h2>\n<p>Faster export &amp; )"
                      R"(<a href=\"https://example.com/n\">notes</a></p>","enabled":true,"forceUpdate":true,)"
                      R"("downloadUrl":"https://example.com/vantro-1.2.0.deb","createdAt":2,"updatedAt":3}})");
}

TEST(CheckAppReleaseCommand, AFailedCheckReachesThePageAsItsText) {
    TempFolder folder;
    CloudDouble cloud;
    auto serve = serve_against(folder, cloud.base_url());
    const std::string url = cloud.base_url() + "/releases/check?platform=LINUX&currentVersion=1.0.0";

    struct Case {
        CloudAnswer answer;
        std::string text;
    };
    // The first text is complete, URL included; the other two stop where the parser's own wording
    // or the column number begins, so the loop compares only the start.
    const Case cases[] = {
        {CloudAnswer::json(R"({"statusCode":500,"message":"Internal server error"})", 500),
         "failed to check app release: HTTP status server error (500 Internal Server Error) for url (" + url + ")"},
        {CloudAnswer::status_only(200, "<!DOCTYPE html><html><body>Bad gateway</body></html>"),
         "failed to parse app release check: "},
        {CloudAnswer::json(R"({"hasUpdate":true,"release":{"id":"r","version":"2","platform":"LINUX",)"
                           R"("publishedAt":"2024-06-10","releaseNotesHtml":"","enabled":true,"forceUpdate":false,)"
                           R"("downloadUrl":"https://e/x","createdAt":1,"updatedAt":1}})"),
         "failed to parse app release check: invalid type: string \"2024-06-10\", expected i64 at line 1 column "},
    };
    for (const auto& c : cases) {
        // One answer is queued per pass and the same process serves them all, so a failed check
        // must not spoil the next.
        cloud.queue("GET", "/releases/check", {c.answer});
        auto [status, answer] = serve->call_json("check_app_release", nlohmann::json::object());
        EXPECT_EQ(status, 400) << c.text;
        ASSERT_TRUE(answer.is_string()) << c.text;
        EXPECT_THAT(answer.get<std::string>(), StartsWith(c.text));
    }
}

}  // namespace
}  // namespace vantro::api::app_release
