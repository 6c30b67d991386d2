/*
 * Checks two ways of keeping paths inside a folder. contained_path takes a relative text, refuses
 * forms that would leave or replace the base, and then refuses a result that links lead outside.
 * placement_in takes a stored path and says whether it lies inside a folder, is that folder, or
 * lies outside, resolving everything except a link in last place. The tests build real folders and
 * links, because the answers depend on what is on disk and not only on the text.
 */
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
    // Backslashes count as separators, and "." parts, doubled slashes and a trailing slash drop
    // out, so "./a//b/" gives a/b. Two dots matter only as a whole component: "a..b" and "..c" are
    // ordinary names.
    const Case cases[] = {
        {"workflow", "workflow"},
        {"checkpoints/sd15/model.safetensors", "checkpoints/sd15/model.safetensors"},
        {"loras\\style\\a.safetensors", "loras/style/a.safetensors"},
        {"./a//b/", "a/b"},
        {"a..b/..c", "a..b/..c"},
        {"名字 with blanks", "名字 with blanks"},
    };
    for (const auto& c : cases) {
        // None of these paths is created first, so joining must work for files that do not exist
        // yet.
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
    // Windows forms are refused on this platform too, even "c:relative", which has no slash after
    // the drive. "a/.." ends at the base itself and still counts as leaving it. The NUL case
    // passes its length, 3, because a plain literal would end at the NUL; the message shows only
    // the part before it.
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
        // contained_path must refuse the same texts by itself, so a caller need not run the text
        // check first.
        EXPECT_FALSE(contained_path(folder.path(), c.text)) << c.text;
    }
}

TEST(ContainedPath, RefusesALinkThatLeadsOutOfTheBase) {
    TempFolder folder;
    fs::create_directories(folder / "base" / "inside");
    fs::create_directories(folder / "elsewhere");
    // Two links sit side by side in the base: "out" leads to a sibling of the base, "in" to a
    // folder within it. Only the target differs, so the target must decide.
    fs::create_directory_symlink(folder / "elsewhere", folder / "base" / "out");
    fs::create_directory_symlink(folder / "base" / "inside", folder / "base" / "in");

    // model.bin does not exist, so the refusal has to come from resolving the existing part of the
    // path, the link "out".
    auto escaping = contained_path(folder / "base", "out/model.bin");
    ASSERT_FALSE(escaping);
    EXPECT_EQ(escaping.message(), "path `out/model.bin` resolves outside " + (folder / "base").string());

    auto staying = contained_path(folder / "base", "in/model.bin");
    ASSERT_TRUE(staying) << staying.message();
    // The result keeps "in" as it was written. Links are resolved for the check, not in the path
    // handed back.
    EXPECT_EQ(*staying, folder / "base" / "in" / "model.bin");
}

// A stored absolute path, as a delete checks it against a library folder.
TEST(PlacementIn, ResolvesEveryFolderButNeverTheLastComponent) {
    TempFolder folder;
    const fs::path library = folder / "ws" / "library";
    fs::create_directories(library / "sub");
    fs::create_directories(folder / "elsewhere");
    fs::create_directories(folder / "real-library");
    // The links cover three roles: a folder on the way to a file, the last component, and the
    // library itself.
    fs::create_directory_symlink(folder / "elsewhere", library / "out");
    fs::create_symlink(folder / "elsewhere" / "notes.txt", library / "link.png");
    fs::create_directory_symlink(folder / "real-library", folder / "ws" / "linked-library");
    struct Case {
        fs::path path;
        Placement expected;
    };
    // A parent that cannot be resolved, such as missing-folder, gives Outside even though the text
    // begins with the library. "library-other" shares the library's leading characters but is a
    // different folder, so a plain prefix comparison would get it wrong. "sub/.." is resolved
    // although ".." comes last, and gives Same.
    const Case cases[] = {
        {library / "a.png", Placement::Inside},
        {library / "sub" / "a.png", Placement::Inside},
        {library / "sub" / ".." / "a.png", Placement::Inside},
        {library / "link.png", Placement::Inside},  // the link itself, which removing it removes
        {library / "missing-folder" / "a.png", Placement::Outside},
        {library / "out" / "a.png", Placement::Outside},
        {library / ".." / "notes.txt", Placement::Outside},
        {library / ".." / ".." / "notes.txt", Placement::Outside},
        {library, Placement::Same},
        {library / ".", Placement::Same},
        {library / "sub" / "..", Placement::Same},
        {folder / "ws" / "library-other" / "a.png", Placement::Outside},
    };
    for (const auto& c : cases) EXPECT_EQ(placement_in(library, c.path), c.expected) << c.path;

    // A library folder reached through a link is its target.
    EXPECT_EQ(placement_in(folder / "ws" / "linked-library", folder / "real-library" / "a.png"), Placement::Inside);
    // Here both sides go through the link. The folder and the path's parent resolve to
    // real-library, so they still match.
    EXPECT_EQ(placement_in(folder / "ws" / "linked-library", folder / "ws" / "linked-library" / "a.png"),
              Placement::Inside);
    // A library that does not exist contains nothing, even when the path's text lies below it.
    EXPECT_EQ(placement_in(folder / "ws" / "missing", folder / "ws" / "missing" / "a.png"), Placement::Outside);

    // "out" leads to elsewhere, so ".." goes to the temporary folder and the result is link.png
    // there. Cancelling "out/.." as text would wrongly give library/link.png. No such file exists
    // at the result; only its parent must.
    auto entry = canonical_keeping_last_component(library / "out" / ".." / "link.png");
    ASSERT_TRUE(entry);
    EXPECT_EQ(*entry, fs::canonical(folder.path()) / "link.png") << "\"..\" after a link leaves from the link's target";
    // With the parent missing there is nothing to resolve, so the call fails and does not guess a
    // path.
    EXPECT_FALSE(canonical_keeping_last_component(library / "missing-folder" / "a.png"));
}

// The delete guards: where a stored absolute path really lies against a
// library folder, whatever ".." and links its text holds.
TEST(PlacementIn, JudgesCanonicalPathsAndKeepsALastLinkWhereItLies) {
    TempFolder folder;
    const fs::path library = folder / "ws" / "商品库";
    fs::create_directories(library / "item" / "sub");
    fs::create_directories(folder / "home");
    fs::create_directory_symlink(folder / "home", library / "to-home");
    // "alias" leads back to the library and "away" to a folder outside it. Both lie beside the
    // library, so as last components they are Outside wherever they lead.
    fs::create_directory_symlink(library, folder / "ws" / "alias");
    fs::create_directory_symlink(folder / "home", folder / "ws" / "away");

    struct Case {
        fs::path path;
        Placement expected;
    };
    // The same link gives different answers by position: "alias/item" is Inside because its parent
    // resolves to the library, while "alias" alone is an entry of "ws" and so Outside. The last
    // component need not exist, as "not-there-yet" shows, but its parent must. A relative path is
    // Outside even when it names the library's folder.
    const Case cases[] = {
        {library / "item", Placement::Inside},
        {library / "item" / "sub", Placement::Inside},
        {library / "not-there-yet", Placement::Inside},
        {library, Placement::Same},
        {fs::path(library.string() + "/"), Placement::Same},
        {library / ".", Placement::Same},
        {library / "item" / "..", Placement::Same},
        {library / "item" / ".." / "..", Placement::Outside},
        {library / ".." / "商品库" / "item", Placement::Inside},
        // The link itself lies inside; where it leads is not followed.
        {library / "to-home", Placement::Inside},
        // A link on the way is followed: the parent is resolved.
        {library / "to-home" / "file", Placement::Outside},
        {folder / "ws" / "alias" / "item", Placement::Inside},
        {folder / "ws" / "alias", Placement::Outside},
        {folder / "ws" / "away", Placement::Outside},
        {folder / "home", Placement::Outside},
        {folder / "ws" / "missing" / "x", Placement::Outside},
        {"relative/商品库/item", Placement::Outside},
    };
    for (const auto& c : cases) EXPECT_EQ(placement_in(library, c.path), c.expected) << c.path;
    // The folder is resolved too: a library reached through a link.
    EXPECT_EQ(placement_in(folder / "ws" / "alias", library / "item"), Placement::Inside);
    // library/item exists, but the folder it is measured against does not, so the answer falls to
    // Outside.
    EXPECT_EQ(placement_in(folder / "ws" / "missing", library / "item"), Placement::Outside);
}

}  // namespace
}  // namespace vantro::platform
