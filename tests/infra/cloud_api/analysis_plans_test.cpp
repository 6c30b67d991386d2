// The plan, product set and detail screen requests against the cloud double
// with a real client and real image files: which parts go, in which order
// and form, how each reply is read, and the text of each failing step.
#include "infra/cloud_api/analysis.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "support/cloud_double.h"
#include "support/file_contents.h"
#include "support/image_fixtures.h"
#include "support/temp_folder.h"

namespace vantro::infra::cloud_api {
namespace {

using namespace std::chrono_literals;
using testing::CloudAnswer;
using testing::CloudDouble;
using testing::RecordedPart;
using testing::TempFolder;

// The fixture puts this token into target_, and exchange() passes the same constant to the reply
// readers, whichever target the request was built from. The test with an empty token relies on
// that: its request carries "", while the reader still gets this value.
constexpr std::string_view kPlansToken = "tok-plans-5c1e0b";
// Belongs to plan_main_image_types alone. The other two plan commands have paths of their own,
// listed in the table of the test that compares all three.
constexpr std::string_view kPlanPath = "/analysis/main-image-types-plan-multipart";
constexpr std::string_view kProductSetPath = "/analysis/product-set-prompts-multipart";
constexpr std::string_view kDetailScreenPath = "/analysis/product-detail-screen-prompt-multipart";

// Counts pieces, not bytes: repeated("汉", 1200) is 1200 characters but 3600 bytes in UTF-8. The
// length limits in the failing-step test are checked in characters, so a limit counted in bytes
// would give a shorter text than this one.
std::string repeated(std::string_view piece, std::size_t count) {
    std::string out;
    for (std::size_t index = 0; index < count; ++index) out += piece;
    return out;
}

// The two empty strings are the file name and the content type, in the same places that
// file_part_of fills for a picture. Expected lists can therefore mix text and file parts and be
// compared with the received ones as a whole.
RecordedPart text_part(std::string name, std::string value) { return {std::move(name), "", "", std::move(value)}; }

// Keeps order and duplicates, so comparing its result with a list checks the sequence of the parts
// as well as their presence.
std::vector<std::string> names_of(const std::vector<RecordedPart>& parts) {
    std::vector<std::string> names;
    for (const auto& part : parts) names.push_back(part.name);
    return names;
}

// An outcome as the client gives it for a status and a body.
http::Outcome answered(int status, std::string body) {
    // Only status and body are filled in. Tests built on this need no server: they hand the reader
    // an outcome directly, which keeps them to the reading of the body alone.
    http::Response response;
    response.status = status;
    response.body = std::move(body);
    return response;
}

// GoogleTest builds a new fixture for each test, so the folder, the recorded requests and the
// queued answers start afresh every time. Tests use one of two routes: sent_parts() to look at
// what arrived at the double, or exchange() to look at how the answer was read.
class AnalysisPlansTest : public ::testing::Test {
protected:
    // The media folder must exist before the first picture is written into it. base.png is the
    // source that picture() copies from, so it has to be there before any test body runs; Shot.JPG
    // is a real JPEG with an upper-case extension.
    AnalysisPlansTest() {
        std::filesystem::create_directories(folder_ / "media");
        testing::write_png(media("base.png"), 12, 8, {200, 40, 40});
        testing::solid_image(8, 8, {10, 120, 10}).jpegsave(media("Shot.JPG").c_str());
    }

    // An empty name gives the folder itself with a trailing slash, which the tests use as a path
    // that names no file. The name is passed on as raw bytes, so "\xff.png" reaches the file
    // system unchanged.
    std::filesystem::path media(std::string_view name) const { return folder_ / "media" / std::string(name); }

    // A real picture under `name`: the bytes of base.png.
    std::string picture(std::string_view name) const {
        // The copy holds PNG bytes whatever the new name says. When a test expects image/jpeg for
        // a copy called Photo.JPEG, that type can only have come from the name. Overwriting lets a
        // test ask for the same name twice without an exception.
        std::filesystem::copy_file(media("base.png"), media(name), std::filesystem::copy_options::overwrite_existing);
        return media(name).string();
    }
    // Reads the file when called, so the expected part carries the full bytes on disk. The file
    // name is a separate argument because the sent name can differ from the one in the path, as
    // with the fallback names.
    RecordedPart file_part_of(std::string name, const std::filesystem::path& path, std::string file_name,
                              std::string content_type) const {
        return {std::move(name), std::move(file_name), std::move(content_type), testing::file_contents(path)};
    }

    // A form with both optional fields unset and a readable picture, so it yields five parts: four
    // texts and then productImage. Tests that index parts[3] or parts[4] depend on this layout,
    // and a value added here would shift them.
    ImageTypePlanValues plan_values() const {
        return {"taobao", "mug", "keeps warm", media("base.png").string(), {{"white", "White"}}, std::nullopt,
                std::nullopt};
    }
    // Leaves the switches, the languages, the detail types and the extra and reference images at
    // their defaults. A test that sets one of them sees its effect alone.
    ProductSetPromptsValues product_set_values() const {
        ProductSetPromptsValues values;
        values.platform = "taobao";
        values.product_name = "mug";
        values.selling_points = "keeps warm";
        values.product_image_path = media("base.png").string();
        values.main_image_types = {"white"};
        return values;
    }
    // Two screens with two prompts and target index 2. The tests change these one at a time to
    // show that the request builder compares neither the list lengths nor the index.
    DetailScreenPromptValues detail_screen_values() const {
        DetailScreenPromptValues values;
        values.platform = "taobao";
        values.product_name = "mug";
        values.selling_points = "keeps warm";
        values.product_image_path = media("base.png").string();
        values.unified_design_snapshot = "warm tones";
        values.target_screen_index = 2;
        values.screen_order = {"hero", "size"};
        values.screen_prompts = {"first", "second"};
        return values;
    }

    // Sends the request and returns the parts the double received.
    std::vector<RecordedPart> sent_parts(Result<http::Request> request, std::string_view path) {
        // ASSERT macros need a function returning void, and this one returns the parts. It
        // therefore records the failure with EXPECT and leaves by hand, so that the request is not
        // dereferenced when building it failed.
        EXPECT_TRUE(request) << request.message();
        if (!request) return {};
        const http::Outcome outcome = client_.send(*request);
        EXPECT_TRUE(outcome && outcome->is_success()) << (outcome ? outcome->body : outcome.failure().text());
        // The double keeps requests from earlier calls in the same test, and tests call this in
        // loops. Taking the last one on record gives the parts of the request just sent; with none
        // on record the result is empty.
        const auto received = cloud_.requests_to("POST", std::string(path));
        EXPECT_FALSE(received.empty());
        return received.empty() ? std::vector<RecordedPart>{} : received.back().parts;
    }

    // Builds nothing itself: it takes a finished request, sends it and passes the outcome to the
    // reader. The command must be the one the request was built for, because the endpoint looked
    // up from it supplies the wording of the error texts.
    template <class Reply>
    Result<Reply> exchange(std::string_view command, Result<http::Request> request,
                           std::optional<std::chrono::milliseconds> total_limit = std::nullopt) {
        // A request that could not be built gives its own error here and nothing is sent, so a
        // test sees the builder's text without any wording from the reply step.
        if (!request) return request.error();
        // Replaces the limit that the builder set. The request must already carry limits, since
        // they are dereferenced here; without a total_limit they stay as built.
        if (total_limit) request->limits->total = *total_limit;
        // The outcome is passed on whether it succeeded or not. A lost connection, a refusing
        // status and a bad body are all turned into the command's text by the reader, and that is
        // what the failing-step test compares.
        const http::Outcome outcome = client_.send(*request);
        const AnalysisEndpoint& endpoint = analysis_endpoint(command);
        // Product set replies have a reader of their own with looser rules, so the choice depends
        // on the reply type. It is made at compile time, and only the chosen branch is
        // instantiated for a given Reply.
        if constexpr (std::is_same_v<Reply, ProductSetPromptsResult>)
            return product_set_prompts_reply(endpoint, outcome, kPlansToken);
        else
            return analysis_reply<Reply>(endpoint, outcome, kPlansToken);
    }

    TempFolder folder_;
    CloudDouble cloud_;
    http::Client client_;
    // Initialised from cloud_.base_url(), so cloud_ must stay declared above it: members are
    // initialised in the order of their declaration.
    AnalysisTarget target_{cloud_.base_url(), std::string(kPlansToken)};
};

// ---- The plans ----------------------------------------------------------------

TEST_F(AnalysisPlansTest, PlanFormSendsTheOptionalPartsOnlyWhenTheyHoldSomething) {
    const std::string folder = media("").string();
    const std::string picture_path = media("base.png").string();
    // These four parts open the form in every case, in this order. The candidates travel as JSON
    // text inside one part, not as one part for each candidate.
    const std::vector<RecordedPart> texts{text_part("platform", "taobao"), text_part("productName", "mug"),
                                          text_part("sellingPoints", "keeps warm"),
                                          text_part("candidatesJson", R"([{"value":"white","label":"White"}])")};
    // In this test the local name hides the fixture's picture() method. It is the expected file
    // part, which comes after any optional text, so each case lists it last, or not at all when
    // the path gives no file.
    const RecordedPart picture = file_part_of("productImage", media("base.png"), "base.png", "image/png");
    // Works on a copy of the fixed texts, so a case only names what follows them and no case can
    // change the start of another.
    auto with = [&](std::vector<RecordedPart> extra) {
        std::vector<RecordedPart> parts = texts;
        parts.insert(parts.end(), extra.begin(), extra.end());
        return parts;
    };
    struct Case {
        std::string name;
        std::function<void(ImageTypePlanValues&)> change;
        std::vector<RecordedPart> expected;
    };
    // A plan count is sent whenever it is set: 0 goes as "0", and 4294967295, the largest 32-bit
    // unsigned value, goes uncut. A language is trimmed first, with the wide space U+3000 counted
    // as blank, and left out if nothing remains. A path that is blank, missing or a folder drops
    // the picture, yet the request still goes.
    const std::vector<Case> cases{
        {"nothing optional", [](ImageTypePlanValues&) {}, with({picture})},
        {"plan count 0", [](auto& v) { v.plan_count = 0; }, with({text_part("planCount", "0"), picture})},
        {"plan count above the page's 50",
         [](auto& v) { v.plan_count = 4294967295u; },
         with({text_part("planCount", "4294967295"), picture})},
        {"empty language", [](auto& v) { v.prompt_language = ""; }, with({picture})},
        {"language of blanks", [](auto& v) { v.prompt_language = " \t\u3000 "; }, with({picture})},
        {"language with blanks around it",
         [](auto& v) { v.prompt_language = "  zh-CN\n"; },
         with({text_part("promptLanguage", "zh-CN"), picture})},
        {"blank image path", [](auto& v) { v.product_image_path = "   "; }, with({})},
        {"image path naming a folder", [&](auto& v) { v.product_image_path = folder; }, with({})},
        {"image path naming nothing", [&](auto& v) { v.product_image_path = picture_path + ".gone"; }, with({})},
        {"image path with blanks around it",
         [&](auto& v) { v.product_image_path = "\t " + picture_path + " "; },
         with({picture})},
        {"every optional part",
         [](auto& v) {
             v.plan_count = 7;
             v.prompt_language = "en";
         },
         with({text_part("planCount", "7"), text_part("promptLanguage", "en"), picture})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from fresh values, so a change made by one row cannot leak into the
        // next.
        ImageTypePlanValues values = plan_values();
        c.change(values);
        EXPECT_EQ(sent_parts(image_type_plan_request("plan_main_image_types", target_, values), kPlanPath),
                  c.expected);
    }
}

TEST_F(AnalysisPlansTest, PlanSkipsAFifoAsNoPicture) {
    const auto fifo = media("pipe.png");
    // Opening a FIFO for reading normally waits until something opens it for writing, and nothing
    // does here. A builder that opened the path without looking at its type first would hang this
    // test instead of failing it.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    ImageTypePlanValues values = plan_values();
    values.product_image_path = fifo.string();
    const auto parts = sent_parts(image_type_plan_request("plan_main_image_types", target_, values), kPlanPath);
    // Only the names matter here: the list ends at candidatesJson, so the pipe left no
    // productImage part behind, not even an empty one.
    EXPECT_EQ(names_of(parts), (std::vector<std::string>{"platform", "productName", "sellingPoints", "candidatesJson"}));
}

TEST_F(AnalysisPlansTest, CandidatesGoAsCompactJsonWithOnlyWhatJsonMustEscape) {
    ImageTypePlanValues values = plan_values();
    // The three candidates cover text beyond ASCII, which stays as UTF-8, the characters JSON must
    // escape, and a pair of empty strings, which is kept as an entry.
    values.candidates = {{"white", "白底图"},
                         {"quote\"back\\slash", "line\nbreak\ttab\x01"},
                         {"", ""}};
    const auto parts = sent_parts(image_type_plan_request("plan_main_image_types", target_, values), kPlanPath);
    // Four texts and the picture. Checked with ASSERT because index 3 is read next, and a shorter
    // list would be read past its end.
    ASSERT_EQ(parts.size(), 5u);
    EXPECT_EQ(parts[3].bytes, R"([{"value":"white","label":"白底图"},)"
                              R"({"value":"quote\"back\\slash","label":"line\nbreak\ttab\u0001"},)"
                              R"({"value":"","label":""}])");

    // With no candidates the part is still sent and holds an empty JSON list, which keeps it at
    // index 3.
    values.candidates.clear();
    EXPECT_EQ(sent_parts(image_type_plan_request("plan_main_image_types", target_, values), kPlanPath)[3].bytes, "[]");
}

TEST_F(AnalysisPlansTest, PictureNamesKeepTheirCaseAndGiveTheirContentType) {
    struct Case {
        std::string file_name;
        std::string content_type;
    };
    // The extension is compared without regard to case, while the file name is sent as written. An
    // unlisted extension such as .bmp and a name with no extension both give image/png.
    const Case cases[] = {
        {"Photo.JPEG", "image/jpeg"}, {"shot.jPg", "image/jpeg"}, {"scan.bmp", "image/png"},
        {"noextension", "image/png"}, {"a.WebP", "image/webp"},   {"a.gif", "image/gif"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file_name);
        ImageTypePlanValues values = plan_values();
        values.product_image_path = picture(c.file_name);
        const auto parts = sent_parts(image_type_plan_request("plan_main_image_types", target_, values), kPlanPath);
        ASSERT_EQ(parts.size(), 5u);
        EXPECT_EQ(parts[4], file_part_of("productImage", media(c.file_name), c.file_name, c.content_type));
    }
}

TEST_F(AnalysisPlansTest, APictureWhoseNameIsNoTextGoesUnderTheFallbackName) {
    // The bytes ff and fe cannot occur in valid UTF-8, so the name cannot be sent as text. The
    // fallback replaces the type along with the name: the path ends in .jpg, yet the part says
    // image/png. The bytes sent are still those of the file.
    ImageTypePlanValues values = plan_values();
    values.product_image_path = picture("\xff\xfe.jpg");
    const auto parts = sent_parts(image_type_plan_request("plan_main_image_types", target_, values), kPlanPath);
    ASSERT_EQ(parts.size(), 5u);
    EXPECT_EQ(parts[4], file_part_of("productImage", media("base.png"), "product.png", "image/png"));
}

TEST_F(AnalysisPlansTest, TheThreePlansSendOneFormToTheirOwnEndpointsUnderTheirOwnTexts) {
    struct Plan {
        std::string command;
        std::string path;
        std::string status_text;
        std::string decoding_text;
    };
    // The endpoints differ in path and in the subject of their texts, while the frame stays the
    // same: "cloud … failed (status): body" for a refusal and "failed to parse … response: " for a
    // body that does not decode.
    const Plan plans[] = {
        {"plan_main_image_types", "/analysis/main-image-types-plan-multipart",
         "cloud main image types plan failed (503): busy", "failed to parse main image types plan response: "},
        {"plan_detail_image_screens", "/analysis/detail-image-screens-plan-multipart",
         "cloud detail image screens plan failed (503): busy", "failed to parse detail image screens plan response: "},
        {"plan_amazon_a_plus_modules", "/analysis/amazon-a-plus-modules-plan-multipart",
         "cloud Amazon A+ modules plan failed (503): busy", "failed to parse Amazon A+ modules plan response: "},
    };
    ImageTypePlanValues values = plan_values();
    // Both optional parts are set so that the comparison of the three forms covers them too.
    values.plan_count = 2;
    values.prompt_language = "en";
    std::vector<RecordedPart> first_form;
    for (const Plan& plan : plans) {
        SCOPED_TRACE(plan.command);
        // The reply is returned as it came: not filtered by the candidates, nor cut to the count.
        cloud_.set_analysis_reply(plan.path, R"({"values":["x","white","x"]})");
        auto reply = exchange<MainImageTypesPlanResponse>(plan.command,
                                                          image_type_plan_request(plan.command, target_, values));
        ASSERT_TRUE(reply) << reply.message();
        EXPECT_EQ(reply->values, (std::vector<std::string>{"x", "white", "x"}));
        // Looked up before the two further sends below, so exactly one request is on record for
        // this path. Moving it down would change the count.
        const auto received = cloud_.requests_to("POST", plan.path);
        ASSERT_EQ(received.size(), 1u);
        // The first command's form becomes the measure for the other two. For the first command
        // itself the comparison below holds trivially.
        if (first_form.empty()) first_form = received[0].parts;
        EXPECT_EQ(received[0].parts, first_form);

        // The answers are used up in order, one for each send: the 503 meets the first exchange
        // below and the empty object the second. Swapping the two exchanges would swap the texts
        // they get.
        cloud_.queue("POST", plan.path, {CloudAnswer::json("busy", 503), CloudAnswer::json("{}")});
        auto refused = exchange<MainImageTypesPlanResponse>(plan.command,
                                                            image_type_plan_request(plan.command, target_, values));
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.message(), plan.status_text);
        auto undecoded = exchange<MainImageTypesPlanResponse>(plan.command,
                                                              image_type_plan_request(plan.command, target_, values));
        ASSERT_FALSE(undecoded);
        // The field is reported missing where the object ends: in {} the closing brace is column
        // 2.
        EXPECT_EQ(undecoded.message(), plan.decoding_text + "missing field `values` at line 1 column 2; body={}");
    }
}

// ---- Reply records ------------------------------------------------------------

struct PlanReplyCase {
    // Also serves as the trace label and as the end of the expected message, because the parse
    // error quotes the body it could not read.
    std::string body;
    std::string error;  // the reader's message; empty: the body reads
};

TEST(AnalysisPlanReplies, ValuesAreReadStrictly) {
    // Unknown keys are ignored, repeated ones are not, and a record may also come as an array of
    // its fields in order, so [["a"]] reads. Columns count from 1: in {"values":null} the null
    // fills columns 11 to 14, and the error names 14.
    const PlanReplyCase cases[] = {
        {R"({"values":["a","a"],"other":{"x":null}})", ""},
        {R"({"values":[]})", ""},
        {R"([["a"]])", ""},
        {" {\"values\":[\"a\"]} \n", ""},
        {R"({})", "missing field `values` at line 1 column 2"},
        {R"({"values":null})", "invalid type: null, expected a sequence at line 1 column 14"},
        {R"({"values":["a",1]})", "invalid type: integer `1`, expected a string at line 1 column 16"},
        {R"({"values":"a"})", "invalid type: string \"a\", expected a sequence at line 1 column 13"},
        {R"({"values":[],"values":[]})", "duplicate field `values` at line 1 column 24"},
        {R"([])", "invalid length 0, expected struct MainImageTypesPlanResponse with 1 element at line 1 column 2"},
        {R"([["a"],["b"]])", "invalid length 2, expected fewer elements in array at line 1 column 13"},
    };
    const AnalysisEndpoint& endpoint = analysis_endpoint("plan_main_image_types");
    for (const PlanReplyCase& c : cases) {
        SCOPED_TRACE(c.body);
        auto reply = analysis_reply<MainImageTypesPlanResponse>(endpoint, answered(200, c.body), kPlansToken);
        // Rows without an error text only check that the body is accepted. The values themselves
        // are compared in the test of the three plans.
        if (c.error.empty()) {
            EXPECT_TRUE(reply) << reply.message();
            continue;
        }
        ASSERT_FALSE(reply);
        EXPECT_EQ(reply.message(),
                  "failed to parse main image types plan response: " + c.error + "; body=" + c.body);
    }
    // A complete record followed by more text is refused as well. Only the start and the end of
    // the message are compared, which leaves the wording of the syntax error between them open.
    const std::string trailing = R"({"values":[]} x)";
    auto reply = analysis_reply<MainImageTypesPlanResponse>(endpoint, answered(200, trailing), kPlansToken);
    ASSERT_FALSE(reply);
    EXPECT_TRUE(reply.message().starts_with("failed to parse main image types plan response: ")) << reply.message();
    EXPECT_TRUE(reply.message().ends_with("; body=" + trailing)) << reply.message();
}

TEST(AnalysisPlanReplies, ADetailScreenNeedsAnIntegerIndexAndAPrompt) {
    struct Case {
        std::string body;
        std::string error;  // empty: the record below
        // Left empty in the failing rows, where it is not looked at.
        DetailScreenPromptResponse record;
    };
    // Any value of a signed 32-bit integer is accepted, negative ones included. 2147483648 is one
    // above the largest, so it is an invalid value, while 1.5 and "1" are an invalid type. The
    // snake_case keys count as unknown here, so screenIndex is reported missing, unlike in the
    // product set reply, which reads both spellings.
    const Case cases[] = {
        {R"({"screenIndex":2,"screenPrompt":"p","more":[1]})", "", {2, "p"}},
        {R"({"screenPrompt":"","screenIndex":-3})", "", {-3, ""}},
        {R"([7,"seven"])", "", {7, "seven"}},
        {R"({})", "missing field `screenIndex` at line 1 column 2", {}},
        {R"({"screenIndex":1})", "missing field `screenPrompt` at line 1 column 17", {}},
        {R"({"screenIndex":1.5,"screenPrompt":"p"})",
         "invalid type: floating point `1.5`, expected i32 at line 1 column 18", {}},
        {R"({"screenIndex":"1","screenPrompt":"p"})",
         "invalid type: string \"1\", expected i32 at line 1 column 18", {}},
        {R"({"screenIndex":2147483648,"screenPrompt":"p"})",
         "invalid value: integer `2147483648`, expected i32 at line 1 column 25", {}},
        {R"({"screenIndex":1,"screenPrompt":null})",
         "invalid type: null, expected a string at line 1 column 36", {}},
        {R"({"screen_index":1,"screen_prompt":"p"})", "missing field `screenIndex` at line 1 column 38", {}},
        {R"([3])",
         "invalid length 1, expected struct DetailScreenPromptResponse with 2 elements at line 1 column 3", {}},
    };
    const AnalysisEndpoint& endpoint = analysis_endpoint("generate_detail_screen_prompt");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        auto reply = analysis_reply<DetailScreenPromptResponse>(endpoint, answered(200, c.body), kPlansToken);
        if (c.error.empty()) {
            ASSERT_TRUE(reply) << reply.message();
            EXPECT_EQ(*reply, c.record);
            continue;
        }
        ASSERT_FALSE(reply);
        EXPECT_EQ(reply.message(), "failed to parse detail screen prompt response: " + c.error + "; body=" + c.body);
    }
}

TEST(AnalysisPlanReplies, ARecordGoesToThePageInItsDeclaredKeyOrder) {
    // The line break and the quotes are escaped while the Chinese text stays as it is, the same
    // form the candidates have in a request.
    EXPECT_EQ(json::write_text(DetailScreenPromptResponse{-1, "新的\n\"提示\""}),
              R"({"screenIndex":-1,"screenPrompt":"新的\n\"提示\""})");
    EXPECT_EQ(json::write_text(MainImageTypesPlanResponse{{"白底", "b"}}), R"({"values":["白底","b"]})");
    // The record's own fields keep their declared order, but the entries of mainPrompts are sorted
    // by key: z is put in first and a comes out first. Empty fields are written too.
    EXPECT_EQ(json::write_text(ProductSetPromptsResult{{{"z", "1"}, {"a", "2"}}, "d", "", {"s"}}),
              R"({"mainPrompts":{"a":"2","z":"1"},"detailPrompt":"d","detailUnifiedDesign":"","detailScreenPrompts":["s"]})");
}

TEST(ProductSetPromptsReplies, EachFieldIsReadOnItsOwnFromAnObjectThatNamesOne) {
    struct Case {
        std::string body;
        ProductSetPromptsResult expected;
    };
    // The camelCase key wins whenever it is present, even with a value that cannot be used: a null
    // detailPrompt hides a good detail_prompt. Of a repeated key the last one counts, so
    // "b":"x","b":null leaves no b. Entries that are not strings are dropped from maps and lists
    // without failing the rest.
    const Case cases[] = {
        {R"({"mainPrompts":{"white":"on white","count":2,"nested":{"a":"b"}}})", {{{"white", "on white"}}, "", "", {}}},
        {R"({"mainPrompts":{"a":"x","a":"y","b":"x","b":null}})", {{{"a", "y"}}, "", "", {}}},
        {R"({"mainPrompts":["white"]})", {}},
        {R"({"main_prompts":{"a":"x"},"detailPrompt":"d"})", {{}, "d", "", {}}},
        {R"({"detail_prompt":"snake"})", {{}, "snake", "", {}}},
        {R"({"detailPrompt":null,"detail_prompt":"snake"})", {}},
        {R"({"detailPrompt":"camel","detail_prompt":"snake"})", {{}, "camel", "", {}}},
        {R"({"detailUnifiedDesign":"u","detailUnifiedDesign":"v"})", {{}, "", "v", {}}},
        {R"({"detail_unified_design":"暖色"})", {{}, "", "暖色", {}}},
        {R"({"detailScreenPrompts":["a",null,"b",3,["c"]]})", {{}, "", "", {"a", "b"}}},
        {R"({"detail_screen_prompts":["s"]})", {{}, "", "", {"s"}}},
        {R"({"detailScreenPrompts":"a","detail_screen_prompts":["s"]})", {}},
        {R"({"mainPrompts":null,"error":"quota"})", {}},
        {" {\"detailPrompt\":\"\\n\"}\t", {{}, "\n", "", {}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        // Calls the parser directly, with no status, endpoint or token, so each row depends on the
        // body alone.
        auto reply = parse_product_set_prompts(c.body);
        ASSERT_TRUE(reply) << reply.message();
        EXPECT_EQ(*reply, c.expected);
    }
}

TEST(ProductSetPromptsReplies, ABodyThatIsNoSetIsAFailureNotAnEmptySet) {
    // An object has to name at least one of the four fields. {"error":"quota"} names none and
    // fails, whereas the test above reads {"mainPrompts":null,"error":"quota"} as an empty set,
    // because there the key is present even though its value is unusable.
    const PlanReplyCase cases[] = {
        {"null", "invalid type: null, expected struct ProductSetPromptsResult at line 1 column 4"},
        {"[]", "invalid type: sequence, expected struct ProductSetPromptsResult at line 1 column 2"},
        {R"(["a"])", "invalid type: sequence, expected struct ProductSetPromptsResult at line 1 column 5"},
        {R"("text")", "invalid type: string \"text\", expected struct ProductSetPromptsResult at line 1 column 6"},
        {R"({"error":"quota"})",
         "missing field: none of `mainPrompts`, `detailPrompt`, `detailUnifiedDesign`, `detailScreenPrompts` "
         "at line 1 column 17"},
        {"{}",
         "missing field: none of `mainPrompts`, `detailPrompt`, `detailUnifiedDesign`, `detailScreenPrompts` "
         "at line 1 column 2"},
    };
    const AnalysisEndpoint& endpoint = analysis_endpoint("generate_product_set_prompts");
    for (const PlanReplyCase& c : cases) {
        SCOPED_TRACE(c.body);
        auto reply = product_set_prompts_reply(endpoint, answered(200, c.body), kPlansToken);
        ASSERT_FALSE(reply);
        EXPECT_EQ(reply.message(), "failed to parse product set prompts response: " + c.error + "; body=" + c.body);
    }
    // Not one JSON value: the reader's own message.
    for (const std::string body : {"", "<html>busy</html>", R"({"detailPrompt":"d"} trailing)"}) {
        // An empty body leaves an empty label here, and its message ends directly after "; body=".
        // The wording between start and end is not compared.
        SCOPED_TRACE(body);
        auto reply = product_set_prompts_reply(endpoint, answered(200, body), kPlansToken);
        ASSERT_FALSE(reply);
        EXPECT_TRUE(reply.message().starts_with("failed to parse product set prompts response: "));
        EXPECT_TRUE(reply.message().ends_with("; body=" + body)) << reply.message();
    }
}

TEST(ProductSetPromptsReplies, InvalidUtf8IsReadWithReplacementCharacters) {
    // The literal is split after \xff because a hex escape takes every hex digit that follows, and
    // b is one; unsplit it would read as \xffb.
    auto reply = product_set_prompts_reply(analysis_endpoint("generate_product_set_prompts"),
                                           answered(200, "{\"detailPrompt\":\"a\xff" "b\"}"), kPlansToken);
    ASSERT_TRUE(reply) << reply.message();
    // The single bad byte has become U+FFFD, which is ef bf bd in UTF-8, and the text around it is
    // kept. The reply still counts as read, not as a failure.
    EXPECT_EQ(reply->detail_prompt, "a\xef\xbf\xbd" "b");
}

// ---- Product set and detail screen forms -----------------------------------

TEST_F(AnalysisPlansTest, ProductSetSwitchesAndListsTakeTheirForms) {
    struct Case {
        std::string name;
        std::function<void(ProductSetPromptsValues&)> change;
        std::vector<RecordedPart> switches;  // the parts between detailImageTypes and productImage
    };
    // detailStructuredLayout is sent in every case, empty when unset, while the three rules are
    // left out when unset. For a rule, unset and false are therefore different forms: false goes
    // as the text "false". The languages follow the switches, trimmed, and one made only of blanks
    // is left out.
    const std::vector<Case> cases{
        {"no switch given", [](auto&) {}, {text_part("detailStructuredLayout", "")}},
        {"layout true", [](auto& v) { v.detail_structured_layout = true; }, {text_part("detailStructuredLayout", "true")}},
        {"layout false and the rules false",
         [](auto& v) {
             v.detail_structured_layout = false;
             v.amazon_a_plus_module_rules = false;
             v.marketing_content_type_rules = false;
             v.marketing_ad_platform_type_rules = false;
         },
         {text_part("detailStructuredLayout", "false"), text_part("amazonAPlusModuleRules", "false"),
          text_part("marketingContentTypeRules", "false"), text_part("marketingAdPlatformTypeRules", "false")}},
        {"one rule true",
         [](auto& v) { v.marketing_content_type_rules = true; },
         {text_part("detailStructuredLayout", ""), text_part("marketingContentTypeRules", "true")}},
        {"languages trimmed, blank ones left out",
         [](auto& v) {
             v.generation_language = " \u3000";
             v.prompt_language = " ja-JP ";
         },
         {text_part("detailStructuredLayout", ""), text_part("promptLanguage", "ja-JP")}},
        {"both languages",
         [](auto& v) {
             v.generation_language = "zh-TW";
             v.prompt_language = "en";
         },
         {text_part("detailStructuredLayout", ""), text_part("generationLanguage", "zh-TW"),
          text_part("promptLanguage", "en")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProductSetPromptsValues values = product_set_values();
        // Empty selling points still go as an empty part, so this text is not treated like a blank
        // language.
        values.selling_points = "";
        values.main_image_types = {"白底", "say \"hi\"\n"};
        c.change(values);
        std::vector<RecordedPart> expected{text_part("platform", "taobao"), text_part("productName", "mug"),
                                           text_part("sellingPoints", ""),
                                           text_part("mainImageTypes", R"(["白底","say \"hi\"\n"])"),
                                           text_part("detailImageTypes", "[]")};
        // The order of assembly is the order in the form: the five fixed texts, then switches and
        // languages, then the picture. The detail screen form differs here and sends its languages
        // after the picture.
        expected.insert(expected.end(), c.switches.begin(), c.switches.end());
        expected.push_back(file_part_of("productImage", media("base.png"), "base.png", "image/png"));
        EXPECT_EQ(sent_parts(product_set_prompts_request(target_, values), kProductSetPath), expected);
    }
}

TEST_F(AnalysisPlansTest, ProductSetReadsItsPictureFromTheTrimmedPathBeforeAnythingGoes) {
    ProductSetPromptsValues values = product_set_values();
    // The blanks around the path must go before the file is opened, and the sent name must not
    // contain the line break.
    values.product_image_path = "  " + media("Shot.JPG").string() + "\n";
    const auto parts = sent_parts(product_set_prompts_request(target_, values), kProductSetPath);
    ASSERT_FALSE(parts.empty());
    EXPECT_EQ(parts.back(), file_part_of("productImage", media("Shot.JPG"), "Shot.JPG", "image/jpeg"));

    const auto fifo = media("pipe.png");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        std::string path;
        std::string error;
    };
    // The product set and detail screen builders fail where the plan builder just leaves the
    // picture out. A blank path gives the same text as a missing file. The numbers are the Linux
    // error codes: 2 for no such file, 21 for a directory. The pipe has no system error and gets
    // its own wording.
    const Case cases[] = {
        {"", "failed to read product image file: No such file or directory (os error 2)"},
        {"   ", "failed to read product image file: No such file or directory (os error 2)"},
        {media("gone.png").string(), "failed to read product image file: No such file or directory (os error 2)"},
        {media("").string(), "failed to read product image file: Is a directory (os error 21)"},
        {fifo.string(), "failed to read product image file: not a regular file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        ProductSetPromptsValues set = product_set_values();
        set.product_image_path = c.path;
        auto request = product_set_prompts_request(target_, set);
        ASSERT_FALSE(request);
        EXPECT_EQ(request.message(), c.error);
        // The same path goes through the second builder, since both commands have to give the same
        // text for it.
        DetailScreenPromptValues screen = detail_screen_values();
        screen.product_image_path = c.path;
        auto screen_request = detail_screen_prompt_request(target_, screen);
        ASSERT_FALSE(screen_request);
        EXPECT_EQ(screen_request.message(), c.error);
    }
    // The single request is the one with Shot.JPG at the top. The loop only builds requests, so
    // any further request on record would mean that a builder had sent something itself.
    EXPECT_EQ(cloud_.requests_to("POST", std::string(kProductSetPath)).size(), 1u);
    EXPECT_TRUE(cloud_.requests_to("POST", std::string(kDetailScreenPath)).empty());
}

TEST_F(AnalysisPlansTest, ExtraAndReferenceImagesLookAtTheirFirstThreeAndFourEntries) {
    const std::string one = picture("one.webp"), two = picture("two.JPEG"), three = picture("three.png");
    const std::string four = picture("four.png"), five = picture("five.png");
    const std::string folder = media("").string();
    ProductSetPromptsValues values = product_set_values();
    // Blank, skipped and address entries use up their place: "four" and "five" are never read.
    values.extra_product_image_paths = {"  ", " " + one + " ", "https://cdn.example.com/a b.png ", four, five};
    values.reference_image_paths = {folder, "HTTP://upper.example.com/r.png", two, " http://ref.example.com/r.png",
                                    three};
    const auto parts = sent_parts(product_set_prompts_request(target_, values), kProductSetPath);
    ASSERT_GE(parts.size(), 4u);
    // Files come before address lists, and within each the extra images come before the reference
    // images. The address lists hold the trimmed text, with the blank inside "a b.png" kept.
    const std::vector<RecordedPart> tail(parts.end() - 4, parts.end());
    EXPECT_EQ(tail, (std::vector<RecordedPart>{
                        file_part_of("extraProductImage", one, "one.webp", "image/webp"),
                        file_part_of("referenceImage", two, "two.JPEG", "image/jpeg"),
                        text_part("extraProductImageUrls", R"(["https://cdn.example.com/a b.png"])"),
                        text_part("referenceImageUrls", R"(["http://ref.example.com/r.png"])"),
                    }));
    EXPECT_EQ(parts[parts.size() - 5].name, "productImage");
}

TEST_F(AnalysisPlansTest, TwoAddressesAndOneFileGiveOneFilePartAndOneListOfTwo) {
    DetailScreenPromptValues values = detail_screen_values();
    // Files and addresses are sorted apart: the file becomes a part of its own, and the two
    // addresses are gathered in one JSON list in their given order, around the file that stood
    // between them.
    values.extra_product_image_paths = {"https://a.example.com/1.png", picture("\xff.png"),
                                        "https://a.example.com/\"2\".png"};
    values.reference_image_paths = {picture("\xfe")};
    values.prompt_language = "en";
    const auto parts = sent_parts(detail_screen_prompt_request(target_, values), kDetailScreenPath);
    // There is no referenceImageUrls at the end: the only reference image is a file, and an empty
    // address list is left out, unlike the empty screen lists, which go as [].
    EXPECT_EQ(names_of(parts),
              (std::vector<std::string>{"platform", "productName", "sellingPoints", "unifiedDesignSnapshot",
                                        "targetScreenIndex", "screenOrder", "screenPrompts", "productImage",
                                        "promptLanguage", "extraProductImage", "referenceImage",
                                        "extraProductImageUrls"}));
    ASSERT_EQ(parts.size(), 12u);
    // Each kind of image has its own fallback name, extra-product.png here and reference.png
    // below, used because neither file name is valid UTF-8.
    EXPECT_EQ(parts[9], file_part_of("extraProductImage", media("base.png"), "extra-product.png", "image/png"));
    EXPECT_EQ(parts[10], file_part_of("referenceImage", media("base.png"), "reference.png", "image/png"));
    EXPECT_EQ(parts[11].bytes, R"(["https://a.example.com/1.png","https://a.example.com/\"2\".png"])");
}

TEST_F(AnalysisPlansTest, DetailScreenSendsItsTextsUncheckedAndThePictureBeforeTheLanguages) {
    struct Case {
        std::string name;
        std::function<void(DetailScreenPromptValues&)> change;
        std::vector<RecordedPart> expected_texts;  // the seven parts before productImage
        // Names only, because these parts are the languages that remain after trimming; the case
        // with a language of two blanks expects none.
        std::vector<std::string> after_picture;
    };
    // The texts go exactly as given: the design keeps the blanks around it, index -1 is sent, and
    // index 9 goes with two screens and one prompt. Only the languages are trimmed.
    const std::vector<Case> cases{
        {"index 2",
         [](auto&) {},
         {text_part("platform", "taobao"), text_part("productName", "mug"), text_part("sellingPoints", "keeps warm"),
          text_part("unifiedDesignSnapshot", "warm tones"), text_part("targetScreenIndex", "2"),
          text_part("screenOrder", R"(["hero","size"])"), text_part("screenPrompts", R"(["first","second"])")},
         {}},
        {"a negative index, empty lists and an empty design",
         [](auto& v) {
             v.target_screen_index = -1;
             v.screen_order.clear();
             v.screen_prompts.clear();
             v.unified_design_snapshot = "";
             v.generation_language = "  ";
         },
         {text_part("platform", "taobao"), text_part("productName", "mug"), text_part("sellingPoints", "keeps warm"),
          text_part("unifiedDesignSnapshot", ""), text_part("targetScreenIndex", "-1"), text_part("screenOrder", "[]"),
          text_part("screenPrompts", "[]")},
         {}},
        {"lists of different lengths and a design with blanks",
         [](auto& v) {
             v.target_screen_index = 9;
             v.screen_prompts = {"只有一个\n"};
             v.unified_design_snapshot = "  暖色  ";
             v.generation_language = " zh-CN ";
             v.prompt_language = "en";
         },
         {text_part("platform", "taobao"), text_part("productName", "mug"), text_part("sellingPoints", "keeps warm"),
          text_part("unifiedDesignSnapshot", "  暖色  "), text_part("targetScreenIndex", "9"),
          text_part("screenOrder", R"(["hero","size"])"), text_part("screenPrompts", R"(["只有一个\n"])")},
         {"generationLanguage", "promptLanguage"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DetailScreenPromptValues values = detail_screen_values();
        c.change(values);
        const auto parts = sent_parts(detail_screen_prompt_request(target_, values), kDetailScreenPath);
        // Eight is the seven texts and the picture. The check has to come before the iterator
        // arithmetic below, which would leave the list if fewer parts had arrived.
        ASSERT_EQ(parts.size(), 8 + c.after_picture.size());
        EXPECT_EQ(std::vector<RecordedPart>(parts.begin(), parts.begin() + 7), c.expected_texts);
        EXPECT_EQ(parts[7], file_part_of("productImage", media("base.png"), "base.png", "image/png"));
        // The braces build a vector from the iterator range after the picture, so an empty range
        // gives an empty list and matches the cases without a language.
        EXPECT_EQ(names_of({parts.begin() + 8, parts.end()}), c.after_picture);
    }
}

// ---- Failing steps ------------------------------------------------------------

TEST_F(AnalysisPlansTest, EachFailingStepHasItsCommandsText) {
    // 5000 characters are longer than both limits tested below, 1200 and 400, so each message has
    // to cut the body. At three bytes a character in UTF-8, a cut made by bytes could fall inside
    // one.
    const std::string chinese = repeated("汉", 5000);
    // Builds and sends a new request on every call, so each call uses up one queued answer. The
    // answer has to be queued before the call.
    const auto product_set = [&](std::optional<std::chrono::milliseconds> limit = std::nullopt) {
        return exchange<ProductSetPromptsResult>("generate_product_set_prompts",
                                                 product_set_prompts_request(target_, product_set_values()), limit);
    };
    const auto detail_screen = [&](std::optional<std::chrono::milliseconds> limit = std::nullopt) {
        return exchange<DetailScreenPromptResponse>("generate_detail_screen_prompt",
                                                    detail_screen_prompt_request(target_, detail_screen_values()),
                                                    limit);
    };
    const std::string set_path(kProductSetPath), screen_path(kDetailScreenPath);

    // Status: the first 1200 characters of the body, none cut in half.
    cloud_.queue("POST", set_path, {CloudAnswer::json(chinese, 500)});
    auto refused = product_set();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.message(), "cloud product set prompts failed (500): " + repeated("汉", 1200));

    // A valid record under a refusing status is still refused.
    cloud_.queue("POST", screen_path, {CloudAnswer::json(R"({"screenIndex":0,"screenPrompt":"p"})", 400)});
    auto valid_but_refused = detail_screen();
    ASSERT_FALSE(valid_but_refused);
    // The status is judged before the body is decoded. This body is shorter than the limit, so it
    // is quoted whole.
    EXPECT_EQ(valid_but_refused.message(), R"(cloud detail screen prompt failed (400): {"screenIndex":0,"screenPrompt":"p"})");

    // Decoding: 400 characters of the body for these two commands.
    for (const auto& [command, path, text] :
         {std::tuple{"generate_product_set_prompts", set_path, "failed to parse product set prompts response: "},
          std::tuple{"generate_detail_screen_prompt", screen_path, "failed to parse detail screen prompt response: "}}) {
        // command is a plain character pointer taken from the tuple. The choice below wraps it in
        // a string_view so that the text is compared and not the address.
        SCOPED_TRACE(command);
        cloud_.queue("POST", path, {CloudAnswer::json(chinese)});
        auto undecoded = std::string_view(command) == "generate_product_set_prompts" ? product_set().error().message
                                                                                     : detail_screen().error().message;
        EXPECT_TRUE(undecoded.starts_with(text)) << undecoded;
        // The reader's own wording sits between the start and the body, so the body is found by
        // its label. Seven is the length of "; body=", which leaves exactly the quoted part of the
        // body for the comparison.
        const auto body_at = undecoded.rfind("; body=");
        ASSERT_NE(body_at, std::string::npos);
        EXPECT_EQ(undecoded.substr(body_at + 7), repeated("汉", 400));
    }

    // An empty 2xx body: the decoding text with an empty body.
    cloud_.queue("POST", set_path, {CloudAnswer::json("")});
    auto empty = product_set();
    ASSERT_FALSE(empty);
    EXPECT_TRUE(empty.message().starts_with("failed to parse product set prompts response: ")) << empty.message();
    EXPECT_TRUE(empty.message().ends_with("; body=")) << empty.message();

    // No head within the limit: the sending text; a body cut short: the reading text.
    cloud_.queue("POST", screen_path, {CloudAnswer::slow(30s, CloudAnswer::json("{}"))});
    // The answer is held back for 30 seconds and the limit is 200 ms, so the limit ends the
    // exchange long before the answer could. No status ever arrives, which is why the text speaks
    // of generating, not of reading.
    auto late = detail_screen(200ms);
    ASSERT_FALSE(late);
    EXPECT_TRUE(late.message().starts_with("failed to generate detail screen prompt: ")) << late.message();
    cloud_.queue("POST", set_path, {CloudAnswer::cut_off(R"({"detailPrompt":"a long prompt"})", 10)});
    // Here the head has arrived and the body breaks off, so the failure moves from the sending
    // step to the reading step. It is not a parse error either: a body that is known to be
    // incomplete is not decoded.
    auto cut = product_set();
    ASSERT_FALSE(cut);
    EXPECT_TRUE(cut.message().starts_with("failed to read product set prompts response: ")) << cut.message();

    // An empty token goes as it is; the cloud's refusal is the status text.
    AnalysisTarget nobody{cloud_.base_url(), ""};
    // Nothing is queued for this request, so the refusal is the double's own answer to the empty
    // token. It shows that the builder does not stop an empty token itself.
    auto anonymous = exchange<MainImageTypesPlanResponse>(
        "plan_main_image_types", image_type_plan_request("plan_main_image_types", nobody, plan_values()));
    ASSERT_FALSE(anonymous);
    EXPECT_EQ(anonymous.message(),
              R"(cloud main image types plan failed (401): {"code":401,"message":"missing or invalid access token"})");

    // An address that is no http(s) address: the sending text.
    AnalysisTarget elsewhere{"ftp://127.0.0.1:1/api", std::string(kPlansToken)};
    // The address scheme fails the exchange under the same text as a request that ran out of time.
    // Only the beginning is compared, so the reason that follows can change without breaking the
    // test.
    auto unsent = exchange<DetailScreenPromptResponse>("generate_detail_screen_prompt",
                                                       detail_screen_prompt_request(elsewhere, detail_screen_values()));
    ASSERT_FALSE(unsent);
    EXPECT_TRUE(unsent.message().starts_with("failed to generate detail screen prompt: ")) << unsent.message();
}

}  // namespace
}  // namespace vantro::infra::cloud_api
