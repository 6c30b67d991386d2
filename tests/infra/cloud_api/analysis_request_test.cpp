// The frame every analysis request shares, sent with the real client to the
// cloud double: the endpoint rows, the request as built, and the text each
// failure step ends with, the token kept out of every one of them.
#include "infra/cloud_api/analysis_request.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "infra/cloud_api/analysis_form.h"
#include "infra/http/http_client.h"

#include "support/cloud_double.h"

namespace vantro::infra::cloud_api {
namespace {

using namespace std::chrono_literals;
using testing::CloudAnswer;
using testing::CloudDouble;
using testing::RecordedRequest;

// Distinctive, so a text that shows any of it is easy to find.
constexpr std::string_view kFrameToken = "tok-Zq81-frame-secret-4c7e";
constexpr std::string_view kCommand = "generate_product_scene_prompt";
// A std::string rather than a string_view, since the tests join it with + to literals and base
// addresses.
const std::string kPath = "/analysis/product-scene-prompt";
// Long enough that only an exchange that never ends reaches it.
constexpr auto kShortLimit = 300ms;

// Counts the "{}" slots in a text, left to right and without overlap: "x ({}): {}" gives 2, an
// empty text 0. Stepping by 2 moves past the slot just found; a smaller step of 0 would find the
// same one for ever.
std::size_t placeholders(std::string_view text) {
    std::size_t count = 0;
    for (std::size_t at = text.find("{}"); at != std::string_view::npos; at = text.find("{}", at + 2)) ++count;
    return count;
}

// Walks the whole endpoint table once, gathering commands, paths and texts in sets so that a value
// shared by two rows shows up as a failed insert. A new command needs the row count here raised,
// and an entry in `storyboards` or `long_bodies` if it departs from the 120 s limit or the
// 240-character cut.
TEST(AnalysisRequest, EveryCommandHasItsOwnEndpointRow) {
    const auto& rows = analysis_endpoints();
    ASSERT_EQ(rows.size(), 13u);
    const std::set<std::string_view> storyboards{"generate_viral_video_replica_storyboard_prompt",
                                                 "generate_video_product_replace_storyboard_script"};
    const std::set<std::string_view> long_bodies{"generate_product_set_prompts", "generate_detail_screen_prompt"};
    std::set<std::string_view> commands, paths, texts;
    for (const auto& row : rows) {
        EXPECT_TRUE(commands.insert(row.command).second) << row.command;
        EXPECT_TRUE(paths.insert(row.path).second) << row.path;
        EXPECT_TRUE(row.path.starts_with("/analysis/")) << row.path;
        // Compares addresses, not contents: the lookup has to hand back the row inside the table,
        // so a reference kept by a caller refers to that same row.
        EXPECT_EQ(&analysis_endpoint(row.command), &row) << row.command;
        EXPECT_EQ(row.time_limit, storyboards.contains(row.command) ? 180s : 120s) << row.command;
        EXPECT_EQ(row.parse_body_characters, long_bodies.contains(row.command) ? 400u : 240u) << row.command;
        // The number of slots is part of the contract with the code that fills these texts: one
        // for a failed sending or reading, two for a refused status or an undecodable body. A text
        // with a slot too many or too few would lose a value or show a bare "{}".
        for (const auto text : {row.sending_text, row.reading_text}) EXPECT_EQ(placeholders(text), 1u) << text;
        for (const auto text : {row.status_text, row.decoding_text}) EXPECT_EQ(placeholders(text), 2u) << text;
        EXPECT_TRUE(row.decoding_text.ends_with("; body={}")) << row.decoding_text;
        // The set spans all rows and all four kinds, so 13 rows must yield 52 different texts; a
        // message alone then tells which command failed and at which step.
        for (const auto text : {row.sending_text, row.reading_text, row.status_text, row.decoding_text})
            EXPECT_TRUE(texts.insert(text).second) << "shared by two commands: " << text;
    }
}

TEST(AnalysisRequest, BuildsOnePostWithTheTokenAsGivenAndOnlyATotalLimit) {
    const auto& endpoint = analysis_endpoint("generate_video_product_replace_storyboard_script");
    Form form;
    append_text(form, "productName", "杯子");
    // The base ends in two slashes and the token has a blank at each end: the slashes must shrink
    // to the single one before the path, while the token must pass through untrimmed.
    const http::Request request = analysis_request(endpoint, "http://cloud.test/api//", " raw token ", form);
    EXPECT_EQ(request.method, http::Method::Post);
    EXPECT_EQ(request.url, "http://cloud.test/api/analysis/video-product-replace-storyboard-script-multipart");
    EXPECT_EQ(request.bearer_token, " raw token ");
    EXPECT_TRUE(request.headers.empty());
    EXPECT_TRUE(request.query.empty());
    ASSERT_EQ(request.form.size(), 1u);
    EXPECT_EQ(request.form[0].name, "productName");
    // ASSERT, not EXPECT, because the lines below dereference the limits. Only the total is set by
    // the request; the four finer limits stay unset.
    ASSERT_TRUE(request.limits);
    EXPECT_EQ(request.limits->total, 180s);
    EXPECT_FALSE(request.limits->connect);
    EXPECT_FALSE(request.limits->answer);
    EXPECT_FALSE(request.limits->body);
    EXPECT_FALSE(request.limits->stall);

    // A base without a trailing slash gives the same address as the one with two, and an empty
    // form is accepted.
    EXPECT_EQ(analysis_request(endpoint, "http://cloud.test/api", "t", {}).url,
              "http://cloud.test/api/analysis/video-product-replace-storyboard-script-multipart");
}

// One exchange of the prompt command against the double.
class AnalysisExchange : public ::testing::Test {
protected:
    // The standing answer for this path, used when a test queues nothing. An answer put in with
    // queue() is served ahead of it, which is how single tests replace it for one exchange.
    AnalysisExchange() {
        cloud_.route("POST", kPath, [](const RecordedRequest&) { return CloudAnswer::json(R"({"prompt":"a lit shelf"})"); });
    }

    // Builds the frame with one form part. The base address and token are parameters so that a
    // test can spoil one of them and leave the rest as usual.
    http::Request request(std::string base_url, std::string token = std::string(kFrameToken)) const {
        Form form;
        append_text(form, "sellingPoints", "保温");
        return analysis_request(endpoint(), base_url, std::move(token), std::move(form));
    }
    http::Request request() const { return request(cloud_.base_url()); }

    // The token is given a second time because the reply step needs it to mask the message, apart
    // from the copy inside the request. A test that sends another token and expects it masked has
    // to pass it here too.
    Result<ProductScenePromptResponse> send(const http::Request& request, std::string_view token = kFrameToken) const {
        return analysis_reply<ProductScenePromptResponse>(endpoint(), client_.send(request), token);
    }
    // Queues the answer and sends at once, so the answer meets exactly this request and none is
    // left over for the next one.
    Result<ProductScenePromptResponse> answered_with(CloudAnswer answer) {
        cloud_.queue("POST", kPath, {std::move(answer)});
        return send(request());
    }

    static const AnalysisEndpoint& endpoint() { return analysis_endpoint(kCommand); }
    std::string url() const { return cloud_.base_url() + kPath; }
    // Takes the address as an argument since the refused case goes to a port other than the
    // double's. This text covers failures before a response head arrives; `reading` covers those
    // after it.
    std::string sending(const std::string& url) const {
        return "failed to generate product scene prompt: error sending request for url (" + url + ")";
    }
    std::string reading() const {
        return "failed to read product scene prompt response: request or response body error for url (" + url() + ")";
    }

    // Members are destroyed in reverse order, so the client goes before the double it talks to.
    // Keep this order when adding members.
    CloudDouble cloud_;
    http::Client client_;
};

TEST_F(AnalysisExchange, ARepliedRecordIsReturnedAndTheRequestIsAsBuilt) {
    // Adds two slashes to the base address so that the joining is checked on the request as
    // received, not only as built.
    auto reply = send(request(cloud_.base_url() + "//"));
    ASSERT_TRUE(reply) << reply.message();
    EXPECT_EQ(reply->prompt, "a lit shelf");
    const auto received = cloud_.requests_to("POST", kPath);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].target, "/api" + kPath) << "one / between the base address and the path";
    EXPECT_EQ(received[0].header("Authorization"), "Bearer " + std::string(kFrameToken));
    EXPECT_EQ(received[0].header("Accept"), "*/*");
    EXPECT_FALSE(received[0].header("User-Agent"));
    EXPECT_FALSE(received[0].header("x-locale"));
    ASSERT_EQ(received[0].parts.size(), 1u);
    EXPECT_EQ(received[0].parts[0].bytes, "保温");
}

TEST_F(AnalysisExchange, EachFailureStepEndsWithItsTextAndNeverShowsTheToken) {
    // The port is noted while the double lives and used after the block has destroyed it, so
    // nothing of the double is listening there and the connection is refused.
    int closed_port = 0;
    {
        CloudDouble gone;
        closed_port = gone.port();
    }
    const std::string refused_base = "http://127.0.0.1:" + std::to_string(closed_port) + "/api";
    // Built once by a lambda called on the spot. Each "云" takes 3 bytes in UTF-8, so the text is
    // 15000 bytes long.
    const std::string chinese_5000 = [] {
        std::string text;
        for (int index = 0; index < 5000; ++index) text += "云";
        return text;
    }();
    // substr counts bytes while the limits count characters, hence the factor: 1200 characters are
    // 3600 bytes. A cut made by bytes would end elsewhere, possibly inside a character.
    const std::string chinese_1200 = chinese_5000.substr(0, 1200 * std::string("云").size());
    // 240 characters, 720 bytes: the cut this command's row sets for a body that can't be decoded.
    // The 1200 above belongs to refused statuses.
    const std::string chinese_240 = chinese_5000.substr(0, 240 * std::string("云").size());
    const std::string status = "cloud product scene prompt failed ";
    // Serves twice: as the start of the full text in the missing-field case, and as the required
    // prefix where only the ending is pinned. In that full text, column 12 is the closing brace of
    // {"text":"x"}, its twelfth character.
    const std::string decoding = "failed to parse product scene prompt response: ";

    // Each case fills either `text` or `ends_with` and leaves the other empty; the loop skips the
    // empty one.
    struct Case {
        std::string what;
        // Held as a function and run inside the loop, so each case queues its answer just before
        // its own request. Queuing them all up front would tie the cases to each other's order.
        std::function<Result<ProductScenePromptResponse>()> exchange;
        std::string text;  // the whole text; where the reader's wording is its own, see `ends_with`
        std::string ends_with;
    };
    const std::vector<Case> cases{
        {"refused", [&] { return send(request(refused_base)); }, sending(refused_base + kPath), {}},
        {"no head before the limit",
         [&] {
             // The head is held back for 10 minutes, far past the shortened limit, so the failure
             // falls in the sending step.
             cloud_.queue("POST", kPath, {CloudAnswer::slow(10min, CloudAnswer::json("{}"))});
             auto limited = request();
             // Replaces the row's 120 s on this one request, so the test need not wait that long.
             limited.limits->total = kShortLimit;
             return send(limited);
         },
         sending(url()), {}},
        {"head, then a stalled body",
         [&] {
             // Here the head does arrive and only the body stalls. The same total limit runs out,
             // but the message has to be the reading one.
             cloud_.queue("POST", kPath, {CloudAnswer::stalled_body(CloudAnswer::json(R"({"prompt":"late"})"))});
             auto limited = request();
             limited.limits->total = kShortLimit;
             return send(limited);
         },
         reading(), {}},
        {"cut body", [&] { return answered_with(CloudAnswer::cut_off(R"({"prompt":"cut off here"})", 5)); },
         reading(), {}},
        {"closed before the head", [&] { return answered_with(CloudAnswer::closed()); }, sending(url()), {}},
        {"body over the client's cap",
         [&] {
             // The body is 4109 bytes: 4096 letters plus 13 of JSON around them, well over the cap
             // of 1024 set below.
             cloud_.queue("POST", kPath, {CloudAnswer::json(R"({"prompt":")" + std::string(4096, 'p') + "\"}")});
             http::ClientOptions options;
             options.max_body_bytes = 1024;
             // The cap belongs to the client's options, so this case needs a client of its own
             // instead of the fixture's.
             return analysis_reply<ProductScenePromptResponse>(endpoint(), http::Client(options).send(request()),
                                                               kFrameToken);
         },
         reading(), {}},
        {"not an http address", [&] { return send(request("ftp://127.0.0.1/api")); },
         "failed to generate product scene prompt: builder error for url (ftp://127.0.0.1/api" + kPath + ")", {}},
        {"no address at all", [&] { return send(request("cloud")); },
         "failed to generate product scene prompt: builder error for url (cloud" + kPath + ")", {}},
        {"a token with a line break",
         [&] { return send(request(cloud_.base_url(), std::string(kFrameToken) + "\r\nX-Injected: yes")); },
         "failed to generate product scene prompt: builder error for url (" + url() + ")", {}},
        {"a valid record under 400", [&] { return answered_with(CloudAnswer::json(R"({"prompt":"x"})", 400)); },
         status + R"((400): {"prompt":"x"})", {}},
        {"5000 Chinese characters under 500", [&] { return answered_with(CloudAnswer::status_only(500, chinese_5000)); },
         status + "(500): " + chinese_1200, {}},
        {"invalid UTF-8 under 502", [&] { return answered_with(CloudAnswer::status_only(502, "bad \xff gateway")); },
         status + "(502): bad \xEF\xBF\xBD gateway", {}},
        {"Authorization echoed under 502", [&] { return answered_with(CloudAnswer::echoing_authorization(502)); },
         status + "(502): upstream refused the request; it carried Authorization: Bearer ***", {}},
        {"Authorization echoed under 200",
         [&] {
             auto echo = CloudAnswer::echoing_authorization(200);
             // The double puts the received header value after this body. The string is left open,
             // so the result isn't valid JSON and the reply fails in decoding, the step that
             // quotes the body; masking must work there as well as under a refused status.
             echo.body = R"({"note":"carried )";
             cloud_.queue("POST", kPath, {echo});
             return send(request());
         },
         {}, "; body={\"note\":\"carried Bearer ***"},
        {"empty 2xx body", [&] { return answered_with(CloudAnswer::json("")); }, {}, "; body="},
        {"5000 Chinese characters under 200", [&] { return answered_with(CloudAnswer::json(chinese_5000)); }, {},
         "; body=" + chinese_240},
        {"invalid UTF-8 under 200", [&] { return answered_with(CloudAnswer::json("\xff")); }, {},
         "; body=\xEF\xBF\xBD"},
        {"JSON followed by text", [&] { return answered_with(CloudAnswer::json(R"({"prompt":"x"} and more)")); }, {},
         R"(; body={"prompt":"x"} and more)"},
        {"HTML", [&] { return answered_with(CloudAnswer::json("<html>busy</html>")); }, {}, "; body=<html>busy</html>"},
        {"prompt missing", [&] { return answered_with(CloudAnswer::json(R"({"text":"x"})")); },
         decoding + "missing field `prompt` at line 1 column 12; body={\"text\":\"x\"}", {}},
    };
    for (const auto& c : cases) {
        const auto reply = c.exchange();
        // A reply that succeeds has no failure text to compare, so the test stops here.
        ASSERT_FALSE(reply) << c.what;
        if (!c.text.empty()) {
            EXPECT_EQ(reply.message(), c.text) << c.what;
        }
        if (!c.ends_with.empty()) {
            // The parser's own wording between prefix and ending is left open, so only the two
            // ends are checked.
            EXPECT_TRUE(reply.message().starts_with(decoding)) << c.what << ": " << reply.message();
            EXPECT_TRUE(reply.message().ends_with(c.ends_with)) << c.what << ": " << reply.message();
        }
        EXPECT_EQ(reply.message().find(kFrameToken), std::string::npos) << c.what;
    }
    // Looks over the requests of all cases together, after the loop, since the double keeps
    // recording across them.
    for (const auto& received : cloud_.requests())
        EXPECT_FALSE(received.header("X-Injected")) << "a token that breaks its header is never sent";
}

TEST_F(AnalysisExchange, ATokenThatWouldBreakItsHeaderIsNeverSent) {
    // A lone line feed, without the carriage return of the case above, must be enough to stop the
    // request. The token is passed twice, to be sent and to be masked.
    const auto reply = send(request(cloud_.base_url(), "tok\nen"), "tok\nen");
    ASSERT_FALSE(reply);
    EXPECT_TRUE(reply.message().starts_with("failed to generate product scene prompt: ")) << reply.message();
    EXPECT_TRUE(cloud_.requests().empty());
}

TEST_F(AnalysisExchange, AnEmptyTokenGoesAsABareBearerAndTheCloudRefusesIt) {
    cloud_.route("POST", kPath, {});  // the cloud's own rule for a blank bearer
    const auto reply = send(request(cloud_.base_url(), ""), "");
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.message(),
              R"(cloud product scene prompt failed (401): {"code":401,"message":"missing or invalid access token"})");
    const auto received = cloud_.requests_to("POST", kPath);
    ASSERT_EQ(received.size(), 1u);
    // Without the blank that normally parts the scheme from the token: nothing follows it, and the
    // recorded value ends at the word.
    EXPECT_EQ(received[0].header("Authorization"), "Bearer");
}

TEST_F(AnalysisExchange, TheTokenStaysWithItsOriginOnARedirect) {
    // A second double listens on another port, and a different port makes a different origin even
    // on the same host.
    CloudDouble elsewhere;
    elsewhere.route("POST", kPath, [](const RecordedRequest&) { return CloudAnswer::json(R"({"prompt":"moved"})"); });
    // 307 obliges the client to repeat the same method and body, which is why the second double
    // can expect a POST with its form part.
    cloud_.queue("POST", kPath, {CloudAnswer::redirect(307, elsewhere.base_url() + kPath)});
    const auto reply = send(request());
    ASSERT_TRUE(reply) << reply.message();
    EXPECT_EQ(reply->prompt, "moved");
    EXPECT_EQ(cloud_.requests_to("POST", kPath).at(0).header("Authorization"), "Bearer " + std::string(kFrameToken));
    const auto moved = elsewhere.requests_to("POST", kPath);
    ASSERT_EQ(moved.size(), 1u);
    EXPECT_FALSE(moved[0].header("Authorization")) << "another origin never gets the token";
    EXPECT_EQ(moved[0].parts.size(), 1u) << "the form went along";
}

TEST_F(AnalysisExchange, ARepliedTextIsReadLosslesslyWhereItIsValid) {
    // Only the one bad byte may change: it becomes U+FFFD, the bytes EF BF BD, and the text around
    // it stays. The blank after \xff also ends the escape; without it the "b" would be read as a
    // further hex digit.
    const auto reply = answered_with(CloudAnswer::json("{\"prompt\":\"a\xff b 中\"}"));
    ASSERT_TRUE(reply) << reply.message();
    EXPECT_EQ(reply->prompt, "a\xEF\xBF\xBD b 中");
}

TEST(AnalysisRequest, TheLongerBodyCutOfTwoCommands) {
    std::string body;
    for (int index = 0; index < 1000; ++index) body += "é";
    // The template arguments are deduced as const char* and int for all three pairs, which gives
    // the list the single element type it needs.
    for (const auto& [command, characters] : {std::pair{"generate_product_set_prompts", 400},
                                              std::pair{"generate_detail_screen_prompt", 400},
                                              std::pair{"plan_main_image_types", 240}}) {
        // Calls the text builder directly, with no exchange. The empty token means nothing is
        // masked, so the whole ending can be compared.
        const std::string text = analysis_decoding_failure(analysis_endpoint(command), "expected value", body, "");
        // "é" takes 2 bytes, so 400 characters are 800 bytes and 240 are 480, out of a body of
        // 2000.
        const std::string shown = body.substr(0, static_cast<std::size_t>(characters) * 2);
        EXPECT_TRUE(text.ends_with("expected value; body=" + shown)) << command;
    }
}

TEST(AnalysisRequest, WithoutTokenMasksEveryOccurrenceOfALongEnoughToken) {
    struct Case {
        std::string text;
        std::string token;
        std::string expected;
    };
    // The rows sit on both sides of the length limit: 8 characters are masked, 7 are not, so a
    // short token such as "token" can't blot out ordinary words. In the second row two matches
    // touch, giving "***" twice, and the last "1" remains. An empty token must leave the text as
    // it is, though an empty string is found at every position.
    const Case cases[] = {
        {"a 12345678 b 12345678", "12345678", "a *** b ***"},
        {"12345678123456781", "12345678", "******1"},
        {"Bearer abcdefghij.", "abcdefghij", "Bearer ***."},
        {"short 1234567 stays", "1234567", "short 1234567 stays"},
        {"the word token", "token", "the word token"},
        {"anything", "", "anything"},
        {"no match here", "absent-token", "no match here"},
    };
    for (const auto& c : cases) EXPECT_EQ(without_token(c.text, c.token), c.expected) << c.text;
}

}  // namespace
}  // namespace vantro::infra::cloud_api
