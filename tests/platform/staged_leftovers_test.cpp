/*
 * Checks the clean-up of staged files left by writers that died before naming them.
 * is_staged_name_for and is_staged_name judge a file name alone; remove_staged_leftovers_beside
 * clears one target's leftovers in its folder, and remove_staged_leftovers_below clears those of
 * any target in a whole tree. Both sweeps return how many files went. They are checked by that
 * count and by the names that remain, so removing too much fails as surely as removing too little.
 */
#include "platform/staged_leftovers.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "platform/staged_file.h"
#include "support/file_contents.h"
#include "support/killed_writer.h"
#include "support/temp_folder.h"

namespace vantro::platform {
namespace {

namespace fs = std::filesystem;
using testing::names_in;
using testing::staged_by_a_killed_process;
using testing::TempFolder;
using Names = std::vector<std::string>;

void write_text(const fs::path& path, std::string_view text) { std::ofstream(path) << text; }

// The shape is a dot, the target's name, a dot, 12 lowercase hex digits, .part, and the target's
// extension once more. So shoe.png gives .shoe.png.0123456789ab.part.png, while shoe, which has no
// extension, ends at .part.
TEST(StagedLeftovers, OnlyTheExactStagedShapeCounts) {
    struct Case {
        std::string file_name;
        std::string target;
        bool for_target;  // a staged file of that target
        bool for_any;     // a staged file of some target
    };
    const Case cases[] = {
        {".shoe.png.0123456789ab.part.png", "shoe.png", true, true},
        {".shoe.0123456789ab.part", "shoe", true, true},
        {".a.part.0123456789ab.part.part", "a.part", true, true},
        {".shoe.png.0123456789ab.part.png", "shoe.jpg", false, true},
        {".shoe.png.0123456789ab.part.jpg", "shoe.png", false, false},
        {".shoe.png.0123456789AB.part.png", "shoe.png", false, false},
        {".shoe.png.0123456789a.part.png", "shoe.png", false, false},
        {".shoe.png.0123456789abc.part.png", "shoe.png", false, false},
        {".shoe.png.0123456789ag.part.png", "shoe.png", false, false},
        {"shoe.png.0123456789ab.part.png", "shoe.png", false, false},
        {".shoe.png.0123456789ab.part", "shoe.png", false, false},
        {".shoe.png.0123456789ab.png", "shoe.png", false, false},
        {".shoe.png-0123456789ab.part.png", "shoe.png", false, false},
        {"..0123456789ab.part", "", false, false},
    };
    // Asked about shoe.jpg, .shoe.png.0123456789ab.part.png fails the first check but passes the
    // second, since it is still a staged file of shoe.png. An empty target name passes neither.
    for (const auto& c : cases) {
        EXPECT_EQ(is_staged_name_for(c.file_name, c.target), c.for_target) << c.file_name << " for " << c.target;
        EXPECT_EQ(is_staged_name(c.file_name), c.for_any) << c.file_name;
    }
    for (const std::string name : {"shoe.png", ".shoe.png", ".shoe.png.part.png", ".0123456789ab.part.png",
                                   "shoe.png.part", ".shoe.png.0123456789ab.partial.png"})
        EXPECT_FALSE(is_staged_name(name)) << name;
}

// The leftovers of killed writers go; the merchant's files with names like
// them, links and folders under the exact name, and a staged file this
// process is still writing all stay.
TEST(StagedLeftovers, ASweepRemovesAbandonedStagedFilesAndNothingElse) {
    TempFolder folder;
    const fs::path out = folder / "out";
    fs::create_directories(out / "nested");
    const fs::path target = out / "shoe.png";
    write_text(target, "the merchant's own picture");
    const std::string killed = staged_by_a_killed_process(target);
    const std::string nested_killed = staged_by_a_killed_process(out / "nested" / "shoe.png");
    write_text(out / ".shoe.png.00000000000f.part.png", "half a picture");
    // Each name breaks the shape in one place: capital hex digits, the wrong last extension, no
    // leading dot, 11 digits instead of 12, or no digits at all.
    const Names lookalikes{".shoe.png.0123456789AB.part.png", ".shoe.png.0123456789ab.part.jpg",
                           "shoe.png.0123456789ab.part.png", ".shoe.png.0123456789a.part.png",
                           ".shoe.png.part.png"};
    for (const auto& name : lookalikes) write_text(out / name, "the merchant's");
    fs::create_directory(out / ".shoe.png.aaaaaaaaaaaa.part.png");
    fs::create_symlink(target, out / ".shoe.png.bbbbbbbbbbbb.part.png");
    // Fits the shape for boot.png, so the sweep beside shoe.png leaves it and the later sweep
    // below the folder takes it.
    write_text(out / ".boot.png.cccccccccccc.part.png", "another name's leftover");
    std::optional<StagedFile> live = StagedFile::create_beside(target).value();
    ASSERT_TRUE(live->write("still being written"));
    const std::string live_name = live->path().filename().string();

    // Walking to the folder another way than the writer did changes nothing.
    EXPECT_EQ(remove_staged_leftovers_beside(out / "nested" / ".." / "shoe.png"), 2u);
    // The sweep beside a target stays in that one folder, so the killed writer's file inside
    // nested is still there until the sweep below.
    Names expected{".boot.png.cccccccccccc.part.png", ".shoe.png.aaaaaaaaaaaa.part.png", ".shoe.png.bbbbbbbbbbbb.part.png",
                   live_name, "nested", "shoe.png"};
    expected.insert(expected.end(), lookalikes.begin(), lookalikes.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names_in(out), expected) << killed << " and the hand-made leftover go";
    EXPECT_TRUE(fs::is_symlink(out / ".shoe.png.bbbbbbbbbbbb.part.png"));

    EXPECT_EQ(remove_staged_leftovers_below(folder.path()), 2u) << "the nested one and the other name's";
    EXPECT_EQ(names_in(out / "nested"), Names{});
    std::erase(expected, ".boot.png.cccccccccccc.part.png");
    EXPECT_EQ(names_in(out), expected) << nested_killed;

    auto published = live->publish_new(out / "shoe_1.png");
    ASSERT_TRUE(published && *published) << "the live staged file is still there to be published";
    // Ending the StagedFile must not take the published file with it. The last sweep then finds
    // nothing to remove: the folder and the link with fitting names are still there and are not
    // counted.
    live.reset();
    EXPECT_EQ(testing::file_contents(out / "shoe_1.png"), "still being written");
    EXPECT_EQ(remove_staged_leftovers_below(folder.path()), 0u);
}

// A folder of ours reached through a link is not walked: the link may lead
// into the merchant's files.
TEST(StagedLeftovers, ASweepBelowAFolderNeverFollowsALink) {
    TempFolder folder;
    fs::create_directories(folder / "elsewhere");
    fs::create_directories(folder / "ours");
    // This name fits the shape exactly, so the link is the only thing that keeps the file from the
    // sweep.
    write_text(folder / "elsewhere" / ".shoe.png.0123456789ab.part.png", "");
    fs::create_directory_symlink(folder / "elsewhere", folder / "ours" / "link");
    EXPECT_EQ(remove_staged_leftovers_below(folder / "ours"), 0u);
    EXPECT_EQ(names_in(folder / "elsewhere"), Names{".shoe.png.0123456789ab.part.png"});
}

}  // namespace
}  // namespace vantro::platform
