/*
 * Checks that a path with a NUL character in it is refused instead of being cut short. System
 * calls read a path only up to its first NUL, so "/srv/keep.txt", NUL, ".bak" would act on
 * "/srv/keep.txt". The tests cover the conversion from text, then the file functions given a path
 * that went around the conversion, and finally the start of a child process.
 */
#include "platform/path_from_text.h"

#include <sys/stat.h>

#include <fstream>

#include <gtest/gtest.h>

#include "platform/child_process.h"
#include "platform/files.h"
#include "platform/staged_file.h"
#include "support/file_contents.h"
#include "support/temp_folder.h"

namespace vantro::platform {
namespace {

namespace fs = std::filesystem;
using testing::TempFolder;
using vantro::testing::file_contents;

// The NUL is appended as a character, because a string made from a plain literal would end at it.
std::string with_nul(std::string before, std::string_view after) {
    before += '\0';
    before += after;
    return before;
}

TEST(PathFromTextTest, ANulAnywhereIsRefusedAndEveryOtherTextIsKeptByteForByte) {
    struct Case {
        std::string text;
        bool refused;
    };
    const Case cases[] = {
        {"/srv/a b/名字.png", false},
        {"relative/./x/../y", false},
        {"", false},
        {"\xff\xfe not UTF-8", false},
        {with_nul("/srv/keep.txt", ".bak"), true},
        {with_nul("/srv/keep.txt", ""), true},
        {with_nul("/srv/d", "/y"), true},
        {with_nul("", "/srv"), true},
    };
    for (const auto& c : cases) {
        auto path = path_from_text(c.text);
        // The message shows the length, as a NUL or broken UTF-8 would not print readably.
        EXPECT_EQ(!path, c.refused) << c.text.size();
        if (!path) {
            EXPECT_EQ(path.message(), kPathHoldsNul);
            auto own = path_from_text(c.text, "路径包含无效字符。");
            ASSERT_FALSE(own);
            EXPECT_EQ(own.message(), "路径包含无效字符。");
            continue;
        }
        EXPECT_EQ(path->native(), c.text);
        EXPECT_FALSE(holds_nul(*path));
    }
    // Building the path directly skips the refusal and keeps the NUL, which is how the next tests
    // get their paths.
    EXPECT_TRUE(holds_nul(fs::path(with_nul("/srv/a", "b"))));
}

// A path that still holds a NUL (made without the conversion) acts on
// nothing: not on the file its first part names, not on a folder.
TEST(PathFromTextTest, TheFileFunctionsActOnNothingForAPathHoldingANul) {
    TempFolder folder;
    const fs::path keep = folder / "keep.txt";
    std::ofstream(keep) << "mine";
    struct stat before {};
    ASSERT_EQ(::stat(keep.c_str(), &before), 0);
    // Cut at the NUL, the first path would name the existing file and the second a file not there
    // yet. Acting on either would change "keep.txt" or add an entry to the folder, and the checks
    // at the end look for both.
    const fs::path cut_to_keep(with_nul(keep.string(), ".bak"));
    const fs::path cut_to_new(with_nul((folder / "new.txt").string(), ""));

    EXPECT_FALSE(remove_regular_file(cut_to_keep));
    EXPECT_FALSE(is_regular_file_at(cut_to_keep));
    EXPECT_EQ(write_file_replacing(cut_to_keep, "over").message(), kPathHoldsNul);
    EXPECT_EQ(claim_new_file(cut_to_new).message(), kPathHoldsNul);
    EXPECT_EQ(read_whole_file(cut_to_keep).message(), kPathHoldsNul);
    EXPECT_EQ(open_regular_file(cut_to_keep).message(), kPathHoldsNul);
    EXPECT_EQ(StagedFile::create_beside(cut_to_keep).message(), kPathHoldsNul);
    EXPECT_EQ(copy_file_replacing(keep, cut_to_new).message(), kPathHoldsNul);
    EXPECT_EQ(replace_file(keep, cut_to_new).message(), kPathHoldsNul);

    EXPECT_EQ(file_contents(keep), "mine");
    struct stat after {};
    ASSERT_EQ(::stat(keep.c_str(), &after), 0);
    // The times also reveal a rewrite that left the same content behind.
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()), 1) << "nothing made";
}

TEST(PathFromTextTest, AChildIsNotStartedWithAnArgumentOrFolderHoldingANul) {
    TempFolder folder;
    ChildSpec spec = capturing_output("/usr/bin/python3", {"-c", "print(1)", with_nul("a", "b")});
    auto started = Child::spawn(spec);
    ASSERT_FALSE(started);
    EXPECT_EQ(started.message(), "a child's program, argument or folder holds a NUL character");

    spec = capturing_output("/usr/bin/python3", {"-c", "print(1)"});
    // Cut at the NUL, this would be the existing temporary folder and the child would run.
    spec.working_folder = fs::path(with_nul(folder.path().string(), "/elsewhere"));
    EXPECT_FALSE(run_child(spec));
    // The same command now runs, so the folder alone was the reason for the refusal.
    spec.working_folder.reset();
    auto plain = run_child(spec);
    ASSERT_TRUE(plain) << plain.message();
    EXPECT_EQ(plain->standard_output, "1\n");
}

}  // namespace
}  // namespace vantro::platform
