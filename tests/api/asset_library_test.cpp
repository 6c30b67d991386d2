// The asset library's commands through the running application: creating an
// asset copies its file under a free name and starts its reuse prompt
// against the cloud double; deleting one checks where its file lies before
// anything goes.
#include "api/asset_library/assets.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/child_process.h"
#include "support/cloud_double.h"
#include "support/serve_process.h"
#include "support/temp_folder.h"

namespace vantro::api::asset_library {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::ChildProcess;
using testing::CloudAnswer;
using testing::CloudDouble;
using testing::RecordedPart;
using testing::ServeProcess;
using testing::TempFolder;

constexpr std::string_view kMediaText = "仅支持上传图片（png/jpg/jpeg/webp/gif/avif/bmp）或视频（mp4/mov/webm）。";
constexpr std::string_view kToken = "tok-5b9e-secret";

// Bytes that are no image at all: nothing may decode them on the way.
std::string media_bytes(const std::string& name) { return std::string("\x89PNG\r\n\0not an image: ", 21) + name; }

// The temporary stream is closed at the end of the statement, so the bytes can be read by the
// application on the next line. An existing file is overwritten, and the parent folder must exist
// already.
void write_file(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// A statement run on app.db with a connection of the test's own.
void sql(const fs::path& database, const std::string& statement) {
    sqlite3* handle = nullptr;
    // A fatal failure here leaves this helper only; the calling test goes on.
    ASSERT_EQ(sqlite3_open(database.c_str(), &handle), SQLITE_OK);
    // The running application has the same database open, so a statement that meets its lock waits
    // up to five seconds instead of failing at once.
    sqlite3_busy_timeout(handle, 5000);
    char* message = nullptr;
    EXPECT_EQ(sqlite3_exec(handle, statement.c_str(), nullptr, nullptr, &message), SQLITE_OK) << (message ? message : "");
    sqlite3_free(message);
    sqlite3_close(handle);
}

// Gives the first column of the first row as text, or "" when there is no row. A query that fails
// to prepare leaves a null statement, which steps to an error and also gives "", so a broken query
// cannot pass for a count of "0".
std::string sql_count(const fs::path& database, const std::string& query) {
    sqlite3* handle = nullptr;
    sqlite3_open(database.c_str(), &handle);
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(handle, query.c_str(), -1, &statement, nullptr);
    std::string value = sqlite3_step(statement) == SQLITE_ROW ? std::to_string(sqlite3_column_int64(statement, 0)) : "";
    sqlite3_finalize(statement);
    sqlite3_close(handle);
    return value;
}

// Every file and folder below `root`, as paths relative to it.
std::set<std::string> tree(const fs::path& root) {
    std::set<std::string> entries;
    // The directory iterator throws on a missing root, so a folder that was never created counts
    // as an empty set.
    if (!fs::exists(root)) return entries;
    // Folders are entries too, and links to folders are listed but not entered, so a link out of
    // the library adds one entry and not its target's contents.
    for (const auto& entry : fs::recursive_directory_iterator(root)) entries.insert(fs::relative(entry.path(), root).string());
    return entries;
}

// One process, one database and one cloud double serve the whole suite, so rows and files left by
// one test are there for the next. Tests stay apart by using date folders of their own and by
// comparing listings with a count taken beforehand, not with fixed totals. A new test needs an
// unused date if it expects a particular file name.
class AssetLibraryCommands : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        home_ = new TempFolder();
        cloud_ = new CloudDouble();
        // The process needs both the folder and the double's address at its start, so it is made
        // last.
        serve_ = new ServeProcess(*home_, {{"CLOUD_API_BASE_URL", cloud_->base_url() + "/"}});
        fs::create_directories(workspace());
        auto [status, body] = serve_->call_json("set_workspace_directory", {{"path", workspace().string()}});
        ASSERT_EQ(status, 200) << body;
    }
    static void TearDownTestSuite() {
        // Reverse of the order of creation: the process goes before the cloud it calls and the
        // folder it writes in.
        delete serve_;
        delete cloud_;
        delete home_;
    }
    void SetUp() override { fs::create_directories(sources()); }

    // The paths below are functions because home_ is null until SetUpTestSuite has run.
    static fs::path workspace() { return *home_ / "workspace"; }
    static fs::path library() { return workspace() / "素材库"; }
    static fs::path sources() { return *home_ / "sources"; }
    static fs::path database() { return *home_ / "appdata/com.quorvel.ai/.local/app.db"; }
    static fs::path app_log() { return *home_ / "appdata/com.quorvel.ai/.local/data/logs/app.log"; }

    // Sends one creation. The source path is wrapped in spaces, so every successful call through
    // here also shows that the command trims it. An empty name asks for the default taken from the
    // file, and without a language the key is left out altogether rather than sent as null.
    static std::pair<int, json> create(const fs::path& source, std::string token, std::string date = "20240101",
                                       std::optional<std::string> language = std::nullopt, std::string name = "") {
        json payload{{"accessToken", token}, {"name", name}, {"sourcePath", " " + source.string() + " "},
                     {"dateFolder", date}};
        if (language) payload["promptLanguage"] = *language;
        return serve_->call_json("create_asset_library_item", {{"payload", payload}});
    }
    // The content ends with the file's name, so a copy or an upload can be matched to the source
    // it came from.
    static fs::path source(const std::string& name) {
        write_file(sources() / name, media_bytes(name));
        return sources() / name;
    }
    // A null result means that no row has this id; callers use that to check that a deleted asset
    // is gone.
    static json listed(const std::string& id) {
        for (const auto& item : serve_->call_json("list_asset_library_items", json::object()).second)
            if (item["id"] == id) return item;
        return nullptr;
    }
    // Polls the listing until the asset's prompt has left `from`.
    static json settled(const std::string& id, const std::string& from = "generating") {
        // Creation replies with the row as "pending", before the job has moved it on, so that
        // state counts as unsettled as well as `from`. When the deadline passes the last listing
        // is returned as it is, and the caller's check on the status then fails with the row in
        // its message.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        json item = listed(id);
        while ((item.is_null() || item["promptStatus"] == from || item["promptStatus"] == "pending") &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            item = listed(id);
        }
        return item;
    }
    // With nullopt the removeFile key is missing from the payload, which tests the command's
    // default; true and false are sent as given.
    static std::pair<int, json> remove(const std::string& id, std::optional<bool> remove_file) {
        json payload{{"id", id}};
        if (remove_file) payload["removeFile"] = *remove_file;
        return serve_->call_json("delete_asset_library_item", {{"payload", payload}});
    }

    // Static because gtest builds a new fixture object for each test, while these must last for
    // the whole suite.
    static TempFolder* home_;
    static CloudDouble* cloud_;
    static ServeProcess* serve_;
};

TempFolder* AssetLibraryCommands::home_ = nullptr;
CloudDouble* AssetLibraryCommands::cloud_ = nullptr;
ServeProcess* AssetLibraryCommands::serve_ = nullptr;

TEST_F(AssetLibraryCommands, TheSameFileTwiceOnOneDayGetsTheNextNameAndNoTokenFailsThePrompt) {
    const auto photo = source("photo.png");
    // A token of blanks must count as no token, and the date is trimmed before its form is
    // checked: the path expected below has plain "20240101".
    auto [status, first] = create(photo, "   ", " 20240101 ");
    ASSERT_EQ(status, 200) << first;
    EXPECT_TRUE(first["id"].get<std::string>().starts_with("asset-"));
    // The prefix "asset-" takes 6 characters and the rest of the id 36.
    EXPECT_EQ(first["id"].get<std::string>().size(), 6u + 36u);
    EXPECT_EQ(first["name"], "photo");
    EXPECT_EQ(first["mediaType"], "image");
    EXPECT_EQ(first["filePath"], (library() / "20240101/photo.png").string());
    EXPECT_EQ(first["promptStatus"], "pending") << "the reply is the row as inserted";
    EXPECT_EQ(first["reusePrompt"], "");
    EXPECT_EQ(first["promptError"], nullptr);
    EXPECT_EQ(first["createdAt"], first["updatedAt"]);

    // The name given is trimmed and kept for display, but the copy is still named after the source
    // file: photo.png is taken, so this one becomes photo2.png.
    auto [again, second] = create(photo, "", "20240101", std::nullopt, "  我的素材 ");
    ASSERT_EQ(again, 200) << second;
    EXPECT_EQ(second["filePath"], (library() / "20240101/photo2.png").string());
    EXPECT_EQ(second["name"], "我的素材");
    EXPECT_EQ(ChildProcess::read(library() / "20240101/photo.png"), media_bytes("photo.png"));
    EXPECT_EQ(ChildProcess::read(library() / "20240101/photo2.png"), media_bytes("photo.png"));
    EXPECT_EQ(tree(library() / "20240101"), (std::set<std::string>{"photo.png", "photo2.png"})) << "no staged file left";
    EXPECT_TRUE(fs::exists(photo)) << "the source stays";

    for (const auto& item : {first, second}) {
        // Read without polling: with no token there is no upload to wait for, and the failure must
        // be stored by the time the creation has been answered.
        const json stored = listed(item["id"]);
        EXPECT_EQ(stored["promptStatus"], "failed");
        EXPECT_EQ(stored["promptError"], "未登录，无法生成复用提示词。");
    }
}

TEST_F(AssetLibraryCommands, WithATokenTheCloudGetsTheMediaAndThenTheLanguage) {
    struct Case {
        std::string name;
        std::optional<std::string> language;
        std::string path;
        std::string content_type;
        std::optional<std::string> sent_language;
        std::string media_type;
    };
    // The cases cover the upper-case extensions MOV and JPEG, a language that is trimmed from "
    // English " to "English", and a blank one that is not sent, just like a missing one. The bmp
    // is uploaded as image/png, although its bytes must arrive unchanged.
    const Case cases[] = {
        {"clip.MOV", " English ", std::string(CloudDouble::kVideoPromptPath), "video/quicktime", "English", "video"},
        {"photo.bmp", "  ", std::string(CloudDouble::kImagePromptPath), "image/png", std::nullopt, "image"},
        {"photo.JPEG", std::nullopt, std::string(CloudDouble::kImagePromptPath), "image/jpeg", std::nullopt, "image"},
    };
    for (const auto& c : cases) {
        // The prompt carries the case's file name, so finding it in the row shows that this case's
        // answer was stored, not an earlier one's.
        cloud_->set_asset_library_prompt("reuse " + c.name);
        auto [status, item] = create(source(c.name), "  " + std::string(kToken) + " ", "20240202", c.language);
        ASSERT_EQ(status, 200) << item;
        EXPECT_EQ(item["mediaType"], c.media_type);
        const json done = settled(item["id"]);
        EXPECT_EQ(done["promptStatus"], "success") << c.name << done;
        EXPECT_EQ(done["reusePrompt"], "reuse " + c.name);

        const auto requests = cloud_->requests_to("POST", c.path);
        ASSERT_FALSE(requests.empty()) << c.name;
        // Both image cases post to the same path, so the latest request is the one to check. This
        // holds because settled has already waited for the job.
        const auto& request = requests.back();
        EXPECT_EQ(request.header("Authorization"), "Bearer " + std::string(kToken)) << "the token goes trimmed";
        // The comparison covers the order and number of parts: media comes first, and
        // promptLanguage follows only when a language is expected.
        std::vector<RecordedPart> expected{{"media", c.name, c.content_type, media_bytes(c.name)}};
        if (c.sent_language) expected.push_back({"promptLanguage", "", "", *c.sent_language});
        EXPECT_EQ(request.parts, expected) << c.name;
    }

    // The body is 5000 characters long and the stored error keeps the first 1200 of them after its
    // prefix, so a long error page cannot fill the row.
    cloud_->queue("POST", std::string(CloudDouble::kImagePromptPath), {CloudAnswer::status_only(401, std::string(5000, 'u'))});
    auto [status, refused] = create(source("refused.png"), std::string(kToken));
    ASSERT_EQ(status, 200) << refused;
    const json failed = settled(refused["id"]);
    EXPECT_EQ(failed["promptStatus"], "failed");
    EXPECT_EQ(failed["promptError"], "cloud asset library prompt failed (401): " + std::string(1200, 'u'));

    EXPECT_EQ(ChildProcess::read(app_log()).find(kToken), std::string::npos) << "the token is never logged";
    EXPECT_EQ(ChildProcess::read(database()).find(kToken), std::string::npos) << "nor stored";
}

TEST_F(AssetLibraryCommands, BadInputIsRefusedBeforeAnythingIsWritten) {
    const auto photo = source("photo.png");
    fs::create_directories(sources() / "folder.png");
    // Opening a pipe for reading blocks until someone writes to it, so the command has to look at
    // the file type before it opens the source. A copy that opened it first would hang here.
    ASSERT_EQ(::mkfifo((sources() / "pipe.png").c_str(), 0600), 0);
    struct Case {
        fs::path source;
        std::string date;
        std::string text;
    };
    // One input is wrong in each case, so the text tells which check refused it. ".png" is a bare
    // name with no extension, and "a." has an empty one. The full-width digits are eight
    // characters but not ASCII digits, and "../../x" would lead out of the library if it were
    // joined to the path.
    const Case cases[] = {
        {sources() / "folder.png", "20240303", "源文件不存在或不可读。"},
        {sources() / "pipe.png", "20240303", "源文件不存在或不可读。"},
        {sources() / "missing.png", "20240303", "源文件不存在或不可读。"},
        {source("x.PDF"), "20240303", std::string(kMediaText)},
        {source(".png"), "20240303", std::string(kMediaText)},
        {source("a."), "20240303", std::string(kMediaText)},
        {source("noextension"), "20240303", std::string(kMediaText)},
        {photo, "2024-01-01", "日期文件夹格式无效，应为 YYYYMMDD。"},
        {photo, "2024010", "日期文件夹格式无效，应为 YYYYMMDD。"},
        {photo, "２０２４０１０１", "日期文件夹格式无效，应为 YYYYMMDD。"},
        {photo, "../../x", "日期文件夹格式无效，应为 YYYYMMDD。"},
        {photo, "202401011", "日期文件夹格式无效，应为 YYYYMMDD。"},
    };
    // The sources lie outside the workspace, so writing them does not disturb this snapshot.
    // Folders are part of it, so even an empty 20240303 folder left by a refused call would show.
    const auto before = tree(workspace());
    const auto rows = serve_->call_json("list_asset_library_items", json::object()).second.size();
    for (const auto& c : cases) {
        auto [status, answer] = create(c.source, std::string(kToken), c.date);
        EXPECT_EQ(status, 400) << c.source << " " << c.date;
        EXPECT_EQ(answer, c.text) << c.source << " " << c.date;
    }
    EXPECT_EQ(tree(workspace()), before);
    EXPECT_EQ(serve_->call_json("list_asset_library_items", json::object()).second.size(), rows);

    // A month 13 is only a form to the command, and it is accepted.
    EXPECT_EQ(create(photo, "", "20241301").first, 200);
}

TEST_F(AssetLibraryCommands, CopiesNeverLandOnATakenNameOrHalfWritten) {
    // Creations of one file at once each get a name of their own.
    const auto photo = source("same.png");
    std::vector<std::thread> callers;
    // Sized before the threads start and not resized after that, so each thread can write to its
    // own element without a lock. The answers are read after the joins.
    std::vector<std::pair<int, json>> answers(8);
    for (auto& answer : answers) callers.emplace_back([&] { answer = create(photo, "", "20240707"); });
    for (auto& caller : callers) caller.join();
    // Equal paths collapse in a set, so it reaches the number of answers only if no two creations
    // were given the same name.
    std::set<std::string> paths;
    for (const auto& [status, item] : answers) {
        ASSERT_EQ(status, 200) << item;
        paths.insert(item["filePath"].get<std::string>());
        EXPECT_EQ(ChildProcess::read(item["filePath"].get<std::string>()), media_bytes("same.png"));
    }
    EXPECT_EQ(paths.size(), answers.size());
    EXPECT_EQ(tree(library() / "20240707").size(), answers.size()) << "no staged file left";

    // Every numbered name taken: refused, where the free-name rule would
    // hand back the taken name and the copy would write over it.
    const fs::path day = library() / "20240708";
    fs::create_directories(day);
    write_file(day / "full.png", "first");
    // Together with full.png these are full2.png to full100000.png, 99999 more files, which gives
    // the 100000 entries expected below. One entry more would be a staged file left behind, and
    // changed content in full.png would mean that the copy had overwritten it.
    for (int number = 2; number <= 100000; ++number) write_file(day / ("full" + std::to_string(number) + ".png"), "");
    const auto rows = serve_->call_json("list_asset_library_items", json::object()).second.size();
    auto [status, answer] = create(source("full.png"), "", "20240708");
    EXPECT_EQ(status, 400);
    EXPECT_TRUE(answer.get<std::string>().starts_with("复制素材文件失败: ")) << answer;
    EXPECT_EQ(ChildProcess::read(day / "full.png"), "first");
    EXPECT_EQ(tree(day).size(), 100000u) << "no staged file left";
    EXPECT_EQ(serve_->call_json("list_asset_library_items", json::object()).second.size(), rows);
    // Clears the 100000 files so that later walks over the shared workspace do not have to visit
    // them.
    fs::remove_all(day);

    // A row that cannot be stored takes its copy with it.
    sql(database(), "CREATE TRIGGER refuse_assets BEFORE INSERT ON asset_library BEGIN SELECT RAISE(ABORT, 'no room'); END");
    auto [refused, text] = create(source("refused.png"), "", "20240709");
    // Dropped straight after the call, as the database is shared and later creations would be
    // refused too.
    sql(database(), "DROP TRIGGER refuse_assets");
    EXPECT_EQ(refused, 400);
    EXPECT_EQ(text, "素材入库失败: no room");
    EXPECT_EQ(tree(library() / "20240709"), std::set<std::string>{});
}

TEST_F(AssetLibraryCommands, DeleteRemovesTheFileOnlyWhenAskedAndTheLinksAlways) {
    auto [status, kept] = create(source("keep.png"), "", "20240404");
    ASSERT_EQ(status, 200) << kept;
    // The link row is put in by hand, so the count of "0" below means that it was deleted and not
    // that there was none.
    sql(database(), "INSERT INTO asset_library_tag_assignments VALUES ('" + kept["id"].get<std::string>() + "', 'tag-1', 1)");
    EXPECT_EQ(remove(kept["id"], std::nullopt), (std::pair<int, json>{200, nullptr}));
    EXPECT_TRUE(fs::exists(kept["filePath"].get<std::string>()));
    EXPECT_TRUE(listed(kept["id"]).is_null());
    EXPECT_EQ(sql_count(database(), "SELECT count(*) FROM asset_library_tag_assignments WHERE asset_id = '" +
                                        kept["id"].get<std::string>() + "'"),
              "0");

    auto [created, gone] = create(source("gone.png"), "", "20240404");
    ASSERT_EQ(created, 200) << gone;
    EXPECT_EQ(remove(gone["id"], true), (std::pair<int, json>{200, nullptr}));
    EXPECT_FALSE(fs::exists(gone["filePath"].get<std::string>()));
    EXPECT_TRUE(listed(gone["id"]).is_null());

    auto [again, missing] = create(source("missing.png"), "", "20240404");
    // The file is removed behind the application's back. The first delete still succeeds and takes
    // the row with it, so the second one finds no asset and is refused.
    fs::remove(missing["filePath"].get<std::string>());
    EXPECT_EQ(remove(missing["id"], true), (std::pair<int, json>{200, nullptr})) << "a file already gone is no error";
    EXPECT_EQ(remove(missing["id"], true), (std::pair<int, json>{400, json("app_state_asset_not_found")}));
}

// Stored paths written into app.db beforehand: every one names a file that
// is not the asset library's, and every refusal keeps the row, its links and
// the file.
TEST_F(AssetLibraryCommands, DeleteRefusesFilesOutsideTheLibraryOnTheirResolvedPaths) {
    fs::create_directories(library() / "20240505");
    write_file(*home_ / "notes.txt", "notes");
    fs::create_directories(*home_ / "elsewhere");
    write_file(*home_ / "elsewhere/x.png", "elsewhere");
    fs::create_directories(workspace() / "素材库2");
    write_file(workspace() / "素材库2/x.png", "beside the library");
    std::error_code ignored;
    fs::create_directory_symlink(*home_ / "elsewhere", library() / "out", ignored);
    struct Case {
        std::string id;
        std::string file_path;
        fs::path file;
    };
    // Three of the paths begin with the library's path as text but lie elsewhere. From the
    // library, "../.." climbs past the workspace to the home folder; "out" is a link to elsewhere;
    // and the folder 素材库2 merely starts with the same characters as 素材库. Comparing strings would
    // accept them, so the check has to resolve the path and compare whole components.
    const Case cases[] = {
        {"asset-dotdot", (library() / "../../notes.txt").string(), *home_ / "notes.txt"},
        {"asset-link-folder", (library() / "out/x.png").string(), *home_ / "elsewhere/x.png"},
        {"asset-absolute", (*home_ / "notes.txt").string(), *home_ / "notes.txt"},
        {"asset-prefix", (workspace() / "素材库2/x.png").string(), workspace() / "素材库2/x.png"},
    };
    for (const auto& c : cases) {
        // Inserted directly, since a creation picks the path itself and would not store one like
        // these. The refused rows stay in the shared database after the test.
        sql(database(), "INSERT INTO asset_library VALUES ('" + c.id + "', 'n', 'image', '" + c.file_path +
                            "', 'pending', '', NULL, 1, 1)");
        sql(database(), "INSERT INTO asset_library_tag_assignments VALUES ('" + c.id + "', 'tag-1', 1)");
        EXPECT_EQ(remove(c.id, true), (std::pair<int, json>{400, json("app_state_asset_file_outside_library")})) << c.id;
        EXPECT_FALSE(listed(c.id).is_null()) << c.id << ": the row stays";
        EXPECT_EQ(sql_count(database(), "SELECT count(*) FROM asset_library_tag_assignments WHERE asset_id = '" + c.id + "'"),
                  "1")
            << c.id << ": the links stay";
        EXPECT_TRUE(fs::exists(c.file)) << c.id;
    }

    // A link inside the library goes as a link; what it points to stays.
    fs::create_symlink(*home_ / "notes.txt", library() / "20240505/link.png");
    sql(database(), "INSERT INTO asset_library VALUES ('asset-link', 'n', 'image', '" +
                        (library() / "20240505/link.png").string() + "', 'pending', '', NULL, 1, 1)");
    EXPECT_EQ(remove("asset-link", true), (std::pair<int, json>{200, nullptr}));
    // symlink_status looks at the link itself. A plain exists would follow it, and would also
    // report false for a link left dangling by deleting its target.
    EXPECT_FALSE(fs::exists(fs::symlink_status(library() / "20240505/link.png")));
    EXPECT_EQ(ChildProcess::read(*home_ / "notes.txt"), "notes");
}

// The reuse prompt job is the state's own: at exit it is abandoned, not
// waited for, and its row stays "generating" for good.
TEST(AssetLibraryExit, AnUploadUnderWayDoesNotHoldTheExit) {
    // This test needs a process and a home of its own, as it ends the process and starts another
    // on the same data.
    TempFolder home;
    CloudDouble cloud;
    // The answer is held back for ten minutes, far longer than the test waits, so the upload is
    // still open when the process is told to end.
    cloud.always("POST", std::string(CloudDouble::kVideoPromptPath),
                 CloudAnswer::slow(std::chrono::minutes(10), CloudAnswer::json(R"({"prompt":"late"})")));
    const std::map<std::string, std::optional<std::string>> environment{{"CLOUD_API_BASE_URL", cloud.base_url()}};
    fs::create_directories(home / "workspace");
    write_file(home / "clip.mp4", media_bytes("clip.mp4"));
    std::string id;
    {
        // The inner scope destroys the first process before the second one opens the same home
        // folder.
        ServeProcess serve(home, environment);
        ASSERT_EQ(serve.call_json("set_workspace_directory", {{"path", (home / "workspace").string()}}).first, 200);
        auto [status, item] = serve.call_json(
            "create_asset_library_item",
            {{"payload",
              {{"accessToken", kToken}, {"name", ""}, {"sourcePath", (home / "clip.mp4").string()}, {"dateFolder", "20240606"}}}});
        ASSERT_EQ(status, 200) << item;
        id = item["id"];
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        // The signal must come after the upload has reached the cloud. Sent earlier, it could end
        // the process before the job had begun, and the row would not show what an abandoned
        // upload leaves behind.
        while (cloud.requests_to("POST", std::string(CloudDouble::kVideoPromptPath)).empty() &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASSERT_EQ(cloud.requests_to("POST", std::string(CloudDouble::kVideoPromptPath)).size(), 1u);
        serve.process().signal(SIGTERM);
        // A guard, not a measure: an exit that sat out the upload's limit would take minutes.
        const auto exit = serve.process().wait(std::chrono::seconds(60));
        EXPECT_TRUE(exit.exited);
        EXPECT_EQ(exit.code, 0);
    }
    ServeProcess again(home, environment);
    json found;
    for (const auto& item : again.call_json("list_asset_library_items", json::object()).second)
        if (item["id"] == id) found = item;
    // If the row is missing, `found` stays null, and indexing it gives null again, so the check
    // fails instead of throwing.
    EXPECT_EQ(found["promptStatus"], "generating") << found;
    EXPECT_EQ(cloud.requests_to("POST", std::string(CloudDouble::kVideoPromptPath)).size(), 1u) << "nothing resumes it";
}

TEST(AssetMediaKind, ByTheLastExtensionInAnyLetterCase) {
    struct Case {
        std::string path;
        AssetMediaKind kind;
    };
    // No such files are created: the kind follows from the name alone. "a.tar.mp4" goes by mp4,
    // ".png" and "/x/.." have no extension, and in "png.d/x" the dot belongs to the folder.
    const Case cases[] = {
        {"A.PNG", AssetMediaKind::Image},       {"/x/b.JpEg", AssetMediaKind::Image},
        {"c.avif", AssetMediaKind::Image},      {"d.bmp", AssetMediaKind::Image},
        {"clip.MOV", AssetMediaKind::Video},    {"x.webm", AssetMediaKind::Video},
        {"a.tar.mp4", AssetMediaKind::Video},   {"notes.txt", AssetMediaKind::Unsupported},
        {"noext", AssetMediaKind::Unsupported}, {".png", AssetMediaKind::Unsupported},
        {"a.", AssetMediaKind::Unsupported},    {"/x/..", AssetMediaKind::Unsupported},
        {"png.d/x", AssetMediaKind::Unsupported},
    };
    for (const auto& c : cases) EXPECT_EQ(media_kind_from_extension(c.path), c.kind) << c.path;
}

TEST(AssetFreeName, NumbersTheStemWithoutASeparator) {
    TempFolder folder;
    // A free name comes back unchanged. Once photo.png and photo2.png exist, numbering starts at
    // 2, finds that taken and gives photo3.png; the number goes before the extension, or at the
    // end when there is none, as in scan2.
    EXPECT_EQ(next_free_asset_path(folder / "photo.png"), folder / "photo.png");
    write_file(folder / "photo.png", "");
    write_file(folder / "photo2.png", "");
    EXPECT_EQ(next_free_asset_path(folder / "photo.png"), folder / "photo3.png");
    write_file(folder / "scan", "");
    EXPECT_EQ(next_free_asset_path(folder / "scan"), folder / "scan2");
    // The bytes ff and fe do not occur in UTF-8, so this stem cannot be carried over as text. When
    // the name is taken, 素材 replaces the stem and the number is added to that.
    const std::string invalid_stem = "\xff\xfe.png";
    write_file(folder / invalid_stem, "");
    EXPECT_EQ(next_free_asset_path(folder / invalid_stem), folder / "素材2.png");
}

}  // namespace
}  // namespace vantro::api::asset_library
