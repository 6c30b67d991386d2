/*
 * Checks env-file handling at two levels. parse_env_text is given literal text and returns the
 * entries read so far together with an optional error, while load_env_file reads a file from a
 * TempFolder and its effect is seen through std::getenv. The environment is shared by the whole
 * process, so ScopedEnvironment sets or unsets each variable before a load.
 */
#include "infra/config/env_files.h"

#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

#include "support/temp_folder.h"

namespace vantro::infra::config {
namespace {

using testing::ScopedEnvironment;
using testing::TempFolder;

TEST(EnvText, ReadsCommentsQuotesAndStopsAtAMalformedEntry) {
    auto parsed = parse_env_text(
        "\xEF\xBB\xBF# comment\n"
        "A=1\n"
        "export B = two words # trailing comment\n"
        "C='single # kept'\n"
        "D=\"line\\nbreak \\\"q\\\"\"\n"
        "\n"
        "E=\n"
        "not an entry\n"
        "F=never\n");
    ASSERT_TRUE(parsed.error.has_value());
    // The bad entry is the eighth line of the text, so the 3 is no line number; it fits the offset
    // of the blank after 'not' within that line.
    EXPECT_EQ(*parsed.error, "Error parsing line: 'not an entry', error at line index: 3");
    // A to E are kept although the parse failed; F comes after the malformed line and is not read.
    ASSERT_EQ(parsed.entries.size(), 5u);
    EXPECT_EQ(parsed.entries[0].key, "A");
    EXPECT_EQ(parsed.entries[1].key, "B");
    EXPECT_EQ(parsed.entries[1].value, "two words");
    EXPECT_EQ(parsed.entries[2].value, "single # kept");
    EXPECT_EQ(parsed.entries[3].value, "line\nbreak \"q\"");
    EXPECT_EQ(parsed.entries[4].key, "E");
    EXPECT_EQ(parsed.entries[4].value, "");

    // A quote still open at the end of the text is an error, while CRLF line ends are accepted.
    EXPECT_TRUE(parse_env_text("K=\"unclosed\n").error.has_value());
    EXPECT_FALSE(parse_env_text("K=v\r\nL=w\r\n").error.has_value());
}

TEST(EnvFile, OverrideDecidesWhetherASetVariableChanges) {
    TempFolder folder;
    std::ofstream(folder / "a.env") << "VANTRO_TEST_KEPT=file\nVANTRO_TEST_NEW=file\n";
    ScopedEnvironment kept("VANTRO_TEST_KEPT", "process");
    ScopedEnvironment fresh("VANTRO_TEST_NEW", std::nullopt);

    load_env_file(folder / "a.env", Override::No);
    EXPECT_STREQ(std::getenv("VANTRO_TEST_KEPT"), "process");
    EXPECT_STREQ(std::getenv("VANTRO_TEST_NEW"), "file");

    load_env_file(folder / "a.env", Override::Yes);
    EXPECT_STREQ(std::getenv("VANTRO_TEST_KEPT"), "file");
}

TEST(EnvFile, EntriesBeforeAMalformedOneStaySet) {
    TempFolder folder;
    std::ofstream(folder / "bad.env") << "VANTRO_TEST_ONE=1\nVANTRO_TEST_TWO=2\n=broken\nVANTRO_TEST_FOUR=4\n";
    ScopedEnvironment one("VANTRO_TEST_ONE", std::nullopt);
    ScopedEnvironment two("VANTRO_TEST_TWO", std::nullopt);
    ScopedEnvironment four("VANTRO_TEST_FOUR", std::nullopt);
    load_env_file(folder / "bad.env", Override::No);
    EXPECT_STREQ(std::getenv("VANTRO_TEST_ONE"), "1");
    EXPECT_STREQ(std::getenv("VANTRO_TEST_TWO"), "2");
    // '=broken' has no key and stops the load, so the valid line after it is not applied.
    EXPECT_EQ(std::getenv("VANTRO_TEST_FOUR"), nullptr);

    load_env_file(folder / "missing.env", Override::Yes);  // silently nothing
}

}  // namespace
}  // namespace vantro::infra::config
