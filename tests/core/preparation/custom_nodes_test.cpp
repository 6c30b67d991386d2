/*
 * Runs install_custom_nodes on real git repositories, archives and a small HTTP server, and checks
 * the installed folder, the error text and the git commands used. The fixture gives each test its
 * own runtime root, database and open run, and its install helper passes a folder whose git logs
 * each call before handing it to the real one. Tests then read three places: the nodes root for
 * the result, the staging root for leftovers and the git log. That log only grows, so tests that
 * loop over git cases delete it before each one. The last test needs no run and asks
 * missing_custom_nodes about a plain folder tree.
 */
#include "core/preparation/custom_nodes.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "infra/config/paths.h"
#include "infra/runtime/runtime_manager.h"
#include "platform/unique_fd.h"
#include "support/file_contents.h"
#include "support/git_repos.h"
#include "support/runtime_fixture.h"
#include "support/temp_folder.h"

namespace vantro::core::preparation {
namespace {

namespace fs = std::filesystem;
using products::CustomNodeDependency;
using products::DownloadSource;
using testing::AppRootGitFolder;
using testing::GitRepo;
using testing::TempFolder;

// Key of the one run in each test: opening, stop token, progress and cancel must all use the same
// value to meet the same run.
constexpr std::string_view kProductType = "product.nodes";

// Sets the execute permission as well, without which the script could not stand in for git.
void write_script(const fs::path& path, const std::string& text) {
    testing::write_text_file(path, text);
    fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
}

// Priority and ref stay unset unless given, so a test can tell "no priority" from a number and
// "type without ref" from a full ref.
DownloadSource source(std::string type, std::string value, std::optional<std::uint32_t> priority = std::nullopt,
                      std::optional<std::string> ref_type = std::nullopt, std::optional<std::string> ref = std::nullopt) {
    DownloadSource made;
    made.type = std::move(type);
    made.value = std::move(value);
    made.priority = priority;
    made.ref_type = std::move(ref_type);
    made.ref = std::move(ref);
    return made;
}

// With no target_dir_name the node is expected in a folder named after its id, which is how most
// callers here look for it.
CustomNodeDependency node(std::string id, std::vector<DownloadSource> sources,
                          std::optional<std::string> target_dir_name = std::nullopt,
                          std::vector<std::string> node_classes = {}) {
    CustomNodeDependency made;
    made.id = std::move(id);
    made.target_dir_name = std::move(target_dir_name);
    made.node_classes = std::move(node_classes);
    made.sources = std::move(sources);
    return made;
}

// Both roots are moved below the given folder, so a test does not touch the default runtime or
// data.
infra::config::AppConfig config_in(const fs::path& root) {
    auto config = infra::config::AppConfig::defaults();
    config.runtime.runtime_root = (root / "runtime").string();
    config.runtime.data_root = (root / "data").string();
    return config;
}

// A preparation run of its own, on a runtime root of its own, with git found
// only through a recording wrapper: every call to git is one line of
// `git_calls()`, so a test sees which git commands ran, and whether any did.
class NodeInstall : public ::testing::Test {
protected:
    NodeInstall()
        : config_(config_in(folder_.path())),
          manager_(PreparationManager::create(products::ProductCatalogService::create(config_), config_,
                                              infra::db::Database::open(folder_ / "prep.db").value(),
                                              std::make_shared<infra::runtime::RuntimeManager>(
                                                  config_, infra::runtime::build_health_client().value(),
                                                  platform::Environment{}))) {
        // The script logs first and then uses exec, so git's exit status and output reach the
        // caller unchanged. "$@" passes the arguments on exactly, while "$*" joins them with
        // spaces for the log, where an argument containing a space can no longer be told from two.
        write_script(folder_ / "bin" / "git",
                     "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" + (folder_ / "git-calls.txt").string() +
                         "'\nexec /usr/bin/git \"$@\"\n");
        // Stop token, logs and cancel in the tests all refer to the run opened here.
        manager_.open_run(kProductType, "started");
    }

    // Asks for the stop token on each call, so an install begun after a cancel gets the token of
    // the cancelled run.
    RunContext run() const { return RunContext{manager_, std::string(kProductType), manager_.run_stop_token(kProductType)}; }

    // Holds true when a node was installed and false when there was nothing to do; a failure is an
    // error, not false.
    Result<bool> install(const std::vector<CustomNodeDependency>& nodes, const std::vector<std::string>& ids) {
        return install_custom_nodes(run(), nodes, ids, git_path());
    }
    // This is the folder searched for git, not the wrapper file itself.
    std::string git_path() const { return (folder_ / "bin").string(); }

    // The log exists only once the wrapper has run, so a missing file reads as an empty list,
    // meaning git was never called.
    std::vector<std::string> git_calls() const {
        std::vector<std::string> calls;
        std::ifstream file(folder_ / "git-calls.txt");
        for (std::string line; std::getline(file, line);) calls.push_back(line);
        return calls;
    }
    // Cuts each logged call down to its subcommand, because clone and checkout lines carry paths
    // that differ from run to run. Other calls, such as "--version", stay whole. The search wants
    // a space on both sides, so it relies on options standing before the subcommand.
    std::vector<std::string> git_commands() const {
        std::vector<std::string> commands;
        for (const auto& call : git_calls()) {
            auto words = call.find(" clone ") != std::string::npos ? std::string("clone") : call;
            // Tested last, so a line holding both words counts as a checkout.
            if (call.find(" checkout ") != std::string::npos) words = "checkout";
            commands.push_back(words);
        }
        return commands;
    }

    // Entries pile up over all installs of a test's run, so a test looks at the last one or at
    // those after a remembered count.
    std::vector<std::string> logs() const {
        auto progress = manager_.get_progress(kProductType);
        return progress ? progress->logs : std::vector<std::string>{};
    }

    fs::path runtime_root() const { return folder_ / "runtime"; }
    fs::path nodes_root() const { return runtime_root() / "comfyui" / "custom_nodes"; }
    // Lies beside custom_nodes, not in it, so half-made nodes do not show up in a listing of
    // nodes_root.
    fs::path staging_root() const { return runtime_root() / "comfyui" / std::string(kCustomNodeStagingFolder); }

    // The order of these members matters: config_ is built from folder_, and manager_ from both.
    // They are destroyed in reverse, so the manager is gone before the folder holding its
    // database.
    TempFolder folder_;
    AppRootGitFolder repos_;
    infra::config::AppConfig config_;
    PreparationManager manager_;
};

std::string git_value(const GitRepo& repo) { return AppRootGitFolder::source_value(repo); }

// A repository whose branches, tag and commits each hold a different
// `version.txt`, so the installed file shows what was checked out.
struct VersionedRepo {
    GitRepo repo;
    std::string first_commit;
    std::string head;
};
// History: "one" is tagged v1, dev branches off there and holds "dev", and main moves on to "two".
// A wrong checkout therefore shows as a wrong word in version.txt.
VersionedRepo versioned_repo(const AppRootGitFolder& folder) {
    VersionedRepo made{folder.make("versions"), {}, {}};
    made.first_commit = made.repo.commit({{"version.txt", "one"}, {"__init__.py", "NODE_CLASS_MAPPINGS = {}\n"}});
    // Must come before the later commits, as the tag marks the commit that is current now.
    made.repo.tag("v1");
    made.repo.branch("dev");
    made.repo.commit({{"version.txt", "dev"}});
    // Without going back to main, "two" would be committed on dev and the default branch would
    // still hold "one".
    made.repo.switch_to("main");
    made.head = made.repo.commit({{"version.txt", "two"}});
    return made;
}

TEST_F(NodeInstall, GitSourcesCheckOutTheNamedRef) {
    const auto repo = versioned_repo(repos_);
    struct Case {
        std::string name;
        std::optional<std::string> ref_type;
        std::optional<std::string> ref;
        std::string version;
        std::vector<std::string> commands;
        std::string clone;  // how the clone names what it takes
    };
    // The "--" ends git's options, so whatever follows is read as an address. The closing space
    // shows that the destination comes after it.
    const std::string origin = " -- " + fs::canonical(repo.repo.bare()).string() + " ";
    // A branch goes into the clone command itself and needs no checkout. Tags and commits clone
    // the default branch first and check out the ref afterwards. A ref type without a ref is
    // ignored, so that case ends on "two" like the first.
    const std::vector<Case> cases = {
        {"default branch", std::nullopt, std::nullopt, "two", {"--version", "clone"}, "clone" + origin},
        {"branch: cloned, no checkout", "branch", "dev", "dev", {"--version", "clone"}, "clone --branch dev" + origin},
        {"tag", "tag", "v1", "one", {"--version", "clone", "checkout"}, "clone" + origin},
        {"commit", "commit", repo.first_commit, "one", {"--version", "clone", "checkout"}, "clone" + origin},
        {"ref type without ref", "tag", std::nullopt, "two", {"--version", "clone"}, "clone" + origin},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        fs::remove(folder_ / "git-calls.txt");
        // Every case installs into the same folder, so each also has to replace the version left
        // by the one before.
        const std::vector<CustomNodeDependency> nodes = {node("versions", {source("git", git_value(repo.repo), 1, test.ref_type, test.ref)})};
        auto installed = install(nodes, {"versions"});
        ASSERT_TRUE(installed) << installed.message();
        EXPECT_TRUE(*installed);
        EXPECT_EQ(testing::file_contents(nodes_root() / "versions" / "version.txt"), test.version);
        EXPECT_EQ(git_commands(), test.commands);
        const auto calls = git_calls();
        // Entry 0 is the "--version" probe, so the clone is entry 1; the size is tested first to
        // keep the index in range.
        EXPECT_TRUE(calls.size() > 1 && calls[1].find(test.clone) != std::string::npos) << ::testing::PrintToString(calls);
        EXPECT_EQ(testing::names_in(staging_root()), std::vector<std::string>{});
    }
}

TEST_F(NodeInstall, FailingGitSourcesNameTheirFaultAndMayNotRunGitAtAll) {
    const auto repo = versioned_repo(repos_);
    const std::string value = git_value(repo.repo);
    struct Case {
        std::string name;
        DownloadSource source;
        std::string text;  // after "failed to install custom node n: "; a prefix when `prefix`
        bool prefix;
        std::vector<std::string> commands;
    };
    // An empty command list means the source was refused before git was even asked for its
    // version. That covers unknown ref types, a commit that begins with '-', and addresses that
    // are not https, among them ext::, which would have git run a command. Only the two refs that
    // do not exist get as far as the checkout.
    const std::vector<Case> cases = {
        {"refType sha", source("git", value, 1, "sha", "abc"), "unsupported git refType for source " + value + ": sha",
         false, {}},
        {"commit ref that reads as an option", source("git", value, 1, "commit", "-x"),
         "git commit ref must not begin with '-': -x", false, {}},
        {"ext transport", source("git", "ext::sh -c touch% /tmp/owned"),
         "https is required for ext::sh -c touch% /tmp/owned", false, {}},
        {"ssh address", source("git", "ssh://git@example.com/repo.git"),
         "https is required for ssh://git@example.com/repo.git", false, {}},
        {"scp-like address", source("git", "git@example.com:repo.git"), "https is required for git@example.com:repo.git",
         false, {}},
        {"plain http to another host", source("git", "http://example.com/repo.git"),
         "https is required for http://example.com/repo.git", false, {}},
        {"tag that does not exist", source("git", value, 1, "tag", "v9"), "git checkout tag failed: ", true,
         {"--version", "clone", "checkout"}},
        {"commit that does not exist", source("git", value, 1, "commit", std::string(40, '0')),
         "git checkout commit failed: ", true, {"--version", "clone", "checkout"}},
        {"unknown source type", source("svn", value), "unsupported custom node source type: svn", false, {}},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        fs::remove(folder_ / "git-calls.txt");
        auto failed = install({node("n", {test.source})}, {"n"});
        ASSERT_FALSE(failed);
        const std::string lead = "failed to install custom node n: ";
        // What follows the prefix is git's own wording, which can differ between installations, so
        // only the beginning is compared.
        if (test.prefix) {
            EXPECT_TRUE(failed.message().starts_with(lead + test.text)) << failed.message();
        } else {
            EXPECT_EQ(failed.message(), lead + test.text);
        }
        EXPECT_EQ(git_commands(), test.commands);
        // A failed checkout comes after a finished clone, and still neither the nodes folder nor
        // staging may keep that copy.
        EXPECT_FALSE(fs::exists(nodes_root() / "n"));
        EXPECT_EQ(testing::names_in(staging_root()), std::vector<std::string>{});
    }
}

TEST_F(NodeInstall, AMissingRepositoryIsGitsOwnCloneFailure) {
    auto failed = install({node("n", {source("git", ".local/no-such-repository.git")})}, {"n"});
    ASSERT_FALSE(failed);
    // A path below the application root that holds nothing: git is asked and says so.
    EXPECT_TRUE(failed.message().starts_with("failed to install custom node n: git clone failed: ")) << failed.message();
    // The missing path shows up because git's own error output is carried into the message.
    EXPECT_NE(failed.message().find("no-such-repository"), std::string::npos) << failed.message();
}

TEST_F(NodeInstall, WithoutGitOnThePathTheNextSourceStillInstallsTheNode) {
    const auto repo = versioned_repo(repos_);
    // Has no git in it at first, which stands for a system without git.
    const TempFolder empty_bin;
    const auto local = repos_.path() / "local-copy";
    testing::write_text_file(local / "version.txt", "local");
    // Values of local sources are written relative to the application root, so the absolute path
    // is converted first.
    const auto local_value = local.lexically_relative(infra::config::app_root()).string();

    // Calls the function directly, because the install helper would pass the folder with the
    // working wrapper.
    auto failed = install_custom_nodes(run(), {node("n", {source("git", git_value(repo.repo))})}, {"n"},
                                       empty_bin.path().string());
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.message(), "failed to install custom node n: git is not available on this system");

    // A "git" that cannot run counts as none.
    write_script(empty_bin / "git", "#!/bin/sh\nexit 1\n");
    // Priority 1 sends the git source first; its failure does not end the install, and local_dir
    // at priority 2 supplies the node.
    auto installed = install_custom_nodes(
        run(), {node("n", {source("git", git_value(repo.repo), 1), source("local_dir", local_value, 2)})}, {"n"},
        empty_bin.path().string());
    ASSERT_TRUE(installed) << installed.message();
    EXPECT_EQ(testing::file_contents(nodes_root() / "n" / "version.txt"), "local");
}

TEST_F(NodeInstall, FolderNamesThatAreNotOnePlainComponentAreRefused) {
    const auto repo = versioned_repo(repos_);
    // Joined to the nodes root, ".." would name its parent, "/etc" would replace the root
    // altogether, and "a/b" would reach one level deeper. A backslash is an ordinary character in
    // Linux file names but is refused too.
    for (const std::string name : {"..", ".", "/etc", "a/b", "a\\b", ""}) {
        SCOPED_TRACE(name);
        auto refused = install({node("n", {source("git", git_value(repo.repo))}, name)}, {"n"});
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.message(), "custom node n has an invalid folder name: " + name);
        // The folder name is checked before any source is tried, so a bad one costs no git call.
        EXPECT_EQ(git_calls(), std::vector<std::string>{});
    }
    EXPECT_EQ(testing::names_in(nodes_root()), std::vector<std::string>{});
    // The refusal also comes before the staging folder is made.
    EXPECT_FALSE(fs::exists(staging_root()));
}

TEST_F(NodeInstall, SourcesAreTriedByPriorityAndEveryFailureIsNamed) {
    // Sorted by priority this gives svn-one (1) and svn-five (5), then the two without a number,
    // which go last and keep the order they were listed in. The joined message below shows that
    // sequence.
    const std::vector<DownloadSource> failing = {source("svn-five", "x", 5), source("svn-none", "x"),
                                                 source("svn-one", "x", 1), source("svn-none-2", "x")};
    testing::write_text_file(nodes_root() / "n" / "old.py", "old");  // an earlier install
    auto failed = install({node("n", failing)}, {"n"});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.message(),
              "failed to install custom node n: unsupported custom node source type: svn-one | "
              "unsupported custom node source type: svn-five | unsupported custom node source type: svn-none | "
              "unsupported custom node source type: svn-none-2");
    // The earlier install is gone although no source worked: once usable sources are being tried,
    // the old folder is not kept.
    EXPECT_FALSE(fs::exists(nodes_root() / "n"));

    // The first source that works ends the loop: the one after it never runs.
    const auto repo = versioned_repo(repos_);
    // Sorted order is svn (7), the git source with tag v1 (9), then the git source without a
    // priority, though it is listed first. svn fails and v1 installs "one"; had the unnumbered
    // source run, the file would hold "two".
    auto installed = install({node("n", {source("git", git_value(repo.repo)), source("svn", "x", 7),
                                         source("git", git_value(repo.repo), 9, "tag", "v1")})},
                             {"n"});
    ASSERT_TRUE(installed) << installed.message();
    EXPECT_EQ(testing::file_contents(nodes_root() / "n" / "version.txt"), "one");
    EXPECT_EQ(git_commands(), (std::vector<std::string>{"--version", "clone", "checkout"}));
}

TEST_F(NodeInstall, NodesWithoutAUsableSourceLeaveTheirFolderAlone) {
    testing::write_text_file(nodes_root() / "n" / "kept.py", "kept");
    // Values made of blanks, including the wide space U+3000, count as no source at all. That is
    // reported by its own code, not as a failed install, and the existing folder stays.
    auto failed = install({node("n", {source("git", "  "), source("direct", "\u3000"), source("local_dir", "")})}, {"n"});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.message(), "customNodeMissingSource:n");
    EXPECT_EQ(testing::file_contents(nodes_root() / "n" / "kept.py"), "kept");

    // The requested id must match a declared node; this is a different error from a node without
    // sources.
    auto unknown = install({node("n", {source("git", "  ")})}, {"other"});
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.message(), "custom node spec not found: other");
}

TEST_F(NodeInstall, AReinstallReplacesTheWholeFolderAndClearsWhatACrashLeft) {
    const auto repo = versioned_repo(repos_);
    // A file the repository does not have: it would survive if the new version were merely copied
    // over the old folder.
    testing::write_text_file(nodes_root() / "n" / "stale.py", "stale");
    testing::write_text_file(staging_root() / "n-0123456789abcdef" / "node" / "half.py", "half");  // a crash mid-clone
    auto installed = install({node("n", {source("git", git_value(repo.repo))})}, {"n"});
    ASSERT_TRUE(installed) << installed.message();
    EXPECT_FALSE(fs::exists(nodes_root() / "n" / "stale.py"));
    EXPECT_EQ(testing::file_contents(nodes_root() / "n" / "version.txt"), "two");
    // The leftover came from another run under its own name, so clearing only this install's
    // staging folder would not be enough.
    EXPECT_EQ(testing::names_in(staging_root()), std::vector<std::string>{});
}

TEST_F(NodeInstall, RequirementsAreInstalledOnlyWhenTheNodeHasThem) {
    auto plain = repos_.make("plain");
    plain.commit({{"__init__.py", ""}});
    auto with_requirements = repos_.make("needs");
    with_requirements.commit({{"__init__.py", ""}, {"requirements.txt", "some-package==1.0\n"}});

    auto installed = install({node("plain", {source("git", git_value(plain))})}, {"plain"});
    ASSERT_TRUE(installed) << installed.message();
    // A node without requirements.txt is still a success; the skipped step is only noted in the
    // log.
    EXPECT_EQ(logs().back(), "nodeRequirementsSkipped:plain");

    // The runtime here has no interpreter: the requirements step fails with
    // its own text, after the node's folder was installed (and it stays).
    auto failed = install({node("needs", {source("git", git_value(with_requirements))})}, {"needs"});
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.message().starts_with("managed runtime python not found: ")) << failed.message();
    // The step is logged before it starts, so the entry is there although the step failed.
    EXPECT_EQ(logs().back(), "nodeRequirementsInstalling:" + (nodes_root() / "needs" / "requirements.txt").string());
    EXPECT_TRUE(fs::exists(nodes_root() / "needs" / "requirements.txt"));

    // With the runtime's interpreter, requirements that only name packages
    // the runtime manages need no pip at all.
    testing::make_runtime_tree(runtime_root());
    auto managed = repos_.make("managed");
    managed.commit({{"__init__.py", ""}, {"requirements.txt", "numpy\n"}});
    // The log already holds the entries of the two installs above, so its length is kept in order
    // to compare only what this one adds.
    const auto before = logs().size();
    installed = install({node("managed", {source("git", git_value(managed))})}, {"managed"});
    ASSERT_TRUE(installed) << installed.message();
    const auto all = logs();
    const std::vector<std::string> lines(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
    // numpy is managed by the runtime and drops out, which leaves nothing to install, yet the step
    // still ends as installed.
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "nodeRequirementsInstalling:" + (nodes_root() / "managed" / "requirements.txt").string(),
                         "nodeRequirementsSkippedManaged:numpy", "nodeRequirementsNoExtraDeps",
                         "nodeRequirementsInstalled:managed"}));

    // An empty request is no error: it succeeds with false, as nothing was installed.
    EXPECT_EQ(install({}, {}).value(), false);
    EXPECT_TRUE(fs::is_directory(nodes_root()));
}

// The processes of a process group that have not ended (zombies have).
std::vector<pid_t> group_members(pid_t group) {
    std::vector<pid_t> members;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        // In /proc the entries named by digits alone are the processes; the rest is skipped.
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string stat = testing::file_contents(entry.path() / "stat");
        // The program name stands in parentheses and may itself hold spaces or ')', so the last
        // ')' is taken. From "12 (a) b) S 1 12" the part read is "S 1 12": state, parent and
        // process group.
        const auto close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream fields(stat.substr(close + 2));
        char state = 0;
        long parent = 0;
        long member_group = 0;
        fields >> state >> parent >> member_group;
        // State Z is a zombie and X a dead process; both have ended already and need no waiting.
        if (member_group == group && state != 'Z' && state != 'X') members.push_back(std::stoi(name));
    }
    return members;
}

// A clone that blocks until the test releases it: the wrapper tells its
// process id through one FIFO once the clone's folder holds a file, then
// waits on another.
TEST_F(NodeInstall, ACancelEndsTheCloneAtOnceAndLeavesNothingBehind) {
    const auto started = folder_ / "started.fifo";
    const auto release = folder_ / "release.fifo";
    // Both pipes must exist before the script runs, or the shell would create a plain file when
    // writing to the first and `cat` would fail at once on the second.
    ASSERT_EQ(::mkfifo(started.c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo(release.c_str(), 0600), 0);
    const TempFolder slow_bin;
    // Calls other than clone go to the real git, so the version probe succeeds. The loop leaves
    // the last argument in `last`, the clone's destination, where a partial file is written. The
    // process id is sent only after that, so there is something to clean up when the cancel comes.
    // `cat` then blocks, as nobody writes to the release pipe.
    write_script(slow_bin / "git",
                 "#!/bin/sh\n"
                 "case \"$*\" in *clone*) ;; *) exec /usr/bin/git \"$@\" ;; esac\n"
                 "for last; do :; done\n"
                 "mkdir -p \"$last\" && echo partial > \"$last/half.py\"\n"
                 "echo $$ > '" + started.string() + "'\n"
                 "cat '" + release.string() + "' > /dev/null\n");
    // A second source that would work: if the cancel were treated like an ordinary failure, the
    // node would be installed from here and the folder check at the end would fail.
    const auto local = repos_.path() / "local-copy";
    testing::write_text_file(local / "version.txt", "local");
    const std::vector<CustomNodeDependency> nodes = {node("n", {source("git", "https://example.invalid/slow.git", 1),
                                   source("local_dir", local.lexically_relative(infra::config::app_root()).string(), 2)})};

    // The install blocks in the clone, so it runs on another thread while this one cancels it.
    auto pending = std::async(std::launch::async,
                              [&] { return install_custom_nodes(run(), nodes, {"n"}, slow_bin.path().string()); });
    // Waits for the wrapper to write (a limit only so that a run that never
    // reaches the clone fails rather than hangs).
    platform::UniqueFd reader(::open(started.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    ASSERT_TRUE(reader);
    // A non-blocking open for reading returns at once even without a writer, so the waiting is
    // done by poll.
    pollfd ready{reader.get(), POLLIN, 0};
    ASSERT_EQ(::poll(&ready, 1, 60'000), 1) << "the clone never started";
    // Zeroed, and read one byte short of its size, so the text stays terminated for atoi, which
    // stops at the newline.
    char pid_text[32] = {};
    ASSERT_GT(::read(reader.get(), pid_text, sizeof pid_text - 1), 0);
    const pid_t clone_pid = std::atoi(pid_text);
    manager_.cancel(kProductType);

    // The destructor of `pending` waits for the install thread. On failure the wrapper is
    // therefore let go first, or the test would hang instead of reporting.
    if (pending.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        std::ofstream(release) << "go";
        FAIL() << "the cancel did not end the clone";
    }
    auto result = pending.get();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.message(), "preparation canceled");
    // The wrapper led its own group, its `cat` in it: nothing of it is left.
    // The killed `cat` may still be on its way out, so each is waited for.
    for (const pid_t member : group_members(clone_pid)) {
        // A pidfd becomes readable when its process ends, and unlike waitpid it also works for
        // processes that are not children of this one.
        platform::UniqueFd exited(static_cast<int>(::syscall(SYS_pidfd_open, member, 0)));
        if (!exited) continue;  // already gone
        pollfd ended{exited.get(), POLLIN, 0};
        EXPECT_EQ(::poll(&ended, 1, 10'000), 1) << "process " << member << " outlived the cancel";
    }
    EXPECT_FALSE(fs::exists(nodes_root() / "n"));
    EXPECT_EQ(testing::names_in(staging_root()), std::vector<std::string>{});
}

TEST_F(NodeInstall, ACancelBeforeASourceEndsTheLoopUnchanged) {
    const auto repo = versioned_repo(repos_);
    testing::write_text_file(nodes_root() / "n" / "kept.py", "kept");
    // Comes before the install, so the stop is already requested when the first source is due.
    manager_.cancel(kProductType);
    auto result = install({node("n", {source("git", git_value(repo.repo)), source("svn", "x")})}, {"n"});
    ASSERT_FALSE(result);
    // The cancel keeps its own text, without the "failed to install custom node" lead that source
    // failures get.
    EXPECT_EQ(result.message(), "preparation canceled");
    EXPECT_EQ(git_calls(), std::vector<std::string>{});
    // The old folder is not removed either, so the stop is noticed before the existing install is
    // touched.
    EXPECT_EQ(testing::file_contents(nodes_root() / "n" / "kept.py"), "kept");
}

TEST_F(NodeInstall, ArchiveSourcesUnpackIntoTheFolderWithoutTheirWrapper) {
    const auto archive = repos_.path() / "node.zip";
    // Two entries point outside the target, one through ".." and one by an absolute path. They
    // must not be written, and they must not keep repo-main from being seen as the wrapper folder
    // to strip.
    testing::write_zip_entries(archive, {{"repo-main/__init__.py", "NODE_CLASS_MAPPINGS = {}\n"},
                                         {"repo-main/sub/x.py", "x"},
                                         {"../escape.py", "out"},
                                         {"/tmp/vantro-node-absolute.py", "out"}});
    testing::FixtureServer server;
    server.serve_file("/node.ZIP", archive);
    testing::FixtureServer::Route page;
    page.body = "<html>not a zip</html>";
    page.content_type = "text/html";
    server.route("/page.zip", page);
    // Plain text under an archive name: the expected error is about the format, so the content
    // does not matter.
    testing::write_text_file(repos_.path() / "node.tgz", "not a zip");
    const auto local_value = archive.lexically_relative(infra::config::app_root()).string();
    testing::write_text_file(repos_.path() / "packed" / "repo-main" / "__init__.py", "NODE_CLASS_MAPPINGS = {}\n");
    testing::write_text_file(repos_.path() / "packed" / "repo-main" / "sub" / "x.py", "x");
    // Run inside "packed", so the stored paths begin with repo-main, and "../node.7z" puts the
    // archive beside node.zip.
    ASSERT_TRUE(testing::run_tool("/usr/bin/7zz", {"a", "-bd", "../node.7z", "repo-main"}, repos_.path() / "packed")
                    .status.success());

    struct Case {
        std::string name;
        DownloadSource source;
    };
    // The extension is taken from the path without "?token=1" and in any case, so
    // "/node.ZIP?token=1" counts as a zip.
    for (const auto& test : std::vector<Case>{{"download, upper-case extension before a query",
                                               source("direct", server.url("/node.ZIP?token=1"))},
                                              {"local archive file", source("local_file", local_value)},
                                              {"local 7z archive", source("local_file", (fs::path(local_value).parent_path() / "node.7z").string())}}) {
        SCOPED_TRACE(test.name);
        // Removes the whole nodes root, not just "n", so the install has to create it again and
        // nothing of the previous case can pass for a result.
        fs::remove_all(nodes_root());
        auto installed = install({node("n", {test.source})}, {"n"});
        ASSERT_TRUE(installed) << installed.message();
        // repo-main itself is missing from the listing: its contents were moved up into the node's
        // folder.
        EXPECT_EQ(testing::names_in(nodes_root() / "n"), (std::vector<std::string>{"__init__.py", "sub"}));
        EXPECT_EQ(testing::file_contents(nodes_root() / "n" / "sub" / "x.py"), "x");
        EXPECT_FALSE(fs::exists(nodes_root() / "escape.py"));
        EXPECT_FALSE(fs::exists("/tmp/vantro-node-absolute.py"));
        EXPECT_EQ(testing::names_in(staging_root()), std::vector<std::string>{});
    }

    // Remembered so that the check after the loop counts only what the failing sources fetched.
    const auto requests_before = server.requests().size();
    struct Failure {
        std::string name;
        DownloadSource source;
        std::string text;  // a prefix of what follows "failed to install custom node n: "
    };
    // The cases fail at different stages. Tar names are turned down by extension, the address by
    // its scheme, and the missing file gets past the name check but cannot be read. The HTML page
    // is called .zip, so it is downloaded and fails only when opened as an archive.
    for (const auto& test : std::vector<Failure>{
             {"tar archive", source("direct", server.url("/node.tar.gz")), "archiveFormatUnsupported"},
             {"local tar archive", source("local_file", (fs::path(local_value).parent_path() / "node.tgz").string()),
              "archiveFormatUnsupported"},
             {"missing local archive", source("local_file", local_value + ".gone.zip"),
              "failed to read local custom node archive: "},
             {"plain http elsewhere", source("direct", "http://example.com/node.zip"),
              "https is required for http://example.com/node.zip"},
             {"html page", source("direct", server.url("/page.zip")), "failed to open custom node zip archive: "}}) {
        SCOPED_TRACE(test.name);
        auto failed = install({node("n", {test.source})}, {"n"});
        ASSERT_FALSE(failed);
        EXPECT_TRUE(failed.message().starts_with("failed to install custom node n: " + test.text)) << failed.message();
        EXPECT_FALSE(fs::exists(nodes_root() / "n"));
        EXPECT_EQ(testing::names_in(staging_root()), std::vector<std::string>{});
    }
    // Only the page was fetched: an archive of the wrong kind is known by its name.
    EXPECT_EQ(server.requests().size(), requests_before + 1);
}

TEST(MissingCustomNodes, CountsFoldersAndDeclaredClasses) {
    const TempFolder root;
    fs::create_directories(root / "comfyui" / "custom_nodes" / "present");
    fs::create_directories(root / "comfyui" / "custom_nodes" / "renamed");
    // "by-target" has no folder under its id and is found only through "renamed". "bad-name" has
    // an invalid folder name, which here counts as missing instead of raising an error.
    const std::vector<CustomNodeDependency> nodes = {
        node("absent", {}),
        node("present", {}),
        node("by-target", {}, "renamed"),
        node("with-classes", {}, "present", {"A", "B"}),
        node("bad-name", {}, "../present"),
    };
    using Classes = std::optional<std::set<std::string>>;
    struct Case {
        std::string name;
        // No value means the server gave no answer, which is not the same as an empty set, an
        // answer that lists nothing.
        Classes classes;
        bool check_classes;
        std::vector<std::string> missing;
    };
    // Without the class check the folder alone decides. With it, a node that declares classes
    // needs all of them listed, spelled exactly: {"A", "C"} lacks B, and "a" does not stand for
    // "A". No answer counts like an empty list. "present" declares no classes, so it is never
    // missing, and the results keep the order of the declarations.
    const std::vector<Case> cases = {
        {"classes not checked", Classes{}, false, {"absent", "bad-name"}},
        {"no answer from the server", Classes{}, true, {"absent", "with-classes", "bad-name"}},
        {"no classes listed", Classes{std::set<std::string>{}}, true, {"absent", "with-classes", "bad-name"}},
        {"one class missing", Classes{{"A", "C"}}, true, {"absent", "with-classes", "bad-name"}},
        {"classes differ in case", Classes{{"a", "B"}}, true, {"absent", "with-classes", "bad-name"}},
        {"all classes listed", Classes{{"A", "B", "C"}}, true, {"absent", "bad-name"}},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        EXPECT_EQ(missing_custom_nodes(root.path(), nodes, test.classes, test.check_classes), test.missing);
    }
}

}  // namespace
}  // namespace vantro::core::preparation
