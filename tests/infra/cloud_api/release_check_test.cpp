/*
 * Checks how the client asks the cloud for a newer release and what it makes of the answer. The
 * record tests feed JSON text straight to the reader and compare either the text written back or
 * the error message. The request tests run check_app_release against a local CloudDouble, which
 * records what it received and serves queued or preset answers. release_with and check_with build
 * those answers from kRelease, so a row differs from a good answer just in the key it names.
 */
#include "infra/cloud_api/release_check.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "support/cloud_double.h"

namespace vantro::infra::cloud_api {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using testing::CloudAnswer;
using testing::CloudDouble;

// A release as the cloud sends it, with a key the client does not know.
constexpr std::string_view kRelease =
    R"({"id":"r1","version":"1.2.0","platform":"LINUX","publishedAt":1718000000000,)"
    R"("releaseNotesHtml":"<p>New</p>","enabled":true,"forceUpdate":false,)"
    R"("downloadUrl":"https://example.com/v.deb","createdAt":-5,"updatedAt":9223372036854775807,"size":3})";

// The release with one key's value replaced by `value`, or left out when `value` is empty.
std::string release_with(std::string_view key, std::string_view value) {
    // The parsed object keeps its keys sorted by name, so dump() returns them in alphabetical
    // order and not as kRelease has them; the reader must therefore not depend on their order.
    auto node = nlohmann::json::parse(kRelease);
    // `value` is JSON text: `null` puts a JSON null in place, and a string has to bring its own
    // quotes.
    if (value.empty()) node.erase(std::string(key));
    else node[std::string(key)] = nlohmann::json::parse(value);
    return node.dump();
}

// The release is pasted in as text and not parsed, so it can also be an array or an object that
// repeats a key, which a parsed object could not hold.
std::string check_with(const std::string& release) { return R"({"hasUpdate":true,"release":)" + release + "}"; }

TEST(AppReleaseCheckRecord, ReadsTheCloudsAnswerAndWritesItForThePage) {
    struct Case {
        std::string_view what;
        std::string json;
        std::string for_the_page;
    };
    // The fields come out in this fixed order and without `size`. The two last times sit at the
    // edges: a negative one, and 9223372036854775807, the largest signed 64-bit value, which would
    // lose digits if it passed through a double.
    const std::string full_release =
        R"({"id":"r1","version":"1.2.0","platform":"LINUX","publishedAt":1718000000000,)"
        R"("releaseNotesHtml":"<p>New</p>","enabled":true,"forceUpdate":false,)"
        R"("downloadUrl":"https://example.com/v.deb","createdAt":-5,"updatedAt":9223372036854775807})";
    const Case cases[] = {
        {"no release key", R"({"hasUpdate":false})", R"({"hasUpdate":false,"release":null})"},
        {"release null", R"({"release":null,"hasUpdate":false,"other":[1]})", R"({"hasUpdate":false,"release":null})"},
        {"keys in another order, unknown ones skipped", check_with(release_with("size", "4")),
         R"({"hasUpdate":true,"release":)" + full_release + "}"},
        {"array forms", R"([true,["r1","1.2.0","LINUX",1718000000000,"<p>New</p>",true,false,)"
                        R"("https://example.com/v.deb",-5,9223372036854775807]])",
         R"({"hasUpdate":true,"release":)" + full_release + "}"},
        {"array form with release null", "[false,null]", R"({"hasUpdate":false,"release":null})"},
    };
    for (const auto& c : cases) {
        auto check = json::read_text<AppReleaseCheck>(c.json);
        // Stops the test before `*check` is read, since there is no record to read after a
        // failure.
        ASSERT_TRUE(check) << c.what << ": " << check.message();
        EXPECT_EQ(json::write_text(*check), c.for_the_page) << c.what;
    }
}

TEST(AppReleaseCheckRecord, RefusesMissingFieldsWrongKindsAndRepeatedKeys) {
    struct Case {
        std::string json;
        std::string message;
    };
    // Some messages are given in part because release_with rewrites numbers: `1e3` is parsed as a
    // floating point value and dumped as 1000.0. 9223372036854775808 is one more than a signed
    // 64-bit field can hold, so it is refused and not wrapped to a negative time.
    const Case cases[] = {
        {"{}", "missing field `hasUpdate` at line 1 column 2"},
        {R"({"release":null})", "missing field `hasUpdate`"},
        {R"({"hasUpdate":null})", "invalid type: null, expected a boolean"},
        {R"({"hasUpdate":"false"})", R"(invalid type: string "false", expected a boolean)"},
        {R"({"hasUpdate":false,"hasUpdate":true})", "duplicate field `hasUpdate`"},
        {R"({"hasUpdate":true,"release":"1.2"})", R"(invalid type: string "1.2", expected struct AppReleaseInfo)"},
        {"[true]", "invalid length 1, expected struct AppReleaseCheck with 2 elements"},
        {"true", "invalid type: boolean `true`, expected struct AppReleaseCheck"},
        {check_with(release_with("downloadUrl", "")), "missing field `downloadUrl`"},
        {check_with(release_with("id", "")), "missing field `id`"},
        {check_with(release_with("downloadUrl", "null")), "invalid type: null, expected a string"},
        {check_with(release_with("publishedAt", R"("2024-06-10T00:00:00Z")")),
         R"(invalid type: string "2024-06-10T00:00:00Z", expected i64)"},
        {check_with(release_with("publishedAt", "1.5")), "invalid type: floating point `1.5`, expected i64"},
        {check_with(release_with("createdAt", "1e3")), "expected i64"},
        {check_with(release_with("updatedAt", "9223372036854775808")), "expected i64"},
        {check_with(release_with("enabled", "1")), "invalid type: integer `1`, expected a boolean"},
        {check_with(release_with("forceUpdate", "null")), "invalid type: null, expected a boolean"},
        {check_with(R"(["r1","1.2.0"])"), "invalid length 2, expected struct AppReleaseInfo with 10 elements"},
        {check_with(R"({"id":"a","id":"b"})"), "duplicate field `id`"},
    };
    for (const auto& c : cases) {
        auto check = json::read_text<AppReleaseCheck>(c.json);
        ASSERT_FALSE(check) << c.json;
        EXPECT_THAT(check.message(), HasSubstr(c.message)) << c.json;
        // Whatever the fault, the message also tells the position; the column is left open because
        // it depends on the length of the text before it.
        EXPECT_THAT(check.message(), HasSubstr(" at line 1 column ")) << c.json;
    }
}

// Starts from the defaults, so the service address is the one setting a test changes.
config::AppConfig config_for(std::string base_url) {
    auto config = config::AppConfig::defaults();
    config.cloud_api_base_url = std::move(base_url);
    return config;
}

TEST(CheckAppRelease, SendsTheFixedQueryWithoutTokenOrLocaleWhateverTheBasesTrailingSlashes) {
    CloudDouble cloud;
    for (const std::string suffix : {"", "/", "///"}) {
        // The double keeps the requests of the earlier rounds, so the count is taken before the
        // call and must grow by exactly one, which also rules out a silent second attempt.
        const std::size_t before = cloud.requests().size();
        auto check = check_app_release(config_for(cloud.base_url() + suffix));
        ASSERT_TRUE(check) << suffix << ": " << check.message();
        EXPECT_FALSE(check->has_update);
        EXPECT_FALSE(check->release);

        auto received = cloud.requests();
        ASSERT_EQ(received.size(), before + 1) << suffix;
        EXPECT_EQ(received.back().method, "GET");
        // The same target is expected for all three suffixes: a base ending in "///" must not
        // leave empty path segments before "releases".
        EXPECT_EQ(received.back().target, "/api/releases/check?platform=LINUX&currentVersion=1.0.0") << suffix;
        EXPECT_EQ(received.back().header("Authorization"), std::nullopt);
        EXPECT_EQ(received.back().header("x-locale"), std::nullopt);
        EXPECT_EQ(received.back().header("User-Agent"), std::nullopt);
        EXPECT_EQ(received.back().body, "");
    }
}

TEST(CheckAppRelease, ReturnsTheReleaseWithItsNotesSanitised) {
    CloudDouble cloud;
    // The notes are a JSON string inside a raw literal, hence the outer quotes and the escaped
    // ones around the attributes.
    cloud.set_release_check(check_with(release_with(
        "releaseNotesHtml", R"("<h2>1.2</h2><ul><li><b>Faster</b></li></ul><script>steal()</script>)"
                            R"(<a href=\"javascript:steal()\" onclick=\"steal()\">more</a>")")));

    auto check = check_app_release(config_for(cloud.base_url()));
    ASSERT_TRUE(check) << check.message();
    ASSERT_TRUE(check->release);
    EXPECT_TRUE(check->has_update);
    // The script goes together with its content, while the link loses its tag and both attributes
    // but keeps its text, "more".
    EXPECT_EQ(check->release->release_notes_html, "<h2>1.2</h2><ul><li><b>Faster</b></li></ul>more");
    EXPECT_EQ(check->release->published_at, 1718000000000);
    EXPECT_EQ(check->release->download_url, "https://example.com/v.deb");
}

TEST(CheckAppRelease, FailsWithTheTextOfTheStepThatFailed) {
    CloudDouble cloud;
    // The address as the error messages spell it, query included.
    const std::string url = cloud.base_url() + "/releases/check?platform=LINUX&currentVersion=1.0.0";
    struct Case {
        CloudAnswer answer;
        std::string message;
    };
    // The opening words tell the steps apart: a bad status or a body that breaks off is a failed
    // check, while a complete body that cannot be read is a failed parse, even with status 200.
    const Case cases[] = {
        {CloudAnswer::json(R"({"statusCode":500,"message":"boom"})", 500),
         "failed to check app release: HTTP status server error (500 Internal Server Error) for url (" + url + ")"},
        {CloudAnswer::status_only(404, "Not Found"),
         "failed to check app release: HTTP status client error (404 Not Found) for url (" + url + ")"},
        {CloudAnswer::status_only(200, "<html><body>maintenance</body></html>"),
         "failed to parse app release check: syntax error while parsing value - invalid literal; last read: '<' "
         "at line 1 column 1"},
        {CloudAnswer::json(check_with(release_with("downloadUrl", ""))),
         "failed to parse app release check: missing field `downloadUrl` at line 1 column "},
        {CloudAnswer::json(check_with(release_with("publishedAt", R"("2024-06-10")"))),
         R"(failed to parse app release check: invalid type: string "2024-06-10", expected i64 at line 1 column )"},
        {CloudAnswer::cut_off(R"({"hasUpdate":false})", 5),
         "failed to check app release: request or response body error for url (" + url + ")"},
    };
    for (const auto& c : cases) {
        // One answer is queued for the one request of this round, so the rows do not disturb each
        // other.
        cloud.queue("GET", "/releases/check", {c.answer});
        auto check = check_app_release(config_for(cloud.base_url()));
        ASSERT_FALSE(check) << c.message;
        // Compares the beginning only, as some rows end at "column " and leave the number open.
        EXPECT_THAT(check.message(), StartsWith(c.message));
    }
}

TEST(CheckAppRelease, AnUnreachableServiceIsASendingFailure) {
    // Nothing is expected to listen on this local port, so the failure comes from connecting and
    // not from an answer. The base ends in a slash, and the address in the message still has a
    // single one before "releases".
    auto check = check_app_release(config_for("http://127.0.0.1:9/api/"));
    ASSERT_FALSE(check);
    EXPECT_EQ(check.message(),
              "failed to check app release: error sending request for url "
              "(http://127.0.0.1:9/api/releases/check?platform=LINUX&currentVersion=1.0.0)");
}

}  // namespace
}  // namespace vantro::infra::cloud_api
