#include "platform/desktop.h"

#include <fstream>

#include <gtest/gtest.h>

#include "api/shell_commands.h"
#include "support/desktop_standin.h"
#include "support/temp_folder.h"

namespace vantro::platform {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnvironment;
using testing::TempFolder;

// The desktop of these tests. GIO reads the XDG folders once per process:
// one desktop for the whole suite, set before GIO's first use.
class DesktopTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        desktop_ = new testing::DesktopStandIn();
        desktop_->apply_here();
    }
    static void TearDownTestSuite() {
        delete desktop_;
        desktop_ = nullptr;
    }
    void SetUp() override { desktop_->forget(); }

    std::string opened() { return desktop_->opened(); }
    fs::path opened_log() const { return desktop_->log(); }

    static testing::DesktopStandIn* desktop_;
    ScopedEnvironment bus_{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/vantro-bus"};
};

testing::DesktopStandIn* DesktopTest::desktop_ = nullptr;

TEST_F(DesktopTest, AWebLinkReachesTheHandlerWhole) {
    const std::string url = "https://example.test/a b?x=1&y='2';$(touch /tmp/vantro-never)#frag";
    ASSERT_TRUE(api::shell_commands::open_external_url("  " + url + " "));
    // The spaces around the link are gone, while the one inside it, the quotes and the $( ) part
    // arrive unchanged.
    EXPECT_EQ(opened(), "[\"" + std::string("https://example.test/a b?x=1&y='2';$(touch /tmp/vantro-never)#frag") + "\"]\n");
    EXPECT_FALSE(fs::exists("/tmp/vantro-never"));
}

TEST_F(DesktopTest, FoldersOpenAndRevealFallsBackToTheFolderWithoutAFileManager) {
    TempFolder work;
    fs::create_directory(work / "a folder");
    std::ofstream(work / "a folder/file.txt") << "x";
    ASSERT_TRUE(api::shell_commands::open_directory((work / "a folder").string()));
    EXPECT_EQ(opened(), "['" + (work / "a folder").string() + "']\n");
    // Clears the first opening, so that the next check sees only what the reveal did.
    fs::remove(opened_log());
    ASSERT_TRUE(api::shell_commands::reveal_path_in_file_manager((work / "a folder/file.txt").string()));
    EXPECT_EQ(opened(), "['" + (work / "a folder").string() + "']\n");
}

TEST_F(DesktopTest, RevealAsksTheFileManagerToSelectTheFile) {
    testing::SessionBus session;
    const std::string& address = session.address();
    // Replaces the fixture's dead address for this test. Declared after the session, it is undone
    // before the session ends.
    ScopedEnvironment bus("DBUS_SESSION_BUS_ADDRESS", address);

    testing::FakeFileManager manager(address);
    ASSERT_TRUE(manager.ready());
    TempFolder work;
    std::ofstream(work / "报告 1.pdf") << "x";
    ASSERT_TRUE(api::shell_commands::reveal_path_in_file_manager((work / "报告 1.pdf").string()));
    const auto shown = manager.shown();
    ASSERT_EQ(shown.size(), 1u);
    // The name arrives as percent-encoded UTF-8: three bytes for each Chinese character and %20
    // for the space.
    EXPECT_EQ(shown[0], "file://" + work.path().string() + "/%E6%8A%A5%E5%91%8A%201.pdf");
    EXPECT_FALSE(fs::exists(opened_log())) << "no folder was opened besides";
}

}  // namespace
}  // namespace vantro::platform
