/*
 * These tests drive ComfyUiClient over HTTP against ComfyUiDouble, a test server that records each
 * request and can be told to give a prepared answer. A typical test builds a client on the
 * double's address, makes a call, and then checks both the Result that came back and the request
 * the double recorded. Injected answers are set per endpoint and stay in force until they are
 * replaced or cleared, so their order against the client calls matters. The two derived fixtures
 * cover waiting for a prompt's history: one by polling, the other with a client id whose WebSocket
 * can announce the end of a run.
 */
#include "infra/comfyui/comfyui_client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <fstream>
#include <limits>
#include <thread>

#include "support/comfyui_double.h"
#include "support/file_contents.h"
#include "support/image_fixtures.h"
#include "support/temp_folder.h"

namespace vantro::infra::comfyui {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using vantro::testing::ComfyEndpoint;
using vantro::testing::ComfyUiDouble;
using vantro::testing::InjectedFailure;
using vantro::testing::Json;

// Builds a complete JSON answer for set_failure. The status may be 200: the tests use that to feed
// the client a well-delivered body of the wrong shape. The last flag is false because the body
// arrives whole; the tests of cut-off bodies set it to true.
InjectedFailure json_answer(int status, std::string body) {
    return InjectedFailure{status, std::move(body), "application/json; charset=utf-8", false};
}

// Gives each test its own folder, its own server and a way to make clients for it. GoogleTest
// builds a new fixture object per test, so recorded requests and injected answers do not carry
// over between tests.
class ComfyUiClientTest : public ::testing::Test {
protected:
    ComfyUiClient client(std::string_view suffix = "") {
        auto made = ComfyUiClient::create(server.base_url() + std::string(suffix));
        // Throws instead of using ASSERT, because GoogleTest's fatal assertions need a function
        // that returns void. GoogleTest reports the exception as a failure of the running test.
        if (!made) throw std::runtime_error(made.message());
        return std::move(made).value();
    }

    // A prompt the server accepts: load the uploaded file, save it.
    Json save_prompt(const std::string& image) {
        // Node 2 takes its images from output 0 of node 1, written as the pair ["1", 0]. The
        // prefix "t/x" makes the double save into subfolder "t" under a name starting with "x",
        // which is where "x_00001_.png" in the history tests comes from.
        return Json{{"1", {{"class_type", "LoadImage"}, {"inputs", {{"image", image}}}}},
                    {"2", {{"class_type", "SaveImage"}, {"inputs", {{"images", {"1", 0}}, {"filename_prefix", "t/x"}}}}}};
    }

    vantro::testing::TempFolder folder;
    // Must stay below folder: members are built in order of declaration and destroyed in reverse,
    // so the folder object outlives the server that was given a path inside it.
    ComfyUiDouble server{folder / "comfyui"};
};

TEST_F(ComfyUiClientTest, TrailingSlashesOfTheAddressAreDropped) {
    auto comfy = client("///");
    EXPECT_EQ(comfy.base_url(), server.base_url());
    ASSERT_TRUE(comfy.system_stats());
    auto requests = server.requests();
    // A single recorded request also shows that creating the client and reading its base_url send
    // nothing.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path, "/system_stats");
    // Text made of slashes alone trims down to empty; the loop over the end must stop at the start
    // of the text.
    EXPECT_EQ(trim_trailing_slashes("////"), "");
}

TEST_F(ComfyUiClientTest, SendsNoOriginAndNoHeadersOfItsOwn) {
    auto comfy = client();
    ASSERT_TRUE(comfy.system_stats());
    const auto request = server.requests().at(0);
    EXPECT_FALSE(request.header("Origin"));
    EXPECT_FALSE(request.header("User-Agent"));
    EXPECT_FALSE(request.header("Authorization"));
}

TEST_F(ComfyUiClientTest, StatusErrorsAndRefusedConnectionsReadAlike) {
    auto comfy = client();
    // The injected 503 stays set for this endpoint until the next set_failure on it replaces it
    // below.
    server.set_failure(ComfyEndpoint::SystemStats, InjectedFailure{503, "busy"});
    auto answered = comfy.system_stats();
    ASSERT_FALSE(answered);
    EXPECT_EQ(answered.message(), "failed to connect ComfyUI: HTTP status server error (503 Service Unavailable) for url (" +
                                      server.base_url() + "/system_stats)");

    // Status 200 with the cut flag set: the headers look fine and the failure shows up only while
    // the body is read. The message keeps the same "failed to connect" opening as the 503 case.
    server.set_failure(ComfyEndpoint::SystemStats, InjectedFailure{200, std::string(4000, ' '), "application/json", true});
    auto cut = comfy.system_stats();
    ASSERT_FALSE(cut);
    EXPECT_THAT(cut.message(), StartsWith("failed to connect ComfyUI: error reading the body of the answer"));

    server.set_failure(ComfyEndpoint::ObjectInfo, InjectedFailure{404, ""});
    auto classes = comfy.object_info();
    ASSERT_FALSE(classes);
    EXPECT_THAT(classes.message(), StartsWith("failed to query ComfyUI object_info: HTTP status client error (404 Not Found)"));

    // Nobody listens on a port that was just given up.
    int closed_port = 0;
    {
        // The inner block matters: leaving it destroys this second server and frees its port,
        // while the number is kept outside. The fixture's own server keeps running and has a
        // different port.
        vantro::testing::TempFolder other;
        ComfyUiDouble gone(other / "comfyui");
        closed_port = gone.port();
    }
    auto refused = ComfyUiClient::create(fmt::format("http://127.0.0.1:{}", closed_port));
    // Creating a client for a dead address succeeds, since the connection is first tried by the
    // call that follows.
    ASSERT_TRUE(refused);
    auto down = refused->system_stats();
    ASSERT_FALSE(down);
    EXPECT_THAT(down.message(), StartsWith("failed to connect ComfyUI: error sending request for url (http://127.0.0.1:"));
}

TEST_F(ComfyUiClientTest, ObjectInfoIsTheMapOfLoadedClasses) {
    server.add_node_class("VantroMaskBlur");
    auto comfy = client();
    auto classes = comfy.object_info();
    ASSERT_TRUE(classes) << classes.message();
    EXPECT_TRUE(classes->contains("LoadImage"));
    EXPECT_TRUE(classes->contains("VantroMaskBlur"));
    // Class names are matched with their case, so the lower-case spelling must be absent.
    EXPECT_FALSE(classes->contains("vantromaskblur"));

    // A list is valid JSON but not a map. The position in the message is where the list ends: "[1,
    // 2]" has six characters, hence column 6.
    server.set_failure(ComfyEndpoint::ObjectInfo, json_answer(200, "[1, 2]"));
    auto list = comfy.object_info();
    ASSERT_FALSE(list);
    EXPECT_EQ(list.message(), "failed to decode ComfyUI object_info: invalid type: sequence, expected a map at line 1 column 6");
}

TEST_F(ComfyUiClientTest, UploadSendsTheFileAndTheOverwriteFlagAsAForm) {
    const auto image = folder / "shoe.png";
    vantro::testing::write_png(image, 8, 8, {10, 20, 30});
    auto comfy = client();
    auto stored = comfy.upload_image(image);
    ASSERT_TRUE(stored) << stored.message();
    // The fields are name, subfolder and type, as the double answered them; an empty subfolder
    // means the top of the input folder.
    EXPECT_EQ(*stored, (UploadImageResponse{"shoe.png", "", "input"}));

    const auto request = server.requests_to("/upload/image").at(0);
    EXPECT_THAT(request.header("Content-Type").value_or(""), StartsWith("multipart/form-data; boundary="));
    const auto* part = request.part("image");
    ASSERT_NE(part, nullptr);
    EXPECT_EQ(part->filename, "shoe.png");
    // Named from the extension, as a browser's upload names it.
    EXPECT_EQ(part->content_type, "image/png");
    EXPECT_EQ(part->content, vantro::testing::file_contents(image));
    ASSERT_NE(request.part("overwrite"), nullptr);
    EXPECT_EQ(request.part("overwrite")->content, "true");
    // The form holds exactly these two parts, with the image ahead of the flag. Adding a field to
    // the upload or changing the order breaks this check.
    ASSERT_EQ(request.parts.size(), 2u);
    EXPECT_EQ(request.parts[0].name, "image");
    EXPECT_EQ(request.parts[1].name, "overwrite");
    EXPECT_TRUE(std::filesystem::exists(server.input_folder() / "shoe.png"));
}

TEST_F(ComfyUiClientTest, AQuoteInTheFileNameCannotEndTheFormHeader) {
    // The quote would close the quoted filename in the part's header, and the line break would
    // start a header of its own. The client must send them as %22, %0D and %0A, while the colon
    // and the space stay as they are. The text still ends in .png, so the content type remains
    // image/png.
    const auto image = folder / "a\"b\r\nContent-Type: image.png";
    std::ofstream(image) << "bytes";
    auto comfy = client();
    auto stored = comfy.upload_image(image);
    ASSERT_TRUE(stored) << stored.message();
    const auto request = server.requests_to("/upload/image").at(0);
    const auto* part = request.part("image");
    ASSERT_NE(part, nullptr);
    EXPECT_EQ(part->filename, "a%22b%0D%0AContent-Type: image.png");
    EXPECT_EQ(part->content_type, "image/png");
}

TEST_F(ComfyUiClientTest, UploadRefusesNamesBeforeSendingAndPassesFileErrorsBare) {
    auto comfy = client();
    // The first path ends in a slash and so has no file name; the second has a name whose bytes
    // are not valid UTF-8. Both get the same message without the file being opened.
    for (const std::filesystem::path& path : {folder.path() / "folder/", folder.path() / "bad\xff\xfe.png"}) {
        auto stored = comfy.upload_image(path);
        ASSERT_FALSE(stored);
        EXPECT_EQ(stored.message(), "invalid input image file name");
    }
    auto missing = comfy.upload_image(folder / "missing.png");
    ASSERT_FALSE(missing);
    // The text of the system error comes back as it is, without a "failed to ..." prefix like the
    // ones on request errors. This differs from the two refused names above, which never get as
    // far as opening a file.
    EXPECT_EQ(missing.message(), "No such file or directory (os error 2)");
    EXPECT_EQ(server.count("/upload"), 0u);
}

TEST_F(ComfyUiClientTest, UploadAnswersAreDecodedStrictly) {
    const auto image = folder / "a.png";
    std::ofstream(image) << "bytes";
    auto comfy = client();
    struct Case {
        std::string body;
        std::string outcome;  // the record's name, or the error text
    };
    // Unknown fields are ignored, and a list of three is read by position as name, subfolder,
    // type. Columns count characters up to where the decoder noticed the problem. The missing
    // field is noticed at the closing brace, character 31. The repeated name is noticed after its
    // second value, character 30. The 7 is itself character 9, and the short list ends at
    // character 12.
    const std::vector<Case> cases{
        {R"({"name":"a.png","subfolder":"s","type":"input","extra":1})", "a.png"},
        {R"(["b.png","","input"])", "b.png"},
        {R"({"name":"a.png","type":"input"})",
         "failed to decode ComfyUI upload response: missing field `subfolder` at line 1 column 31"},
        {R"({"name":"a.png","name":"b.png","subfolder":"","type":"input"})",
         "failed to decode ComfyUI upload response: duplicate field `name` at line 1 column 30"},
        {R"({"name":7,"subfolder":"","type":"input"})",
         "failed to decode ComfyUI upload response: invalid type: integer `7`, expected a string at line 1 column 9"},
        {R"(["b.png",""])",
         "failed to decode ComfyUI upload response: invalid length 2, expected struct UploadImageResponse with 3 "
         "elements at line 1 column 12"},
        {"\"a.png\"",
         "failed to decode ComfyUI upload response: invalid type: string \"a.png\", expected struct "
         "UploadImageResponse at line 1 column 7"},
    };
    for (const auto& c : cases) {
        server.set_failure(ComfyEndpoint::UploadImage, json_answer(200, c.body));
        auto stored = comfy.upload_image(image);
        // One expected text serves both results: if a body that should fail were accepted, its
        // name would be compared with the error text and the check would fail. GoogleTest's macros
        // are written so that this unbraced if and else pair up correctly.
        if (stored) EXPECT_EQ(stored->name, c.outcome) << c.body;
        else EXPECT_EQ(stored.message(), c.outcome) << c.body;
    }
}

TEST_F(ComfyUiClientTest, SubmittedPromptsAreWrappedAndAcceptedWithTheirId) {
    // The picture is put straight into the server's input folder, so the upload call is not
    // involved and /prompt is the endpoint under test.
    vantro::testing::write_png(server.input_folder() / "in.png", 4, 4, {1, 2, 3});
    auto comfy = client();
    const Json prompt = save_prompt("in.png");
    auto accepted = comfy.submit_prompt(prompt);
    ASSERT_TRUE(accepted) << accepted.message();
    // Comparing the whole list shows that one prompt was accepted, not just that the returned id
    // is among them.
    EXPECT_EQ(server.accepted_prompts(), std::vector<std::string>{accepted->prompt_id});
    const auto request = server.requests_to("/prompt").at(0);
    EXPECT_EQ(request.header("Content-Type"), "application/json");
    // The comparison is exact, so a prompt sent without a client id must not carry an empty or
    // null client_id key.
    EXPECT_EQ(Json::parse(request.body), (Json{{"prompt", prompt}}));
}

TEST_F(ComfyUiClientTest, ARejectedPromptCarriesStatusBodyAndPayload) {
    auto comfy = client();
    // The class is unknown to the server, which answers 400 by itself; no answer has to be
    // injected for this first case.
    const Json prompt{{"1", {{"class_type", "NoSuchNode"}, {"inputs", Json::object()}}}};
    auto rejected = comfy.submit_prompt(prompt);
    ASSERT_FALSE(rejected);
    EXPECT_THAT(rejected.message(), StartsWith("failed to submit prompt to ComfyUI: status=400 Bad Request body={"));
    EXPECT_THAT(rejected.message(), HasSubstr("Cannot execute because node NoSuchNode does not exist."));
    // The payload in the message is the wrapped request in compact form, not just the prompt the
    // caller passed in.
    EXPECT_THAT(rejected.message(),
                HasSubstr(R"( payload={"prompt":{"1":{"class_type":"NoSuchNode","inputs":{}}}})"));

    // An error answer cut off in its body still reports the status.
    server.set_failure(ComfyEndpoint::Prompt, InjectedFailure{400, std::string(4000, 'x'), "text/plain", true});
    auto cut = comfy.submit_prompt(prompt);
    ASSERT_FALSE(cut);
    EXPECT_THAT(cut.message(), StartsWith("failed to submit prompt to ComfyUI: status=400 Bad Request "
                                          "body=unable to read ComfyUI error body payload="));

    // A 200 is not enough for success: without prompt_id there is nothing to wait for. The missing
    // field is noticed at the closing brace, character 12 of the body.
    server.set_failure(ComfyEndpoint::Prompt, json_answer(200, R"({"number":1})"));
    auto unnamed = comfy.submit_prompt(prompt);
    ASSERT_FALSE(unnamed);
    EXPECT_EQ(unnamed.message(),
              "failed to decode ComfyUI prompt response: missing field `prompt_id` at line 1 column 12");
}

TEST_F(ComfyUiClientTest, APromptPostedWithAClientIdIsListedWithItInTheQueue) {
    vantro::testing::write_png(server.input_folder() / "in.png", 4, 4, {1, 2, 3});
    // A delay of an hour keeps both prompts pending while the queue is read. With no delay they
    // could run and leave the queue before the check.
    server.set_run_delay(std::chrono::hours(1));
    auto comfy = client();
    const Json prompt = save_prompt("in.png");
    auto mine = comfy.submit_prompt(prompt, "me/1");
    auto anonymous = comfy.submit_prompt(prompt);
    ASSERT_TRUE(mine && anonymous);
    EXPECT_EQ(Json::parse(server.requests_to("/prompt").at(0).body), (Json{{"client_id", "me/1"}, {"prompt", prompt}}));
    auto queue = comfy.queue();
    ASSERT_TRUE(queue) << queue.message();
    // The running list is empty and the pending one keeps the order of submission. A prompt posted
    // without a client id comes back with nullopt, not with an empty string.
    EXPECT_EQ(*queue, (PromptQueue{{}, {{mine->prompt_id, "me/1"}, {anonymous->prompt_id, std::nullopt}}}));
}

TEST_F(ComfyUiClientTest, QueueItemsOfAnotherShapeArePassedOver) {
    struct Case {
        std::string body;
        std::string outcome;  // the listed ids with their client ids, or the error
    };
    // In a queue item the prompt id is element 1 and the client id sits in the object at element
    // 3. An item without a usable id is dropped: 7, [1], [1, 2] and "x" vanish and "ok" remains.
    // An item with an id but no readable client id is kept without one, as with the number 5 or
    // the list in its place. A queue that is missing, null or not a list counts as empty, but a
    // top level that is no map is an error.
    const std::vector<Case> cases{
        {R"({"queue_running": [[3, "a", {}, {"client_id": "c"}, ["9"]]], "queue_pending": []})", "running a=c;"},
        {R"({"queue_running": [], "queue_pending": [[1, "a"], [2, "b", {}, {"client_id": 5}], [3, "c", {}, []]]})",
         "pending a= b= c=;"},
        {R"({"queue_pending": [7, [1], [1, 2], "x", [1, "ok", {}, {"client_id": "id"}]]})", "pending ok=id;"},
        {R"({"queue_running": {}, "queue_pending": null})", ""},
        {"[1, 2]", "failed to decode ComfyUI queue: invalid type: sequence, expected a map at line 1 column 6"},
    };
    auto comfy = client();
    for (const auto& c : cases) {
        server.set_failure(ComfyEndpoint::Queue, json_answer(200, c.body));
        auto queue = comfy.queue();
        if (!queue) {
            EXPECT_EQ(queue.message(), c.outcome) << c.body;
            continue;
        }
        std::string listed;
        // Flattens both lists into one text for comparison: one running prompt "a" with client "c"
        // becomes "running" + " a=c" + ";". An empty list adds nothing, so a queue with no prompts
        // gives "". A missing client id prints as nothing after the equals sign.
        for (const auto& [name, prompts] : {std::pair{"running", queue->running}, std::pair{"pending", queue->pending}}) {
            if (prompts.empty()) continue;
            listed += name;
            for (const auto& prompt : prompts) listed += " " + prompt.prompt_id + "=" + prompt.client_id.value_or("");
            listed += ";";
        }
        EXPECT_EQ(listed, c.outcome) << c.body;
    }
}

TEST_F(ComfyUiClientTest, DeletingAndInterruptingNameTheirPrompts) {
    auto comfy = client();
    // An empty list succeeds without a request, so callers need not check for it themselves.
    ASSERT_TRUE(comfy.delete_queued({}));
    EXPECT_EQ(server.count("/queue"), 0u);
    const std::vector<std::string> ids{"a", "b"};
    ASSERT_TRUE(comfy.delete_queued(ids));
    ASSERT_TRUE(comfy.interrupt("c"));
    // Both ids travel in one request. An interrupt names its prompt as well, so it is aimed at
    // that run and not at whatever happens to be running.
    EXPECT_EQ(Json::parse(server.requests_to("/queue").at(0).body), (Json{{"delete", ids}}));
    EXPECT_EQ(Json::parse(server.requests_to("/interrupt").at(0).body), (Json{{"prompt_id", "c"}}));

    // Changing the queue has its own failure setting, apart from the Queue endpoint that the tests
    // of reading it use.
    server.set_failure(ComfyEndpoint::QueueChange, InjectedFailure{500, "no"});
    server.set_failure(ComfyEndpoint::Interrupt, InjectedFailure{403, ""});
    EXPECT_EQ(comfy.delete_queued(ids).message(),
              "failed to delete prompts from the ComfyUI queue: HTTP status server error (500 Internal Server Error) "
              "for url (" + server.base_url() + "/queue)");
    EXPECT_EQ(comfy.interrupt("c").message(),
              "failed to interrupt ComfyUI prompt c: HTTP status client error (403 Forbidden) for url (" +
                  server.base_url() + "/interrupt)");
}

// The call has three outcomes: an error, success without a report, and success with one. A refused
// request (405 or 500) counts as no report, because the extension that answers it may not be
// installed. A 200 that cannot be decoded is an error.
TEST_F(ComfyUiClientTest, ImportFailuresAreOptional) {
    auto comfy = client();
    auto nothing = comfy.import_fail_info_bulk({});
    ASSERT_TRUE(nothing);
    EXPECT_FALSE(*nothing);
    EXPECT_EQ(server.count("/v2"), 0u);

    const std::vector<std::string> ids{"comfyui-kjnodes", "was-node-suite"};
    auto no_manager = comfy.import_fail_info_bulk(ids);  // the server without the extension answers 405
    ASSERT_TRUE(no_manager) << no_manager.message();
    EXPECT_FALSE(*no_manager);
    // This is the first request under /v2, since the call with an empty list sent none. The ids go
    // out under "cnr_list".
    EXPECT_EQ(Json::parse(server.requests_to("/v2").at(0).body), (Json{{"cnr_list", ids}}));

    server.set_failure(ComfyEndpoint::ImportFailInfo, InjectedFailure{500, "boom"});
    auto broken = comfy.import_fail_info_bulk(ids);
    ASSERT_TRUE(broken);
    EXPECT_FALSE(*broken);

    // nullopt clears the injected 500; otherwise it would still be answered in place of the report
    // set on the next line.
    server.set_failure(ComfyEndpoint::ImportFailInfo, std::nullopt);
    server.set_manager_answer(Json{{"comfyui-kjnodes", {{"error", "No module named 'cv2'"}}}});
    auto report = comfy.import_fail_info_bulk(ids);
    ASSERT_TRUE(report);
    ASSERT_TRUE(*report);
    // The first star opens the Result and the second the optional inside it; both were asserted
    // above.
    EXPECT_EQ((**report)["comfyui-kjnodes"]["error"], "No module named 'cv2'");

    server.set_failure(ComfyEndpoint::ImportFailInfo, json_answer(200, "not json"));
    auto garbled = comfy.import_fail_info_bulk(ids);
    ASSERT_FALSE(garbled);
    EXPECT_THAT(garbled.message(), StartsWith("failed to decode ComfyUI manager import_fail_info_bulk: "));
}

// Adds the two halves of a history test: submit() posts a prompt and shapes its history entry, and
// wait() polls for that entry every 5 ms. Each makes a client of its own, so the prompt id is what
// links them.
class HistoryWaitTest : public ComfyUiClientTest {
protected:
    // Submits a prompt that saves one image and, once it has run, gives its
    // history entry the outputs and status the case needs.
    std::string submit(std::function<void(Json&)> transform) {
        // Set before the prompt is posted, because with no run delay the run can finish before
        // submit_prompt has returned. Passing nullptr leaves the entry as the double wrote it and
        // also replaces a transform from an earlier submit.
        server.set_entry_transform(std::move(transform));
        vantro::testing::write_png(server.input_folder() / "in.png", 4, 4, {1, 2, 3});
        auto comfy = client();
        auto accepted = comfy.submit_prompt(save_prompt("in.png"));
        if (!accepted) throw std::runtime_error(accepted.message());
        return accepted->prompt_id;
    }

    Result<std::vector<HistoryOutputImage>> wait(const std::string& id, std::uint64_t timeout_ms = 5000) {
        auto comfy = client();
        return comfy.wait_for_history(id, timeout_ms, 5);
    }
};

TEST_F(HistoryWaitTest, AFinishedRunListsItsSavedImages) {
    // The delay has to be long compared with the 5 ms poll interval, so that the first poll finds
    // the run unfinished and the count below exceeds one.
    server.set_run_delay(std::chrono::milliseconds(60));
    const std::string id = submit(nullptr);
    auto images = wait(id);
    ASSERT_TRUE(images) << images.message();
    ASSERT_EQ(images->size(), 1u);
    // Node 2 is the SaveImage node, and the final 0 is the image's position in that node's list.
    EXPECT_EQ((*images)[0], (HistoryOutputImage{"2", {"x_00001_.png", "t", "output"}, 0}));
    EXPECT_TRUE(std::filesystem::exists(server.output_folder() / "t" / "x_00001_.png"));
    EXPECT_GT(server.count("/history/" + id), 1u);  // it was still running at the first poll
}

TEST_F(HistoryWaitTest, ImagesComeInNodeIdOrderAsTextThenPosition) {
    // Replaces the outputs of the real run, so only these made-up entries can appear in the
    // result.
    const std::string id = submit([](Json& entry) {
        entry["outputs"] = {
            {"9", {{"images", {{{"filename", "nine.png"}, {"subfolder", ""}, {"type", "output"}}}}}},
            {"10",
             {{"images",
               {7,
                {{"filename", "ten-a.png"}, {"subfolder", ""}, {"type", "output"}},
                {"ten-b.png", "", "temp"},
                {"four", "elements", "are", "too many"},
                {{"filename", "no-type.png"}, {"subfolder", ""}},
                {{"filename", "ten-c.png"}, {"subfolder", "s"}, {"type", "output"}}}}}},
            {"11", {{"text", {"not an image"}}}},
            {"12", {{"images", "not a list"}}},
        };
    });
    auto images = wait(id);
    ASSERT_TRUE(images) << images.message();
    // Node ids sort as text, which puts "10" before "9". The index is the position in the original
    // list, counting skipped elements: the number 7 is 0, ten-a 1, ten-b 2, the list of four 3,
    // the record without a type 4, and so ten-c is 5. A list of three strings is accepted as a
    // record, as in upload answers. Nodes 11 and 12 have no list of images and add nothing.
    const std::vector<HistoryOutputImage> expected{
        {"10", {"ten-a.png", "", "output"}, 1},
        {"10", {"ten-b.png", "", "temp"}, 2},
        {"10", {"ten-c.png", "s", "output"}, 5},
        {"9", {"nine.png", "", "output"}, 0},
    };
    EXPECT_EQ(*images, expected);
}

TEST_F(HistoryWaitTest, ReportedFailuresEndTheWait) {
    struct Case {
        std::string name;
        std::function<void(Json&)> transform;
        std::string error;
    };
    auto with_messages = [](Json messages) {
        // Captures the messages by value, because the returned function is stored in the case and
        // runs long after with_messages has returned. It leaves the outputs alone, so the image
        // the run saved is still in the entry.
        return [messages](Json& entry) {
            entry["status"]["messages"] = messages;
            entry["status"]["status_str"] = "error";
        };
    };
    // In the second case node_id is the number 4 where text is expected, so it reads as "?" just
    // like the absent node_type. In the third no message carries details, and the status "error"
    // alone ends the wait with the general text.
    const std::vector<Case> cases{
        {"the last execution error wins, even beside images",
         with_messages(Json::array({{"execution_start", Json::object()},
                                    {"execution_error", {{"node_id", "1"}, {"node_type", "LoadImage"},
                                                         {"exception_message", "first"}}},
                                    {"execution_error", {{"node_id", "2"}, {"node_type", "SaveImage"},
                                                         {"exception_message", "second"}}},
                                    {"execution_success"}})),
         "ComfyUI 执行失败（节点 2 SaveImage）: second"},
        {"missing details read as unknown",
         with_messages(Json::array({{"execution_error", {{"node_id", 4}}}})),
         "ComfyUI 执行失败（节点 ? ?）: unknown error"},
        {"an error status without a message",
         with_messages(Json::array({{"execution_error"}, "execution_error"})),
         "ComfyUI 报告执行失败（无详细错误信息）"},
    };
    for (const auto& c : cases) {
        const std::string id = submit(c.transform);
        auto images = wait(id);
        ASSERT_FALSE(images) << c.name;
        EXPECT_EQ(images.message(), c.error) << c.name;
    }
}

TEST_F(HistoryWaitTest, ARunWithoutImagesIsAwaitedUntilTheTimeOut) {
    // The count of history requests when the run had finished, without images.
    std::atomic<std::size_t> polls_when_finished{std::numeric_limits<std::size_t>::max()};
    const std::string id = submit([&](Json& entry) {
        entry["outputs"] = {{"2", {{"text", {"done"}}}}};
        polls_when_finished = server.count("/history/");
    });
    // Asked for again and again once it has finished: only the time-out (or a
    // stop) ends the wait, however long the polls take.
    std::stop_source stop;
    // An atomic flag, since the loop below reads it while the waiter thread may be setting it. The
    // plain variable stopped is read only after the join.
    std::atomic<bool> returned{false};
    Result<std::vector<HistoryOutputImage>> stopped = Error{"not returned"};
    std::thread waiter([&] {
        stopped = client().wait_for_history(id, 3'600'000, 5, stop.get_token());
        returned = true;
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    auto polled_twice_since = [&] {
        const std::size_t finished = polls_when_finished;
        // The largest size_t means the run has not finished yet. Two more requests are needed: if
        // it finished at a count of 3, the fourth sees the entry without images and the fifth
        // proves that this did not end the wait.
        return finished != std::numeric_limits<std::size_t>::max() && server.count("/history/") >= finished + 2;
    };
    while (!polled_twice_since() && !returned && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // EXPECT and not ASSERT until the join: a fatal failure would return from the test with the
    // thread still joinable, and destroying such a std::thread ends the whole program.
    EXPECT_TRUE(polled_twice_since()) << "the finished run was not asked for twice more";
    EXPECT_FALSE(returned) << "a finished run without images ended the wait";
    // Must come before the join, as the waiter's own time-out is an hour away.
    stop.request_stop();
    waiter.join();
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.message(), "stopped waiting for ComfyUI prompt result: " + id);

    const std::size_t before = server.count("/history/");
    auto images = wait(id, 300);
    ASSERT_FALSE(images);
    EXPECT_EQ(images.message(), "timed out waiting for ComfyUI prompt result: " + id);
    // Asks for just one more poll, because on a slow machine a single request can use up the 300
    // ms.
    EXPECT_GE(server.count("/history/"), before + 1);
}

// The time-out is checked before the first request, so a wait of zero gives the ordinary time-out
// message even for an id the server does not know.
TEST_F(HistoryWaitTest, ATimeOutOfZeroSendsNothing) {
    auto comfy = client();
    auto images = comfy.wait_for_history("any", 0, 5);
    ASSERT_FALSE(images);
    EXPECT_EQ(images.message(), "timed out waiting for ComfyUI prompt result: any");
    EXPECT_EQ(server.count("/history"), 0u);
}

TEST_F(HistoryWaitTest, AFailedPollIsNotRetried) {
    auto comfy = client();
    struct Case {
        InjectedFailure answer;
        std::string error_start;
    };
    // A bad status fails the query; whatever goes wrong with a 200, including a body cut off
    // midway, is a decoding failure. The third body is well-formed apart from the byte 0xFF, which
    // cannot occur in UTF-8, and must be refused and not passed on as a file name.
    const std::vector<Case> cases{
        {InjectedFailure{500, "oops"}, "failed to query ComfyUI history: HTTP status server error (500 Internal Server Error)"},
        {json_answer(200, "{\"unclosed\": "), "failed to decode ComfyUI history: "},
        {json_answer(200, "{\"p1\": {\"outputs\": {\"9\": {\"images\": [[\"\xff.png\", \"\", \"output\"]]}}}}"),
         "failed to decode ComfyUI history: "},
        {InjectedFailure{200, std::string(10000, ' '), "application/json", true},
         "failed to decode ComfyUI history: error reading the body of the answer"},
    };
    for (const auto& c : cases) {
        const std::size_t before = server.count("/history");
        server.set_failure(ComfyEndpoint::History, c.answer);
        auto images = comfy.wait_for_history("p1", 5000, 5);
        ASSERT_FALSE(images);
        EXPECT_THAT(images.message(), StartsWith(c.error_start));
        // One request per case although 5000 ms were allowed with a poll every 5 ms: the first
        // failed poll ends the wait.
        EXPECT_EQ(server.count("/history"), before + 1);
    }
}

TEST_F(HistoryWaitTest, AStopEndsTheWaitBetweenPolls) {
    server.set_never_finish(true);
    // Without a client id the wait sleeps between polls; with one it reads
    // the server's socket, which a stop must cut short as well.
    for (const std::optional<std::string_view> client_id : {std::optional<std::string_view>(), std::optional<std::string_view>("quorvel-ai/s/t")}) {
        const std::string id = submit(nullptr);
        std::stop_source stop;
        // Stops once the first poll has been answered, so the stop falls in the
        // pause after it: a pause of ten minutes that only the stop can cut short.
        std::thread stopper([&] {
            // The deadline keeps this thread from looping for ever if no poll arrives; it then
            // requests the stop anyway, so the wait below still returns.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
            while (server.count("/history/" + id) == 0 && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            stop.request_stop();
        });
        auto comfy = client();
        const auto start = std::chrono::steady_clock::now();
        auto images = comfy.wait_for_history(id, 3'600'000, 600'000, stop.get_token(), client_id);
        // Joined ahead of the assertions, since a failing ASSERT would leave the loop with the
        // thread unjoined.
        stopper.join();
        ASSERT_FALSE(images);
        EXPECT_EQ(images.message(), "stopped waiting for ComfyUI prompt result: " + id);
        // The first poll is the only one. A second would mean that the stop, or something else,
        // had set off another read of the history.
        EXPECT_EQ(server.count("/history/" + id), 1u);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(120));
    }
    // One entry after both rounds: the wait without a client id opened no socket.
    EXPECT_EQ(server.socket_clients(), std::vector<std::string>{"quorvel-ai/s/t"});
}

// The wait with the client id the prompt was posted with, against a server
// that announces the ends of runs on its WebSocket.
class SocketWaitTest : public ComfyUiClientTest {
protected:
    // Used both for posting and for waiting. The two must agree, since the announcements are for
    // the client that posted the prompt.
    static constexpr std::string_view kClientId = "quorvel-ai/session-1/task-1";

    std::string submit(const std::string& image) {
        auto accepted = client().submit_prompt(save_prompt(image), kClientId);
        if (!accepted) throw std::runtime_error(accepted.message());
        return accepted->prompt_id;
    }

    // Waits with a poll interval of an hour, so only the socket can end the
    // wait early; `release` lets the run go once the first poll has found it
    // unfinished. A wait that nothing ends is stopped after two minutes and
    // reports that.
    Result<std::vector<HistoryOutputImage>> wait_polling_hourly(const std::string& id, std::function<void()> release) {
        // The wait runs on a second thread so that this one can release the run in the middle of
        // it. The mutex guards result and done, and the waiter takes it only to publish them, not
        // while it is waiting.
        std::stop_source stop;
        std::mutex mutex;
        std::condition_variable returned;
        bool done = false;
        Result<std::vector<HistoryOutputImage>> result = Error{"not returned"};
        std::thread waiter([&] {
            auto images = client().wait_for_history(id, 3'600'000, 3'600'000, stop.get_token(), kClientId);
            std::lock_guard lock(mutex);
            result = std::move(images);
            done = true;
            returned.notify_all();
        });
        // One deadline covers both the wait for the first poll and the wait for the result, so the
        // two together are bounded by two minutes.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (server.count("/history/" + id) == 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        release();
        {
            std::unique_lock lock(mutex);
            // The predicate handles a result published before this line is reached as well as
            // spurious wake-ups. The block then releases the lock ahead of the join; held any
            // longer, it would keep the waiter from storing its result and the join would never
            // end.
            if (!returned.wait_until(lock, deadline, [&] { return done; })) stop.request_stop();
        }
        waiter.join();
        return result;
    }
};

TEST_F(SocketWaitTest, TheAnnouncedEndOfARunIsReadAtOnce) {
    vantro::testing::write_png(server.input_folder() / "in.png", 4, 4, {1, 2, 3});
    std::ofstream(server.input_folder() / "broken.png") << "not an image";
    struct Case {
        std::string name;
        std::string image;
        std::function<void(const std::string& id)> release;
        std::string error;  // none: the saved image comes back
    };
    // Dropping the delay to zero lets the prompt that is already queued start, not just later
    // ones.
    auto run_now = [this](const std::string&) { server.set_run_delay(std::chrono::milliseconds(0)); };
    const std::vector<Case> cases{
        {"a run that saves an image", "in.png", run_now, ""},
        {"a run that fails", "broken.png", run_now, "ComfyUI 执行失败（节点 1 LoadImage）: "},
        {"an interrupted run", "in.png",
         [this](const std::string& id) {
             // The long run time has to be set before the delay is dropped; otherwise the run
             // could be over before the interrupt reaches it.
             server.set_run_time(std::chrono::hours(1));
             server.set_run_delay(std::chrono::milliseconds(0));
             // A failing ASSERT here leaves only this lambda, so wait_polling_hourly still goes on
             // to join its thread.
             ASSERT_TRUE(server.wait_until_running(id, std::chrono::seconds(120)));
             ASSERT_TRUE(client().interrupt(id));
         },
         "ComfyUI 报告执行失败（无详细错误信息）"},
    };
    for (const auto& c : cases) {
        server.set_run_time(std::chrono::milliseconds(0));
        // Put back for each case because the previous release set it to zero. The prompt must not
        // start before the first poll, or the count of two below would not hold.
        server.set_run_delay(std::chrono::hours(1));
        const std::string id = submit(c.image);
        auto images = wait_polling_hourly(id, [&] { c.release(id); });
        if (c.error.empty()) {
            ASSERT_TRUE(images) << c.name << ": " << images.message();
            EXPECT_EQ(images->size(), 1u) << c.name;
        } else {
            ASSERT_FALSE(images) << c.name;
            // Only the opening is compared, because the failing case leaves out the text of the
            // load error that follows the node.
            EXPECT_THAT(images.message(), StartsWith(c.error)) << c.name;
        }
        // One read before the run, one when its end was announced.
        EXPECT_EQ(server.count("/history/" + id), 2u) << c.name;
    }
}

TEST_F(SocketWaitTest, AServerThatSaysNothingIsPolled) {
    using vantro::testing::ComfySocket;
    vantro::testing::write_png(server.input_folder() / "in.png", 4, 4, {1, 2, 3});
    struct Case {
        std::string name;
        ComfySocket socket;
        // Whether the double records a socket client for this case. A socket that is closed at
        // once was still opened and counts.
        bool opened;
    };
    const std::vector<Case> cases{
        {"no WebSocket", ComfySocket::Absent, false},
        {"a socket closed at once", ComfySocket::ClosesAtOnce, true},
        {"a socket that stays silent", ComfySocket::Silent, true},
    };
    for (const auto& c : cases) {
        server.set_socket(c.socket);
        // The list of socket clients grows over the whole test, so each case compares against its
        // size beforehand.
        const std::size_t sockets_before = server.socket_clients().size();
        server.set_run_delay(std::chrono::milliseconds(60));
        const std::string id = submit("in.png");
        // Polls every 5 ms for at most two minutes. The empty braces stand for a stop token
        // without a source, which can never ask for a stop.
        auto images = client().wait_for_history(id, 120'000, 5, {}, kClientId);
        ASSERT_TRUE(images) << c.name << ": " << images.message();
        EXPECT_EQ(images->size(), 1u) << c.name;
        // More than one read shows that polling carried on after the socket turned out to be
        // absent, closed or silent.
        EXPECT_GT(server.count("/history/" + id), 1u) << c.name;
        EXPECT_EQ(server.socket_clients().size(), sockets_before + (c.opened ? 1 : 0)) << c.name;
    }
}

}  // namespace
}  // namespace vantro::infra::comfyui
