/*
 * Pins the rules by which media files get their names. Text is cleaned into a file name, a taken
 * name gets a number, and a child name must stay directly inside its folder. Claiming and
 * publishing build on the numbering but also put a file on disk, so their test checks what is
 * there afterwards, including when no numbered name is left.
 */
#include "core/media/file_naming.h"

#include <fstream>

#include <gtest/gtest.h>

#include "platform/staged_file.h"
#include "support/file_contents.h"
#include "support/temp_folder.h"

namespace vantro::core::media {
namespace {

namespace fs = std::filesystem;
using testing::TempFolder;

// The content does not matter: a name counts as taken as soon as something exists under it.
void touch(const fs::path& path) { std::ofstream(path) << "x"; }

TEST(FileNameRulesTest, SanitizeFileName) {
    struct Case {
        std::string text;
        std::string cleaned;
    };
    // Forbidden and control characters become one underscore each, counted by character and not by
    // byte: U+0085 takes two bytes but gives one. White space goes from both ends, dots from the
    // end alone, and the two may alternate, as in "name. . .". The result can be empty, so callers
    // must be ready for that.
    const Case cases[] = {
        {"  a/b:c?.  ", "a_b_c_"},
        {"....", ""},
        {"    ", ""},
        {"tab\there", "tab_here"},
        {"新品/春:款", "新品_春_款"},
        {"\\*<>|\"", "______"},
        {"ctl\x7f\xc2\x85x", "ctl__x"},  // U+007F and U+0085
        {"name. . .", "name"},
        {" \xe3\x80\x80全角\xe3\x80\x80 ", "全角"},  // ideographic spaces are white space
        {"..hidden", "..hidden"},
    };
    for (const auto& c : cases) EXPECT_EQ(sanitize_file_name(c.text), c.cleaned) << c.text;
}

TEST(FileNameRulesTest, NextFreePath) {
    TempFolder folder;
    const auto in = [&](const std::string& name) { return (folder / name).string(); };
    touch(folder / "图片拼合.png");
    touch(folder / "图片拼合2.png");
    touch(folder / "a");
    touch(folder / "a.");
    touch(folder / ".env");
    touch(folder / "a.tar.gz");
    fs::create_directory(folder / "dir");
    // A check that follows links would call this name free, since the target does not exist; the
    // link itself has to count.
    fs::create_symlink(folder / "nowhere", folder / "dangling.txt");

    struct Case {
        std::string desired;
        std::string free;
    };
    // Numbering starts at 2 and goes before the last extension: "a.tar.gz" becomes "a.tar2.gz",
    // and 图片拼合.png becomes 3 because 2 is taken as well. The leading dot of ".env" starts no
    // extension. A free path comes back as it was given, double slash included.
    const Case cases[] = {
        {in("free.png"), in("free.png")},
        {in("图片拼合.png"), in("图片拼合3.png")},
        {in("a"), in("a2")},
        {in("a."), in("a2")},
        {in(".env"), in(".env2")},
        {in("a.tar.gz"), in("a.tar2.gz")},
        {in("dir"), in("dir2")},
        {in("dangling.txt"), in("dangling2.txt")},
        {folder.path().string() + "//free.png", folder.path().string() + "//free.png"},
    };
    for (const auto& c : cases) EXPECT_EQ(next_free_path(c.desired).string(), c.free) << c.desired;

    // No file name of its own: the default stem, in the folder "." for a root.
    EXPECT_EQ(next_free_path("/").string(), "./图片拼合2");
    // A path ending in ".." has no usable name either. The fallback stem gets its 2 at once,
    // though the plain "inspiration" is free.
    EXPECT_EQ(next_free_path(in("dir") + "/..", "inspiration").string(), in("dir") + "/inspiration2");
    EXPECT_EQ(next_free_path(in("a"), "unused").string(), in("a2"));
}

// Claims and publications take a free numbered name, and fail rather than
// write over the wanted one when every numbered name is taken.
TEST(FileNameRulesTest, ClaimAndPublishNeverTakeTheWantedNameWhenAllAreTaken) {
    TempFolder folder;
    std::ofstream(folder / "photo.png") << "mine";
    auto claimed = claim_free_name(folder / "photo.png", "unused");
    ASSERT_TRUE(claimed) << claimed.message();
    EXPECT_EQ(*claimed, folder / "photo2.png");
    // Claiming creates the file, so the name is held from then on.
    EXPECT_TRUE(fs::is_regular_file(*claimed));

    // With photo2.png claimed above, this takes every number from 2 to 100000. The loop must reach
    // the highest number the search tries, or a free name would be left.
    for (int number = 3; number <= 100000; ++number) touch(folder / ("photo" + std::to_string(number) + ".png"));
    const std::string every_taken = "every numbered name beside " + (folder / "photo.png").string() + " is taken";
    claimed = claim_free_name(folder / "photo.png", "unused");
    ASSERT_FALSE(claimed);
    EXPECT_EQ(claimed.message(), every_taken);

    // Declared outside the block so that the path can still be checked after the staged file's
    // owner is destroyed at the closing brace.
    fs::path staged_path;
    {
        auto staged = platform::StagedFile::create_beside(folder / "photo.png");
        ASSERT_TRUE(staged) << staged.message();
        ASSERT_TRUE(staged->write("new"));
        auto published = publish_under_free_name(*staged, folder / "photo.png", "unused");
        ASSERT_FALSE(published);
        EXPECT_EQ(published.message(), every_taken);
        staged_path = staged->path();
        EXPECT_TRUE(fs::exists(staged_path)) << "still staged while its owner holds it";
    }
    EXPECT_EQ(testing::file_contents(folder / "photo.png"), "mine");
    EXPECT_FALSE(fs::exists(staged_path)) << "the staged file goes with its owner";
}

TEST(FileNameRulesTest, ContainedChildRefusesAnythingButOnePlainName) {
    // The last entry needs its explicit length: built from the literal alone, the view would stop
    // at the NUL and become "a", a valid name.
    for (std::string_view bad : std::vector<std::string_view>{"", ".", "..", "../x", "a/b", "/etc/passwd", std::string_view("a\0b", 3)})
        EXPECT_FALSE(contained_child("/base", bad)) << bad;
    // Two leading dots are fine as long as they are not the whole name.
    EXPECT_EQ(contained_child("/base", "..x")->string(), "/base/..x");
}

}  // namespace
}  // namespace vantro::core::media
