/*
 * Checks how archives are recognised and unpacked, and above all that nothing lands outside the
 * target folder. extract_archive chooses 7z or zip by the file's extension; the 7z path checks
 * signature, entry list and links, and refuses a whole archive for one bad entry. The zip path
 * skips names that climb out but fails on links that do. Some tests call the single steps directly
 * to pin down the rule or the failing step, others go through extract_archive and look at the disk
 * afterwards.
 */
#include "infra/runtime/archive.h"

#include <gtest/gtest.h>

#include "support/runtime_fixture.h"
#include "support/temp_folder.h"
#include "support/zip_fixtures.h"

namespace vantro::infra::runtime::archive {
namespace {

namespace fs = std::filesystem;
using testing::TempFolder;

TEST(Archive, KindComesFromTheLastExtensionBeforeTheQuery) {
    // The query is cut off first, so "bundle.7Z?sig=a.zip" is 7z, also despite the capital.
    // Everything else is taken as zip, including a name without an extension and "/.7z", where the
    // leading dot starts the name and not an extension.
    const std::pair<std::string, std::string> cases[] = {
        {"https://cdn.example/bundle.7Z?sig=a.zip", "7z"}, {"https://cdn.example/bundle.zip", "zip"},
        {"https://cdn.example/bundle.tar.gz", "zip"},       {"https://cdn.example/bundle", "zip"},
        {"https://cdn.example/.7z", "zip"},                 {"runtime.7z", "7z"},
    };
    for (const auto& [text, kind] : cases) EXPECT_EQ(archive_kind(text), kind) << text;
}

TEST(Archive, SevenZipCheckLooksAtTheSignatureBeforeAnythingRuns) {
    TempFolder folder;
    // These six bytes open every 7z file. Five of them are refused for their size although they
    // match so far; all six pass even with nothing behind them, because this check does not read
    // further.
    const std::string signature("7z\xBC\xAF\x27\x1C", 6);
    testing::write_text_file(folder / "five.7z", signature.substr(0, 5));
    testing::write_text_file(folder / "six.7z", signature);
    testing::write_text_file(folder / "page.7z", "<!doctype html><html>Not Found</html>");
    fs::create_directories(folder / "folder.7z");

    EXPECT_EQ(validate_7z_file(folder / "five.7z").message(), "压缩包过小或下载不完整（5 字节）: " + (folder / "five.7z").string());
    EXPECT_TRUE(validate_7z_file(folder / "six.7z"));
    EXPECT_EQ(validate_7z_file(folder / "page.7z").message(),
              "文件不是有效的 7z 压缩包（可能下载到了错误页面）: " + (folder / "page.7z").string());
    // A folder gets the same answer as a missing path: only a regular file counts as an archive.
    EXPECT_EQ(validate_7z_file(folder / "folder.7z").message(), "7z 压缩包不存在: " + (folder / "folder.7z").string());
    EXPECT_EQ(validate_7z_file(folder / "none.7z").message(), "7z 压缩包不存在: " + (folder / "none.7z").string());
}

TEST(Archive, SevenZipExtractsIntoTheTargetKeepingInnerLinks) {
    TempFolder folder;
    fs::create_directories(folder / "tree/sub");
    testing::write_text_file(folder / "tree/sub/a.txt", "a");
    fs::create_symlink("sub/a.txt", folder / "tree/link-to-a");
    testing::pack_7z(folder / "tree", folder / "good.7z");
    // The target already holds a file before extraction, which shows that existing contents
    // survive.
    testing::write_text_file(folder / "out/kept.txt", "kept");

    ASSERT_TRUE(extract_archive(folder / "good.7z", folder / "out")) ;
    EXPECT_EQ(testing::file_contents(folder / "out/sub/a.txt"), "a");
    // read_symlink returns the stored text, so this fails if the link was replaced by a copy or
    // rewritten as an absolute path.
    EXPECT_EQ(fs::read_symlink(folder / "out/link-to-a"), "sub/a.txt");
    EXPECT_EQ(testing::file_contents(folder / "out/kept.txt"), "kept") << "extraction merges into the target";
    // A leftover working folder would lie beside the target, so the parent folder is searched.
    for (const auto& entry : fs::directory_iterator(folder.path()))
        EXPECT_EQ(entry.path().filename().string().find(".extract-"), std::string::npos) << "the fresh folder is removed";
}

TEST(Archive, SevenZipEntriesThatLeaveTheTargetAreRefused) {
    TempFolder folder;
    // A link to /etc, and an archive whose entry climbs out with "..".
    fs::create_directories(folder / "evil");
    fs::create_symlink("/etc", folder / "evil/etc-link");
    testing::write_text_file(folder / "evil/ok.txt", "ok");
    testing::pack_7z(folder / "evil", folder / "link.7z");

    fs::create_directories(folder / "inner");
    testing::write_text_file(folder / "outside.txt", "outside");
    // -spf makes 7-Zip store the path as given. Without it the leading ".." would be dropped and
    // the archive would hold a harmless outside.txt.
    auto packed = testing::run_tool("/usr/bin/7zz", {"a", "-spf", (folder / "dots.7z").string(), "../outside.txt"}, folder / "inner");
    ASSERT_TRUE(packed.status.success()) << packed.standard_error;

    auto link = extract_archive(folder / "link.7z", folder / "out1");
    ASSERT_FALSE(link);
    EXPECT_NE(link.message().find("etc-link"), std::string::npos) << link.message();
    // symlink_status looks at the link itself, so a link would be noticed whether or not its
    // target exists.
    EXPECT_FALSE(fs::exists(fs::symlink_status(folder / "out1/etc-link")));
    EXPECT_FALSE(fs::exists(folder / "out1/ok.txt")) << "nothing of a refused archive is moved into place";

    testing::write_text_file(folder / "outside.txt", "untouched");
    auto dots = extract_archive(folder / "dots.7z", folder / "inner/out2");
    ASSERT_FALSE(dots);
    EXPECT_EQ(dots.message(), "refusing 7z archive " + (folder / "dots.7z").string() +
                                  ": entry ../outside.txt leaves the extraction folder");
    EXPECT_EQ(testing::file_contents(folder / "outside.txt"), "untouched");
}

TEST(Archive, ListingAndLinkChecksCatchEscapesByName) {
    // The first Path line, above the row of dashes, names the archive itself and must not count,
    // which leaves three entries out of four Path lines. Blank lines separate the entries, and the
    // attributes tell folders and links apart.
    auto entries = parse_7z_listing(
        "Listing archive: x.7z\n--\nPath = x.7z\nType = 7z\n\n----------\n"
        "Path = dir\nAttributes = D drwxr-xr-x\n\nPath = dir/link\nAttributes = A lrwxrwxrwx\n\n"
        "Path = dir/link/passwd\nAttributes = A -rw-r--r--\n");
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_TRUE(entries[0].is_directory);
    EXPECT_TRUE(entries[1].is_link);
    // Each name alone looks harmless, but writing dir/link/passwd would follow the link to
    // wherever it points.
    EXPECT_EQ(check_7z_entries("x.7z", entries).message(), "refusing 7z archive x.7z: entry dir/link/passwd lies below the link dir/link");
    EXPECT_FALSE(check_7z_entries("x.7z", {{"/etc/passwd"}}));
    // A ".." is allowed as long as the path stays inside: a/../b is simply b.
    EXPECT_TRUE(check_7z_entries("x.7z", {{"a/../b"}}));

    TempFolder folder;
    fs::create_directories(folder / "t/a");
    // Targets are resolved from the link's own folder: from t/a, ../../x lies beside t and is
    // refused, while ../b below means t/b and passes although no such file exists.
    fs::create_symlink("../../x", folder / "t/a/up");
    EXPECT_FALSE(check_links_stay_inside(folder / "t"));
    // The whole tree is checked at once, so this link has to go before the good one can pass.
    fs::remove(folder / "t/a/up");
    fs::create_symlink("../b", folder / "t/a/side");
    EXPECT_TRUE(check_links_stay_inside(folder / "t"));
}

TEST(Archive, ZipEntriesThatEscapeAreSkippedAndTheRestExtracted) {
    TempFolder folder;
    // Unlike 7z, a zip with names that climb out is still extracted and only those entries are
    // dropped. The capital extension must be recognised as well. The entry a/../safe.txt ends up
    // as safe.txt in the target.
    testing::write_zip_entries(folder / "mixed.ZIP", {{"../escape.txt", "x"},
                                                      {"/tmp/absolute-vantro.txt", "x"},
                                                      {"a/b/deep.txt", "deep"},
                                                      {"empty/", ""},
                                                      {"a/../safe.txt", "safe"}});
    ASSERT_TRUE(extract_archive(folder / "mixed.ZIP", folder / "out"));
    EXPECT_EQ(testing::file_contents(folder / "out/a/b/deep.txt"), "deep") << "folders without entries of their own are made";
    EXPECT_TRUE(fs::is_directory(folder / "out/empty"));
    EXPECT_EQ(testing::file_contents(folder / "out/safe.txt"), "safe");
    EXPECT_FALSE(fs::exists(folder / "escape.txt"));
    EXPECT_FALSE(fs::exists("/tmp/absolute-vantro.txt"));

    testing::write_text_file(folder / "broken.zip", "PK not really");
    // rfind with position 0 tests for a prefix only, as the rest of the message depends on the
    // cause.
    EXPECT_EQ(extract_archive(folder / "broken.zip", folder / "out").message().rfind("failed to read zip ", 0), 0u);
    // archive_kind calls a .tar.gz a zip, but extraction goes by its own check and refuses it
    // before the target folder is made.
    EXPECT_EQ(extract_archive(folder / "bundle.tar.gz", folder / "out2").message(), "不支持的压缩格式: " + (folder / "bundle.tar.gz").string());
    EXPECT_FALSE(fs::exists(folder / "out2"));
}

TEST(Archive, ZipKeepsRunnableFilesAndInnerLinksAndRefusesLinksThatLeave) {
    TempFolder folder;
    // Python's zipfile lets the test set Unix modes: system 3 marks the entry as made on Unix, and
    // the upper 16 bits of external_attr hold the mode. 0o104755 is a regular file with
    // set-user-id, and 0o120777 is a link whose data is its target.
    auto made = testing::run_tool(
        testing::debian_python(),
        {"-c",
         "import sys, zipfile\n"
         "def entry(z, name, data, mode):\n"
         "    info = zipfile.ZipInfo(name)\n"
         "    info.create_system = 3\n"
         "    info.external_attr = mode << 16\n"
         "    z.writestr(info, data)\n"
         "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
         "    entry(z, 'bin/python3.11', '#!', 0o104755)\n"
         "    entry(z, 'bin/python3', 'python3.11', 0o120777)\n"
         "with zipfile.ZipFile(sys.argv[2], 'w') as z:\n"
         "    entry(z, 'etc', '/etc', 0o120777)\n",
         (folder / "links.zip").string(), (folder / "escape.zip").string()});
    ASSERT_TRUE(made.status.success()) << made.standard_error;
    ASSERT_TRUE(extract_archive(folder / "links.zip", folder / "out"));
    // The comparison covers all permission bits, so a surviving 04000 would fail it, as would a
    // lost execute bit.
    EXPECT_EQ(fs::status(folder / "out/bin/python3.11").permissions(), fs::perms(0755)) << "no set-user-id is taken over";
    EXPECT_EQ(fs::read_symlink(folder / "out/bin/python3"), "python3.11");
    auto escaped = extract_archive(folder / "escape.zip", folder / "out2");
    EXPECT_EQ(escaped.message(), "refusing zip entry etc: its link target /etc leaves the extraction folder");
    EXPECT_FALSE(fs::exists(fs::symlink_status(folder / "out2/etc")));
}

// Some Windows tools write `\` between the parts of an entry's name. The
// name is read with `\` as a separator, and every rule of a `/` name holds.
TEST(Archive, ZipNamesWithBackslashesAreReadAsPathsAndStayInside) {
    TempFolder folder;
    testing::write_zip_with_modes(folder / "windows.zip", {{"bin\\python3", "#!"},
                                                           {"empty\\", ""},
                                                           {"a/b\\mixed.txt", "mixed"},
                                                           {"a\\..\\safe.txt", "safe"},
                                                           {".\\c\\\\d.txt", "doubled"},
                                                           {"..\\escape.txt", "x"},
                                                           {"a\\..\\..\\up.txt", "x"},
                                                           {"\\tmp\\absolute-vantro.txt", "x"},
                                                           {"\\", ""},
                                                           {"inside\\x.txt", "kept"}});
    ASSERT_TRUE(extract_archive(folder / "windows.zip", folder / "out"));
    struct Case {
        std::string path;  // under the extraction folder
        std::optional<std::string> contents;  // none: a folder
    };
    const Case cases[] = {
        {"bin/python3", "#!"},  {"empty", std::nullopt}, {"a/b/mixed.txt", "mixed"},
        {"safe.txt", "safe"},   {"c/d.txt", "doubled"},  {"inside/x.txt", "kept"},
    };
    for (const auto& c : cases) {
        if (c.contents) EXPECT_EQ(testing::file_contents(folder / "out" / c.path), *c.contents) << c.path;
        else EXPECT_TRUE(fs::is_directory(folder / "out" / c.path)) << c.path;
    }
    // The folder a is here because of a/b/mixed.txt; the names that climbed out of it leave
    // nothing.
    EXPECT_EQ(testing::names_in(folder / "out"), (std::vector<std::string>{"a", "bin", "c", "empty", "inside", "safe.txt"}))
        << "no entry is made under a name that keeps its backslashes";
    EXPECT_FALSE(fs::exists(folder / "escape.txt"));
    EXPECT_FALSE(fs::exists(folder / "up.txt"));
    EXPECT_FALSE(fs::exists("/tmp/absolute-vantro.txt"));

    // A name through a link is refused as one with `/` would be.
    testing::write_zip_with_modes(folder / "below-link.zip", {{"lnk", "sub", 0120777}, {"lnk\\passwd", "x"}});
    // The result is read the other way round from extract_archive: a value means failure and holds
    // the step and its detail.
    auto failure = extract_zip_file(folder / "below-link.zip", folder / "out-link");
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->step, ZipStep::Link);
    EXPECT_EQ(failure->detail, "refusing zip entry lnk/passwd: it lies below a link");
    EXPECT_FALSE(fs::exists(folder / "out-link/sub/passwd"));
}

TEST(Archive, ZipFileSaysWhichStepFailed) {
    TempFolder folder;
    testing::write_text_file(folder / "not-a-zip.zip", "PK not really");
    testing::write_zip_with_password(folder / "password.zip", "workspace.json", "{}", "hunter2");
    // The first entry makes a a file, so the folder a needed by the second cannot be created.
    testing::write_zip_entries(folder / "file-as-folder.zip", {{"a", "file"}, {"a/b.txt", "below a file"}});
    testing::write_zip_with_modes(folder / "etc.zip", {{"etc", "/etc", 0120777}});
    // Each link reads as inside on its own, but the second one is made
    // through the first and so points above the extraction folder.
    testing::write_zip_with_modes(folder / "chain.zip", {{"d/l", "..", 0120777},
                                                         {"d/l/out", "..", 0120777},
                                                         {"d/l/out/escaped.txt", "x"}});
    struct Case {
        std::string archive;
        ZipStep step;
        std::string detail_part;
    };
    const Case cases[] = {
        {"missing.zip", ZipStep::Open, ""},
        {"not-a-zip.zip", ZipStep::ReadArchive, ""},
        {"password.zip", ZipStep::ReadEntry, "password"},
        {"file-as-folder.zip", ZipStep::CreateParent, ""},
        {"etc.zip", ZipStep::Link, "refusing zip entry etc: its link target /etc leaves the extraction folder"},
        {"chain.zip", ZipStep::Link, "refusing zip entry d/l/out: it lies below a link"},
    };
    for (const auto& c : cases) {
        // Each archive gets its own target, so files from one case cannot affect another.
        const auto out = folder / ("out-" + c.archive);
        auto failure = extract_zip_file(folder / c.archive, out);
        ASSERT_TRUE(failure) << c.archive;
        EXPECT_EQ(failure->step, c.step) << c.archive << ": " << failure->detail;
        EXPECT_NE(failure->detail.find(c.detail_part), std::string::npos) << c.archive << ": " << failure->detail;
    }
    EXPECT_FALSE(fs::exists(folder / "out-password.zip/workspace.json")) << "an unreadable entry leaves no empty file";
    EXPECT_FALSE(fs::exists(folder / "escaped.txt"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(folder / "out-chain.zip/out")));
    // extract_archive wraps the same failure in its own text, which gives the entry by number,
    // counted from 0.
    EXPECT_EQ(extract_archive(folder / "password.zip", folder / "out2").message().rfind("failed to read zip entry #0: ", 0), 0u)
        << "the runtime's own wording stays";
}

TEST(Archive, SevenZipBytesLeaveNoTemporaryFolder) {
    TempFolder folder;
    fs::create_directories(folder / "tree");
    testing::write_text_file(folder / "tree/node.py", "print(1)");
    testing::pack_7z(folder / "tree", folder / "node.7z");
    const auto local = folder / ".local";

    ASSERT_TRUE(extract_7z_bytes(testing::file_contents(folder / "node.7z"), folder / "out", local));
    EXPECT_EQ(testing::file_contents(folder / "out/node.py"), "print(1)");
    std::string bytes = testing::file_contents(folder / "node.7z");
    // Half the bytes still begin with the signature, so the data passes for a 7z file and the
    // failure comes from the extraction itself.
    auto truncated = extract_7z_bytes(bytes.substr(0, bytes.size() / 2), folder / "out3", local);
    ASSERT_FALSE(truncated);
    EXPECT_EQ(truncated.message().rfind("7z 解压失败: ", 0), 0u) << truncated.message();
    // The tmp folder itself stays, as is_empty would throw if it were gone. It must be empty after
    // both the good and the failed run.
    EXPECT_TRUE(fs::is_empty(local / "tmp")) << "the temporary folder goes whatever 7-Zip answered";
}

}  // namespace
}  // namespace vantro::infra::runtime::archive
