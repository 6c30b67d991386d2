#include "core/preparation/workflow.h"

#include <gtest/gtest.h>

#include <set>

#include "support/runtime_fixture.h"
#include "support/temp_folder.h"
#include "support/zip_fixtures.h"

namespace vantro::core::preparation {
namespace {

namespace fs = std::filesystem;
using testing::TempFolder;

std::set<std::string> tree_of(const fs::path& folder) {
    std::set<std::string> names;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(folder, error); !error && it != fs::recursive_directory_iterator();
         it.increment(error))
        names.insert(it->path().lexically_relative(folder).string() + (it->is_directory() ? "/" : ""));
    return names;
}

TEST(WorkflowFiles, ArchiveFormatComesFromTheLastExtensionBeforeTheQuery) {
    struct Case {
        std::string text;
        std::optional<ArchiveFormat> format;
    };
    const Case cases[] = {
        {"https://cdn.example/flows/portrait.ZIP?sig=a.json", ArchiveFormat::Zip},
        {"https://cdn.example/flows/portrait.7Z", ArchiveFormat::SevenZip},
        {"c:\\flows\\portrait.zip", ArchiveFormat::Zip},
        {"/home/u/flows.7z/workspace.json", std::nullopt},
        {"https://cdn.example/flows/portrait?format=zip", std::nullopt},
        {"https://cdn.example/flows/portrait.tar.gz", std::nullopt},
        {"https://cdn.example/flows/.zip", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        auto format = archive_format_of(c.text);
        if (c.format) {
            ASSERT_TRUE(format) << c.text;
            EXPECT_EQ(*format, *c.format) << c.text;
        } else {
            EXPECT_EQ(format.message(), "archiveFormatUnsupported") << c.text;
        }
    }
}

TEST(WorkflowFiles, PartFileTakesTheExtensionFollowedByPart) {
    const std::pair<fs::path, fs::path> cases[] = {
        {"/w/workspace.json", "/w/workspace.json.part"},
        {"/m/vae/model.safetensors", "/m/vae/model.safetensors.part"},
        {"/m/archive.tar.gz", "/m/archive.tar.gz.part"},
        {"/m/model", "/m/model.part"},
        {"/m/.hidden", "/m/.hidden.part"},
        {"/m.d/model", "/m.d/model.part"},
    };
    for (const auto& [target, part] : cases) EXPECT_EQ(part_file_path(target), part) << target;
}

TEST(WorkflowFiles, WorkflowFileLiesInTheSourceEntryFolderUnderTheDataRoot) {
    TempFolder folder;
    auto config = testing::runtime_test_config(folder.path());
    products::WorkflowSpec workflow;
    workflow.id = "wf";
    workflow.source_entry = "portrait/v2";
    auto target = workflow_dir(config, workflow);
    ASSERT_TRUE(target) << target.message();
    EXPECT_EQ(*target, folder / "data/product-packages/portrait/v2/workspace.json");
    workflow.source_entry = "../escape";
    EXPECT_FALSE(workflow_dir(config, workflow));
}

// Each archive is extracted as the workflow step does, then normalised.
struct Layout {
    std::string name;
    std::map<std::string, std::string> entries;
    std::set<std::string> expected;  // the workflow folder afterwards
    std::string error;
};

TEST(WorkflowFiles, ExtractedArchivesAreNormalisedSoWorkspaceJsonStandsAtTheTop) {
    const Layout layouts[] = {
        {"already at the top", {{"workspace.json", "{}"}, {"images/a.png", "a"}},
         {"workspace.json", "images/", "images/a.png"}, ""},
        {"one wrapper folder",
         {{"portrait/workspace.json", "{}"}, {"portrait/images/a.png", "a"}},
         {"workspace.json", "images/", "images/a.png"}, ""},
        {"two levels down: only the inner folder is lifted",
         {{"outer/inner/workspace.json", "{}"}, {"outer/inner/b.txt", "b"}, {"outer/readme.txt", "r"}},
         {"workspace.json", "b.txt", "outer/", "outer/readme.txt"}, ""},
        {"a wrapper holding a folder of its own name",
         {{"pkg/workspace.json", "{}"}, {"pkg/pkg/inside.txt", "kept"}},
         {"workspace.json", "pkg/", "pkg/inside.txt"}, ""},
        {"escaping names are skipped",
         {{"../escaped.json", "x"}, {"/tmp/vantro-absolute-workspace.json", "x"}, {"w/workspace.json", "{}"}},
         {"workspace.json"}, ""},
        {"no workspace.json at any depth", {{"flows/Workspace.JSON", "{}"}, {"flows/workspace.json.bak", "{}"}},
         {"flows/", "flows/Workspace.JSON", "flows/workspace.json.bak"}, "workflow archive does not contain workspace.json"},
    };
    for (const auto& layout : layouts) {
        TempFolder folder;
        testing::write_zip_entries(folder / "flow.zip", layout.entries);
        const fs::path workflow_folder = folder / "packages/flow";
        ASSERT_TRUE(extract_archive_file(folder / "flow.zip", ArchiveFormat::Zip, workflow_folder, "workflow")) << layout.name;
        auto normalised = normalize_workspace_json(workflow_folder / "workspace.json");
        if (layout.error.empty()) {
            EXPECT_TRUE(normalised) << layout.name << ": " << normalised.message();
        } else {
            EXPECT_EQ(normalised.message(), layout.error) << layout.name;
        }
        EXPECT_EQ(tree_of(workflow_folder), layout.expected) << layout.name;
        EXPECT_EQ(tree_of(folder / "packages"), [&] {
            std::set<std::string> with_folder;
            for (const auto& name : layout.expected) with_folder.insert("flow/" + name);
            with_folder.insert("flow/");
            return with_folder;
        }()) << layout.name << ": nothing lands beside the workflow folder";
        EXPECT_EQ(testing::file_contents(workflow_folder / "pkg/inside.txt"),
                  layout.name.starts_with("a wrapper holding") ? "kept" : "");
    }
    EXPECT_FALSE(fs::exists("/tmp/vantro-absolute-workspace.json"));
}

TEST(WorkflowFiles, ZipFailuresAreWordedForTheirItem) {
    TempFolder folder;
    testing::write_text_file(folder / "page.zip", "<!doctype html><html>Not Found</html>");
    testing::write_zip_with_password(folder / "password.zip", "workspace.json", "{}", "hunter2");
    testing::write_zip_with_modes(folder / "link.zip", {{"up", "../../outside", 0120777}, {"workspace.json", "{}"}});
    struct Case {
        std::string archive;
        std::string kind;
        std::string prefix;
    };
    const Case cases[] = {
        {"page.zip", "workflow", "failed to open workflow zip archive: "},
        {"missing.zip", "custom node", "failed to open custom node zip archive: "},
        {"password.zip", "workflow", "failed to read workflow zip entry: "},
        {"link.zip", "workflow",
         "failed to extract workflow archive entry: refusing zip entry up: its link target ../../outside leaves"},
    };
    for (const auto& c : cases) {
        auto extracted = extract_archive_file(folder / c.archive, ArchiveFormat::Zip, folder / ("out-" + c.archive), c.kind);
        ASSERT_FALSE(extracted) << c.archive;
        EXPECT_EQ(extracted.message().rfind(c.prefix, 0), 0u) << extracted.message();
    }
    EXPECT_FALSE(fs::exists(fs::symlink_status(folder / "out-link.zip/up")));
}

TEST(WorkflowFiles, SevenZipArchivesAreListedBeforeTheyAreExtracted) {
    TempFolder folder;
    testing::write_text_file(folder / "tree/flow/workspace.json", "{\"nodes\":1}");
    testing::write_text_file(folder / "tree/flow/images/a.png", "a");
    testing::pack_7z(folder / "tree", folder / "flow.7z");
    fs::create_directories(folder / "evil");
    fs::create_symlink("/etc", folder / "evil/etc");
    testing::pack_7z(folder / "evil", folder / "evil.7z");

    const fs::path workflow_folder = folder / "packages/flow";
    ASSERT_TRUE(extract_archive_file(folder / "flow.7z", ArchiveFormat::SevenZip, workflow_folder, "workflow"));
    ASSERT_TRUE(normalize_workspace_json(workflow_folder / "workspace.json"));
    EXPECT_EQ(testing::file_contents(workflow_folder / "workspace.json"), "{\"nodes\":1}");
    EXPECT_EQ(tree_of(workflow_folder), (std::set<std::string>{"workspace.json", "images/", "images/a.png"}));

    auto refused = extract_archive_file(folder / "evil.7z", ArchiveFormat::SevenZip, folder / "out", "workflow");
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.message().find("etc"), std::string::npos) << refused.message();
    EXPECT_FALSE(fs::exists(fs::symlink_status(folder / "out/etc")));
}

TEST(WorkflowFiles, SearchSkipsLinksAndNamesThatOnlyLookAlike) {
    TempFolder folder;
    testing::write_text_file(folder / "outside/workspace.json", "{}");
    fs::create_directories(folder / "tree/workspace.json");  // a folder of that name is searched, not taken
    fs::create_symlink(folder / "outside/workspace.json", folder / "tree/workspace.json/workspace.json");
    fs::create_symlink(folder / "outside", folder / "tree/linked");
    testing::write_text_file(folder / "tree/WORKSPACE.json", "{}");
    EXPECT_EQ(find_workspace_json(folder / "tree"), std::nullopt);

    testing::write_text_file(folder / "tree/a/b/workspace.json", "{}");
    EXPECT_EQ(find_workspace_json(folder / "tree"), folder / "tree/a/b/workspace.json");
    EXPECT_EQ(find_workspace_json(folder / "missing"), std::nullopt);
}

TEST(WorkflowFiles, ClearingEmptiesTheFolderWithoutFollowingLinks) {
    TempFolder folder;
    testing::write_text_file(folder / "keep/precious.txt", "precious");
    testing::write_text_file(folder / "w/a/b.txt", "b");
    testing::write_text_file(folder / "w/c.txt", "c");
    fs::create_symlink(folder / "keep", folder / "w/link-to-folder");
    ASSERT_TRUE(clear_directory(folder / "w"));
    EXPECT_TRUE(fs::is_directory(folder / "w")) << "the folder itself stays";
    EXPECT_TRUE(fs::is_empty(folder / "w"));
    EXPECT_EQ(testing::file_contents(folder / "keep/precious.txt"), "precious");
    EXPECT_TRUE(clear_directory(folder / "missing")) << "a folder that does not exist is already clear";
}

TEST(WorkflowFiles, CopyAndFlattenMoveWholeTrees) {
    TempFolder folder;
    testing::write_text_file(folder / "src/a/b/c.txt", "c");
    testing::write_text_file(folder / "src/top.txt", "top");
    fs::create_symlink("top.txt", folder / "src/alias.txt");
    ASSERT_TRUE(copy_dir_recursive(folder / "src", folder / "dst/deeper"));
    EXPECT_EQ(tree_of(folder / "dst/deeper"), (std::set<std::string>{"a/", "a/b/", "a/b/c.txt", "top.txt", "alias.txt"}));
    EXPECT_FALSE(fs::is_symlink(folder / "dst/deeper/alias.txt")) << "a link is copied as the file it leads to";
    EXPECT_EQ(testing::file_contents(folder / "dst/deeper/alias.txt"), "top");
    EXPECT_EQ(copy_dir_recursive(folder / "none", folder / "x").message(), "source path does not exist: " + (folder / "none").string());

    // One folder alone is lifted; anything else is left as it is.
    testing::write_text_file(folder / "node/wrapper/__init__.py", "x");
    testing::write_text_file(folder / "node/wrapper/lib/util.py", "u");
    ASSERT_TRUE(flatten_single_wrapper_dir(folder / "node"));
    EXPECT_EQ(tree_of(folder / "node"), (std::set<std::string>{"__init__.py", "lib/", "lib/util.py"}));
    ASSERT_TRUE(flatten_single_wrapper_dir(folder / "node"));
    EXPECT_EQ(tree_of(folder / "node"), (std::set<std::string>{"__init__.py", "lib/", "lib/util.py"}));
    testing::write_text_file(folder / "single-file/only.py", "x");
    ASSERT_TRUE(flatten_single_wrapper_dir(folder / "single-file"));
    EXPECT_EQ(tree_of(folder / "single-file"), (std::set<std::string>{"only.py"}));
    EXPECT_EQ(flatten_single_wrapper_dir(folder / "missing").message().rfind("failed to read custom node target dir: ", 0), 0u);

    // Lifting replaces files of the same name in the destination.
    testing::write_text_file(folder / "dest/readme.txt", "old");
    testing::write_text_file(folder / "dest/inner/readme.txt", "new");
    ASSERT_TRUE(flatten_nested_workflow_dir(folder / "dest/inner", folder / "dest"));
    EXPECT_EQ(tree_of(folder / "dest"), (std::set<std::string>{"readme.txt"}));
    EXPECT_EQ(testing::file_contents(folder / "dest/readme.txt"), "new");
}

}  // namespace
}  // namespace vantro::core::preparation
