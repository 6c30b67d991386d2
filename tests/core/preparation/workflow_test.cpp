/*
 * Tests how a workflow reaches its folder, first through the file helpers alone and then through
 * install_workflow as a whole. The helpers detect an archive format, unpack, search for
 * workspace.json, lift it to the top, and clear or copy folders; they run on temporary folders.
 * The later tests use a real PreparationManager with a database and an open run, and feed it local
 * files, archives or a loopback server. Whole folder trees are compared rather than single files,
 * so a leftover fails a test just as a missing file does.
 */
#include "core/preparation/workflow.h"

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <set>

#include "core/preparation/sources.h"
#include "infra/db/database.h"
#include "infra/runtime/runtime_manager.h"
#include "support/file_server.h"
#include "support/runtime_fixture.h"
#include "support/temp_folder.h"
#include "support/zip_fixtures.h"

namespace vantro::core::preparation {
namespace {

namespace fs = std::filesystem;
using testing::TempFolder;

// Lists what lies below a folder as relative names, with a slash after folders: a/b.txt gives "a/"
// and "a/b.txt". A set makes the order of the directory walk irrelevant. The error_code overloads
// do not throw, so a missing folder gives an empty set, the same as an empty folder.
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
    // In "portrait.ZIP?sig=a.json" the query is cut first, so .ZIP decides and not .json, and case
    // is ignored. An extension on a parent folder does not count, as in flows.7z/workspace.json,
    // nor does a format named in the query. A name such as ".zip" is a hidden file without an
    // extension.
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
            // An unknown extension, no extension and an empty text share one error, so callers
            // need not tell them apart.
            EXPECT_EQ(format.message(), "archiveFormatUnsupported") << c.text;
        }
    }
}

TEST(WorkflowFiles, PartFileTakesTheExtensionFollowedByPart) {
    // The suffix is added to the full name and replaces nothing. Replacing the extension would
    // turn workspace.json into workspace.part, and two targets that differ in extension alone
    // would then share one part file. In /m.d/model the dot belongs to the folder and must be left
    // alone.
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
    // The value is the path of workspace.json itself, not of the folder that holds it.
    EXPECT_EQ(*target, folder / "data/product-packages/portrait/v2/workspace.json");
    // Joined to the root, this would point to data/escape, outside product-packages, so it must be
    // refused before a path is handed out.
    workflow.source_entry = "../escape";
    EXPECT_FALSE(workflow_dir(config, workflow));
}

// Each archive is extracted as the workflow step does, then normalised.
struct Layout {
    std::string name;
    // Entry names exactly as stored in the zip, mapped to their bytes; they may point outside on
    // purpose.
    std::map<std::string, std::string> entries;
    std::set<std::string> expected;  // the workflow folder afterwards
    // Empty when normalising must succeed; otherwise the exact message.
    std::string error;
};

TEST(WorkflowFiles, ExtractedArchivesAreNormalisedSoWorkspaceJsonStandsAtTheTop) {
    // Normalising lifts the contents of the folder that holds workspace.json. For
    // outer/inner/workspace.json, b.txt moves up with it while outer/readme.txt stays where it
    // was. In the pkg/pkg case the lifted inner folder has the name of the wrapper it comes out
    // of, so a plain move would collide with the wrapper; inside.txt must end up at
    // pkg/inside.txt.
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
        // Extraction succeeds even for the archive with escaping names: those entries are passed
        // over and the rest is unpacked. A link that leads outside is treated more strictly and
        // fails the extraction, as the zip failure test shows.
        ASSERT_TRUE(extract_archive_file(folder / "flow.zip", ArchiveFormat::Zip, workflow_folder, "workflow")) << layout.name;
        auto normalised = normalize_workspace_json(workflow_folder / "workspace.json");
        if (layout.error.empty()) {
            EXPECT_TRUE(normalised) << layout.name << ": " << normalised.message();
        } else {
            EXPECT_EQ(normalised.message(), layout.error) << layout.name;
        }
        // This also holds for the failing layout: normalising leaves the unpacked files in place,
        // and emptying the folder is left to install_workflow.
        EXPECT_EQ(tree_of(workflow_folder), layout.expected) << layout.name;
        // The expected names are prefixed with "flow/", and the folder itself is added, so
        // workspace.json becomes flow/workspace.json. An entry ../escaped.json would land in
        // packages/ beside flow/ and show up here as an extra name.
        EXPECT_EQ(tree_of(folder / "packages"), [&] {
            std::set<std::string> with_folder;
            for (const auto& name : layout.expected) with_folder.insert("flow/" + name);
            with_folder.insert("flow/");
            return with_folder;
        }()) << layout.name << ": nothing lands beside the workflow folder";
        // A missing file reads as an empty string, so the layouts without this file expect "".
        EXPECT_EQ(testing::file_contents(workflow_folder / "pkg/inside.txt"),
                  layout.name.starts_with("a wrapper holding") ? "kept" : "");
    }
    EXPECT_FALSE(fs::exists("/tmp/vantro-absolute-workspace.json"));
}

TEST(WorkflowFiles, ZipFailuresAreWordedForTheirItem) {
    TempFolder folder;
    testing::write_text_file(folder / "page.zip", "<!doctype html><html>Not Found</html>");
    testing::write_zip_with_password(folder / "password.zip", "workspace.json", "{}", "hunter2");
    // The mode 0120777 marks the entry as a symbolic link, whose stored bytes are the link target.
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
        // Each archive gets an output folder of its own, such as out-link.zip, which is a folder
        // despite its name. The kind is woven into the message, so the same failure reads
        // differently for a workflow and a custom node.
        auto extracted = extract_archive_file(folder / c.archive, ArchiveFormat::Zip, folder / ("out-" + c.archive), c.kind);
        ASSERT_FALSE(extracted) << c.archive;
        // rfind with position 0 is a starts-with test; what follows the prefix can be wording from
        // the zip library or the system.
        EXPECT_EQ(extracted.message().rfind(c.prefix, 0), 0u) << extracted.message();
    }
    // symlink_status looks at the link itself. A plain exists would follow it and report false for
    // a link whose target is absent, so a link that had been created would go unnoticed.
    EXPECT_FALSE(fs::exists(fs::symlink_status(folder / "out-link.zip/up")));
}

TEST(WorkflowFiles, SevenZipArchivesAreListedBeforeTheyAreExtracted) {
    TempFolder folder;
    testing::write_text_file(folder / "tree/flow/workspace.json", "{\"nodes\":1}");
    testing::write_text_file(folder / "tree/flow/images/a.png", "a");
    // The contents of tree are packed, so the archive holds flow/ as a wrapper, which normalising
    // has to lift below.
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
    // The message has to name the offending entry, so that a user can tell which link made the
    // archive unusable.
    EXPECT_NE(refused.message().find("etc"), std::string::npos) << refused.message();
    EXPECT_FALSE(fs::exists(fs::symlink_status(folder / "out/etc")));
}

TEST(WorkflowFiles, SearchSkipsLinksAndNamesThatOnlyLookAlike) {
    TempFolder folder;
    testing::write_text_file(folder / "outside/workspace.json", "{}");
    fs::create_directories(folder / "tree/workspace.json");  // a folder of that name is searched, not taken
    // The folder named workspace.json is entered, but what it holds is a link and not a regular
    // file, so it does not match.
    fs::create_symlink(folder / "outside/workspace.json", folder / "tree/workspace.json/workspace.json");
    // This link leads to a folder with a genuine workspace.json. The search must not go through
    // it, or it would return a file outside the tree.
    fs::create_symlink(folder / "outside", folder / "tree/linked");
    // Needs a case-sensitive file system, since a folder called workspace.json already stands
    // beside it.
    testing::write_text_file(folder / "tree/WORKSPACE.json", "{}");
    EXPECT_EQ(find_workspace_json(folder / "tree"), std::nullopt);

    testing::write_text_file(folder / "tree/a/b/workspace.json", "{}");
    EXPECT_EQ(find_workspace_json(folder / "tree"), folder / "tree/a/b/workspace.json");
    // A folder that does not exist is not an error here; the result is the same as for a search
    // without a match.
    EXPECT_EQ(find_workspace_json(folder / "missing"), std::nullopt);
}

TEST(WorkflowFiles, ClearingEmptiesTheFolderWithoutFollowingLinks) {
    TempFolder folder;
    testing::write_text_file(folder / "keep/precious.txt", "precious");
    testing::write_text_file(folder / "w/a/b.txt", "b");
    testing::write_text_file(folder / "w/c.txt", "c");
    // Clearing must remove the link and not go through it, or precious.txt would be deleted with
    // the folder's contents.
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
    // A relative target, which is resolved from the folder of the link and not from the working
    // directory.
    fs::create_symlink("top.txt", folder / "src/alias.txt");
    ASSERT_TRUE(copy_dir_recursive(folder / "src", folder / "dst/deeper"));
    EXPECT_EQ(tree_of(folder / "dst/deeper"), (std::set<std::string>{"a/", "a/b/", "a/b/c.txt", "top.txt", "alias.txt"}));
    EXPECT_FALSE(fs::is_symlink(folder / "dst/deeper/alias.txt")) << "a link is copied as the file it leads to";
    EXPECT_EQ(testing::file_contents(folder / "dst/deeper/alias.txt"), "top");
    // Copying needs an existing source, unlike clear_directory, which accepts a missing folder.
    EXPECT_EQ(copy_dir_recursive(folder / "none", folder / "x").message(), "source path does not exist: " + (folder / "none").string());

    // One folder alone is lifted; anything else is left as it is.
    testing::write_text_file(folder / "node/wrapper/__init__.py", "x");
    testing::write_text_file(folder / "node/wrapper/lib/util.py", "u");
    ASSERT_TRUE(flatten_single_wrapper_dir(folder / "node"));
    EXPECT_EQ(tree_of(folder / "node"), (std::set<std::string>{"__init__.py", "lib/", "lib/util.py"}));
    // The second call finds __init__.py and lib/ side by side, so there is no lone folder to lift
    // and nothing changes. Without that condition a repeated call could pull lib/ apart.
    ASSERT_TRUE(flatten_single_wrapper_dir(folder / "node"));
    EXPECT_EQ(tree_of(folder / "node"), (std::set<std::string>{"__init__.py", "lib/", "lib/util.py"}));
    // One entry alone is not enough; it has to be a folder.
    testing::write_text_file(folder / "single-file/only.py", "x");
    ASSERT_TRUE(flatten_single_wrapper_dir(folder / "single-file"));
    EXPECT_EQ(tree_of(folder / "single-file"), (std::set<std::string>{"only.py"}));
    EXPECT_EQ(flatten_single_wrapper_dir(folder / "missing").message().rfind("failed to read custom node target dir: ", 0), 0u);

    // Lifting replaces files of the same name in the destination.
    testing::write_text_file(folder / "dest/readme.txt", "old");
    testing::write_text_file(folder / "dest/inner/readme.txt", "new");
    // The emptied inner folder goes away as well, which is why the tree holds readme.txt and
    // nothing more.
    ASSERT_TRUE(flatten_nested_workflow_dir(folder / "dest/inner", folder / "dest"));
    EXPECT_EQ(tree_of(folder / "dest"), (std::set<std::string>{"readme.txt"}));
    EXPECT_EQ(testing::file_contents(folder / "dest/readme.txt"), "new");
}


// ---- The workflow step, with a real manager, real files and a loopback server

products::DownloadSource source_of(std::string type, std::string value) {
    // Priority keeps its default here. Sources of equal priority are tried in the order of the
    // list, and the expected error texts below depend on that.
    products::DownloadSource source;
    source.type = std::move(type);
    source.value = std::move(value);
    return source;
}

// Drives install_workflow with a data folder, database and manager that are new for each test,
// while one RuntimeManager serves the whole suite. SetUp opens the run that run() refers to,
// install() swaps in the sources under test, and the path helpers show where local sources are
// read from and where the result must appear.
class InstallWorkflowTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        runtime_folder_ = new TempFolder;
        // value() throws if the health client cannot be built, which fails the suite at once
        // rather than in each test.
        runtime_ = std::make_shared<infra::runtime::RuntimeManager>(
            testing::runtime_test_config(runtime_folder_->path()), infra::runtime::build_health_client().value(),
            platform::Environment{});
    }
    static void TearDownTestSuite() {
        // The runtime manager was configured with this folder, so it is let go before the folder
        // is removed. The managers of the single tests are gone by then and hold no further
        // reference.
        runtime_.reset();
        delete runtime_folder_;
    }

    void SetUp() override {
        config_ = testing::runtime_test_config(folder_.path());
        auto opened = infra::db::Database::open(infra::db::database_path(folder_.path()));
        ASSERT_TRUE(opened) << opened.message();
        // The database is moved into its member before the manager receives it, so that the
        // manager is given the object that stays. As members are destroyed in reverse order, the
        // manager also goes first.
        database_ = std::move(*opened);
        manager_.emplace(PreparationManager::create(products::ProductCatalogService::create(config_), config_,
                                                    *database_, runtime_));
        // A run has to be open before run() is called, because the stop token and the progress are
        // looked up under this product.
        ASSERT_TRUE(manager_->open_run("portrait", "queuedWaiting"));
        workflow_.id = "wf-portrait";
        workflow_.source_entry = "portrait";
    }

    // Built anew for each call, with the stop token the run has at that moment. An install that
    // follows a cancel therefore sees the cancel.
    RunContext run() const { return RunContext{*manager_, "portrait", manager_->run_stop_token("portrait")}; }
    Status install(std::vector<products::DownloadSource> sources) {
        workflow_.sources = std::move(sources);
        return install_workflow(run(), workflow_);
    }

    // A "local_file" source's value and the file it names under the application root.
    std::string local(const std::string& name, const std::string& bytes) const {
        // The file is written below the application root, but the returned value is relative to
        // it, as a catalog entry would be.
        testing::write_text_file(app_root() / "flows" / name, bytes);
        return "flows/" + name;
    }
    std::string local_zip(const std::string& name, const std::map<std::string, std::string>& entries) const {
        // The folder is made first because the zip helper is given just a file path to write to.
        fs::create_directories(app_root() / "flows");
        testing::write_zip_entries(app_root() / "flows" / name, entries);
        return "flows/" + name;
    }
    fs::path app_root() const { return folder_ / "appdata/com.quorvel.ai"; }
    fs::path packages() const { return folder_ / "data/product-packages"; }
    fs::path installed() const { return packages() / "portrait/workspace.json"; }

    // The product-packages folder holds the workflow folder and nothing else:
    // no staging folder, no `.part`.
    void expect_nothing_beside_the_workflow() const {
        // directory_iterator throws when the folder is missing, so this check belongs after an
        // install has created it.
        for (const auto& entry : fs::directory_iterator(packages()))
            EXPECT_EQ(entry.path().filename(), "portrait") << "left beside the workflow folder";
        EXPECT_FALSE(fs::exists(packages() / "portrait/workspace.json.part"));
    }

    static inline TempFolder* runtime_folder_ = nullptr;
    static inline std::shared_ptr<infra::runtime::RuntimeManager> runtime_;
    // Stands first because app_data_ is initialised from it, and because it is then destroyed
    // last, after the database inside it has been closed.
    TempFolder folder_;
    // The application root is found through APPDATA, so the variable points into this test's
    // folder; local sources are then read from there and not from the user's real data.
    testing::ScopedEnvironment app_data_{"APPDATA", (folder_ / "appdata").string()};
    infra::config::AppConfig config_;
    std::optional<infra::db::Database> database_;
    std::optional<PreparationManager> manager_;
    products::WorkflowSpec workflow_;
};

TEST_F(InstallWorkflowTest, LocalArchivesAndFilesAreInstalledAndReported) {
    struct Case {
        std::string name;
        // A function rather than a value, so that the files are made when the case runs and not
        // while the table is being built.
        std::function<std::string()> source;
        std::set<std::string> expected;
    };
    const Case cases[] = {
        {"zip with a wrapper folder",
         [this] {
             return local_zip("Portrait.ZIP", {{"portrait/workspace.json", "{\"n\":1}"}, {"portrait/images/a.png", "a"}});
         },
         {"workspace.json", "images/", "images/a.png"}},
        {"7z made by 7-Zip",
         [this] {
             testing::write_text_file(folder_ / "tree/workspace.json", "{\"n\":1}");
             testing::write_text_file(folder_ / "tree/sub/b.txt", "b");
             fs::create_directories(app_root() / "flows");
             testing::pack_7z(folder_ / "tree", app_root() / "flows/portrait.7z");
             return std::string("flows/portrait.7z");
         },
         {"workspace.json", "sub/", "sub/b.txt"}},
        {"plain json", [this] { return local("portrait.json", "{\"n\":1}"); }, {"workspace.json"}},
    };
    for (const auto& c : cases) {
        // Starting without the folder shows that the install creates it, and keeps the files of
        // one case out of the tree of the next.
        fs::remove_all(packages());
        const std::string value = c.source();
        // The blanks around the value are deliberate: they must be trimmed before the path is
        // resolved.
        auto installed_now = install({source_of("local_file", "  " + value + " ")});
        ASSERT_TRUE(installed_now) << c.name << ": " << installed_now.message();
        EXPECT_EQ(testing::file_contents(installed()), "{\"n\":1}") << c.name;
        EXPECT_EQ(tree_of(packages() / "portrait"), c.expected) << c.name;
        expect_nothing_beside_the_workflow();
        auto progress = manager_->get_progress("portrait");
        ASSERT_TRUE(progress);
        EXPECT_EQ(progress->current_item, "wf-portrait") << c.name;
        // The count is the size of the source as it arrived, so for an archive it is the packed
        // size and not the sum of the extracted files.
        EXPECT_EQ(progress->downloaded_bytes, fs::file_size(app_root() / value)) << c.name;
    }
}

TEST_F(InstallWorkflowTest, SourcesAreTriedInOrderAndEveryFailureIsNamed) {
    const std::string good = local("good.json", "{}");
    const std::string no_workspace = local_zip("empty.zip", {{"flows/Workspace.JSON", "{}"}});
    // Holds a usable workspace.json next to a link that leads outside. The good file must not
    // rescue the archive.
    const std::string escaping_link = [&] {
        fs::create_directories(app_root() / "flows");
        testing::write_zip_with_modes(app_root() / "flows/link.zip",
                                      {{"workspace.json", "{}"}, {"up", "../../../../outside", 0120777}});
        return std::string("flows/link.zip");
    }();
    testing::write_zip_with_password(app_root() / "flows/password.zip", "workspace.json", "{}", "hunter2");
    // Rejected for its extension .gz before its content matters.
    const std::string tarball = local("flow.tar.gz", "not a workflow");
    struct Case {
        std::string name;
        std::vector<products::DownloadSource> sources;
        std::string error;  // empty: installed from `good`
    };
    // Takes the source by value, so the caller's entry stays as it was.
    auto with_priority = [](products::DownloadSource source, std::uint32_t priority) {
        source.priority = priority;
        return source;
    };
    // A failure is written as "[value] reason", and failures are joined with " | " in the order
    // tried. Sources whose value is blank are dropped without an entry, and the wide space U+3000
    // counts as blank. When nothing else is left, the text is the same as for an empty list.
    const Case cases[] = {
        {"a failure before a working source is reported nowhere",
         {source_of("git", "https://git.example/flow.git"), source_of("local_file", "flows/missing.json"),
          source_of("local_file", " \u3000"), source_of("local_file", good)},
         ""},
        {"the lowest priority goes first",
         {source_of("local_file", "flows/missing.json"), with_priority(source_of("local_file", good), 1)},
         ""},
        {"every failure in the order tried",
         {source_of("local_dir", "flows"), source_of("local_file", no_workspace), source_of("local_file", escaping_link),
          source_of("local_file", "flows/password.zip"), source_of("local_file", tarball),
          source_of("local_file", "../outside.json")},
         "failed to install workflow: [flows] unsupported workflow source type: local_dir"
         " | [flows/empty.zip] workflow archive does not contain workspace.json"
         " | [flows/link.zip] failed to extract workflow archive entry: refusing zip entry up: its link target "
         "../../../../outside leaves the extraction folder"
         " | [flows/password.zip] failed to read workflow zip entry: "},
        {"nothing usable", {source_of("direct", "   "), source_of("local_file", "")},
         "failed to install workflow: no usable sources configured"},
        {"no sources", {}, "failed to install workflow: no usable sources configured"},
    };
    for (const auto& c : cases) {
        fs::remove_all(packages());
        auto result = install(c.sources);
        if (c.error.empty()) {
            ASSERT_TRUE(result) << c.name << ": " << result.message();
            EXPECT_EQ(testing::file_contents(installed()), "{}") << c.name;
            continue;
        }
        ASSERT_FALSE(result) << c.name;
        // Compares as many characters as the case gives, because the last expected part ends where
        // the system's or the library's own wording begins.
        EXPECT_EQ(result.message().substr(0, c.error.size()), c.error) << c.name;
        EXPECT_FALSE(fs::exists(installed())) << c.name;
        // empty.zip was unpacked before it turned out to have no workspace.json, so this also
        // proves that files of a rejected source are removed. The folder itself remains, or
        // is_empty would throw.
        EXPECT_TRUE(fs::is_empty(packages() / "portrait")) << c.name << ": a failed step empties the workflow folder";
        expect_nothing_beside_the_workflow();
    }
    // The rest of the "every failure" text, whose system wording is not ours.
    auto all_fail = install(cases[2].sources);
    EXPECT_NE(all_fail.message().find(" | [flows/flow.tar.gz] archiveFormatUnsupported | [../outside.json] "
                                      "failed to read local workflow source: "),
              std::string::npos)
        << all_fail.message();
    EXPECT_FALSE(fs::exists(folder_ / "outside"));
    // Asks about the link itself, so that a link to a missing target would be noticed too.
    EXPECT_FALSE(fs::exists(fs::symlink_status(packages() / "portrait/up")));
}

TEST_F(InstallWorkflowTest, LeftoversOfACrashNeverCountAndAreClearedAtTheNextInstall) {
    // Three kinds of leftover for this workflow: a staging folder, a partly written file and an
    // old image. The fourth file belongs to another workflow and must survive.
    testing::write_text_file(packages() / ".portrait.staging-Ab12Cd/content/workspace.json", "{\"half\":1}");
    testing::write_text_file(packages() / "portrait/workspace.json.part", "{\"ha");
    testing::write_text_file(packages() / "portrait/images/old.png", "old");
    testing::write_text_file(packages() / "other/workspace.json", "{\"other\":1}");
    EXPECT_FALSE(fs::exists(installed())) << "neither leftover stands under the final name";

    ASSERT_TRUE(install({source_of("local_file", local_zip("p.zip", {{"workspace.json", "{\"n\":2}"}}))}));
    EXPECT_EQ(testing::file_contents(installed()), "{\"n\":2}");
    // The old image is gone because an install replaces the folder's contents and does not merge
    // into them.
    EXPECT_EQ(tree_of(packages() / "portrait"), (std::set<std::string>{"workspace.json"}))
        << "the workflow folder holds the archive and nothing else";
    // The staging folder is recognised by its prefix, as the ending after the dash belongs to an
    // earlier attempt.
    EXPECT_FALSE(fs::exists(packages() / ".portrait.staging-Ab12Cd"));
    EXPECT_EQ(testing::file_contents(packages() / "other/workspace.json"), "{\"other\":1}");
}

TEST_F(InstallWorkflowTest, DirectSourcesStreamIntoStagingBesideTheWorkflowFolder) {
    testing::FileServer server;
    testing::write_zip_entries(folder_ / "served.zip", {{"flow/workspace.json", "{\"n\":3}"}, {"flow/a.png", "a"}});
    server.serve_file("/flows/portrait.Zip", folder_ / "served.zip");
    testing::write_text_file(folder_ / "served.json", "{\"n\":4}");
    server.serve_file("/api/workflow", folder_ / "served.json");
    // Set before the install starts, so that the transfer stops after 10 bytes and the
    // half-finished state can be inspected.
    server.stall_after("/flows/portrait.Zip", 10);

    // While the archive arrives nothing lies in the workflow folder; the
    // bytes go to a staging folder beside it.
    auto installing = std::async(std::launch::async, [&] {
        return install({source_of("direct", server.url("/flows/portrait.Zip?sig=1"))});
    });
    ASSERT_TRUE(server.wait_for_stall("/flows/portrait.Zip"));
    // is_empty throws for a missing folder, so this also shows that the workflow folder is created
    // before the download is complete.
    EXPECT_TRUE(fs::is_empty(packages() / "portrait"));
    std::vector<fs::path> staged;
    // Collects regular files at any depth. Exactly one is expected, the partial download, and the
    // first part of its relative path is the staging folder.
    for (const auto& entry : fs::recursive_directory_iterator(packages()))
        if (entry.is_regular_file()) staged.push_back(entry.path().lexically_relative(packages()));
    ASSERT_EQ(staged.size(), 1u);
    EXPECT_TRUE(staged.front().begin()->string().starts_with(".portrait.staging-")) << staged.front();
    // Must come before get(), which would otherwise wait for a server that is itself waiting to be
    // released.
    server.release("/flows/portrait.Zip");
    auto installed_now = installing.get();
    ASSERT_TRUE(installed_now) << installed_now.message();
    EXPECT_EQ(tree_of(packages() / "portrait"), (std::set<std::string>{"workspace.json", "a.png"}));
    expect_nothing_beside_the_workflow();

    // An address without an extension is the workflow file itself; code needs https off loopback.
    fs::remove_all(packages());
    // The first address is plain http to another host and is refused; the step then moves on to
    // the second, which is plain http as well but on loopback. Its path /api/workflow has no
    // extension, so the bytes are stored as workspace.json.
    auto refused_then_plain = install({source_of("direct", "http://downloads.example/flow.json"),
                                       source_of("direct", server.url("/api/workflow?id=7"))});
    ASSERT_TRUE(refused_then_plain) << refused_then_plain.message();
    EXPECT_EQ(testing::file_contents(installed()), "{\"n\":4}");
    expect_nothing_beside_the_workflow();
    fs::remove_all(packages());
    // The refused source alone, because its reason is dropped from the result once a later source
    // works.
    auto refused = install({source_of("direct", "http://downloads.example/flow.json")});
    EXPECT_NE(refused.message().find("[http://downloads.example/flow.json] https is required for"), std::string::npos)
        << refused.message();
}

TEST_F(InstallWorkflowTest, ACancelEndsTheStepWithItsOwnTextAndLeavesNothing) {
    testing::FileServer server;
    testing::write_zip_entries(folder_ / "served.zip", {{"workspace.json", "{}"}});
    server.serve_file("/portrait.zip", folder_ / "served.zip");
    server.stall_after("/portrait.zip", 10);
    const std::string good = local("good.json", "{}");

    auto installing = std::async(std::launch::async, [&] {
        // The second source would work, so a step that carried on after the cancel would succeed
        // and leave workspace.json behind.
        return install({source_of("direct", server.url("/portrait.zip")), source_of("local_file", good)});
    });
    ASSERT_TRUE(server.wait_for_stall("/portrait.zip"));
    // Called while the other thread is stuck in the stalled download. The server is not released,
    // so the cancel itself has to break off the transfer.
    manager_->cancel("portrait");
    auto canceled = installing.get();
    // Compared in full: the "failed to install workflow" prefix and the bracketed source must not
    // be added, so that a caller can recognise a cancel by its text.
    EXPECT_EQ(canceled.message(), kPreparationCanceled) << "no next source, no wrapping";
    EXPECT_FALSE(fs::exists(installed()));
    expect_nothing_beside_the_workflow();

    // A cancel that came before the step: no source is tried.
    auto before = install({source_of("local_file", good)});
    EXPECT_EQ(before.message(), kPreparationCanceled);
    EXPECT_FALSE(fs::exists(installed()));
}

}  // namespace
}  // namespace vantro::core::preparation
