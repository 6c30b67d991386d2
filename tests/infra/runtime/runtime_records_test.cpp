/*
 * Pins the JSON that the runtime records turn into and are read from, down to key order, nulls and
 * error columns, and then the reading of log text. The record cases build a value or a text in
 * memory and compare the exact string or error that comes out. The LogFolder fixture adds a real
 * temporary folder for what needs a disk: a missing file, an empty one, bytes that are not UTF-8,
 * and a folder in place of a file. The window test builds much of its log with event_log_line, so
 * it leans on the format that the event test fixes.
 */
#include "infra/runtime/runtime_records.h"

#include <stdlib.h>

#include <fstream>

#include <gtest/gtest.h>

namespace vantro::infra::runtime {
namespace {

// State, step, the three flags, restart count, version, install mode and last restart time are not
// set on fresh, so the first expected text also pins their defaults: preparing, initializing,
// false, 0 and null. The second record then sets them to other values, so a field written as a
// constant would show.
TEST(RuntimeRecords, WriteTheStatusWithEveryKeyInItsOrder) {
    RuntimeStatus fresh;
    fresh.message = "本地引擎等待初始化";
    fresh.comfyui_base_url = "http://127.0.0.1:8188";
    fresh.runtime_root = ".local/runtime";
    fresh.data_root = ".local/data";
    fresh.logs_dir = "/app/.local/data/logs";
    fresh.manifest_path = "/app/.local/runtime/runtime-manifest.json";
    fresh.last_checked_at = 1700000000;
    EXPECT_EQ(json::write_text(fresh),
              R"({"state":"preparing","bootstrapStep":"initializing","healthy":false,"managed":false,)"
              R"("usingExternalOverrides":false,"message":"本地引擎等待初始化","comfyuiBaseUrl":"http://127.0.0.1:8188",)"
              R"("runtimeRoot":".local/runtime","dataRoot":".local/data","logsDir":"/app/.local/data/logs",)"
              R"("manifestPath":"/app/.local/runtime/runtime-manifest.json","runtimeVersion":null,"installMode":null,)"
              R"("restartCount":0,"lastRestartAttemptAt":null,"lastCheckedAt":1700000000})")
        << "absent values are written as null, never left out";

    RuntimeStatus restarted = fresh;
    restarted.state = RuntimeState::Ready;
    restarted.bootstrap_step = BootstrapStep::WaitingHealthcheck;
    restarted.healthy = true;
    restarted.managed = true;
    restarted.using_external_overrides = true;
    // The message is optional: a text in fresh, null once reset. The key keeps its place between
    // usingExternalOverrides and comfyuiBaseUrl either way.
    restarted.message.reset();
    restarted.runtime_version = "0.1.0";
    restarted.install_mode = InstallMode::ExternalOverrides;
    // The largest 32-bit and, on the next line, the largest 64-bit unsigned value. Both must come
    // out digit for digit; a detour through a double would turn 18446744073709551615 into
    // 18446744073709551616.
    restarted.restart_count = 4294967295u;
    restarted.last_restart_attempt_at = 18446744073709551615u;
    EXPECT_EQ(json::write_text(restarted),
              R"({"state":"ready","bootstrapStep":"waiting_healthcheck","healthy":true,"managed":true,)"
              R"("usingExternalOverrides":true,"message":null,"comfyuiBaseUrl":"http://127.0.0.1:8188",)"
              R"("runtimeRoot":".local/runtime","dataRoot":".local/data","logsDir":"/app/.local/data/logs",)"
              R"("manifestPath":"/app/.local/runtime/runtime-manifest.json","runtimeVersion":"0.1.0",)"
              R"("installMode":"external_overrides","restartCount":4294967295,)"
              R"("lastRestartAttemptAt":18446744073709551615,"lastCheckedAt":1700000000})");
}

// A log entry is compact JSON closed by one line feed, which is what lets the log be split into
// events again later.
TEST(RuntimeRecords, WriteAnEventAsOneLineOfTheEventsLog) {
    // The message mixes Chinese text, a slash and double quotes. Only the quotes are escaped in
    // the expected line; the rest stays as plain UTF-8.
    RuntimeEvent event{1700000000, RuntimeEventLevel::Warn, "runtime_status_transition",
                       "runtime_state=preparing bootstrap_step=starting_process message=第 1/3 次尝试 \"x\""};
    EXPECT_EQ(event_log_line(event),
              "{\"timestamp\":1700000000,\"level\":\"warn\",\"kind\":\"runtime_status_transition\","
              "\"message\":\"runtime_state=preparing bootstrap_step=starting_process message=第 1/3 次尝试 \\\"x\\\"\"}\n");

    // The line goes back in with its line feed still attached, so the reader has to accept
    // trailing white space as well as undo the escaping.
    auto read_back = event_from_line(event_log_line(event));
    ASSERT_TRUE(read_back) << read_back.message();
    EXPECT_EQ(*read_back, event);
}

// The initializer fills the snapshot by position: four paths, three tails, then the time. Swapping
// two members of the same type would still compile, and this text is what would reveal it.
TEST(RuntimeRecords, WriteTheLogsSnapshot) {
    RuntimeLogsSnapshot snapshot{"/d/logs/comfyui.stdout.log", "/d/logs/comfyui.stderr.log", "/a/app.log",
                                 "/d/logs/runtime-events.jsonl", "a\nb", std::string(kLogFileMissingTail),
                                 std::string(kLogFileEmptyTail), 0};
    // The real line feed inside the first tail must appear as a backslash and an n. The two other
    // tails carry the fixed sentences for a missing and an empty file as ordinary strings, and a
    // time of 0 is written as 0, not null.
    EXPECT_EQ(json::write_text(snapshot),
              R"({"stdoutPath":"/d/logs/comfyui.stdout.log","stderrPath":"/d/logs/comfyui.stderr.log",)"
              R"("appLogPath":"/a/app.log","eventsLogPath":"/d/logs/runtime-events.jsonl","stdoutTail":"a\nb",)"
              R"("stderrTail":"日志文件尚未生成。","appLogTail":"日志文件为空。","fetchedAt":0})");
}

// Checks one enumeration against its words in both directions and as JSON. The words must be given
// in the order of the enumerators, and the enumerators must count up from 0 without gaps, because
// each value is made by casting the word's position: "failed" at index 2 is compared with
// RuntimeState 2.
template <class Enum>
void expect_words(std::initializer_list<std::string_view> words) {
    std::size_t index = 0;
    for (auto word : words) {
        auto value = static_cast<Enum>(index++);
        EXPECT_EQ(to_word(value), word);
        EXPECT_EQ(from_word<Enum>(word), value) << word;
        EXPECT_EQ(json::write_text(value), "\"" + std::string(word) + "\"");
    }
    // The loop sees just the words it was given. Comparing sizes catches an enumerator that was
    // added to the table but not to the list in the test.
    EXPECT_EQ(word_table(Enum{}).size(), words.size());
}

TEST(RuntimeRecords, WriteAndReadEachEnumerationAsItsExactWord) {
    expect_words<RuntimeState>({"preparing", "ready", "failed", "skipped"});
    expect_words<BootstrapStep>({"initializing", "ensuring_runtime", "starting_process", "waiting_healthcheck",
                                 "ready", "failed", "not_installed"});
    expect_words<InstallMode>({"managed_bundle", "external_overrides"});
    expect_words<RuntimeEventLevel>({"info", "warn", "error"});

    // A word that does not match exactly gives an empty optional, with no fallback value. The
    // refused samples are a changed case, an enumerator's own spelling, a word from outside the
    // table, and the empty text.
    EXPECT_FALSE(from_word<RuntimeState>("Ready").has_value()) << "case-sensitive";
    EXPECT_FALSE(from_word<BootstrapStep>("EnsuringRuntime").has_value()) << "not the log name";
    EXPECT_FALSE(from_word<RuntimeEventLevel>("debug").has_value());
    EXPECT_FALSE(from_word<InstallMode>("").has_value());
}

// An event can be written as an object with its keys in varying order, or as an array in field
// order. Unknown keys in the object are skipped, and the level may be a plain word or an object
// with that word as its one key and null as its value.
TEST(RuntimeRecords, ReadAnEventLineInEitherFormAndRefuseAnythingElse) {
    struct Case {
        std::string_view line;
        std::string_view error;  // "" when the line reads as an event
    };
    // Columns count from 1 and name the last character read when the error is found. In the case
    // without kind, the closing brace is character 44, since the missing key is certain only
    // there. For the level "debug", the word's closing quote is character 30. A duplicate key is
    // reported after its second value, so column 51 is the closing quote of "j".
    const Case cases[] = {
        {R"({"message":"m","kind":"k","level":"error","timestamp":5})", ""},
        {R"({"timestamp":5,"level":"info","kind":"k","message":"m","extra":{"x":[1]}})", ""},
        {R"([5,"info","k","m"])", ""},
        {" \t{\"timestamp\":5,\"level\":\"info\",\"kind\":\"k\",\"message\":\"m\"}  \r", ""},
        {R"({"timestamp":5,"level":{"warn":null},"kind":"k","message":"m"})", ""},
        {R"({"timestamp":5,"level":"info","message":"m"})", "missing field `kind` at line 1 column 44"},
        {R"({"timestamp":5,"level":"info","kind":"k","kind":"j","message":"m"})",
         "duplicate field `kind` at line 1 column 51"},
        {R"({"timestamp":5,"level":"debug","kind":"k","message":"m"})",
         "unknown variant `debug`, expected one of `info`, `warn`, `error` at line 1 column 30"},
        {R"({"timestamp":5,"level":"Info","kind":"k","message":"m"})",
         "unknown variant `Info`, expected one of `info`, `warn`, `error` at line 1 column 29"},
        {R"({"timestamp":5,"level":3,"kind":"k","message":"m"})",
         "invalid type: integer `3`, expected variant identifier at line 1 column 24"},
        {R"({"timestamp":5,"level":{"warn":1},"kind":"k","message":"m"})",
         "invalid type: integer `1`, expected unit variant at line 1 column 32"},
        {R"({"timestamp":5,"level":{"warn":null,"info":null},"kind":"k","message":"m"})",
         "invalid type: map, expected variant identifier at line 1 column 48"},
        {R"({"timestamp":-5,"level":"info","kind":"k","message":"m"})",
         "invalid value: integer `-5`, expected u64 at line 1 column 15"},
        {R"("runtime started")", "invalid type: string \"runtime started\", expected struct RuntimeEvent at line 1 column 17"},
        {R"([5,"info","k"])", "invalid length 3, expected struct RuntimeEvent with 4 elements at line 1 column 14"},
    };
    for (const auto& c : cases) {
        auto event = event_from_line(c.line);
        // An empty error marks a line that must be read. The loop moves on here because the checks
        // below ask a failed result for its message.
        if (c.error.empty()) {
            EXPECT_TRUE(event) << c.line << " -> " << (event ? "" : event.message());
            continue;
        }
        ASSERT_FALSE(event) << c.line;
        EXPECT_EQ(event.message(), c.error) << c.line;
    }

    EXPECT_FALSE(event_from_line(R"({"timestamp":5,"level":"info","kind":"k","message":"m"} x)"))
        << "nothing but white space may follow";
    // A fifth array element is refused although an extra object key is accepted: the array has no
    // names by which to skip it.
    EXPECT_FALSE(event_from_line(R"([5,"info","k","m","x"])"));
    // The table above proves only that the keyed form of the level is accepted. This case also
    // looks at the value that comes out.
    auto keyed_level = event_from_line(R"({"timestamp":5,"level":{"error":null},"kind":"k","message":"m"})");
    ASSERT_TRUE(keyed_level);
    EXPECT_EQ(keyed_level->level, RuntimeEventLevel::Error);
}

// Makes a short valid line, line feed included, whose timestamp tells the events apart once they
// are read back.
std::string event_line(std::uint64_t timestamp) {
    return event_log_line(RuntimeEvent{timestamp, RuntimeEventLevel::Info, "k", "m"});
}

// Refused lines are dropped without ending the read, yet they still take up places in the window.
// Counting 10 events, 8 hand-written lines, 22 more events and the broken last one gives 41 lines,
// so timestamp 1 is lost.
TEST(RuntimeRecords, ReadBackTheEventsOfTheLastFortyLinesOnly) {
    // 41 lines: the first falls out of the window of 40.
    std::string log;
    for (std::uint64_t timestamp = 1; timestamp <= 10; ++timestamp) log += event_line(timestamp);
    // Of the eight lines from here on, only those with timestamps 14 and 15 are events: an array,
    // and an object ended by CR LF. The others are empty, blank, a bare string, too short an
    // array, an object with text after it, and an unknown level.
    log += "\n";
    log += "   \t\n";
    log += "\"a string\"\n";
    log += "[11,\"info\",\"k\"]\n";
    log += R"({"timestamp":12,"level":"info","kind":"k","message":"m"} and more)" "\n";
    log += R"({"timestamp":13,"level":"debug","kind":"k","message":"m"})" "\n";
    log += R"([14,"warn","k","m"])" "\n";
    log += R"({"timestamp":15,"level":"info","kind":"k","message":"m"})" "\r\n";
    for (std::uint64_t timestamp = 16; timestamp <= 37; ++timestamp) log += event_line(timestamp);
    log += R"({"timestamp":38,"level":"error","kind":"k","mess)";  // a line cut short by a crash
    log += "\n";

    std::vector<std::uint64_t> timestamps;
    for (const auto& event : recent_events_from_log(log)) timestamps.push_back(event.timestamp);
    std::vector<std::uint64_t> expected;
    // Timestamps 2 to 10 and 14 to 37 remain, 33 events in file order. Had the final line feed
    // counted as one more line, 2 would have fallen out too.
    for (std::uint64_t timestamp = 2; timestamp <= 10; ++timestamp) expected.push_back(timestamp);
    for (std::uint64_t timestamp = 14; timestamp <= 37; ++timestamp) expected.push_back(timestamp);
    EXPECT_EQ(timestamps, expected) << "the final line feed starts no line of its own";

    EXPECT_TRUE(recent_events_from_log("").empty());
}

// The tail is the last 80 lines joined by single line feeds, without one at the end.
TEST(RuntimeRecords, TakeTheTailOfALog) {
    std::string hundred;
    std::string last_eighty;
    for (int line = 1; line <= 100; ++line) {
        hundred += fmt::format("line {}\r\n", line);
        if (line > 20) last_eighty += fmt::format("{}line {}", line > 21 ? "\n" : "", line);
    }
    struct Case {
        std::string_view content;
        std::string_view tail;
    };
    // A carriage return goes only when it stands before a line feed, so "a\rb" keeps its own. Two
    // line feeds are two empty lines, which join into one line feed. A single one leaves nothing,
    // and the sentence for an empty file takes its place.
    const Case cases[] = {
        {hundred, last_eighty},
        {"a\nb\nc", "a\nb\nc"},
        {"a\nb\nc\n", "a\nb\nc"},
        {"a\r\nb\r\n", "a\nb"},
        {"a\rb\n", "a\rb"},
        {"\n\n", "\n"},
        {"\n", kLogFileEmptyTail},
        {"", kLogFileEmptyTail},
    };
    for (const auto& c : cases) EXPECT_EQ(log_tail(c.content), c.tail) << c.content;
}

// Gives each test a fresh folder of its own and deletes it with its contents afterwards, so that
// files left by one test cannot change what another one reads.
class LogFolder : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "vantro-logs-XXXXXX").string();
        // mkdtemp creates the folder and replaces the six X characters in the buffer itself, so
        // the string must be writable and is read only after the call.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }

    std::filesystem::path write(std::string_view name, std::string_view content) {
        auto path = folder_ / name;
        // The stream is a temporary: it is flushed and closed at the end of this statement, so the
        // content is on disk before the path is returned. Binary mode keeps the line ends as
        // given.
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }

    std::filesystem::path folder_;
};

TEST_F(LogFolder, ReadsATailOrSaysWhyThereIsNone) {
    // A log that does not exist yet is a successful read with a fixed sentence, not an error, so a
    // snapshot can still be filled.
    auto missing = read_log_tail(folder_ / "comfyui.stderr.log");
    ASSERT_TRUE(missing);
    EXPECT_EQ(*missing, kLogFileMissingTail);

    auto empty = read_log_tail(write("comfyui.stdout.log", ""));
    ASSERT_TRUE(empty);
    EXPECT_EQ(*empty, kLogFileEmptyTail);

    auto text = read_log_tail(write("app.log", "启动\r\nready\n"));
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, "启动\nready");

    // The bytes FF and FE cannot occur in UTF-8. One bad line fails the whole read, even though
    // the line before it is good.
    auto not_utf8_path = write("bad.log", "ok\n\xFF\xFE\n");
    auto not_utf8 = read_log_tail(not_utf8_path);
    ASSERT_FALSE(not_utf8);
    EXPECT_EQ(not_utf8.message(),
              "failed to read runtime log " + not_utf8_path.string() + ": stream did not contain valid UTF-8");

    // The path exists but cannot be read as a file, so it must not be taken for a missing log.
    // Only the start of the message is compared, as the reason after it comes from the failed
    // read.
    auto folder = read_log_tail(folder_);
    ASSERT_FALSE(folder);
    EXPECT_TRUE(folder.message().starts_with("failed to read runtime log " + folder_.string() + ": "))
        << folder.message();
}

// The manifest uses snake case keys, unlike the camel case of the status, and keeps its
// installation time as a string. Reading accepts an indented text; writing gives the compact form
// in field order.
TEST(RuntimeRecords, ReadTheManifestFromItsFile) {
    constexpr std::string_view kManifest =
        "{\n"
        "  \"runtime_version\": \"0.1.0\",\n"
        "  \"env_name\": \"comfyui-default\",\n"
        "  \"comfyui_version\": \"0.17.0\",\n"
        "  \"installed_at\": \"1700000000\",\n"
        "  \"install_mode\": \"managed_bundle\",\n"
        "  \"bundle_source\": \"/bundles/b1\"\n"
        "}";
    auto manifest = json::read_text<RuntimeManifest>(kManifest);
    ASSERT_TRUE(manifest) << manifest.message();
    EXPECT_EQ(*manifest, (RuntimeManifest{"0.1.0", "comfyui-default", "0.17.0", "1700000000",
                                          InstallMode::ManagedBundle, "/bundles/b1"}));
    EXPECT_EQ(json::write_text(*manifest),
              R"({"runtime_version":"0.1.0","env_name":"comfyui-default","comfyui_version":"0.17.0",)"
              R"("installed_at":"1700000000","install_mode":"managed_bundle","bundle_source":"/bundles/b1"})");

    struct Case {
        std::string_view text;
        std::string_view error;
    };
    // The two optional fields may be absent from an object, but an array needs all six places,
    // with null for the empty ones: five elements fail even though the missing one is optional.
    // With two permitted words the error joins them by "or", where the three event levels are
    // listed after "one of".
    const Case cases[] = {
        {R"({"installed_at":"0","install_mode":"external_overrides","env_name":"e","runtime_version":"0.1.0","x":1})",
         ""},
        {R"(["0.1.0","e",null,"0","external_overrides",null])", ""},
        {R"({"runtime_version":"0.1.0","env_name":"e","install_mode":"managed_bundle"})",
         "missing field `installed_at` at line 1 column 74"},
        {R"({"runtime_version":"0.1.0","env_name":"e","installed_at":0,"install_mode":"managed_bundle"})",
         "invalid type: integer `0`, expected a string at line 1 column 58"},
        {R"({"runtime_version":"0.1.0","env_name":"e","installed_at":"0","install_mode":"bundle"})",
         "unknown variant `bundle`, expected `managed_bundle` or `external_overrides` at line 1 column 84"},
        {R"({"runtime_version":"0.1.0","env_name":"e","installed_at":"0","install_mode":null})",
         "invalid type: null, expected variant identifier at line 1 column 80"},
        {R"({"runtime_version":"0.1.0","runtime_version":"0.2.0"})",
         "duplicate field `runtime_version` at line 1 column 52"},
        {R"(["0.1.0","e",null,"0","external_overrides"])",
         "invalid length 5, expected struct RuntimeManifest with 6 elements at line 1 column 43"},
    };
    for (const auto& c : cases) {
        auto read = json::read_text<RuntimeManifest>(c.text);
        EXPECT_EQ(read ? std::string() : read.message(), c.error) << c.text;
    }
    // The table compares errors alone. This read checks that absent optional keys come out as
    // empty optionals and that the required ones are found in whatever place they stand.
    auto without_optionals =
        json::read_text<RuntimeManifest>(R"({"installed_at":"0","install_mode":"external_overrides",)"
                                         R"("env_name":"e","runtime_version":"0.1.0"})");
    ASSERT_TRUE(without_optionals);
    EXPECT_FALSE(without_optionals->comfyui_version.has_value());
    EXPECT_FALSE(without_optionals->bundle_source.has_value());
    EXPECT_EQ(without_optionals->install_mode, InstallMode::ExternalOverrides);
}

}  // namespace
}  // namespace vantro::infra::runtime
