/*
 * Exercises the bundle installer from download to installed tree, against local servers and
 * throwaway folders. A runtime tree is packed once as 7z and zip, served over a fixture server,
 * and handed to `start_download`, which works on a thread owned by the test's `Installation`; the
 * outcome is read from the shared progress object and from what lies on disk. The failure tests
 * put an earlier runtime in place first and check that it survives. The last tests look at bundle
 * root detection and the setup state on their own, with no download.
 */
#include "infra/runtime/bundle_installer.h"

#include <sys/mount.h>

#include <gtest/gtest.h>

#include "infra/db/database.h"
#include "infra/runtime/bootstrap.h"
#include "support/endless_server.h"
#include "support/runtime_fixture.h"
#include "support/temp_folder.h"

namespace vantro::infra::runtime::bundle_installer {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::FixtureServer;
using testing::TempFolder;

// The bundles, built once: the runtime inside the platform wrapper folder.
struct Bundles {
    // Declared first because the two paths below are built from it, and members are initialised in
    // declaration order.
    TempFolder folder;
    fs::path seven_zip = folder / "bundle.7z";
    fs::path zip = folder / "bundle.zip";
    Bundles() {
        // The parent `tree` is packed, not this folder, so the archive's top entry is the wrapper
        // and the installer has to look one level down for the runtime.
        testing::make_runtime_tree(folder / "tree/quorvel-runtime-linux-x86_64");
        testing::pack_7z(folder / "tree", seven_zip);
        testing::pack_zip(folder / "tree", zip);
    }
};
Bundles& bundles() {
    // Built at the first call and then shared by the tests, which must therefore only read the
    // archives. It is never deleted, so no destructor removes the files while something at process
    // exit still uses them.
    static Bundles* built = new Bundles();
    return *built;
}

std::string sha256_of(const fs::path& file) {
    // sha256sum prints the digest as 64 hex characters, then the file name; the cut keeps only the
    // digest.
    auto finished = testing::run_tool("/usr/bin/sha256sum", {file.string()});
    return finished.standard_output.substr(0, 64);
}

// One application's worth of state: its own folder, configuration, progress and threads. Tests
// that loop over cases make a new one per case, so that no phase, file or manifest carries over.
struct Installation {
    TempFolder folder;
    config::AppConfig config = testing::runtime_test_config(folder.path());
    fs::path local = folder / ".local";
    std::shared_ptr<SharedBundleProgress> progress = std::make_shared<SharedBundleProgress>();
    // Last: the download threads go before what they write to.
    platform::OwnedThreads threads;

    // Starts a download and polls until its phase is terminal, since `start_download` returns
    // while the work still goes on. On a timeout the expectation fails and the caller gets the
    // snapshot as it then stands, possibly of an unfinished phase.
    RuntimeBundleProgress run(const BundleSource& source) {
        auto started = start_download(config, progress, source, local, threads);
        // EXPECT rather than ASSERT: a fatal assertion returns without a value, which a function
        // with a result cannot do.
        EXPECT_TRUE(started) << started.message();
        EXPECT_TRUE(testing::wait_until(
            [&] {
                auto phase = progress->snapshot().phase;
                return phase == "completed" || phase == "failed";
            },
            120s));
        return progress->snapshot();
    }

    // An earlier runtime that a failed download must leave as it was.
    void install_earlier_runtime() {
        testing::make_runtime_tree(folder / "runtime");
        // The marker and the manifest's source text "earlier" are the two traces that
        // `expect_earlier_runtime_kept` looks for; change them in both places.
        testing::write_text_file(folder / "runtime/comfyui/marker.txt", "earlier");
        // A fatal failure here leaves only this helper, not the test that called it.
        ASSERT_TRUE(bootstrap::save_manifest(config.runtime,
                                             bootstrap::new_manifest(config.runtime, InstallMode::ManagedBundle, "earlier")));
    }
    void expect_earlier_runtime_kept() {
        EXPECT_EQ(testing::file_contents(folder / "runtime/comfyui/marker.txt"), "earlier");
        auto manifest = bootstrap::load_manifest(config.runtime);
        ASSERT_TRUE(manifest && manifest.value());
        EXPECT_EQ(manifest.value()->bundle_source, "earlier");
        // Both archive names are checked, as the callers download either kind.
        EXPECT_FALSE(fs::exists(local / "runtime-bundle-download.7z.part"));
        EXPECT_FALSE(fs::exists(local / "runtime-bundle-download.zip.part"));
    }
};

TEST(BundleInstaller, DownloadsAndInstallsBothKinds) {
    FixtureServer server;
    server.serve_file("/bundle.7z", bundles().seven_zip);
    // Served without a length, so there is no total to work a percentage from; the outcome must
    // still end at 100.0.
    server.serve_file("/bundle.zip", bundles().zip, FixtureServer::Delivery::WithoutLength);
    // The query after `.7z` shows that the archive kind is told from the URL's path and not from
    // how the whole URL ends.
    for (const std::string path : {"/bundle.7z?token=1", "/bundle.zip"}) {
        Installation installation;
        // Searches within the path, because "/bundle.7z?token=1" does not end in the extension.
        const bool seven = path.find(".7z") != std::string::npos;
        auto digest = sha256_of(seven ? bundles().seven_zip : bundles().zip);
        auto outcome = installation.run({server.url(path), digest});
        EXPECT_EQ(outcome, (RuntimeBundleProgress{"completed", 100.0, "completed", std::nullopt})) << outcome.error.value_or("");
        EXPECT_TRUE(is_runtime_installed(installation.config.runtime));
        auto manifest = bootstrap::load_manifest(installation.config.runtime).value();
        ASSERT_TRUE(manifest);
        EXPECT_EQ(manifest->install_mode, InstallMode::ManagedBundle);
        // The manifest's source is a path into the unpacked archive; only its last part, the
        // wrapper folder, is fixed, as the part before it depends on the temporary folder.
        EXPECT_EQ(fs::path(*manifest->bundle_source).filename(), "quorvel-runtime-linux-x86_64");
        // Counts the entries left in the working folder. The iterator throws when the folder is
        // missing, so the folder itself has to remain and be empty.
        EXPECT_EQ(std::distance(fs::directory_iterator(installation.local), fs::directory_iterator()), 0)
            << "the archive and the staging folder are removed";
        auto python = installation.folder / "runtime/envs/comfyui-default/bin/python3";
        // Running the interpreter proves more than that the file is there: one that lost its
        // execute permission while being unpacked would fail here.
        EXPECT_TRUE(testing::run_tool(python, {"-c", "import numpy"}).status.success()) << "the installed interpreter runs";
    }
}

// The bundle as some Windows tools pack it: `\` between the parts of every
// name, and no Unix modes.
TEST(BundleInstaller, AZipWithBackslashNamesInstalls) {
    TempFolder fixtures;
    testing::make_runtime_tree(fixtures / "tree/quorvel-runtime-linux-x86_64");
    // Python's zipfile is used because on Linux it leaves a backslash in an entry name alone. The
    // four backslashes in the C++ text become two in the script and one in the name, so a folder
    // `a/b` is stored as `a\b\` and a file `a/b/c` as `a\b\c`. Setting `create_system` to 0 marks
    // the entries as not made on Unix, and the root itself, ".", gets no entry.
    auto packed = testing::run_tool(testing::debian_python(),
                                    {"-c",
                                     "import os, sys, zipfile\n"
                                     "root = sys.argv[1]\n"
                                     "def entry(name):\n"
                                     "    info = zipfile.ZipInfo(name)\n"
                                     "    info.create_system = 0\n"
                                     "    return info\n"
                                     "with zipfile.ZipFile(sys.argv[2], 'w') as z:\n"
                                     "    for folder, subfolders, files in os.walk(root):\n"
                                     "        name = os.path.relpath(folder, root).replace('/', '\\\\')\n"
                                     "        if name != '.':\n"
                                     "            z.writestr(entry(name + '\\\\'), '')\n"
                                     "        for file in files:\n"
                                     "            path = os.path.relpath(os.path.join(folder, file), root).replace('/', '\\\\')\n"
                                     "            with open(os.path.join(folder, file), 'rb') as data:\n"
                                     "                z.writestr(entry(path), data.read())\n",
                                     (fixtures / "tree").string(), (fixtures / "windows.zip").string()});
    ASSERT_TRUE(packed.status.success()) << packed.standard_error;
    FixtureServer server;
    server.serve_file("/windows.zip", fixtures / "windows.zip");

    Installation installation;
    // No digest is given, so the installation has to succeed without one to compare.
    auto outcome = installation.run({server.url("/windows.zip"), std::nullopt});
    EXPECT_EQ(outcome, (RuntimeBundleProgress{"completed", 100.0, "completed", std::nullopt})) << outcome.error.value_or("");
    EXPECT_TRUE(is_runtime_installed(installation.config.runtime));
    // A name taken literally would give one file with backslashes in its name; finding this file
    // under its folders shows that the separators were translated.
    EXPECT_TRUE(fs::is_regular_file(installation.folder / "runtime/envs/comfyui-default/pyvenv.cfg"));
}

// Each row of the table gets an installation with an earlier runtime, runs one bad source and
// expects three things: the phase "failed", an error beginning with the row's text, and the
// earlier runtime untouched. The sources are prepared first, from the transport up to the
// archive's content.
TEST(BundleInstaller, EveryBadDownloadFailsWithItsTextAndKeepsTheEarlierRuntime) {
    TempFolder fixtures;
    FixtureServer server;
    FixtureServer::Route html;
    // A login page under a `.7z` name: the transfer itself works, so only a look at the content
    // can tell that this is no archive.
    html.body = "<!doctype html><html><body>login required</body></html>";
    html.content_type = "text/html";
    server.route("/page.7z", html);
    server.serve_file("/truncated.7z", bundles().seven_zip, FixtureServer::Delivery::Truncated);
    server.serve_file("/bundle.7z", bundles().seven_zip);
    FixtureServer::Route moved;
    // The first request goes to the fixture server and only the redirect leads to plain http on
    // another host, so the target of a redirect has to pass the same rule as the first URL.
    moved.redirect_to = "http://example.invalid/bundle.7z";
    server.route("/moved.7z", moved);

    fs::create_directories(fixtures / "dots/inner");
    testing::write_text_file(fixtures / "dots/escape.txt", "x");
    // `-spf` makes 7zz keep the path as given, where it would otherwise drop the leading `../`.
    // The command runs in `dots/inner` so that `../escape.txt` names the file written just above.
    ASSERT_TRUE(testing::run_tool("/usr/bin/7zz", {"a", "-spf", (fixtures / "dots.7z").string(), "../escape.txt"},
                                  fixtures / "dots/inner").status.success());
    server.serve_file("/dots.7z", fixtures / "dots.7z");
    // A complete runtime tree apart from the link added next, so the refusal can only come from
    // the link and not from the layout.
    testing::make_runtime_tree(fixtures / "linked/quorvel-runtime-x");
    fs::create_symlink("/etc", fixtures / "linked/quorvel-runtime-x/comfyui/etc");
    testing::pack_7z(fixtures / "linked", fixtures / "linked.7z");
    server.serve_file("/linked.7z", fixtures / "linked.7z");
    // A well-formed zip without a runtime in it: it unpacks, and then no bundle root is found.
    testing::write_zip_entries(fixtures / "empty.zip", {{"readme.txt", "no runtime here"}});
    server.serve_file("/empty.zip", fixtures / "empty.zip");

    struct Case {
        std::string url;
        std::optional<std::string> digest;
        // Only the beginning is compared, since several messages go on with details such as a path
        // or the actual digest.
        std::string error_prefix;
    };
    // Well formed but wrong, so it reaches the comparison, while "not-a-digest" in the table is
    // rejected for its form. The parentheses matter: with braces this would be the two characters
    // "@a", 64 being the code of "@".
    const std::string wrong_digest(64, 'a');
    // Rows differ in the stage at which they fail: URL rule, HTTP status, transfer, digest,
    // archive listing, extracted links, layout. The ftp row shows that a loopback address does not
    // excuse the scheme.
    const Case cases[] = {
        {server.url("/missing.7z"), std::nullopt, "runtime_bundle_download_http:404 Not Found"},
        {server.url("/page.7z"), std::nullopt, "文件不是有效的 7z 压缩包（可能下载到了错误页面）: "},
        {server.url("/truncated.7z"), std::nullopt, "下载中断: "},
        {server.url("/bundle.7z"), wrong_digest, "runtime_bundle_sha256_mismatch:expected " + wrong_digest},
        {server.url("/bundle.7z"), "not-a-digest", "runtime_bundle_sha256_invalid:not-a-digest"},
        {server.url("/dots.7z"), std::nullopt, "refusing 7z archive "},
        {server.url("/linked.7z"), std::nullopt, "refusing extracted link quorvel-runtime-x/comfyui/etc -> "},
        {server.url("/empty.zip"), std::nullopt, "runtime_bundle_layout_invalid"},
        {"http://example.invalid/bundle.7z", std::nullopt, "runtime_bundle_download_failed:https is required for "},
        {server.url("/moved.7z"), std::nullopt, "runtime_bundle_download_failed:"},
        {"ftp://127.0.0.1/bundle.7z", std::nullopt, "runtime_bundle_download_failed:https is required for "},
    };
    for (const auto& c : cases) {
        Installation installation;
        installation.install_earlier_runtime();
        auto outcome = installation.run({c.url, c.digest});
        EXPECT_EQ(outcome.phase, "failed") << c.url;
        EXPECT_EQ(outcome.message, "install_failed") << c.url;
        // `rfind` with position 0 can match only at the very start, so 0 means "begins with"; an
        // absent error becomes an empty text and fails the check.
        EXPECT_EQ(outcome.error.value_or("").rfind(c.error_prefix, 0), 0u) << c.url << ": " << outcome.error.value_or("");
        installation.expect_earlier_runtime_kept();
        EXPECT_FALSE(fs::exists("/etc/escape.txt"));
    }
}

TEST(BundleInstaller, AFullDiskFailsTheWriteAndLeavesNoPartialFile) {
    Installation installation;
    // The mount needs an existing folder to cover, so it is made here and not left to the
    // installer.
    fs::create_directories(installation.local);
    // Mounting needs privileges that a container or a plain user may lack, hence a skip and not a
    // failure. The 512 KiB must stay below the size of the packed bundle, or the disk would never
    // fill.
    if (::mount("tmpfs", installation.local.c_str(), "tmpfs", 0, "size=512k") != 0)
        GTEST_SKIP() << "cannot mount a small tmpfs here";
    FixtureServer server;
    server.serve_file("/bundle.7z", bundles().seven_zip);
    auto outcome = installation.run({server.url("/bundle.7z"), std::nullopt});
    // From here on the checks are EXPECTs, so that a failing one still reaches the unmount at the
    // end. They also have to come before it: once the tmpfs is detached, a partial file on it
    // could no longer be seen.
    EXPECT_EQ(outcome.phase, "failed");
    EXPECT_EQ(outcome.error.value_or(""), "runtime_bundle_write_failed:No space left on device (os error 28)");
    EXPECT_FALSE(fs::exists(installation.local / "runtime-bundle-download.7z.part"));
    EXPECT_FALSE(is_runtime_installed(installation.config.runtime));
    ::umount2(installation.local.c_str(), MNT_DETACH);
}

// The application waits for its download at exit: closing the threads ends
// a transfer that would otherwise go on for the download's hour, fails it
// and leaves no partial file; from then on a start is refused and changes
// nothing.
TEST(BundleInstaller, ClosingTheThreadsEndsADownloadThatNeverEnds) {
    // Declared before the installation, so it is destroyed after it and outlives the threads that
    // read from it.
    testing::EndlessServer server;
    server.trickle("/bundle.7z");
    Installation installation;
    installation.install_earlier_runtime();
    const BundleSource endless{server.origin() + "/bundle.7z", std::nullopt};
    // Called directly because `run` would wait for a final phase, which this transfer does not
    // reach by itself.
    ASSERT_TRUE(start_download(installation.config, installation.progress, endless, installation.local,
                               installation.threads));
    // Waits until data has arrived, so that the close below interrupts a running transfer and not
    // one that has yet to begin. A percentage not yet known counts as 0.
    ASSERT_TRUE(testing::wait_until([&] { return installation.progress->snapshot().percent.value_or(0) > 0; }, 60s))
        << "the first bytes arrive";

    installation.threads.close_and_join();
    // Read without waiting: after the join no download thread is left to change the progress.
    EXPECT_EQ(installation.progress->snapshot().phase, "failed");
    installation.expect_earlier_runtime_kept();
    EXPECT_EQ(start_download(installation.config, installation.progress, endless, installation.local,
                             installation.threads)
                  .message(),
              "failed to spawn runtime download thread: the application is shutting down");
    EXPECT_EQ(installation.progress->snapshot().phase, "failed");
}

TEST(BundleInstaller, AStartIsRefusedWhileOneRuns) {
    Installation installation;
    // Written directly, with no thread running that could read it at the same time.
    installation.progress->value = {"extracting", 100.0, "extracting", std::nullopt};
    // The refusal comes from the phase alone, so the host in this URL does not have to exist.
    EXPECT_EQ(start_download(installation.config, installation.progress, {"https://x/b.7z", std::nullopt},
                             installation.local, installation.threads)
                  .message(),
              "runtime_bundle_already_in_progress");
    EXPECT_EQ(installation.progress->snapshot().phase, "extracting");
    // "failed" is a final phase, so unlike "extracting" it must not block a new start.
    installation.progress->value = {"failed", 3.0, "install_failed", "earlier"};
    // This URL is refused too, so the phase ends as "failed" again and only the error text tells
    // the runs apart. `run` accepts "failed" at its first look, so the start has to clear the old
    // state before it returns.
    auto outcome = installation.run({"http://example.invalid/b.7z", std::nullopt});
    EXPECT_NE(outcome.error, "earlier") << "a start after a failure is accepted and clears the error";
}

TEST(BundleInstaller, BundleRootIsFoundWhereverTheArchivePutIt) {
    struct Case {
        std::vector<std::string> roots;  // where runtime trees lie under the staging folder
        std::optional<std::string> found;
    };
    // What the rows settle, in turn: the staging folder itself may be the root; a folder named
    // like the runtime wins over "b-nested", which sorts before it; such a name under `__MACOSX`
    // does not count; three levels down is still found, and five is too deep.
    const Case cases[] = {
        {{"."}, "."},
        {{"b-nested", "quorvel-runtime-linux-x86_64"}, "quorvel-runtime-linux-x86_64"},
        {{"__MACOSX/quorvel-runtime-a", "zz-bundle"}, "zz-bundle"},
        {{"a/b/c"}, "a/b/c"},
        {{"a/b/c/d/e"}, std::nullopt},
    };
    auto runtime = config::RuntimeConfig::defaults();
    for (const auto& c : cases) {
        TempFolder staging;
        for (const auto& root : c.roots) {
            fs::path base = root == "." ? staging.path() : staging / root;
            // These two files are all a root needs here, and they are empty: the search goes by
            // their presence, not their content.
            testing::write_text_file(base / "envs/comfyui-default/bin/python3", "");
            testing::write_text_file(base / "comfyui/main.py", "");
        }
        auto found = find_bundle_root(staging.path(), runtime);
        if (c.found) {
            ASSERT_TRUE(found) << c.roots.front();
            // `fs::relative` gives "." when both paths are the same, which is what the first row
            // expects.
            EXPECT_EQ(fs::relative(*found, staging.path()), fs::path(*c.found)) << c.roots.front();
        } else {
            EXPECT_EQ(found.message(), "runtime_bundle_layout_invalid") << c.roots.front();
        }
    }
}

// Answers with fixed values and lets a test set only the two that decide about the prompt, the
// skip flag and the URL.
class FakeEnvSource final : public RuntimeEnvSource {
public:
    bool skip_guide = false;
    std::optional<std::string> url;
    Result<bool> runtime_setup_skip_guide() const override { return skip_guide; }
    Result<std::optional<std::string>> runtime_bundle_download_url() const override { return url; }
    // The explicit type makes this a successful result that holds no digest, as opposed to an
    // error.
    Result<std::optional<std::string>> runtime_bundle_sha256() const override { return std::optional<std::string>{}; }
    Result<bool> has_cached_runtime_env_configs() const override { return true; }
    Status fetch_runtime_env_configs() const override { return ok(); }
    Result<platform::Environment> cloud_env_overrides() const override { return platform::Environment{}; }
    Result<platform::Environment> package_runtime_env_overrides() const override { return platform::Environment{}; }
};

TEST(BundleInstaller, SetupStateFromATableOfSituations) {
    TempFolder folder;
    auto database = db::Database::open(folder / "app.db");
    ASSERT_TRUE(database) << database.message();
    db::SettingsRepository settings(*database);
    auto runtime = testing::runtime_test_config(folder.path()).runtime;
    SharedBundleProgress bundle_progress;
    // The fields are, in order, ready, in progress, message and error, as the JSON at the end of
    // this test shows.
    const VideoToolsSetup video_tools_ready{true, false, std::nullopt, std::nullopt};

    struct Case {
        bool skip_guide;
        std::string skipped_setting;
        std::optional<std::string> url;
        bool installed;
        bool needs_prompt;
        bool skipped;
    };
    // Only the first row asks for the prompt: a URL is known, nothing is installed and neither
    // skip is set. Each later row changes one of these. The installed row must stay last, because
    // the rows share one folder and the tree it creates is not removed.
    const Case cases[] = {
        {false, "0", "https://x/b.7z", false, true, false},
        {false, "0", std::nullopt, false, false, false},
        {true, "0", "https://x/b.7z", false, false, true},
        {false, "1", "https://x/b.7z", false, false, true},
        {false, "0", "https://x/b.7z", true, false, false},
    };
    for (const auto& c : cases) {
        FakeEnvSource source;
        source.skip_guide = c.skip_guide;
        source.url = c.url;
        // Set for every row, "0" included, as the database keeps the value of the row before.
        ASSERT_TRUE(settings.set(db::settings_key::kRuntimeSetupSkipped, c.skipped_setting));
        if (c.installed) testing::make_runtime_tree(folder / "runtime");
        auto state = setup_state(runtime, settings, source, bundle_progress, video_tools_ready);
        ASSERT_TRUE(state) << state.message();
        EXPECT_EQ(state->needs_prompt, c.needs_prompt);
        EXPECT_EQ(state->skipped, c.skipped);
        EXPECT_EQ(state->installed, c.installed);
        EXPECT_EQ(state->download_url, c.url);
        EXPECT_EQ(state->platform, "linux-x86_64");
        EXPECT_TRUE(state->ffmpeg_ready);
    }
    // Builds on what the last row left: the tree is still installed and the skip setting is "0".
    // With a new source that has no URL, the state reports an installed runtime, a null URL and,
    // from this phase, a download in progress.
    bundle_progress.value.phase = "installing";
    FakeEnvSource source;
    // Ready and failed at once: the message and the error are passed on even though the tools can
    // be used.
    const VideoToolsSetup video_tools_failed{true, false, "视频解码器安装失败", "boom"};
    auto state = setup_state(runtime, settings, source, bundle_progress, video_tools_failed).value();
    // Compared as text, which also pins the key names, their order, the explicit null and the
    // unescaped Chinese characters.
    EXPECT_EQ(json::write_text(state),
              R"({"needsPrompt":false,"skipped":false,"installed":true,"downloadUrl":null,"platform":"linux-x86_64",)"
              R"("downloadInProgress":true,"ffmpegReady":true,"ffmpegSetupInProgress":false,)"
              R"("ffmpegSetupMessage":"视频解码器安装失败","ffmpegSetupError":"boom"})");
}

}  // namespace
}  // namespace vantro::infra::runtime::bundle_installer
