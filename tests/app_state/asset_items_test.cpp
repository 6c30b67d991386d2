// The reuse prompt job against the cloud double: what it sends, what each
// kind of reply leaves on the row, and that a stop at exit abandons it.
#include "app_state/asset_items.h"

#include <chrono>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "infra/db/database.h"
#include "support/cloud_double.h"
#include "support/log_capture.h"
#include "support/temp_folder.h"

namespace vantro::app_state {
namespace {

namespace fs = std::filesystem;
using infra::db::AssetLibraryItem;
using infra::db::AssetLibraryRepository;
using infra::db::LibraryMediaType;
using infra::db::PromptStatus;
using testing::CloudAnswer;
using testing::CloudDouble;
using testing::RecordedPart;

// The bearer token of the jobs built by job(). It is distinctive enough that finding it in a log
// line can only mean the token was logged.
constexpr std::string_view kToken = "secret-token-7f3a";

// Fixture for the prompt job tests. GoogleTest builds a new object for each test, so each starts
// with its own folder, database and cloud double, and its asset ids count from asset-1 again.
class AssetPromptJobTest : public ::testing::Test {
protected:
    // A fatal failure here makes GoogleTest skip the test body, so the bodies and helpers can
    // dereference assets_ without checking it.
    void SetUp() override {
        auto opened = infra::db::Database::open(infra::db::database_path(folder_.path()));
        ASSERT_TRUE(opened) << opened.message();
        assets_.emplace(*opened);
    }

    // An asset row for a file of `bytes` named `name`.
    std::string add(const std::string& name, LibraryMediaType media_type, const std::string& bytes = "media bytes\0!") {
        const fs::path file = folder_ / name;
        // The temporary stream closes at the end of this statement, so the file is complete before
        // the row that names it exists. Binary mode keeps line-end bytes unchanged for the upload
        // comparison.
        std::ofstream(file, std::ios::binary) << bytes;
        AssetLibraryItem item;
        // One counter supplies both the id and the creation time, so rows of a test never collide
        // and the creation times rise in the order of the calls.
        item.id = "asset-" + std::to_string(++count_);
        item.name = name;
        item.media_type = media_type;
        // The path is stored with a space on each side, so every test that gets as far as an
        // upload also depends on the job trimming it.
        item.file_path = " " + file.string() + " ";
        item.created_at = count_;
        EXPECT_TRUE(assets_->insert(item));
        return item.id;
    }

    // Builds a job on the fixture's repository, client and double. The two extra slashes on the
    // base address let the target check show that they are dropped. The job holds a pointer to
    // client_, so it must not outlive the fixture.
    AssetPromptJob job(std::string id, std::optional<std::string> language = std::nullopt) {
        return {*assets_, &client_, cloud_.base_url() + "//", std::string(kToken), std::move(id), std::move(language)};
    }
    AssetLibraryItem run(const AssetPromptJob& prompt_job) {
        // A default-constructed token has no stop source behind it, so this call runs to its end
        // on the calling thread.
        run_asset_reuse_prompt(prompt_job, std::stop_token{});
        // The row is read back from the repository, so the assertions see what was stored. The
        // second value() needs the row to exist, which is why the deleted-asset case calls the job
        // directly.
        return assets_->get(prompt_job.asset_id).value().value();
    }
    // Filters its own copy of the recorded requests down to the POSTs and leaves the double's
    // record as it was, so it can be called repeatedly, as the polling loop of the stop test does.
    std::vector<testing::RecordedRequest> sent() const {
        auto all = cloud_.requests();
        std::erase_if(all, [](const auto& request) { return request.method != "POST"; });
        return all;
    }

    // Members are destroyed in reverse order, so the folder declared first goes last, after the
    // repository whose database file lies in it.
    testing::TempFolder folder_;
    std::optional<AssetLibraryRepository> assets_;
    infra::http::Client client_;
    CloudDouble cloud_;
    testing::LogCapture log_;
    int count_ = 0;
};

TEST_F(AssetPromptJobTest, SendsTheMediaThenTheTrimmedLanguageWithTheBearer) {
    struct Case {
        std::string name;
        LibraryMediaType media_type;
        std::optional<std::string> language;
        std::optional<std::string> sent_language;
        std::string path;
        std::string content_type;
    };
    const std::string image_path(CloudDouble::kImagePromptPath), video_path(CloudDouble::kVideoPromptPath);
    // The capitals in .JPEG and .MOV show that the ending is matched without regard to case.
    // Endings without a type of their own, .bmp and .webm, are sent as image/png, even for a
    // video. The second language is empty once trimmed, so no language part is expected.
    const Case cases[] = {
        {"photo.JPEG", LibraryMediaType::Image, "  English ", "English", image_path, "image/jpeg"},
        {"photo.bmp", LibraryMediaType::Image, "\xE3\x80\x80 ", std::nullopt, image_path, "image/png"},
        {"clip.MOV", LibraryMediaType::Video, std::nullopt, std::nullopt, video_path, "video/quicktime"},
        {"clip.webm", LibraryMediaType::Video, "简体中文", "简体中文", video_path, "image/png"},
    };
    for (const auto& c : cases) {
        // Each case gets its own prompt text, so an answer left from the case before would not
        // pass for the new one.
        cloud_.set_asset_library_prompt("prompt for " + c.name);
        // The length 14 is 4 bytes up to the G, the zero byte and 9 more. Without it the string
        // would end at the zero byte, and the test would not show that binary media arrives whole.
        const auto id = add(c.name, c.media_type, std::string("\x89PNG\0bytes of ", 14) + c.name);
        const auto row = run(job(id, c.language));
        EXPECT_EQ(row.prompt_status, PromptStatus::Success) << c.name;
        EXPECT_EQ(row.reuse_prompt, "prompt for " + c.name);
        EXPECT_EQ(row.prompt_error, std::nullopt);

        const auto requests = sent();
        ASSERT_FALSE(requests.empty());
        // The double keeps the requests of the earlier cases too, so the one just made is the
        // last.
        const auto& request = requests.back();
        EXPECT_EQ(request.target, "/api" + c.path) << "trailing slashes of the base are dropped";
        EXPECT_EQ(request.header("Authorization"), "Bearer " + std::string(kToken));
        EXPECT_FALSE(request.header("x-locale"));
        std::vector<RecordedPart> expected{
            {"media", c.name, c.content_type, std::string("\x89PNG\0bytes of ", 14) + c.name}};
        // The whole part list is compared, so order matters: media first, then the language as a
        // plain field with no file name or type. An absent language must add no part at all, not
        // an empty one.
        if (c.sent_language) expected.push_back({"promptLanguage", "", "", *c.sent_language});
        EXPECT_EQ(request.parts, expected) << c.name;
    }
}

TEST_F(AssetPromptJobTest, RepliesThatAreNoPromptFailTheRowWithTheirText) {
    const std::string long_body(5000, 'e');
    // The text is 306 characters long, so the 240 quoted in the error are the tag's 6 and 234 of
    // the x's, which shows that the quoted body is cut.
    const std::string not_json = "<html>" + std::string(300, 'x');
    struct Case {
        CloudAnswer answer;
        PromptStatus status;
        std::string prefix;  // of the stored prompt or error
        std::string suffix;
    };
    // An empty suffix matches any ending and leaves the parser's or transport's own wording open.
    // The last two cases fix what still counts as a prompt: an empty string, with an unknown field
    // ignored, and an array holding just the text.
    const Case cases[] = {
        {CloudAnswer::status_only(401, long_body), PromptStatus::Failed,
         "cloud asset library prompt failed (401): " + long_body.substr(0, 1200), ""},
        {CloudAnswer::json("{}"), PromptStatus::Failed,
         "failed to parse asset library prompt response: missing field `prompt`", "; body={}"},
        {CloudAnswer::json(not_json), PromptStatus::Failed, "failed to parse asset library prompt response: ",
         "; body=" + not_json.substr(0, 240)},
        {CloudAnswer::json(R"({"prompt":"a","prompt":"b"})"), PromptStatus::Failed,
         "failed to parse asset library prompt response: duplicate field `prompt`", ""},
        {CloudAnswer::cut_off(R"({"prompt":")" + std::string(4000, 'p') + "\"}", 100), PromptStatus::Failed,
         "failed to read asset library prompt response: ", ""},
        {CloudAnswer::json(R"({"prompt":"","other":1})"), PromptStatus::Success, "", ""},
        {CloudAnswer::json(R"(["一个提示"])"), PromptStatus::Success, "一个提示", ""},
    };
    for (const auto& c : cases) {
        // One answer is queued for one request. Each case adds a new row, so no status or error
        // carries over, although photo.png is written again under the same name.
        cloud_.queue("POST", std::string(CloudDouble::kImagePromptPath), {c.answer});
        const auto row = run(job(add("photo.png", LibraryMediaType::Image)));
        EXPECT_EQ(row.prompt_status, c.status) << c.answer.body.substr(0, 40);
        // A failed row without an error becomes an empty string here, so it fails the prefix check
        // below instead of throwing.
        const std::string stored = c.status == PromptStatus::Success ? row.reuse_prompt : row.prompt_error.value_or("");
        EXPECT_TRUE(stored.starts_with(c.prefix)) << stored;
        EXPECT_TRUE(stored.ends_with(c.suffix)) << stored;
        // A prefix check alone would accept the full 5000-character refusal, and an empty prefix
        // would accept any prompt. These cases therefore need equality.
        if (c.status == PromptStatus::Success || c.prefix.starts_with("cloud asset")) {
            EXPECT_EQ(stored, c.prefix) << "the prompt as sent; no more than 1200 characters of a refusal";
        }
    }
    // Checked after the loop, so it covers the log lines of every reply kind above, refusals and
    // broken bodies included.
    for (const auto& line : log_.lines()) EXPECT_EQ(line.find(kToken), std::string::npos) << line;
}

TEST_F(AssetPromptJobTest, RefusalsBeforeAnyRequest) {
    const auto gone = add("gone.png", LibraryMediaType::Image);
    // The file goes after the row was inserted, so the row is valid but points at nothing.
    fs::remove(folder_ / "gone.png");
    EXPECT_EQ(run(job(gone)).prompt_error, "app_state_asset_file_missing");
    const auto folder = add("folder.png", LibraryMediaType::Image);
    fs::remove(folder_ / "folder.png");
    // A folder now stands at the stored path. The path exists, yet it must be refused like a
    // missing file, so a bare existence check would not be enough.
    fs::create_directory(folder_ / "folder.png");
    EXPECT_EQ(run(job(folder)).prompt_error, "app_state_asset_file_missing");

    auto injected = job(add("photo.png", LibraryMediaType::Image));
    // A carriage return and line feed in a header value would end the header and begin another
    // one, so the token has to be refused before a request is built.
    injected.access_token = "t\r\nX-Injected: 1";
    const auto refused = run(injected);
    EXPECT_EQ(refused.prompt_status, PromptStatus::Failed);
    EXPECT_EQ(refused.prompt_error, "invalid access token: control characters are not allowed");
    // Covers all three refusals so far, since the double keeps its record for the whole test.
    EXPECT_TRUE(sent().empty());

    // An asset deleted before its job starts leaves nothing: no row, no line.
    run_asset_reuse_prompt(job("asset-deleted"), std::stop_token{});
    // The lookup itself succeeds and holds no row, which shows that the job did not create one for
    // the unknown id.
    EXPECT_FALSE(assets_->get("asset-deleted").value());
    EXPECT_TRUE(log_.lines_with("asset-deleted").empty());
    EXPECT_TRUE(sent().empty());
}

TEST_F(AssetPromptJobTest, ATransportFailureNamesTheMedia) {
    auto unreachable = job(add("clip.mp4", LibraryMediaType::Video));
    // The test counts on nothing listening at this loopback port, so the connection fails without
    // leaving the machine.
    unreachable.cloud_api_base_url = "http://127.0.0.1:9/api";
    const auto row = run(unreachable);
    EXPECT_EQ(row.prompt_status, PromptStatus::Failed);
    EXPECT_TRUE(row.prompt_error->starts_with("failed to analyze asset library video: error sending request for url "
                                              "(http://127.0.0.1:9/api/analysis/asset-library-video-prompt)"))
        << *row.prompt_error;
}

TEST_F(AssetPromptJobTest, AStopDuringTheUploadLeavesTheRowGenerating) {
    // The answer is held back for ten minutes, far beyond the 30-second limit below, so a quick
    // join can only come from the stop.
    cloud_.always("POST", std::string(CloudDouble::kVideoPromptPath),
                  CloudAnswer::slow(std::chrono::minutes(10), CloudAnswer::json(R"({"prompt":"late"})")));
    const auto id = add("clip.mov", LibraryMediaType::Video);
    // The job is copied into the thread, and jthread passes its own stop token as the argument. If
    // an assertion returns early, the jthread destructor requests the stop and joins, so the
    // thread never outlives the fixture.
    std::jthread worker([prompt_job = job(id)](std::stop_token stop) { run_asset_reuse_prompt(prompt_job, stop); });
    // The request has arrived and waits for its answer.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Stopping before the request arrived would test a different path, so the loop waits for it.
    // The deadline turns a request that never comes into a failed assertion instead of a hang.
    while (sent().empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(sent().size(), 1u);
    const auto stopped_at = std::chrono::steady_clock::now();
    // The stop has to come before the join, which would otherwise wait for the slow answer.
    worker.request_stop();
    worker.join();
    EXPECT_LT(std::chrono::steady_clock::now() - stopped_at, std::chrono::seconds(30)) << "the upload is not waited for";
    const auto row = assets_->get(id).value().value();
    // An abandoned job writes neither a prompt nor an error, so the row keeps the status it had
    // while the request was under way.
    EXPECT_EQ(row.prompt_status, PromptStatus::Generating);
    EXPECT_EQ(row.prompt_error, std::nullopt);
}

}  // namespace
}  // namespace vantro::app_state
