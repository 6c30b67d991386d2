/*
 * Runs the cloud task calls against a local double and checks both what goes over the wire and
 * what comes back as a record or an error text. The record tests parse strings directly and need
 * no server. The others share a fixture in which CloudTaskService answers through CloudDouble; a
 * queued or standing answer, set before the call, takes the service's place, and the double's
 * request log shows what was sent. The multipart tests add files and the look-up that can follow a
 * create whose answer was lost.
 */
#include "infra/cloud_api/cloud_tasks.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support/cloud_double.h"
#include "support/cloud_task_service.h"
#include "support/temp_folder.h"

namespace vantro::infra::cloud_api {
namespace {

using namespace std::chrono_literals;
using testing::CloudAnswer;
using testing::CloudDouble;
using testing::CloudTaskService;
using testing::RecordedRequest;

// Serves as the account name in the service and as the text that failure_of searches for, so a
// leaked token is found by its exact spelling.
constexpr const char* kToken = "tok-secret-4711";
// The four required keys, without braces so that a case can append more. The text is 70 characters
// long, and the column numbers expected below depend on that length.
const std::string kFourKeys = R"("id":"ct-1","provider":"fal","providerTaskId":"p-1","status":"running")";

// Pins the exact error texts, columns included. For pollAfterMs -1, the brace and the four keys
// take 71 characters, the comma, key and colon 15 more, and the number ends at column 88.
TEST(CloudTaskRecords, ReadByTheStrictRules) {
    struct Case {
        std::string text;
        // The text must match in full, position included.
        std::string error;  // empty: reads
    };
    // Optional keys may be null or absent, but providerTaskId may be neither. Unknown keys are
    // skipped whatever their type, and provider_task_id counts as unknown. The largest 64-bit
    // unsigned number still reads. A record may also come as an array, which must then have
    // exactly ten elements.
    const Case cases[] = {
        {"{" + kFourKeys + "}", ""},
        {R"({"id":"ct-1","provider":"fal","providerTaskId":null,"status":"running"})",
         "invalid type: null, expected a string at line 1 column 51"},
        {"{" + kFourKeys + R"(,"resultText":null,"errorMessage":null,"clientTaskId":null})", ""},
        {"{" + kFourKeys + R"(,"extra":42,"provider_task_id":[1]})", ""},
        {"{" + kFourKeys + R"(,"status":"success"})", "duplicate field `status` at line 1 column 90"},
        {R"({"id":"ct-1","provider":"fal","status":"running"})", "missing field `providerTaskId` at line 1 column 49"},
        {"{" + kFourKeys + R"(,"pollAfterMs":-1})", "invalid value: integer `-1`, expected u64 at line 1 column 88"},
        {"{" + kFourKeys + R"(,"pollAfterMs":1.5})", "invalid type: floating point `1.5`, expected u64 at line 1 column 89"},
        {"{" + kFourKeys + R"(,"pollAfterMs":"1500"})", "invalid type: string \"1500\", expected u64 at line 1 column 92"},
        {"{" + kFourKeys + R"(,"pollAfterMs":18446744073709551615})", ""},
        {R"(["ct-1",null,"fal","p-1","running",null,null,null,null,null])", ""},
        {R"(["ct-1",null,"fal","p-1","running",null,null,null,null])",
         "invalid length 9, expected struct CloudTaskResponse with 10 elements at line 1 column 55"},
        {R"(["ct-1",null,"fal","p-1","running",null,null,null,null,null,null])",
         "invalid length 11, expected fewer elements in array at line 1 column 65"},
        {R"("ct-1")", "invalid type: string \"ct-1\", expected struct CloudTaskResponse at line 1 column 6"},
    };
    for (const auto& c : cases) {
        auto record = json::read_text<CloudTaskResponse>(c.text);
        if (c.error.empty()) {
            EXPECT_TRUE(record) << c.text << ": " << record.message();
        } else {
            ASSERT_FALSE(record) << c.text;
            EXPECT_EQ(record.message(), c.error) << c.text;
        }
    }
}

// Absent optional keys read as empty optionals. Output takes JSON of another kind than an object,
// here a plain string.
TEST(CloudTaskRecords, OptionalFieldsAndOutputKinds) {
    auto bare = json::read_text<CloudTaskResponse>("{" + kFourKeys + "}");
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->id, "ct-1");
    EXPECT_EQ(bare->provider_task_id, "p-1");
    EXPECT_FALSE(bare->inference_model_key || bare->result_text || bare->output || bare->error_message ||
                 bare->poll_after_ms || bare->client_task_id);

    auto full = json::read_text<CloudTaskResponse>(
        "{" + kFourKeys +
        R"(,"output":"just text","pollAfterMs":1500,"errorMessage":"boom","resultText":"r","clientTaskId":"t-1"})");
    ASSERT_TRUE(full) << full.message();
    EXPECT_EQ(full->output, JsonValue("just text"));
    EXPECT_EQ(full->poll_after_ms, 1500u);
    EXPECT_EQ(full->error_message, "boom");
    EXPECT_EQ(full->client_task_id, "t-1");

    auto null_output = json::read_text<CloudTaskResponse>("{" + kFourKeys + R"(,"output":null})");
    ASSERT_TRUE(null_output);
    // A null output reads as no output, not as a JSON null value, so callers have one case to
    // check and not two.
    EXPECT_FALSE(null_output->output);
}

// One incomplete record fails the whole batch; no shorter list is returned.
TEST(CloudTaskRecords, BatchesAndErrorBodies) {
    auto empty = json::read_text<std::vector<CloudTaskResponse>>("[]");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
    auto incomplete = json::read_text<std::vector<CloudTaskResponse>>("[{" + kFourKeys + R"(},{"id":"ct-2"}])");
    ASSERT_FALSE(incomplete);
    // Compares the start alone, since the rest of the message gives the position.
    EXPECT_TRUE(incomplete.message().starts_with("missing field `provider`")) << incomplete.message();

    struct Case {
        std::string text;
        std::optional<std::string> message;
        bool reads;
    };
    // A missing or null message still reads, as a body without text, while a message of the wrong
    // type fails the whole read. The array form is accepted with its one element, so [null] reads
    // and [] does not.
    const Case cases[] = {
        {"{}", std::nullopt, true},
        {R"({"message":null})", std::nullopt, true},
        {R"({"statusCode":409,"message":"余额不足","error":"Conflict"})", "余额不足", true},
        {R"({"message":["a","b"]})", std::nullopt, false},
        {R"(<html>409</html>)", std::nullopt, false},
        {R"([null])", std::nullopt, true},
        {R"([])", std::nullopt, false},
    };
    for (const auto& c : cases) {
        auto body = json::read_text<NestHttpErrorBody>(c.text);
        // Checks whether the body reads before looking at the message, so a row that should fail
        // cannot pass as one without a message.
        ASSERT_EQ(body.has_value(), c.reads) << c.text;
        if (body) {
            EXPECT_EQ(body->message, c.message) << c.text;
        }
    }
    EXPECT_EQ(json::read_text<NestHttpErrorBody>("[]").message(),
              "invalid length 0, expected struct NestHttpErrorBody with 1 element at line 1 column 2");
}

// Connects the calls under test to the scripted service. The double must be declared before the
// service that is built on it.
class CloudTasksTest : public ::testing::Test {
protected:
    CloudTasksTest() : service_(cloud_) {
        service_.open_account(kToken);
        // The trailing slashes are there on purpose: the calls must drop them, and the targets
        // checked below, such as "/api/tasks", would show a doubled slash if they did not.
        config_.cloud_api_base_url = cloud_.base_url() + "//";
    }

    // Builds the address expected in error texts from the double's own base, without the extra
    // slashes given to the config.
    std::string url(const std::string& path) const { return cloud_.base_url() + path; }

    // Every text a call returned is checked for the token as well.
    template <class T>
    std::string failure_of(const Result<T>& result) {
        // Reports an unexpected success and returns an empty text, so message() is read on
        // failures alone and the caller's comparison fails as well.
        EXPECT_FALSE(result);
        if (result) return {};
        EXPECT_EQ(result.message().find(kToken), std::string::npos) << result.message();
        return result.message();
    }

    CloudDouble cloud_;
    CloudTaskService service_;
    config::AppConfig config_;
    testing::TempFolder folder_;
};

// Makes four calls and then reads the request log in the same order, so a call added in between
// shifts the indexes below.
TEST_F(CloudTasksTest, EndpointsSendTheirBodiesAndHeadersExactly) {
    // The keys are given out of order at both levels. The body expected below has them sorted, a
    // before z and b before y, with no spaces and the Chinese character unescaped.
    JsonValue input = JsonValue::parse(R"({"z":1,"a":{"y":"中","b":true}})");
    auto created = create_task(config_, kToken, "cloud.content_erase", "task-1", input);
    ASSERT_TRUE(created) << created.message();
    EXPECT_EQ(created->id, "ct-1");
    EXPECT_EQ(created->status, "running");
    EXPECT_EQ(created->client_task_id, "task-1");

    auto queried = query_tasks(config_, kToken, {"ct-1", "ct-1", "missing"});
    ASSERT_TRUE(queried) << queried.message();
    // The repeated id is answered twice and the unknown one is dropped, so three ids give two
    // records.
    ASSERT_EQ(queried->size(), 2u);
    EXPECT_EQ((*queried)[0].status, "success");

    auto polled = poll_task(config_, kToken, "ct-1");
    ASSERT_TRUE(polled) << polled.message();
    EXPECT_EQ(polled->provider_task_id, "pt-1");

    // An empty list is still sent to the service, which is why four requests are expected and not
    // three.
    auto empty = query_tasks(config_, kToken, {});
    ASSERT_TRUE(empty) << empty.message();
    EXPECT_TRUE(empty->empty());

    const auto requests = cloud_.requests();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[0].target, "/api/tasks");
    EXPECT_EQ(requests[0].body, R"({"clientTaskId":"task-1","input":{"a":{"b":true,"y":"中"},"z":1},"productType":"cloud.content_erase"})");
    EXPECT_EQ(requests[1].target, "/api/tasks/query");
    EXPECT_EQ(requests[1].body, R"({"taskIds":["ct-1","ct-1","missing"]})");
    EXPECT_EQ(requests[2].method, "GET");
    EXPECT_EQ(requests[2].target, "/api/tasks/ct-1");
    EXPECT_EQ(requests[3].body, R"({"taskIds":[]})");
    for (const auto& request : requests) {
        EXPECT_EQ(request.header("Authorization"), std::string("Bearer ") + kToken) << request.target;
        EXPECT_EQ(request.header("Accept"), "*/*") << request.target;
        // These two headers must be absent, not merely empty.
        EXPECT_EQ(request.header("x-locale"), std::nullopt) << request.target;
        EXPECT_EQ(request.header("User-Agent"), std::nullopt) << request.target;
        if (request.method == "POST") {
            EXPECT_EQ(request.header("Content-Type"), "application/json");
        }
    }
}

// Pins which text each failure gets. A refused status or a connection closed before the answer
// uses the call's own prefix; once a 200 head has come, trouble with the body uses the parse
// prefix. The server's error body does not appear in the text.
TEST_F(CloudTasksTest, FailuresCarryTheCallsTextAndNoToken) {
    // Selects the function to call and the endpoint to script, since the three calls take
    // different arguments.
    enum class Call { Create, Query, Poll };
    struct Case {
        Call call;
        CloudAnswer answer;
        std::string expected;
    };
    const std::string create = "failed to create cloud task: ";
    const std::string create_parse = "failed to parse cloud task create response: ";
    const std::string query = "failed to query cloud tasks: ";
    const std::string batch_parse = "failed to parse cloud task batch response: ";
    const std::string poll = "failed to poll cloud task: ";
    const std::string poll_parse = "failed to parse cloud task poll response: ";
    const std::string record = "{" + kFourKeys + "}";
    // Bad JSON, a missing key, a duplicate key and a wrong type all give the same general decoding
    // text, without the detail the record tests see. The cut body differs: there reading fails
    // before decoding, and the text names the address.
    const Case cases[] = {
        {Call::Create, CloudAnswer::json(R"({"message":"Unauthorized"})", 401),
         create + "HTTP status client error (401 Unauthorized) for url (" + url("/tasks") + ")"},
        {Call::Create, CloudAnswer::status_only(500, "<html>oops</html>"),
         create + "HTTP status server error (500 Internal Server Error) for url (" + url("/tasks") + ")"},
        {Call::Create, CloudAnswer::status_only(200, "<html>hello</html>"), create_parse + "error decoding response body"},
        {Call::Create, CloudAnswer::json(R"({"id":"ct-1","provider":"fal"})"), create_parse + "error decoding response body"},
        {Call::Create, CloudAnswer::json("{" + kFourKeys + R"(,"id":"ct-2"})"), create_parse + "error decoding response body"},
        {Call::Create, CloudAnswer::cut_off(record, 10),
         create_parse + "request or response body error for url (" + url("/tasks") + ")"},
        {Call::Query, CloudAnswer::json("{}", 429),
         query + "HTTP status client error (429 Too Many Requests) for url (" + url("/tasks/query") + ")"},
        {Call::Query, CloudAnswer::json(record), batch_parse + "error decoding response body"},
        {Call::Query, CloudAnswer::json("[" + record + R"(,{"id":"x"}])"), batch_parse + "error decoding response body"},
        {Call::Query, CloudAnswer::closed(), query + "error sending request for url (" + url("/tasks/query") + ")"},
        {Call::Poll, CloudAnswer::status_only(503, "upstream request timeout"),
         poll + "HTTP status server error (503 Service Unavailable) for url (" + url("/tasks/ct-9") + ")"},
        {Call::Poll, CloudAnswer::json(R"({"id":"ct-9","provider":"fal","providerTaskId":"p","status":"running","pollAfterMs":-1})"),
         poll_parse + "error decoding response body"},
    };
    for (const auto& c : cases) {
        std::string text;
        // Each branch queues its answer for the very endpoint it then calls. An answer queued
        // elsewhere would stay unused, and the service's normal reply would be tested instead.
        switch (c.call) {
            case Call::Create:
                cloud_.queue("POST", "/tasks", {c.answer});
                text = failure_of(create_task(config_, kToken, "cloud.x", "task-1", JsonValue::object()));
                break;
            case Call::Query:
                cloud_.queue("POST", "/tasks/query", {c.answer});
                text = failure_of(query_tasks(config_, kToken, {"ct-1"}));
                break;
            case Call::Poll:
                cloud_.queue("GET", "/tasks/ct-9", {c.answer});
                text = failure_of(poll_task(config_, kToken, "ct-9"));
                break;
        }
        EXPECT_EQ(text, c.expected);
    }

    // A status word in another case is read as it stands; what it means is the caller's business.
    cloud_.queue("GET", "/tasks/ct-9", {CloudAnswer::json(R"({"id":"ct-9","provider":"fal","providerTaskId":"p","status":"Success"})")});
    auto odd = poll_task(config_, kToken, "ct-9");
    ASSERT_TRUE(odd) << odd.message();
    EXPECT_EQ(odd->status, "Success");
}

// An id goes into the path as a single segment, so it cannot lead to another endpoint. The slashes
// of "../points/cloud-task/refund" become %2F, which leaves its dots as ordinary characters of a
// longer segment.
TEST_F(CloudTasksTest, CloudTextStaysOneSegmentOfTheAddress) {
    service_.open_account("other");
    auto escaped = poll_task(config_, kToken, "../points/cloud-task/refund");
    EXPECT_EQ(failure_of(escaped), "failed to poll cloud task: HTTP status client error (404 Not Found) for url (" +
                                       url("/tasks/..%2Fpoints%2Fcloud-task%2Frefund") + ")");
    // An id that is nothing but two dots has no slash to escape and would name the parent path, so
    // the dots themselves are escaped.
    EXPECT_EQ(failure_of(poll_task(config_, kToken, "..")),
              "failed to poll cloud task: HTTP status client error (404 Not Found) for url (" + url("/tasks/%2E%2E") + ")");
    // Both methods are checked, because a poll that escaped its path would arrive as a GET while
    // the real refund is a POST.
    EXPECT_TRUE(cloud_.requests_to("POST", "/points/cloud-task/refund").empty());
    EXPECT_TRUE(cloud_.requests_to("GET", "/points/cloud-task/refund").empty());
    const auto polls = cloud_.requests();
    ASSERT_EQ(polls.size(), 2u);
    EXPECT_EQ(polls[0].target, "/api/tasks/..%2Fpoints%2Fcloud-task%2Frefund");
    EXPECT_EQ(polls[1].target, "/api/tasks/%2E%2E");
}

// Redirects a poll to a second double on another port, which is another origin. The call must
// still succeed, but the bearer token may go to the first server alone.
TEST_F(CloudTasksTest, TheTokenStaysWithTheServicesOrigin) {
    CloudDouble elsewhere;
    elsewhere.always("GET", "/tasks/ct-1", CloudAnswer::json("{" + kFourKeys + "}"));
    cloud_.always("GET", "/tasks/ct-1", CloudAnswer::redirect(307, elsewhere.base_url() + "/tasks/ct-1"));

    auto polled = poll_task(config_, kToken, "ct-1");
    ASSERT_TRUE(polled) << polled.message();
    EXPECT_EQ(cloud_.requests_to("GET", "/tasks/ct-1")[0].header("Authorization"), std::string("Bearer ") + kToken);
    const auto moved = elsewhere.requests_to("GET", "/tasks/ct-1");
    // Makes sure the redirect was followed; without a request there, the missing header would
    // prove nothing.
    ASSERT_EQ(moved.size(), 1u);
    EXPECT_EQ(moved[0].header("Authorization"), std::nullopt);
}

// Adds files on disk and a fixed task id, task-7, so that the look-up address is the same in all
// tests that go through create().
class MultipartCreateTest : public CloudTasksTest {
protected:
    std::filesystem::path file(const std::string& name, const std::string& bytes) {
        const auto path = folder_ / name;
        // The stream is a temporary and closes at the end of this statement, so the bytes are on
        // disk before the path is handed out.
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    // Sends the input with its keys out of order, which the expected "input" part shows sorted.
    // The options can be replaced for tests that need a shorter timeout.
    Result<CloudTaskResponse> create(const MultipartFiles& files = {},
                                     const http::ClientOptions& options = multipart_client_options()) {
        return create_task_multipart(config_, kToken, "cloud.video_replace", "task-7", JsonValue::parse(R"({"b":2,"a":1})"),
                                     files, options);
    }

    // Counts from the start of the test, so a test that loops must compare with the count before
    // its step.
    std::size_t lookups() const { return cloud_.requests_to("GET", "/tasks/lookup/by-client-task-id/task-7").size(); }

    // The service already holds task-7, as when a create went through but its answer was lost.
    void created_meanwhile() {
        // A failed assertion leaves this helper alone; the calling test goes on.
        ASSERT_TRUE(create_task(config_, kToken, "cloud.video_replace", "task-7", JsonValue::object()));
    }
};

// The three text parts come first and then the files, with one part per extra image under the same
// name.
TEST_F(MultipartCreateTest, SendsItsPartsInOrderWithNamesAndTypes) {
    MultipartFiles files;
    files.image = file("clip.MOV", "movie");
    files.reference_image = file("A.JPG", "jpeg bytes");
    files.reference_video = file("clip.webm", "webm");
    files.extra_product_images = {file("x.webp", "w1"), file("y", "w2")};
    auto created = create(files);
    ASSERT_TRUE(created) << created.message();
    EXPECT_EQ(created->id, "ct-1");

    const auto tasks = service_.tasks();
    ASSERT_EQ(tasks.size(), 1u);
    using testing::RecordedPart;
    // The type follows the file's extension in any letter case, so clip.MOV is video/quicktime
    // even in the image part. An extension that is not known, such as .webm here, or none at all,
    // falls back to image/png, also for a video.
    const std::vector<RecordedPart> expected = {
        {"productType", "", "", "cloud.video_replace"},
        {"input", "", "", R"({"a":1,"b":2})"},
        {"clientTaskId", "", "", "task-7"},
        {"image", "clip.MOV", "video/quicktime", "movie"},
        {"referenceImage", "A.JPG", "image/jpeg", "jpeg bytes"},
        {"referenceVideo", "clip.webm", "image/png", "webm"},
        {"extraProductImage", "x.webp", "image/webp", "w1"},
        {"extraProductImage", "y", "image/png", "w2"},
    };
    // Compares names, types, contents and order at once, as the service recorded them.
    EXPECT_EQ(tasks[0].parts, expected);
    EXPECT_EQ(cloud_.requests()[0].header("Authorization"), std::string("Bearer ") + kToken);

    ASSERT_TRUE(create());
    EXPECT_EQ(service_.tasks()[1].parts.size(), 3u) << "no files, only the three text parts";
}

// The files are read before anything is sent. The first and third cases also hold a readable file,
// and still no request may leave, so the service never sees a create with parts missing.
TEST_F(MultipartCreateTest, AFileThatCannotBeReadSendsNothing) {
    struct Case {
        MultipartFiles files;
        std::string expected;
    };
    MultipartFiles missing_video;
    missing_video.image = file("a.png", "png");
    missing_video.reference_video = folder_ / "gone.mp4";
    MultipartFiles folder_image;
    folder_image.image = folder_.path();
    MultipartFiles missing_extra;
    missing_extra.extra_product_images = {file("b.png", "png"), folder_ / "gone.png"};
    MultipartFiles missing_reference;
    missing_reference.reference_image = folder_ / "gone.jpg";
    // The text names the part that could not be read and gives the system's reason with its
    // number, but not the path. A folder gives its own reason, 21, and not the 2 of a missing
    // file.
    const Case cases[] = {
        {missing_video, "failed to read reference video file: No such file or directory (os error 2)"},
        {folder_image, "failed to read image file: Is a directory (os error 21)"},
        {missing_extra, "failed to read extra product image file: No such file or directory (os error 2)"},
        {missing_reference, "failed to read reference image file: No such file or directory (os error 2)"},
    };
    for (const auto& c : cases) EXPECT_EQ(failure_of(create(c.files)), c.expected);
    EXPECT_TRUE(cloud_.requests().empty());
}

// After a failed create, the body decides whether the task is looked up. Words that suggest a lost
// answer, such as a timeout, a reset or a broken pipe, lead to a look-up; a refused connection or
// a DNS error rules it out even when a timeout is mentioned too.
TEST_F(MultipartCreateTest, ALostAnswerIsLookedUpOnlyWhenTheServiceMayHaveTheTask) {
    struct Case {
        const char* what;
        int status;
        std::string body;
        // Set in rows that must not look up as well, so that a look-up made by mistake would find
        // the task and turn the expected failure into a success.
        bool task_exists;
        bool looks_up;
    };
    // The status alone does not decide: 503 appears with and without a look-up. The first row
    // needs a service without task-7, so it must stay ahead of the rows that create it. The Kelvin
    // sign's literal is split because the E after it would otherwise be read as part of the hex
    // escape.
    const Case cases[] = {
        {"gateway gave up waiting", 503, "upstream request timeout", false, true},
        {"gateway gave up, task made", 503, "upstream request timeout", true, true},
        {"plain unavailability", 503, "Service Unavailable", true, false},
        {"refused beats timeout", 504, "connection refused; upstream timeout", true, false},
        {"resolution failure", 502, "DNS error, Timed Out", true, false},
        {"broken pipe, any case", 502, "BROKEN PIPE", true, true},
        {"Kelvin sign lower-cases to k", 502, "BRO\xE2\x84\xAA" "EN PIPE", true, true},
        {"reset", 500, "Connection reset by peer", true, true},
        {"nothing telling", 400, R"({"message":"bad input"})", true, false},
    };
    for (const auto& c : cases) {
        // The rows share one double, whose log keeps growing, so the row's own look-ups are the
        // difference.
        const std::size_t before = lookups();
        if (c.task_exists) created_meanwhile();
        cloud_.queue("POST", "/tasks/multipart", {CloudAnswer::status_only(c.status, c.body)});
        auto outcome = create();
        EXPECT_EQ(lookups() - before, c.looks_up ? 1u : 0u) << c.what;
        // A task that is found turns the failed create into a success. When none is found, the
        // text of the create's own answer is expected below.
        if (c.looks_up && c.task_exists) {
            ASSERT_TRUE(outcome) << c.what << ": " << outcome.message();
            EXPECT_EQ(outcome->client_task_id, "task-7") << c.what;
            continue;
        }
        EXPECT_EQ(failure_of(outcome),
                  "failed to create cloud task (multipart): status=" + std::to_string(c.status) + " body=" + c.body)
            << c.what;
    }
}

// Tries four ways for the look-up to fail: not found, a server error, an unreadable body and a
// closed connection. In each, the caller must still get the create's status and body, which say
// what went wrong first.
TEST_F(MultipartCreateTest, TheLookUpsOwnFailureNeverReplacesTheCreatesText) {
    const std::string expected = "failed to create cloud task (multipart): status=504 body=timed out";
    const CloudAnswer lookup_answers[] = {
        CloudAnswer::json(R"({"message":"not found"})", 404),
        CloudAnswer::status_only(500, "boom"),
        CloudAnswer::status_only(200, "<html></html>"),
        CloudAnswer::closed(),
    };
    for (const auto& answer : lookup_answers) {
        // Both answers must be queued before the call, as the look-up follows inside create().
        cloud_.queue("POST", "/tasks/multipart", {CloudAnswer::status_only(504, "timed out")});
        cloud_.queue("GET", "/tasks/lookup/by-client-task-id/task-7", {answer});
        EXPECT_EQ(failure_of(create()), expected);
    }
    // Four creates gave four look-ups, so a failed look-up is not tried again.
    EXPECT_EQ(lookups(), 4u);
}

// The id " ../tasks/ct-1 " loses its outer spaces and has its slashes escaped, giving
// "..%2Ftasks%2Fct-1". Unescaped, it would point at another path under the service.
TEST_F(MultipartCreateTest, TheLookUpAddressHoldsTheTrimmedIdAsOneSegment) {
    cloud_.queue("POST", "/tasks/multipart", {CloudAnswer::status_only(504, "timeout")});
    auto outcome = create_task_multipart(config_, kToken, "cloud.x", " ../tasks/ct-1 ", JsonValue::object(), {});
    EXPECT_EQ(failure_of(outcome), "failed to create cloud task (multipart): status=504 body=timeout");
    const auto requests = cloud_.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].method, "GET");
    EXPECT_EQ(requests[1].target, "/api/tasks/lookup/by-client-task-id/..%2Ftasks%2Fct-1");
    EXPECT_EQ(requests[1].header("Authorization"), std::string("Bearer ") + kToken);
}

// The body is one single-byte letter and 4999 two-byte ones, 9999 bytes in all. The odd first byte
// puts each two-byte letter at an odd offset, so a cut at an even byte count would split one.
TEST_F(MultipartCreateTest, TheBodyExcerptIsCutAtWholeCharacters) {
    std::string body = "a";
    for (int index = 0; index < 4999; ++index) body += "é";
    cloud_.queue("POST", "/tasks/multipart", {CloudAnswer::status_only(500, body)});
    const std::string text = failure_of(create());
    const std::string prefix = "failed to create cloud task (multipart): status=500 body=";
    ASSERT_TRUE(text.starts_with(prefix)) << text.substr(0, 200);
    // The excerpt expected is the first letter and 1199 of the others: 1200 characters in 2399
    // bytes, with no mark to show that something was left out.
    std::string excerpt = "a";
    for (int index = 0; index < 1199; ++index) excerpt += "é";
    EXPECT_EQ(text.substr(prefix.size()), excerpt);
}

// Tells failures in which the request may have arrived from one in which it cannot have. The first
// two end in a look-up that finds the task, the last in the transport error itself.
TEST_F(MultipartCreateTest, ATransportFailureIsJudgedByItsKind) {
    // The answer does not come in time, or the connection closes before it:
    // the request may have arrived, so the task is looked up.
    http::ClientOptions impatient = multipart_client_options();
    // Far below the 30 seconds the scripted head takes, so the client gives up first.
    impatient.answer_timeout = 300ms;
    // Must come before both failing creates, because their success depends on the look-up finding
    // this task.
    created_meanwhile();
    cloud_.queue("POST", "/tasks/multipart", {CloudAnswer::slow(30s, CloudAnswer::json("{}"))});
    auto slow = create({}, impatient);
    ASSERT_TRUE(slow) << slow.message();
    EXPECT_EQ(slow->id, "ct-1");

    cloud_.queue("POST", "/tasks/multipart", {CloudAnswer::closed()});
    auto closed = create();
    ASSERT_TRUE(closed) << closed.message();
    // One look-up came from the timeout and one from the closed connection.
    EXPECT_EQ(lookups(), 2u);

    // A server that refuses the connection never had the request.
    int closed_port = 0;
    {
        // Leaving the block destroys the double and frees its port, so the address below is one
        // where nothing listens any more.
        CloudDouble gone;
        closed_port = gone.port();
    }
    // Changes the address for the rest of the test, so no request after this reaches cloud_.
    config_.cloud_api_base_url = "http://127.0.0.1:" + std::to_string(closed_port) + "/api";
    // No answer came, so the text has no status or body part and gives the address that was tried.
    EXPECT_EQ(failure_of(create()), "failed to create cloud task (multipart): error sending request for url (http://127.0.0.1:" +
                                        std::to_string(closed_port) + "/api/tasks/multipart)");
}

}  // namespace
}  // namespace vantro::infra::cloud_api
