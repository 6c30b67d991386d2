#include "platform/contained_path.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/temp_folder.h"

namespace vantro::platform {
namespace {

namespace fs = std::filesystem;
using testing::TempFolder;

TEST(ContainedPath, JoinsRelativeTextsBelowTheBase) {
    TempFolder folder;
    struct Case {
        std::string text;
        fs::path relative;
    };
    const Case cases[] = {
        {"workflow", "workflow"},
        {"checkpoints/sd15/model.safetensors", "checkpoints/sd15/model.safetensors"},
        {"loras\\style\\a.safetensors", "loras/style/a.safetensors"},
        {"./a//b/", "a/b"},
        {"a..b/..c", "a..b/..c"},
        {"名字 with blanks", "名字 with blanks"},
    };
    for (const auto& c : cases) {
        auto path = contained_path(folder.path(), c.text);
        ASSERT_TRUE(path) << c.text << ": " << path.message();
        EXPECT_EQ(*path, folder.path() / c.relative) << c.text;
    }
}

TEST(ContainedPath, RefusesTextsThatLeaveOrReplaceTheBase) {
    TempFolder folder;
    struct Case {
        std::string text;
        std::string message;
    };
    const Case cases[] = {
        {"", "path `` names no file or folder"},
        {".", "path `.` names no file or folder"},
        {"./", "path `./` names no file or folder"},
        {"/etc/passwd", "path `/etc/passwd` is not relative"},
        {"\\\\server\\share", "path `\\\\server\\share` is not relative"},
        {"C:\\Windows", "path `C:\\Windows` is not relative"},
        {"c:relative", "path `c:relative` is not relative"},
        {"..", "path `..` leaves its base folder"},
        {"../outside", "path `../outside` leaves its base folder"},
        {"a/../../outside", "path `a/../../outside` leaves its base folder"},
        {"a\\..\\..\\outside", "path `a\\..\\..\\outside` leaves its base folder"},
        {"a/..", "path `a/..` leaves its base folder"},
        {std::string("a\0b", 3), "path `a` holds a NUL byte"},
    };
    for (const auto& c : cases) {
        auto checked = check_relative_path_text(c.text);
        ASSERT_FALSE(checked) << c.text;
        EXPECT_EQ(checked.message(), c.message);
        EXPECT_FALSE(contained_path(folder.path(), c.text)) << c.text;
    }
}

TEST(ContainedPath, RefusesALinkThatLeadsOutOfTheBase) {
    TempFolder folder;
    fs::create_directories(folder / "base" / "inside");
    fs::create_directories(folder / "elsewhere");
    fs::create_directory_symlink(folder / "elsewhere", folder / "base" / "out");
    fs::create_directory_symlink(folder / "base" / "inside", folder / "base" / "in");

    auto escaping = contained_path(folder / "base", "out/model.bin");
    ASSERT_FALSE(escaping);
    EXPECT_EQ(escaping.message(), "path `out/model.bin` resolves outside " + (folder / "base").string());

    auto staying = contained_path(folder / "base", "in/model.bin");
    ASSERT_TRUE(staying) << staying.message();
    EXPECT_EQ(*staying, folder / "base" / "in" / "model.bin");
}

// A stored absolute path, as a delete checks it against a library folder.
TEST(EntryLiesBelow, ResolvesEveryFolderButNeverTheLastComponent) {
    TempFolder folder;
    const fs::path library = folder / "ws" / "library";
    fs::create_directories(library / "sub");
    fs::create_directories(folder / "elsewhere");
    fs::create_directories(folder / "real-library");
    fs::create_directory_symlink(folder / "elsewhere", library / "out");
    fs::create_symlink(folder / "elsewhere" / "notes.txt", library / "link.png");
    fs::create_directory_symlink(folder / "real-library", folder / "ws" / "linked-library");
    struct Case {
        fs::path path;
        bool below;
    };
    const Case cases[] = {
        {library / "a.png", true},
        {library / "sub" / "a.png", true},
        {library / "sub" / ".." / "a.png", true},
        {library / "link.png", true},  // the link itself, which removing it removes
        {library / "missing-folder" / "a.png", false},
        {library / "out" / "a.png", false},
        {library / ".." / "notes.txt", false},
        {library / ".." / ".." / "notes.txt", false},
        {library, false},
        {library / ".", false},
        {library / "sub" / "..", false},
        {folder / "ws" / "library-other" / "a.png", false},
    };
    for (const auto& c : cases) EXPECT_EQ(entry_lies_below(library, c.path), c.below) << c.path;

    // A library folder reached through a link is its target.
    EXPECT_TRUE(entry_lies_below(folder / "ws" / "linked-library", folder / "real-library" / "a.png"));
    EXPECT_TRUE(entry_lies_below(folder / "ws" / "linked-library", folder / "ws" / "linked-library" / "a.png"));
    EXPECT_FALSE(entry_lies_below(folder / "ws" / "missing", folder / "ws" / "missing" / "a.png"));

    auto entry = resolved_entry(library / "out" / ".." / "link.png");
    ASSERT_TRUE(entry) << entry.message();
    EXPECT_EQ(*entry, fs::canonical(folder.path()) / "link.png") << "\"..\" after a link leaves from the link's target";
    EXPECT_FALSE(resolved_entry(library / "missing-folder" / "a.png"));
}

}  // namespace
}  // namespace vantro::platform
