/*
 * Checks the fetch of one product option from the cloud, from the request that goes out to the
 * text handed to the page. Most tests start a local double of the cloud, register or queue an
 * answer, call the fetch against the double's base address, then inspect both the result and the
 * requests the double recorded. The result has two layers: the outer one fails with a message when
 * the exchange fails, the inner one is empty when there is no such option. The last test sends the
 * same kind of call through a running application process instead, so argument parsing and the
 * status of the reply are covered too.
 */
#include "api/product_options.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/utf8.h"
#include "support/cloud_double.h"
#include "support/serve_process.h"
#include "support/temp_folder.h"

namespace vantro::api::products {
namespace {

using namespace std::chrono_literals;
using ::testing::AllOf;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using testing::CloudAnswer;
using testing::CloudDouble;
using testing::ServeProcess;
using testing::TempFolder;

// The default token of payload(). The failure test searches messages for this same text, so its
// check means something only while the requests there carry it.
constexpr std::string_view kToken = "secret-token";

// As the cloud sends it: the category under each of its keys, members the
// client does not know, a rule left out.
constexpr std::string_view kMainImageTypes = R"({
  "optionKey": "main_image_types",
  "name": " 主图类型 ",
  "version": 3,
  "options": [
    {"label": "白底图", "value": "white", "promptGenerateRule": "pure white background", "category": "basic"},
    {"label": "场景图", "value": "scene", "Category": "scene", "sortOrder": 2},
    {"label": "卖点图", "value": "selling", "类目": "卖点", "promptGenerateRule": null},
    {"label": "细节图", "value": "detail"}
  ]
})";

// What the page receives for it: every member, in order, nulls written.
constexpr std::string_view kMainImageTypesForThePage =
    R"({"optionKey":"main_image_types","name":" 主图类型 ","options":[)"
    R"({"label":"白底图","value":"white","promptGenerateRule":"pure white background","category":"basic"},)"
    R"({"label":"场景图","value":"scene","promptGenerateRule":null,"category":"scene"},)"
    R"({"label":"卖点图","value":"selling","promptGenerateRule":null,"category":"卖点"},)"
    R"({"label":"细节图","value":"detail","promptGenerateRule":null,"category":null}]})";

// Takes the key first because nearly each test varies it, while the braces below fill the struct
// in its own order: token, key, locale.
FetchProductOptionPayload payload(std::string option_key, std::optional<std::string> locale = std::nullopt,
                                  std::string access_token = std::string(kToken)) {
    return {std::move(access_token), std::move(option_key), std::move(locale)};
}

// The smallest answer that still parses: all three members are present and the list is empty. The
// key is pasted in without JSON escaping, so pass only plain text here.
std::string reply_of(std::string_view option_key) {
    return R"({"optionKey":")" + std::string(option_key) + R"(","name":"n","options":[]})";
}

// Follows one good answer through the whole fetch: trimmed input, the parsed members, the text
// written for the page and the request that was sent.
TEST(ProductOptionFetch, ReturnsTheCloudsListWithEveryMemberForThePage) {
    CloudDouble cloud;
    cloud.set_product_option("main_image_types", std::string(kMainImageTypes));

    // U+3000 is the ideographic space, which a trim limited to ASCII would leave in place and send
    // on as part of the path.
    auto fetched = fetch_product_option_from(cloud.base_url(), payload(" main_image_types\u3000", " zh-CN "));
    ASSERT_TRUE(fetched) << fetched.message();
    ASSERT_TRUE(fetched->has_value());
    // This entry spells its key "Category" and the one after it uses "类目"; both must end up in the
    // same member.
    EXPECT_EQ((*fetched)->options.at(1).category, "scene");
    // The last entry has no rule at all, and it reads the same as the explicit null in the entry
    // before it.
    EXPECT_EQ((*fetched)->options.at(3).prompt_generate_rule, std::nullopt);
    // An exact text comparison, so it also fixes the member order, the dropped "version" and
    // "sortOrder", and the spaces around the name, which are kept although key and locale are
    // trimmed.
    EXPECT_EQ(infra::json::write_text(**fetched), kMainImageTypesForThePage);

    auto received = cloud.requests_to("GET", "/products/options/main_image_types");
    // Stops the test here if the count is wrong, since the lines below index the first element.
    ASSERT_EQ(received.size(), 1u);
    // The target is the raw request line with the "/api" of the base address, while the lookup
    // above uses the path without it.
    EXPECT_EQ(received[0].target, "/api/products/options/main_image_types");
    EXPECT_EQ(received[0].header("Authorization"), "Bearer secret-token");
    EXPECT_EQ(received[0].header("x-locale"), "zh-CN");
}

// The key and the locale as the page sends them, and what reaches the cloud.
TEST(ProductOptionFetch, SendsTheKeyAsOnePathSegmentAndTheHeadersTrimmed) {
    // One double serves all the rows, so its list of requests grows from row to row.
    CloudDouble cloud;
    struct Case {
        std::string option_key;        // as the page sends it
        std::string cloud_key;         // the segment the cloud decodes
        std::string target;            // the request target as sent
        std::optional<std::string> locale;
        std::optional<std::string> x_locale;
        // Rows with "/" or "//" expect the same target form as the others, so slashes at the end
        // of the base address must not double up.
        std::string base_suffix = "";  // appended to the configured base address
    };
    // A locale of blanks must send no x-locale header rather than an empty one. Escaping works on
    // UTF-8 bytes: "主图" is six bytes and becomes six %XX groups. In "../catalog" escaping the
    // slash is enough to keep one segment, so its dots stay, but a key of just ".." has its dots
    // escaped as well. The percent sign in "50% off" becomes %25, so the cloud decodes the key
    // back unchanged.
    const Case cases[] = {
        {"detail_screens", "detail_screens", "/api/products/options/detail_screens", std::nullopt, std::nullopt},
        {"detail_screens", "detail_screens", "/api/products/options/detail_screens", "   ", std::nullopt, "//"},
        {"a_plus", "a_plus", "/api/products/options/a_plus", "\ten-US ", "en-US", "/"},
        {"主图", "主图", "/api/products/options/%E4%B8%BB%E5%9B%BE", "ja-JP", "ja-JP"},
        // Keys that would otherwise move the request to another address.
        {"../catalog", "../catalog", "/api/products/options/..%2Fcatalog", std::nullopt, std::nullopt},
        {"..", "..", "/api/products/options/%2E%2E", std::nullopt, std::nullopt},
        {"a/b?clientVersion=9#frag", "a/b?clientVersion=9#frag",
         "/api/products/options/a%2Fb%3FclientVersion%3D9%23frag", std::nullopt, std::nullopt},
        {"50% off", "50% off", "/api/products/options/50%25%20off", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        // Registers the answer under the decoded key. If the request went elsewhere, the double
        // would answer 404 and the fetch would come back empty, which is what the has_value check
        // below detects.
        cloud.set_product_option(c.cloud_key, reply_of("served"));
        // Counted afresh for each row, so that exactly one new request can be required and back()
        // is the one this row sent.
        const std::size_t before = cloud.requests().size();
        auto fetched = fetch_product_option_from(cloud.base_url() + c.base_suffix, payload(c.option_key, c.locale));
        ASSERT_TRUE(fetched) << c.option_key << ": " << fetched.message();
        EXPECT_TRUE(fetched->has_value()) << c.option_key << " reached the wrong address";

        auto received = cloud.requests();
        ASSERT_EQ(received.size(), before + 1) << c.option_key;
        EXPECT_EQ(received.back().target, c.target) << c.option_key;
        EXPECT_EQ(received.back().path, "/products/options/" + c.cloud_key) << c.option_key;
        // A header that was not sent compares equal to nullopt, so this line checks absence as
        // well as value.
        EXPECT_EQ(received.back().header("x-locale"), c.x_locale) << c.option_key;
        EXPECT_EQ(received.back().header("Authorization"), "Bearer secret-token") << c.option_key;
    }
}

// A token of blanks is trimmed to nothing, yet the header must still be sent, with the scheme
// alone.
TEST(ProductOptionFetch, SendsTheBearerHeaderAlsoForAnEmptyToken) {
    CloudDouble cloud;
    cloud.set_product_option("k", reply_of("k"));
    auto fetched = fetch_product_option_from(cloud.base_url(), payload("k", std::nullopt, "  "));
    ASSERT_TRUE(fetched) << fetched.message();
    auto sent = cloud.requests().at(0).header("Authorization");
    ASSERT_TRUE(sent.has_value()) << "no Authorization header";
    EXPECT_THAT(*sent, StartsWith("Bearer"));
    // Trimmed before comparing, so the test accepts the header with or without the space after the
    // scheme.
    EXPECT_EQ(std::string(platform::trim_white_space(*sent)), "Bearer");
}

// An empty result is a success, not an error: the outer layer holds and only the inner one has no
// value.
TEST(ProductOptionFetch, ABlankKeyOrAnOptionTheCloudDoesNotKnowIsNull) {
    CloudDouble cloud;
    for (std::string key : {"", "   ", "\u3000\t"}) {
        auto fetched = fetch_product_option_from(cloud.base_url(), payload(key));
        ASSERT_TRUE(fetched) << fetched.message();
        EXPECT_FALSE(fetched->has_value());
    }
    // Has to come before the unknown key below, which does send a request.
    EXPECT_TRUE(cloud.requests().empty()) << "a blank key sends nothing";

    // The double answers an unknown key 404 with the cloud's message; any 404 body is ignored.
    auto unknown = fetch_product_option_from(cloud.base_url(), payload("unknown"));
    ASSERT_TRUE(unknown) << unknown.message();
    EXPECT_FALSE(unknown->has_value());
    // A 404 whose body breaks off must still give the empty result. The same kind of broken body
    // without the 404 status is reported as a read failure in the next test.
    CloudAnswer cut_off_404 = CloudAnswer::cut_off(std::string(4096, 'x'), 10);
    cut_off_404.status = 404;
    for (const auto& answer : {CloudAnswer::status_only(404, "<html>not here</html>"), cut_off_404}) {
        cloud.queue("GET", "/products/options/k", {answer});
        auto fetched = fetch_product_option_from(cloud.base_url(), payload("k"));
        ASSERT_TRUE(fetched) << fetched.message();
        EXPECT_FALSE(fetched->has_value());
    }
}

// Every failure of the exchange, with its text; none may show the token.
TEST(ProductOptionFetch, ReportsEachFailureWithItsText) {
    CloudDouble cloud;
    const std::string url = cloud.base_url() + "/products/options/k";
    // Both bodies are longer than what a message may quote. Limits count characters, not bytes:
    // 800 of the 1000 Chinese characters are 2400 bytes, and a cut at byte 800 would split a
    // character.
    const std::string long_body(2000, 'e');
    std::string long_chinese;  // three bytes a character
    for (int index = 0; index < 1000; ++index) long_chinese += "错";
    const std::string parse = "failed to parse product option response: ";
    struct Case {
        std::string name;
        // Holds the answer the double gives for this row; a plain string as the text below it
        // demands equality, the composed matchers leave parts open.
        CloudAnswer answer;
        ::testing::Matcher<std::string> text;
    };
    // A refused status quotes up to 800 characters of the body, a parse failure up to 240. Columns
    // count from 1 and point at the last character read: in "value as a number" the 5 is character
    // 61, and with "options" missing the closing brace is character 28. A 204 counts as success,
    // so its empty body goes to the parser and fails at column 0. Two spellings of the category in
    // one entry are a duplicate field, not a choice between them.
    const Case cases[] = {
        {"server error", CloudAnswer::json(R"({"code":500,"message":"内部错误"})", 500),
         R"(cloud product option failed (500): {"code":500,"message":"内部错误"})"},
        {"token refused", CloudAnswer::json(R"({"message":"token expired"})", 401),
         R"(cloud product option failed (401): {"message":"token expired"})"},
        {"long error body", CloudAnswer::status_only(500, long_body),
         "cloud product option failed (500): " + long_body.substr(0, 800)},
        {"long error body in chinese", CloudAnswer::status_only(502, long_chinese),
         "cloud product option failed (502): " + long_chinese.substr(0, 800 * 3)},
        {"not json", CloudAnswer::json("<html>oops</html>"),
         AllOf(StartsWith(parse + "syntax error"), HasSubstr(" at line 1 column 1;"), EndsWith("; body=<html>oops</html>"))},
        {"long text that is not json", CloudAnswer::json(long_chinese),
         AllOf(StartsWith(parse + "syntax error"), EndsWith("; body=" + long_chinese.substr(0, 240 * 3)))},
        {"null", CloudAnswer::json("null"),
         parse + "invalid type: null, expected struct ProductOptionResponse at line 1 column 4; body=null"},
        {"empty 204", CloudAnswer::status_only(204), AllOf(StartsWith(parse), EndsWith(" at line 1 column 0; body="))},
        {"value as a number",
         CloudAnswer::json(R"({"optionKey":"k","name":"n","options":[{"label":"a","value":5}]})"),
         parse + "invalid type: integer `5`, expected a string at line 1 column 61; "
                 R"(body={"optionKey":"k","name":"n","options":[{"label":"a","value":5}]})"},
        {"category given twice",
         CloudAnswer::json(R"({"optionKey":"k","name":"n","options":[{"label":"a","value":"b","category":"c","类目":"d"}]})"),
         StartsWith(parse + "duplicate field `category` at line 1 column ")},
        {"options missing", CloudAnswer::json(R"({"optionKey":"k","name":"n"})"),
         parse + R"(missing field `options` at line 1 column 28; body={"optionKey":"k","name":"n"})"},
        {"body cut off", CloudAnswer::cut_off(reply_of("k"), 5),
         "failed to read product option response: request or response body error for url (" + url + ")"},
    };
    for (const auto& c : cases) {
        // Each row queues one answer and makes one request, so a row gets its own answer.
        cloud.queue("GET", "/products/options/k", {c.answer});
        auto fetched = fetch_product_option_from(cloud.base_url(), payload("k"));
        ASSERT_FALSE(fetched) << c.name;
        EXPECT_THAT(fetched.message(), c.text) << c.name;
        EXPECT_THAT(fetched.message(), Not(HasSubstr(kToken))) << c.name;
    }
}

// Covers failures where no answer arrives: a refused connection, a timeout and a request that
// cannot be built.
TEST(ProductOptionFetch, FailsBeforeTheAnswerWithTheFetchText) {
    std::string gone_url;
    {
        // The inner scope ends the double's life while its address is kept, so the fetch below
        // goes to an address the double no longer serves.
        CloudDouble gone;
        gone_url = gone.base_url();
    }
    auto refused = fetch_product_option_from(gone_url, payload("k"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.message(),
              "failed to fetch product option: error sending request for url (" + gone_url + "/products/options/k)");

    CloudDouble cloud;
    cloud.always("GET", "/products/options/k", CloudAnswer::slow(1s, CloudAnswer::json(reply_of("k"))));
    // The third argument is the time limit. The answer takes 1 s and the limit is 200 ms, so the
    // fetch gives up first.
    auto late = fetch_product_option_from(cloud.base_url(), payload("k"), 200ms);
    ASSERT_FALSE(late);
    // A timeout gives the same wording as a refused connection; only the address differs.
    EXPECT_EQ(late.message(),
              "failed to fetch product option: error sending request for url (" + cloud.base_url() + "/products/options/k)");

    // A line break inside a header value would start a header of its own:
    // nothing is sent, and the token stays out of the text.
    cloud.always("GET", "/products/options/k", std::nullopt);
    // Taken after the slow exchange, so that earlier request does not count against the check at
    // the end.
    const std::size_t before = cloud.requests().size();
    // The breaks sit in the middle of the values, where trimming cannot remove them. One row
    // spoils the token with CR LF, the other the locale with a bare LF.
    for (const auto& bad : {payload("k", std::nullopt, "secret-token\r\nX-Injected: 1"),
                            payload("k", "en\nX-Injected: 1")}) {
        auto refused_header = fetch_product_option_from(cloud.base_url(), bad);
        ASSERT_FALSE(refused_header);
        EXPECT_EQ(refused_header.message(),
                  "failed to fetch product option: builder error for url (" + cloud.base_url() + "/products/options/k)");
    }
    EXPECT_EQ(cloud.requests().size(), before);
}

// Runs the command through the application itself, from the JSON arguments to the status and text
// of its reply.
TEST(ProductOptionFetch, TheRunningApplicationFetchesAnOptionForThePage) {
    TempFolder folder;
    CloudDouble cloud;
    cloud.set_product_option("main_image_types", std::string(kMainImageTypes));
    // Declared last, so the process object is destroyed before the double and the folder it was
    // given. The added slash repeats the base address check through the configuration.
    ServeProcess serve(folder, {{"CLOUD_API_BASE_URL", cloud.base_url() + "/"}});

    auto [status, answer] = serve.call(
        "fetch_product_option",
        R"({"payload":{"accessToken":" secret-token ","optionKey":"main_image_types","locale":"en"}})");
    EXPECT_EQ(status, 200);
    EXPECT_EQ(answer, kMainImageTypesForThePage);
    auto received = cloud.requests_to("GET", "/products/options/main_image_types");
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].target, "/api/products/options/main_image_types");
    EXPECT_EQ(received[0].header("Authorization"), "Bearer secret-token");
    EXPECT_EQ(received[0].header("x-locale"), "en");

    struct Case {
        // Passed to the command as it stands, so rows can hold payloads the struct could not
        // express, such as missing fields.
        std::string arguments;
        int status;
        std::string answer;
    };
    // A payload may also be an array read by position: token, then key, with the locale left out.
    // With an empty object the token is the field reported, being the first one missing. Failures
    // come back as a JSON string, so quotes inside the cloud's body are escaped, and the
    // application's own status is 400 even where the cloud said 503.
    const Case cases[] = {
        {R"({"payload":{"accessToken":"t","optionKey":"unknown"}})", 200, "null"},
        {R"({"payload":["t","  "]})", 200, "null"},
        {R"({"payload":{}})", 400,
         R"("invalid args `payload` for command `fetch_product_option`: missing field `accessToken`")"},
        {R"({"payload":{"optionKey":"k"}})", 400,
         R"("invalid args `payload` for command `fetch_product_option`: missing field `accessToken`")"},
        {R"({"payload":{"accessToken":"t"}})", 400,
         R"("invalid args `payload` for command `fetch_product_option`: missing field `optionKey`")"},
        {R"({"payload":{"accessToken":"t","optionKey":"broken"}})", 400,
         R"("cloud product option failed (503): {\"message\":\"维护中\"}")"},
    };
    // Set up before the loop, because the last row needs this answer.
    cloud.always("GET", "/products/options/broken", CloudAnswer::json(R"({"message":"维护中"})", 503));
    for (const auto& c : cases) {
        auto [case_status, case_answer] = serve.call("fetch_product_option", c.arguments);
        EXPECT_EQ(case_status, c.status) << c.arguments;
        EXPECT_EQ(case_answer, c.answer) << c.arguments;
    }
}

}  // namespace
}  // namespace vantro::api::products
