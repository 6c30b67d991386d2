/*
 * Checks the log file's line format, the loss of records logged before a sink exists, and the
 * restart of a full file. Each test attaches a file sink in its own temporary folder, logs through
 * a named target and reads the file back. Attached sinks outlast a single test unless they are
 * detached, which the fixture does.
 */
#include "infra/logging/logging.h"

#include <fstream>
#include <regex>
#include <sstream>

#include <gtest/gtest.h>

#include "infra/logging/size_capped_file_sink.h"
#include "support/temp_folder.h"
#include "support/file_contents.h"

namespace vantro::logging {
namespace {

using vantro::testing::file_contents;

using testing::TempFolder;

class LoggingTest : public ::testing::Test {
protected:
    // TearDown runs before the fixture's members are destroyed, so the sinks are detached while
    // folder_ still exists, and the next test starts with none.
    void TearDown() override { detach_all(); }
    TempFolder folder_;
};

TEST_F(LoggingTest, FileLinesCarryDateTimeTargetAndLevel) {
    attach_sink(std::make_shared<SizeCappedFileSink>(folder_ / "app.log", kMaxLogFileBytes));
    auto logger = target("quorvel_ai_lib::app_state");
    logger->info("ready {}", 1);
    logger->warn("careful");
    logger->error("broken");
    logger->debug("never written");
    const std::string text = file_contents(folder_ / "app.log");
    // regex_match must cover the whole line, so stray text before or after fails. Group 1 is the
    // level and group 2 the message.
    std::regex line(R"(\[\d{4}-\d{2}-\d{2}\]\[\d{2}:\d{2}:\d{2}\]\[quorvel_ai_lib::app_state\]\[(INFO|WARN|ERROR)\] (.*))");
    std::istringstream lines(text);
    std::vector<std::string> seen;
    for (std::string entry; std::getline(lines, entry);) {
        std::smatch match;
        ASSERT_TRUE(std::regex_match(entry, match, line)) << entry;
        seen.push_back(match[1].str() + " " + match[2].str());
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"INFO ready 1", "WARN careful", "ERROR broken"}));
}

TEST_F(LoggingTest, RecordsBeforeAnySinkIsAttachedAreDiscarded) {
    target("quorvel_ai_lib::infra::config")->info("loaded env file x");
    attach_sink(std::make_shared<SizeCappedFileSink>(folder_ / "app.log", kMaxLogFileBytes));
    target("quorvel_ai_lib::infra::config")->info("after");
    const std::string text = file_contents(folder_ / "app.log");
    EXPECT_EQ(text.find("loaded env file"), std::string::npos);
    EXPECT_NE(text.find("after"), std::string::npos);
}

TEST_F(LoggingTest, ARecordThatWouldPassTheLimitStartsTheFileAnew) {
    {
        std::ofstream existing(folder_ / "app.log", std::ios::binary);
        // With about 60 bytes more, these 39990 come to about 40050, which must exceed
        // kMaxLogFileBytes for this test to hold. The block closes the stream, so the bytes are on
        // disk before the sink opens the file.
        existing << std::string(39990, 'x');
    }
    attach_sink(std::make_shared<SizeCappedFileSink>(folder_ / "app.log", kMaxLogFileBytes));
    target("quorvel_ai_lib")->info("{}", std::string(20, 'y'));  // about 60 bytes with its prefix
    const std::string text = file_contents(folder_ / "app.log");
    EXPECT_EQ(text.find('x'), std::string::npos) << "the old file is gone";
    EXPECT_NE(text.find(std::string(20, 'y')), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(folder_ / "app.log.1")) << "no older file remains";

    // Below the limit, records are appended.
    target("quorvel_ai_lib")->info("second");
    EXPECT_NE(file_contents(folder_ / "app.log").find(std::string(20, 'y')), std::string::npos);
}

}  // namespace
}  // namespace vantro::logging
