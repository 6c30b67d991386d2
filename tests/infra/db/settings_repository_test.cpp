/*
 * Checks how text values in the system_settings table are read as numbers, flags, a locale and a
 * path, and how they are written. Most tests run a table of cases: a value is placed over a raw
 * connection, read through the repository and compared with the expected result. Together they fix
 * the line between a missing or unusable value, which gives a default or an absent result, and a
 * failing database, which must be reported as an error.
 */
#include "infra/db/settings_repository.h"

#include <limits>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "db_test_support.h"

namespace vantro::infra::db {
namespace {

using ::testing::ElementsAre;
using testing::RawDb;
using testing::TempDir;

// Each test has its own database file, so removing seeded rows or dropping the table cannot affect
// another test.
class SettingsRepositoryTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto opened = Database::open(path_);
        ASSERT_TRUE(opened) << opened.message();
        database_ = std::move(*opened);
    }

    // Puts the stored value in place (or removes the row) with a connection of its own.
    void store(std::string_view key, std::optional<std::string> value) {
        RawDb raw(path_);
        // Deleting first makes the helper work over a seeded row or the value of the previous
        // case, and with nullopt it leaves the key without a row.
        raw.exec("DELETE FROM system_settings WHERE key = '" + std::string(key) + "'");
        if (value) {
            std::string escaped;
            // Doubles each single quote, as SQL text needs: it's becomes it''s. The key is
            // inserted without this, so it must not contain a quote.
            for (char c : *value) escaped += c == '\'' ? std::string("''") : std::string(1, c);
            raw.exec("INSERT INTO system_settings (key, value) VALUES ('" + std::string(key) + "', '" + escaped + "')");
        }
    }

    // Returns each matching row and not just one value, so a key that was stored twice would show
    // up.
    std::vector<std::vector<std::string>> stored_rows(std::string_view key) {
        return RawDb(path_).rows("SELECT value FROM system_settings WHERE key = '" + std::string(key) + "'");
    }

    // A new object on the shared handle for each call, so a read cannot rely on something an
    // earlier object remembered.
    SettingsRepository settings() { return SettingsRepository(*database_); }

    TempDir root_;
    std::filesystem::path path_ = database_path(root_.path());
    std::optional<Database> database_;
};

// The UTF-8 bytes of U+3000, a space outside ASCII. It shows that trimming covers Unicode white
// space and not only blanks, tabs and line breaks.
constexpr std::string_view kIdeographicSpace = "\xE3\x80\x80";

TEST_F(SettingsRepositoryTest, PositiveIntegerReadsFallBackToTheDefaultForAnythingButAPositiveNumber) {
    struct Case {
        std::optional<std::string> stored;
        std::uint64_t expected;
    };
    const std::string ideographic(kIdeographicSpace);
    // One plus sign, leading zeros and outer white space are accepted, so 007 reads as 7.
    // 18446744073709551615 is the largest 64-bit value; one more must give the default and neither
    // wrap to 0 nor stop at the maximum. No accepted case reads as 5, so a 5 always means the
    // default.
    const Case cases[] = {
        {" 3 ", 3},
        {"+4", 4},
        {"\t12\n", 12},
        {ideographic + "6" + ideographic, 6},
        {"007", 7},
        {"18446744073709551615", std::numeric_limits<std::uint64_t>::max()},
        {"0", 5},
        {"+0", 5},
        {"-2", 5},
        {"abc", 5},
        {"3.5", 5},
        {"", 5},
        {"   ", 5},
        {"+", 5},
        {"++4", 5},
        {"3 4", 5},
        {"4x", 5},
        {"18446744073709551616", 5},
        {"99999999999999999999", 5},
        {std::nullopt, 5},
    };
    for (const auto& c : cases) {
        // Names the case in the failure output; the quotes make outer spaces visible.
        SCOPED_TRACE(c.stored ? "'" + *c.stored + "'" : "<missing>");
        store(settings_key::kSchedulerMaxConcurrency, c.stored);
        auto read = settings().get_positive_usize(settings_key::kSchedulerMaxConcurrency, 5);
        // Unusable text is not an error: the call succeeds and returns the default.
        ASSERT_TRUE(read) << read.message();
        EXPECT_EQ(*read, c.expected);
    }
}

TEST_F(SettingsRepositoryTest, SeededResultPoolSizeReadsEightAndSoDoesAMissingRow) {
    // Read before anything is stored, so the value comes from a newly opened database.
    auto seeded = settings().get_positive_usize(settings_key::kCloudMaterializeMaxParallel, 8);
    ASSERT_TRUE(seeded);
    EXPECT_EQ(*seeded, 8u);

    store(settings_key::kCloudMaterializeMaxParallel, std::nullopt);
    auto missing = settings().get_positive_usize(settings_key::kCloudMaterializeMaxParallel, 8);
    ASSERT_TRUE(missing);
    EXPECT_EQ(*missing, 8u);

    // The row is still missing from the step above. The default is returned as given, so 0 is
    // allowed there although a stored 0 would be refused.
    auto zero_default = settings().get_positive_usize(settings_key::kCloudMaterializeMaxParallel, 0);
    ASSERT_TRUE(zero_default);
    EXPECT_EQ(*zero_default, 0u);
}

TEST_F(SettingsRepositoryTest, BooleanReadsAcceptOnlyOneYesAndTrueExactly) {
    struct Case {
        std::optional<std::string> stored;
        bool expected;
    };
    // Matching is exact after trimming: " yes " counts, while "Yes", "TRUE" and "on" do not.
    // Anything else, and a missing row, reads as false and not as an error.
    const Case cases[] = {
        {"1", true},      {"yes", true},   {"true", true},   {" yes ", true}, {"\ttrue\n", true},
        {"Yes", false},   {"TRUE", false}, {"on", false},    {"2", false},    {"false", false},
        {"0", false},     {"", false},     {"y e s", false}, {std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored ? "'" + *c.stored + "'" : "<missing>");
        store(settings_key::kRuntimeSetupSkipped, c.stored);
        auto skipped = settings().get_runtime_setup_skipped();
        ASSERT_TRUE(skipped) << skipped.message();
        EXPECT_EQ(*skipped, c.expected);

        // Runs the same values through the general reader under another key, so the named getter
        // and get_bool must follow the same rules.
        store(settings_key::kFfmpegWindowsBundleReady, c.stored);
        auto ready = settings().get_bool(settings_key::kFfmpegWindowsBundleReady);
        ASSERT_TRUE(ready) << ready.message();
        EXPECT_EQ(*ready, c.expected);
    }
}

TEST_F(SettingsRepositoryTest, LocaleReadsAKnownCodeAndSimplifiedChineseOtherwise) {
    struct Case {
        std::optional<std::string> stored;
        std::string expected;
    };
    // A code has to be one of the known ones after trimming, so " ja-JP " is accepted. A language
    // name such as "Deutsch" is not a code and falls back to zh-CN.
    const Case cases[] = {
        {std::nullopt, "zh-CN"}, {"Deutsch", "zh-CN"}, {"", "zh-CN"},
        {"en", "en"},            {" ja-JP ", "ja-JP"}, {"zh-TW", "zh-TW"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored ? "'" + *c.stored + "'" : "<missing>");
        store(settings_key::kAppLocale, c.stored);
        auto locale = settings().get_app_locale();
        ASSERT_TRUE(locale) << locale.message();
        EXPECT_EQ(*locale, c.expected);
    }
}

TEST_F(SettingsRepositoryTest, WorkspaceRootReadsTrimmedAndBlankReadsAbsent) {
    struct Case {
        std::optional<std::string> stored;
        std::optional<std::string> expected;
    };
    const std::string ideographic(kIdeographicSpace);
    // Only the outer white space goes; the space inside /data/my work stays. A blank value reads
    // as absent, so callers do not receive an empty path.
    const Case cases[] = {
        {std::nullopt, std::nullopt},
        {"   ", std::nullopt},
        {"", std::nullopt},
        {"  /data/工作区  ", "/data/工作区"},
        {ideographic + "/data/work" + ideographic, "/data/work"},
        {"/data/my work", "/data/my work"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored ? "'" + *c.stored + "'" : "<missing>");
        store(settings_key::kWorkspaceRoot, c.stored);
        auto root = settings().get_workspace_root();
        ASSERT_TRUE(root) << root.message();
        EXPECT_EQ(*root, c.expected);
    }
}

TEST_F(SettingsRepositoryTest, SetWorkspaceRootStoresTheTrimmedPathAndRefusesABlankOne) {
    // Here trimming happens on writing as well, so the row itself holds the clean path; the plain
    // set used further down stores its text unchanged.
    ASSERT_TRUE(settings().set_workspace_root("  /data/work \n"));
    EXPECT_THAT(stored_rows(settings_key::kWorkspaceRoot), ElementsAre(ElementsAre("/data/work")));

    // A blank path must be refused before anything is written. The check after the loop shows that
    // the earlier path is still there.
    for (std::string_view blank : {"", "   ", "\t\n"}) {
        auto refused = settings().set_workspace_root(blank);
        ASSERT_FALSE(refused);
        EXPECT_EQ(testing::error_text(refused), "工作目录路径不能为空");
    }
    EXPECT_THAT(stored_rows(settings_key::kWorkspaceRoot), ElementsAre(ElementsAre("/data/work")));
}

TEST_F(SettingsRepositoryTest, SetKeepsOneRowPerKeyWithTheLastValueStoredUnchanged) {
    // Two repository objects share one database handle, so the write made through one can be
    // checked through the other.
    SettingsRepository writer = settings();
    SettingsRepository reader = settings();
    ASSERT_TRUE(writer.set("ui.example", "first"));
    ASSERT_TRUE(writer.set("ui.example", " second "));
    // One row remains after two writes, and its outer spaces are kept: set does not trim, the
    // readers do.
    EXPECT_THAT(stored_rows("ui.example"), ElementsAre(ElementsAre(" second ")));

    ASSERT_TRUE(writer.set(settings_key::kSchedulerMaxConcurrency, "9"));
    auto read = reader.get_positive_usize(settings_key::kSchedulerMaxConcurrency, 5);
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, 9u);  // nothing is cached between handles
}

TEST_F(SettingsRepositoryTest, KeysAreBoundAsParametersNotSpliced) {
    // If the key were pasted into the statement, its quote would end the text and the rest would
    // drop the table.
    const std::string key = "x'); DROP TABLE system_settings; --";
    ASSERT_TRUE(settings().set(key, "it's fine"));
    // The quote is doubled because this query is plain text. That it finds the row also proves
    // that the table still exists and that the key was stored in full.
    EXPECT_EQ(RawDb(path_).scalar("SELECT value FROM system_settings WHERE key = 'x''); DROP TABLE "
                                  "system_settings; --'"),
              "it's fine");
}

TEST_F(SettingsRepositoryTest, SqliteFailuresAreReturnedWithoutSubstitutingADefault) {
    // Drops the table over another connection while the repository's handle stays open, so each
    // call below fails inside SQLite.
    RawDb(path_).exec("DROP TABLE system_settings");
    const std::string expected = "no such table: system_settings";

    // The default of 5 is for a missing or unusable value; a failed query must return its error,
    // or the caller would take a broken database for an unset key.
    EXPECT_EQ(testing::error_text(settings().get_positive_usize(settings_key::kSchedulerMaxConcurrency, 5)), expected);
    EXPECT_EQ(testing::error_text(settings().get_bool(settings_key::kRuntimeSetupSkipped)), expected);
    EXPECT_EQ(testing::error_text(settings().get_app_locale()), expected);
    EXPECT_EQ(testing::error_text(settings().get_workspace_root()), expected);
    // The writers must report the same error, so a value that was not stored cannot pass for a
    // saved one.
    EXPECT_EQ(testing::error_text(settings().set("a", "b")), expected);
    EXPECT_EQ(testing::error_text(settings().set_workspace_root("/data")), expected);
}

}  // namespace
}  // namespace vantro::infra::db
