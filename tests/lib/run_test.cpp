/*
 * Starts the built executable as a child process in a temporary folder and checks what startup
 * leaves behind: exit status, standard error, the application log and the SQLite database. The
 * fixture supplies the paths and the environment. A test first plants whatever files it needs
 * under the data root, then starts the child, waits for it to end and reads its output. One test
 * follows a full start up to SIGTERM; the others make startup fail early and check the message and
 * the status.
 */
#include "lib/run.h"

#include <sqlite3.h>

#include <fstream>
#include <regex>

#include <gtest/gtest.h>

#include "support/child_process.h"
#include "support/temp_folder.h"

namespace vantro::lib {
namespace {

namespace fs = std::filesystem;
using testing::ChildProcess;
using testing::TempFolder;

// Google Test builds a new fixture for each test, so no test sees the database, log or
// configuration of another.
class StartupTest : public ::testing::Test {
protected:
    // This must match the APPDATA value handed to the child in `start`: the application puts its
    // own folder below that one, and the tests plant and read files there.
    fs::path root() const { return folder_ / "appdata/com.quorvel.ai"; }
    fs::path app_log() const { return root() / ".local/data/logs/app.log"; }

    // The serve mode unless told otherwise: these runs have no display.
    std::unique_ptr<ChildProcess> start(std::vector<std::string> arguments = {"--serve"}) {
        // The child uses this folder as its working directory, so it has to exist before the
        // process is created.
        fs::create_directories(folder_ / "work");
        // The environment steers the child into the temporary folder and points the cloud address
        // at loopback. The two COMFYUI entries and the two display entries carry no value, so
        // settings of the machine running the tests do not decide the outcome.
        return std::make_unique<ChildProcess>(
            VANTRO_EXECUTABLE_PATH, arguments, folder_ / "work",
            std::map<std::string, std::optional<std::string>>{
                {"APPDATA", (folder_ / "appdata").string()},
                {"CLOUD_API_BASE_URL", "http://127.0.0.1:9/api"},
                {"COMFYUI_PORT", std::nullopt},
                {"COMFYUI_BASE_URL", std::nullopt},
                {"DISPLAY", std::nullopt},
                {"WAYLAND_DISPLAY", std::nullopt},
            },
            folder_.path());
    }

    // The tests hold the child in a local variable, which is destroyed before this member, so the
    // folder outlives the process that works in it.
    TempFolder folder_;
};

// Returns the text of the bootstrap lines in file order, without their prefix. A line "[bootstrap
// 12] application starting" yields "application starting"; lines of another shape are skipped, so
// the result can be shorter than the log.
std::vector<std::string> bootstrap_messages(const std::string& log) {
    std::vector<std::string> messages;
    static const std::regex line(R"(\[bootstrap (\d+)\] (.*))");
    std::istringstream stream(log);
    for (std::string text; std::getline(stream, text);) {
        std::smatch match;
        // `regex_match` has to cover the entire line, so a bootstrap mark in the middle of another
        // message does not count. Group 2 is copied into the vector before `text` is overwritten
        // by the next line.
        if (std::regex_match(text, match, line)) messages.push_back(match[2]);
    }
    return messages;
}

// The complete path: start, become ready, stop on a signal, then inspect the log, standard error
// and the new database.
TEST_F(StartupTest, FreshStartCreatesTheDatabaseAndExitsCleanlyOnSigterm) {
    auto child = start();
    // Waiting for this line keeps SIGTERM from arriving in the middle of startup, when the later
    // log lines and the database rows might not exist yet.
    ASSERT_TRUE(ChildProcess::wait_for_text(app_log(), "Quorvel AI 窗口已就绪")) << child->standard_error();
    child->signal(SIGTERM);
    auto status = child->wait();
    EXPECT_TRUE(status.exited);
    EXPECT_EQ(status.code, 0);

    // Read after `wait` returned, so the child can no longer add to the log.
    const std::string log = ChildProcess::read(app_log());
    auto messages = bootstrap_messages(log);
    // At least four messages are required because the next checks index 0 to 3. More are allowed,
    // since a successful start may go on logging in this form.
    ASSERT_GE(messages.size(), 4u) << log;
    EXPECT_EQ(messages[0], "application starting");
    EXPECT_EQ(messages[1], "file logging enabled: " + app_log().string());
    EXPECT_EQ(messages[2], "AppState: opening database");
    EXPECT_EQ(messages[3], "AppState: loading config");
    EXPECT_TRUE(log.starts_with("[bootstrap ")) << "the file begins with the bootstrap lines";

    // Lines handed to the facility before it is attached are not recorded.
    EXPECT_EQ(log.find("app data root:"), std::string::npos);
    EXPECT_EQ(log.find("loaded env file"), std::string::npos);
    // Date, time, target and level in brackets mark a line from the regular logger, as opposed to
    // the bootstrap form. The line may stand anywhere in the log, hence the search below.
    std::regex setup_line(R"(\[\d{4}-\d{2}-\d{2}\]\[\d{2}:\d{2}:\d{2}\]\[quorvel_ai_lib\]\[INFO\] 应用日志: .*app\.log)");
    EXPECT_TRUE(std::regex_search(log, setup_line)) << log;

    const std::string errors = child->standard_error();
    EXPECT_NE(errors.find("[quorvel] application starting (logs: " + (root() / ".local/data/logs").string() + "/)"),
              std::string::npos)
        << errors;

    sqlite3* connection = nullptr;
    // Read-only without the create flag: if the application had made no database, opening fails
    // here instead of producing an empty one.
    ASSERT_EQ(sqlite3_open_v2((root() / ".local/app.db").c_str(), &connection, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* statement = nullptr;
    // Tables whose names begin with `tasks_search` are left out of the count. A schema change that
    // adds or drops another table has to change the expected 15.
    sqlite3_prepare_v2(connection, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'tasks_search%'", -1, &statement, nullptr);
    ASSERT_EQ(sqlite3_step(statement), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(statement, 0), 15);
    // The same variable takes the next statement, so this one is released first.
    sqlite3_finalize(statement);
    sqlite3_prepare_v2(connection, "SELECT key, value FROM system_settings ORDER BY key", -1, &statement, nullptr);
    std::vector<std::string> settings;
    while (sqlite3_step(statement) == SQLITE_ROW) {
        // The text pointers of SQLite last only until the next step, so both columns are copied
        // into a string at once.
        settings.push_back(std::string(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0))) + "=" +
                           reinterpret_cast<const char*>(sqlite3_column_text(statement, 1)));
    }
    sqlite3_finalize(statement);
    // Both statements are finalized by now; with one still open, `sqlite3_close` would refuse with
    // SQLITE_BUSY.
    sqlite3_close(connection);
    // The query sorts by key, so the comparison does not depend on the order of insertion. An
    // additional default setting would fail it too.
    EXPECT_EQ(settings, (std::vector<std::string>{"cloud.materialize_max_parallel=8", "scheduler.max_concurrency=5"}));
}

TEST_F(StartupTest, WithoutADisplayTheWindowSaysSoAndPointsToTheServeMode) {
    // The explicit empty list replaces the default `--serve`, so the program takes its window
    // mode.
    auto child = start({});
    auto status = child->wait();
    EXPECT_TRUE(status.exited) << "ended by signal " << status.code;
    EXPECT_EQ(status.code, kStartupFailureStatus);
    const std::string errors = child->standard_error();
    EXPECT_NE(errors.find("no display"), std::string::npos) << errors;
    EXPECT_NE(errors.find("vantro --serve"), std::string::npos) << errors;
}

TEST_F(StartupTest, BrokenConfigurationStopsStartupWithStatus101) {
    fs::create_directories(root() / ".local");
    // Valid JSON with a port of the wrong type, so the file can be read but not turned into a
    // configuration. The temporary stream closes at the end of the statement, which puts the text
    // on disk before the child starts.
    std::ofstream(root() / ".local/app_config.json") << "{\"runtime\": {\"comfyui_port\": \"x\"}}";
    auto child = start();
    auto status = child->wait();
    EXPECT_TRUE(status.exited);
    EXPECT_EQ(status.code, kStartupFailureStatus);

    const std::string errors = child->standard_error();
    EXPECT_NE(errors.find("failed to initialize application state: failed to parse app config: "), std::string::npos)
        << errors;
    const std::string log = ChildProcess::read(app_log());
    auto messages = bootstrap_messages(log);
    // Exactly five: the four messages of a normal start and then the failure. A sixth would mean
    // that startup went on after the error.
    ASSERT_EQ(messages.size(), 5u) << log;
    EXPECT_EQ(messages[3], "AppState: loading config");
    EXPECT_TRUE(messages[4].starts_with("failed to initialize application state: failed to parse app config: "));
}

// A file that SQLite cannot read must end startup and must not be replaced by a fresh database, as
// it may be the user's data.
TEST_F(StartupTest, DatabaseThatIsNotADatabaseStopsStartupAndIsKept) {
    fs::create_directories(root() / ".local");
    const std::string garbage(4096, 'x');
    std::ofstream(root() / ".local/app.db", std::ios::binary) << garbage;
    auto child = start();
    auto status = child->wait();
    EXPECT_EQ(status.code, kStartupFailureStatus);
    EXPECT_NE(child->standard_error().find("failed to initialize application state: file is not a database"),
              std::string::npos)
        << child->standard_error();
    // Comparing all 4096 bytes shows that the file was neither recreated nor partly overwritten.
    EXPECT_EQ(ChildProcess::read(root() / ".local/app.db"), garbage);
}

TEST_F(StartupTest, UnwritableDataFolderStopsStartupWithTheSystemError) {
    fs::create_directories(root());
    // A regular file in the folder's place blocks creation even for root, which removed write
    // permissions would not do.
    std::ofstream(root() / ".local") << "a file where the folder belongs";
    auto child = start();
    auto status = child->wait();
    EXPECT_EQ(status.code, kStartupFailureStatus);
    // The error number is left open; the check asks just for the system error to be part of the
    // message.
    EXPECT_NE(child->standard_error().find("(os error "), std::string::npos) << child->standard_error();
}

}  // namespace
}  // namespace vantro::lib
