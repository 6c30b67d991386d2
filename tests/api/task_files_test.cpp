/*
 * Checks how task files are chosen: the cleaning of extension filters, the rule that accepts or
 * refuses one path, and the two commands that turn a list of paths or a folder into entries. The
 * file tests build real trees in a temporary folder, with links, a pipe and unreadable folders
 * where needed, and compare the returned paths as text. That text has to keep the form the caller
 * sent, sorted by bytes and without repeats. Links are treated differently by the two commands: a
 * path named by the caller may be one, but a scan ignores those inside the tree.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include <fmt/format.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "api/tasks.h"
#include "support/temp_folder.h"

namespace vantro::api::tasks {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::TempFolder;

// Creates missing parent folders and writes exactly the given number of bytes; 0 leaves an empty
// file.
void write_file(const fs::path& path, std::size_t bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << std::string(bytes, 'x');
}

// Keeps the order of the entries, so comparing with ElementsAre checks the sorting as well as the
// contents.
std::vector<std::string> paths_of(const std::vector<TaskFileEntry>& entries) {
    std::vector<std::string> paths;
    for (const auto& entry : entries) paths.push_back(entry.path);
    return paths;
}

TEST(TaskFiles, ExtensionSetTrimsDropsLeadingDotsAndLowersAscii) {
    EXPECT_EQ(extension_set(std::vector<std::string>{".PNG", " jpg ", "", "..webp", "\u3000", "Tar.GZ", "jpg"}),
              (ExtensionSet{"png", "jpg", "webp", "tar.gz"}));
    EXPECT_TRUE(extension_set(std::nullopt).empty());
    // Entries that are empty after cleaning are dropped, so this list ends up like no list at all.
    // An empty set accepts any extension, as the "noext" case with {} in the next test shows.
    EXPECT_TRUE(extension_set(std::vector<std::string>{" ", "..."}).empty());
}

TEST(TaskFiles, TaskFileRuleJudgesTypeSizeAndExtension) {
    TempFolder folder;
    write_file(folder / "photo.Png", 10);
    write_file(folder / "a.JPG", 10);
    write_file(folder / "a.jpeg", 10);
    write_file(folder / ".png", 10);
    write_file(folder / "noext", 10);
    write_file(folder / "ends.", 10);
    write_file(folder / "archive.tar.gz", 10);
    write_file(folder / "k1000.png", 1000);
    write_file(folder / "k1001.png", 1001);
    write_file(folder / "empty.png", 0);
    fs::create_directories(folder / "dir.png");
    fs::create_symlink(folder / "k1000.png", folder / "link.png");
    fs::create_symlink(folder / "missing.png", folder / "dangling.png");
    // Opening a pipe that nobody writes to would block, so a name ending in .png must not be
    // enough to accept it.
    ASSERT_EQ(::mkfifo((folder / "pipe.png").c_str(), 0600), 0);

    const ExtensionSet images{"png", "jpg", "webp"};
    struct Case {
        std::string name;
        ExtensionSet extensions;
        // Without a value there is no limit. The limit is inclusive: 1000 accepts 1000 bytes and
        // refuses 1001. 0 is a real limit that only an empty file meets, and -1 refuses even that.
        std::optional<double> max_size;
        bool accepted;
    };
    // The extension is what follows the last dot, so archive.tar.gz matches "gz" but not "tar.gz".
    // A name that only starts with a dot, such as ".png", has no extension, and neither has
    // "ends.".
    const Case cases[] = {
        {"photo.Png", images, std::nullopt, true},
        {"a.JPG", images, std::nullopt, true},
        {"a.jpeg", images, std::nullopt, false},
        {".png", images, std::nullopt, false},
        {"noext", images, std::nullopt, false},
        {"ends.", images, std::nullopt, false},
        {"archive.tar.gz", {"gz"}, std::nullopt, true},
        {"archive.tar.gz", {"tar.gz"}, std::nullopt, false},
        {"noext", {}, std::nullopt, true},
        {"k1000.png", images, 1000, true},
        {"k1001.png", images, 1000, false},
        {"empty.png", images, 0, true},
        {"k1000.png", images, 0, false},
        {"empty.png", images, -1, false},
        {"dir.png", images, std::nullopt, false},
        {"link.png", images, 1000, true},
        {"dangling.png", images, std::nullopt, false},
        {"pipe.png", images, std::nullopt, false},
        {"absent.png", images, std::nullopt, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_task_file(folder / c.name, c.extensions, c.max_size), c.accepted) << c.name;
    }
    auto entry = task_file_entry(folder / "link.png");
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->size_bytes, 1000u) << "a link is judged and measured by its target";
    EXPECT_FALSE(task_file_entry(folder / "dir.png"));
}

TEST(TaskFiles, ValidateKeepsThePathsAsSentSortedByBytesAndEachOnce) {
    TempFolder folder;
    write_file(folder / "c.png", 3);
    write_file(folder / "B.png", 2);
    write_file(folder / "a.png", 1);
    fs::create_symlink(folder / "c.png", folder / "link.png");
    const std::string base = folder.path().string();

    ValidateTaskFilesPayload payload;
    // Besides good files, the list holds a repeat of a.png, the folder itself, a missing file, a
    // second spelling of a.png with a double slash, and a link.
    payload.paths = {base + "/c.png", base + "/a.png", base + "/B.png", base + "/a.png", base,
                     base + "/missing.png", base + "//a.png", base + "/link.png"};
    payload.file_ext = std::vector<std::string>{"png"};
    auto entries = validate_task_files(payload);
    ASSERT_TRUE(entries) << entries.message();
    // In bytes '/' comes before 'B' and 'B' before 'a', which puts "//a.png" first. Repeats are
    // judged by text and not by file, so both spellings of a.png stay while the exact repeat is
    // dropped.
    EXPECT_THAT(paths_of(*entries), ElementsAre(base + "//a.png", base + "/B.png", base + "/a.png", base + "/c.png",
                                                base + "/link.png"));
    // The last entry is the link, and its size is that of c.png, its target.
    EXPECT_EQ(entries->back().size_bytes, 3u);
}

TEST(TaskFiles, ScanWalksEveryFolderButFollowsNoLinkInsideTheTree) {
    TempFolder folder;
    const fs::path tree = folder / "tree";
    write_file(tree / "top.png", 5);
    write_file(tree / "notes.txt", 5);
    write_file(tree / ".hidden/deep/deeper/inner.PNG", 6);
    write_file(folder / "outside/secret.png", 7);
    fs::create_directory_symlink(folder / "outside", tree / "to-outside");
    // This link leads back to the top of the tree, so a walk that followed it would not end.
    fs::create_directory_symlink(tree, tree / ".hidden/loop");
    // A link to a file is left out of a scan as well, although validate_task_files accepts one
    // that is named directly.
    fs::create_symlink(folder / "outside/secret.png", tree / "secret-link.png");
    fs::create_directory_symlink(tree, folder / "tree-link");

    ScanTaskFilesInDirectoryPayload payload;
    payload.directory_path = tree.string();
    payload.file_ext = std::vector<std::string>{"png"};
    auto entries = scan_task_files_in_directory(payload);
    ASSERT_TRUE(entries) << entries.message();
    // '.' sorts before 't', so the hidden folder's file comes first. Its .PNG ending matches the
    // filter "png" regardless of case.
    EXPECT_THAT(paths_of(*entries), ElementsAre((tree / ".hidden/deep/deeper/inner.PNG").string(),
                                                (tree / "top.png").string()));

    // The slash at the end is kept as sent and no second one is added when the names are appended.
    payload.directory_path = (folder / "tree-link").string() + "/";
    entries = scan_task_files_in_directory(payload);
    ASSERT_TRUE(entries) << entries.message();
    EXPECT_THAT(paths_of(*entries), ElementsAre(payload.directory_path + ".hidden/deep/deeper/inner.PNG",
                                                payload.directory_path + "top.png"))
        << "the folder itself may be a link; paths start with it as sent";

    payload.file_ext.reset();
    // With the extension filter gone only the size decides: inner.PNG has 6 bytes and is too
    // large.
    payload.max_file_size = 5;
    entries = scan_task_files_in_directory(payload);
    ASSERT_TRUE(entries) << entries.message();
    EXPECT_EQ(entries->size(), 2u) << "notes.txt and top.png";

    // A folder without files is a success with an empty list, not a refusal.
    fs::create_directory(folder / "empty");
    payload.directory_path = (folder / "empty").string();
    entries = scan_task_files_in_directory(payload);
    ASSERT_TRUE(entries);
    EXPECT_TRUE(entries->empty());
}

// A text cut at a NUL would name the folder before it at every level of the
// walk ("d\0/y" lists d, then "d\0/y/sub" lists d again, without end).
TEST(TaskFiles, ScanEndsOnALinkToItsParentAndRefusesAPathHoldingANul) {
    TempFolder folder;
    const fs::path tree = folder / "d";
    write_file(tree / "sub/a.png", 1);
    write_file(tree / "b.png", 1);
    // One link points to the parent folder and the other to the folder it lies in, the two
    // shortest ways to make a walk go round in circles.
    fs::create_directory_symlink(tree, tree / "sub/up");
    fs::create_directory_symlink(tree / "sub", tree / "sub/self");

    ScanTaskFilesInDirectoryPayload payload;
    payload.directory_path = tree.string();
    auto entries = scan_task_files_in_directory(payload);
    ASSERT_TRUE(entries) << entries.message();
    EXPECT_THAT(paths_of(*entries), ElementsAre((tree / "b.png").string(), (tree / "sub/a.png").string()));

    for (const std::string& after : {std::string("/y"), std::string(), std::string("/sub")}) {
        // The text before the NUL names a folder that exists, so the refusal must come from the
        // NUL itself. It is built with a count because a plain "\0" literal would convert to an
        // empty string.
        payload.directory_path = tree.string() + std::string(1, '\0') + after;
        auto scanned = scan_task_files_in_directory(payload);
        ASSERT_FALSE(scanned) << after;
        EXPECT_EQ(scanned.message(), "所选路径不是文件夹");
    }
}

TEST(TaskFiles, ScanOfAHundredThousandFilesReturnsEachOnceInOrder) {
    TempFolder folder;
    constexpr int kFolders = 100;
    constexpr int kFilesPerFolder = 1000;
    for (int folder_number = 0; folder_number < kFolders; ++folder_number) {
        // The zeros in front make byte order agree with number order; without them f10 would sort
        // before f2, and the first and last paths checked below would be others.
        const fs::path sub = folder / "many" / fmt::format("f{:03}", folder_number);
        fs::create_directories(sub);
        for (int file_number = 0; file_number < kFilesPerFolder; ++file_number)
            std::ofstream(sub / fmt::format("{:04}.png", file_number)) << "x";
    }
    ScanTaskFilesInDirectoryPayload payload;
    payload.directory_path = (folder / "many").string();
    payload.file_ext = std::vector<std::string>{"png"};
    auto entries = scan_task_files_in_directory(payload);
    ASSERT_TRUE(entries) << entries.message();
    ASSERT_EQ(entries->size(), static_cast<std::size_t>(kFolders * kFilesPerFolder));
    EXPECT_EQ(entries->front().path, (folder / "many/f000/0000.png").string());
    EXPECT_EQ(entries->back().path, (folder / "many/f099/0999.png").string());
    // Looks for a neighbour pair where the left path is equal or greater. Finding none means the
    // paths rise strictly, which proves order and uniqueness in one pass.
    EXPECT_TRUE(std::adjacent_find(entries->begin(), entries->end(), [](const auto& left, const auto& right) {
                    return left.path >= right.path;
                }) == entries->end())
        << "sorted and each once";
    EXPECT_EQ(entries->front().size_bytes, 1u);
}

TEST(TaskFiles, ValidateLeavesOutAPathHoldingANul) {
    TempFolder folder;
    write_file(folder / "keep.png", 3);
    ValidateTaskFilesPayload payload;
    // Cut at the NUL, all three would name the existing keep.png. No extension filter is set, so
    // the first two can only be dropped because of the NUL.
    payload.paths = {(folder / "keep.png").string() + std::string(1, '\0') + ".jpg",
                     (folder / "keep.png").string() + std::string(1, '\0'), (folder / "keep.png").string()};
    auto entries = validate_task_files(payload);
    ASSERT_TRUE(entries) << entries.message();
    EXPECT_THAT(paths_of(*entries), ElementsAre((folder / "keep.png").string()));
}

TEST(TaskFiles, ScanRefusesWhatIsNotAFolderAndFailsWholeOnAnUnreadableOne) {
    TempFolder folder;
    write_file(folder / "file.png", 1);
    fs::create_symlink(folder / "file.png", folder / "file-link");
    // A link to a file is refused like the file itself, and an empty path gets the same message as
    // a missing one.
    for (std::string path : {(folder / "file.png").string(), (folder / "absent").string(),
                             (folder / "file-link").string(), std::string()}) {
        ScanTaskFilesInDirectoryPayload payload;
        payload.directory_path = path;
        auto scanned = scan_task_files_in_directory(payload);
        ASSERT_FALSE(scanned) << path;
        EXPECT_EQ(scanned.message(), "所选路径不是文件夹");
    }

    // Permission bits do not stop root, so the rest could not fail as expected. The skip leaves
    // the test here, after the refusals above have been checked.
    if (::geteuid() == 0) GTEST_SKIP() << "root reads every folder";
    // A readable file lies beside the locked folder, so a scan that merely passed over the folder
    // would return a partial list and be caught.
    write_file(folder / "tree/ok.png", 1);
    fs::create_directories(folder / "tree/locked");
    fs::permissions(folder / "tree/locked", fs::perms::none);
    ScanTaskFilesInDirectoryPayload payload;
    payload.directory_path = (folder / "tree").string();
    auto scanned = scan_task_files_in_directory(payload);
    // Restored before the assertions, because a failing ASSERT leaves the test at once and the
    // temporary folder could then not be cleared.
    fs::permissions(folder / "tree/locked", fs::perms::owner_all);
    ASSERT_FALSE(scanned);
    // Error 13 is EACCES, permission denied, on Linux.
    EXPECT_THAT(scanned.message(), HasSubstr("(os error 13)"));
}

}  // namespace
}  // namespace vantro::api::tasks
