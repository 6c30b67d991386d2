/*
 * Runs the ffmpeg install from a freshly packed archive to usable programs, and checks the steps
 * below it on their own: finding the program folder, copying files and turning progress into a
 * setup report. start_install returns while a thread still works, so the tests follow it through
 * the shared progress, polling until the phase leaves "extracting". Whether PATH offers a system
 * ffmpeg decides the outcome, so tests that need a real install point PATH at a folder that does
 * not exist, and the others rely on the programs installed on the machine.
 */
#include "infra/ffmpeg/ffmpeg_bundle.h"

#include <gtest/gtest.h>

#include "infra/db/database.h"
#include "support/runtime_fixture.h"
#include "support/temp_folder.h"

namespace vantro::infra::ffmpeg {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::TempFolder;

// Debian's ffmpeg and ffprobe packed the way the shipped archive holds them.
fs::path ffmpeg_archive(const TempFolder& folder, bool with_tools) {
    fs::create_directories(folder / "tree/bin");
    if (with_tools) {
        fs::copy_file("/usr/bin/ffmpeg", folder / "tree/bin/ffmpeg");
        fs::copy_file("/usr/bin/ffprobe", folder / "tree/bin/ffprobe");
    }
    // Written with or without the programs, so the archive that lacks them still has a bin folder
    // and a file to unpack, and the install fails on the missing program rather than on an empty
    // archive.
    testing::write_text_file(folder / "tree/bin/LICENSE.txt", "license");
    testing::pack_7z(folder / "tree", folder / "ffmpeg.7z");
    return folder / "ffmpeg.7z";
}

TEST(FfmpegBundle, TheInstallThreadFillsTheInstallFolderAndReportsIt) {
    TempFolder folder;
    // With the system programs out of reach, only the ones unpacked into the install folder can
    // make is_ready true.
    testing::ScopedEnvironment no_system_ffmpeg("PATH", "/nonexistent");
    auto database = db::Database::open(folder / "app.db");
    ASSERT_TRUE(database);
    db::SettingsRepository settings(*database);
    Folders folders{folder / ".local"};
    auto progress = std::make_shared<SharedFfmpegProgress>();
    // Declared last and so destroyed first, before the progress, settings, database and folder
    // that the install works with.
    platform::OwnedThreads threads;

    ASSERT_TRUE(start_install(settings, progress, threads, folders, ffmpeg_archive(folder, true)));
    // The phase has to be set by the time start_install returns. Were it still empty, the wait
    // below would see something other than "extracting" and end at once.
    EXPECT_EQ(progress->snapshot().phase, "extracting");
    EXPECT_EQ(progress->snapshot().message, "正在安装视频解码器…");
    // No file of this name is ever created, so an install that really used it could not reach
    // "completed".
    ASSERT_TRUE(start_install(settings, progress, threads, folders, folder / "ignored.7z")) << "a second start changes nothing";
    ASSERT_TRUE(testing::wait_until([&] { return progress->snapshot().phase != "extracting"; }, 60s));
    // Comparing the whole value also shows that the message is cleared and no error is left
    // behind.
    EXPECT_EQ(progress->snapshot(), (FfmpegSetupProgress{"completed", "", std::nullopt}));
    EXPECT_TRUE(tool_in_dir("ffmpeg", folders.install_dir()));
    EXPECT_TRUE(tool_in_dir("ffprobe", folders.install_dir()));
    EXPECT_TRUE(fs::exists(folders.install_dir() / "LICENSE.txt")) << "whatever lies beside the programs comes along";
    EXPECT_TRUE(is_ready(folders));
    EXPECT_TRUE(settings.get_bool(db::settings_key::kFfmpegWindowsBundleReady).value());

    ASSERT_TRUE(start_install(settings, progress, threads, folders, folder / "ignored.7z"));
    EXPECT_EQ(progress->snapshot().phase, "completed") << "tools that answer complete at once";
}

TEST(FfmpegBundle, AnArchiveWithoutTheProgramsFails) {
    TempFolder folder;
    testing::ScopedEnvironment no_system_ffmpeg("PATH", "/nonexistent");
    auto database = db::Database::open(folder / "app.db");
    db::SettingsRepository settings(*database);
    Folders folders{folder / ".local"};
    auto progress = std::make_shared<SharedFfmpegProgress>();
    platform::OwnedThreads threads;
    ASSERT_TRUE(start_install(settings, progress, threads, folders, ffmpeg_archive(folder, false)));
    ASSERT_TRUE(testing::wait_until([&] { return progress->snapshot().phase != "extracting"; }, 60s));
    // One snapshot serves all three checks, so phase, message and error belong to the same moment.
    auto failed = progress->snapshot();
    EXPECT_EQ(failed.phase, "failed");
    EXPECT_EQ(failed.message, "视频解码器安装失败");
    EXPECT_EQ(failed.error, "压缩包内未找到 ffmpeg（已解压到 " + folders.staging_dir().string() + "）");
    // The read itself must succeed and give false: a failed install leaves the ready flag unset.
    EXPECT_FALSE(settings.get_bool(db::settings_key::kFfmpegWindowsBundleReady).value());
}

TEST(FfmpegBundle, ToolsThatAnswerNeedNoInstall) {
    TempFolder folder;
    Folders folders{folder / ".local"};
    EXPECT_TRUE(ensure_tools(folders)) << "Debian's ffmpeg on PATH answers";
    // A missing install folder shows that nothing was unpacked or copied on the way to the answer.
    EXPECT_FALSE(fs::exists(folders.install_dir()));
}

TEST(FfmpegBundle, TheSetupReportFollowsTheProgress) {
    TempFolder folder;
    Folders folders{folder / ".local"};
    struct Case {
        FfmpegSetupProgress progress;
        bool in_progress;
        std::optional<std::string> message;
        std::optional<std::string> error;
    };
    // An empty progress message becomes no message in the report, as in the first and third cases.
    // Only "extracting" counts as in progress, and only the failed case carries an error.
    const Case cases[] = {
        {{"", "", std::nullopt}, false, std::nullopt, std::nullopt},
        {{"extracting", "正在安装视频解码器…", std::nullopt}, true, "正在安装视频解码器…", std::nullopt},
        {{"completed", "", std::nullopt}, false, std::nullopt, std::nullopt},
        {{"failed", "视频解码器安装失败", "boom"}, false, "视频解码器安装失败", "boom"},
    };
    for (const auto& c : cases) {
        SharedFfmpegProgress progress;
        progress.value = c.progress;
        auto report = setup_report(progress, folders);
        // Readiness comes from the programs, not the phase, so it holds even for the failed case.
        EXPECT_TRUE(report.ready) << "Debian's ffmpeg on PATH answers";
        EXPECT_EQ(report.in_progress, c.in_progress) << c.progress.phase;
        EXPECT_EQ(report.message, c.message) << c.progress.phase;
        EXPECT_EQ(report.error, c.error) << c.progress.phase;
    }
}

TEST(FfmpegBundle, TheProgramsAreTakenFromTheArchiveTree) {
    TempFolder folder;
    fs::create_directories(folder / "x/bin");
    // An empty file is enough, since the search goes by name and does not run the program. It
    // succeeds from x, whose bin holds the file, and from x/bin itself, but not from the folder
    // above x, where the file lies two levels further down.
    testing::write_text_file(folder / "x/bin/ffmpeg", "");
    EXPECT_EQ(find_bin_dir(folder / "x").value(), folder / "x/bin");
    EXPECT_EQ(find_bin_dir(folder / "x/bin").value(), folder / "x/bin");
    EXPECT_FALSE(find_bin_dir(folder.path()));
    // rfind with position 0 can match only at the start, so this checks the prefix and leaves the
    // rest of the message open.
    EXPECT_EQ(copy_files(folder / "empty-dir-missing", folder / "dest").message().rfind("无法读取解压目录 ", 0), 0u);
}

// Two installs at once each copy through a file of their own: one install
// never removes or writes into the file another one is still copying.
TEST(FfmpegBundle, CopyingLeavesTheFileOfAnotherInstallAlone) {
    TempFolder folder;
    testing::write_text_file(folder / "bin/ffmpeg", "new ffmpeg");
    fs::permissions(folder / "bin/ffmpeg", fs::perms(0755));
    testing::write_text_file(folder / "bin/LICENSE.txt", "license");
    testing::write_text_file(folder / "install/ffmpeg", "old ffmpeg");
    testing::write_text_file(folder / "install/ffmpeg.tmp", "another install's copy");

    ASSERT_TRUE(copy_files(folder / "bin", folder / "install"));
    EXPECT_EQ(testing::file_contents(folder / "install/ffmpeg"), "new ffmpeg");
    // The mask drops everything but the permission bits; the program must stay executable after
    // the copy.
    EXPECT_EQ(fs::status(folder / "install/ffmpeg").permissions() & fs::perms::mask, fs::perms(0755));
    EXPECT_EQ(testing::file_contents(folder / "install/ffmpeg.tmp"), "another install's copy");
    // The exact list also proves that the copy leaves no temporary file of its own behind.
    EXPECT_EQ(testing::names_in(folder / "install"), (std::vector<std::string>{"LICENSE.txt", "ffmpeg", "ffmpeg.tmp"}));
}

}  // namespace
}  // namespace vantro::infra::ffmpeg
