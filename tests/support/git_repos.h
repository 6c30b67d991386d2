// Git repositories made by the tests with Debian's git: a bare repository
// (`git init --bare`) fed by pushes from a work tree of its own, with
// branches and tags, so a clone sees what a hosted repository gives.
//
// A custom node's local repository must lie below the application root, as
// every local source does: `AppRootGitFolder` makes a fresh folder there and
// names a repository by its path relative to that root (the `value` of a
// "git" source).
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "infra/config/paths.h"
#include "platform/child_process.h"

namespace vantro::testing {

// Runs Debian's git with a configuration of its own (no user or system file)
// and a fixed identity; throws with git's standard error when it fails.
inline std::string run_git(const std::vector<std::string>& arguments,
                           const std::optional<std::filesystem::path>& working_folder = std::nullopt) {
    platform::ChildSpec spec = platform::capturing_output("/usr/bin/git", arguments);
    spec.working_folder = working_folder;
    spec.environment = {{"GIT_CONFIG_NOSYSTEM", "1"},        {"GIT_CONFIG_GLOBAL", "/dev/null"},
                        {"GIT_AUTHOR_NAME", "Test"},          {"GIT_AUTHOR_EMAIL", "test@example.invalid"},
                        {"GIT_COMMITTER_NAME", "Test"},       {"GIT_COMMITTER_EMAIL", "test@example.invalid"},
                        {"GIT_TERMINAL_PROMPT", "0"}};
    auto finished = platform::run_child(spec);
    if (!finished) throw std::runtime_error("cannot run git: " + finished.message());
    if (!finished->status.success())
        throw std::runtime_error("git failed (" + finished->status.text() + "): " + finished->standard_error);
    return finished->standard_output;
}

// The commit a checked-out tree stands at.
inline std::string checked_out_commit(const std::filesystem::path& tree) {
    std::string id = run_git({"-C", tree.string(), "rev-parse", "HEAD"});
    while (!id.empty() && (id.back() == '\n' || id.back() == '\r')) id.pop_back();
    return id;
}

class GitRepo {
public:
    // `<folder>/<name>.git`, bare, with "main" as its default branch, and
    // `<folder>/<name>-work`, a work tree on "main" that pushes to it.
    GitRepo(const std::filesystem::path& folder, const std::string& name)
        : bare_(folder / (name + ".git")), work_(folder / (name + "-work")) {
        std::filesystem::create_directories(folder);
        run_git({"init", "--quiet", "--bare", "--initial-branch=main", bare_.string()});
        run_git({"init", "--quiet", "--initial-branch=main", work_.string()});
        git({"remote", "add", "origin", bare_.string()});
    }

    const std::filesystem::path& bare() const { return bare_; }
    const std::filesystem::path& work_tree() const { return work_; }

    // Writes `files` (path relative to the tree → content) into the work
    // tree, commits them on the current branch and pushes that branch; the
    // new commit's id.
    std::string commit(const std::map<std::string, std::string>& files, const std::string& message = "change") {
        for (const auto& [relative, content] : files) {
            const auto path = work_ / relative;
            std::filesystem::create_directories(path.parent_path());
            std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
        }
        git({"add", "--all"});
        git({"commit", "--quiet", "--allow-empty", "-m", message});
        git({"push", "--quiet", "origin", "HEAD"});
        return head();
    }

    // Removes files from the work tree, commits and pushes.
    std::string remove(const std::vector<std::string>& relatives, const std::string& message = "remove") {
        for (const auto& relative : relatives) git({"rm", "--quiet", "-r", "--", relative});
        git({"commit", "--quiet", "-m", message});
        git({"push", "--quiet", "origin", "HEAD"});
        return head();
    }

    // Creates `name` at the current commit and switches the work tree to it
    // (pushed with the next commit, or now with `push`).
    void branch(const std::string& name) { git({"switch", "--quiet", "-c", name}); }
    // Switches the work tree to an existing branch.
    void switch_to(const std::string& name) { git({"switch", "--quiet", name}); }
    void push_branch() { git({"push", "--quiet", "origin", "HEAD"}); }

    // An annotated tag at the current commit, pushed.
    void tag(const std::string& name) {
        git({"tag", "-a", "-m", name, name});
        git({"push", "--quiet", "origin", "refs/tags/" + name});
    }

    std::string head() const { return checked_out_commit(work_); }

private:
    void git(std::vector<std::string> arguments) const { run_git(arguments, work_); }

    std::filesystem::path bare_;
    std::filesystem::path work_;
};

// A fresh folder below the application root (`<app root>/.local/test-git-XXXXXX`),
// removed afterwards, where repositories that a "git" source names by a
// local path can lie.
class AppRootGitFolder {
public:
    AppRootGitFolder() {
        const auto parent = infra::config::local_folder(infra::config::app_root());
        std::filesystem::create_directories(parent);
        std::string pattern = (parent / "test-git-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~AppRootGitFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    AppRootGitFolder(const AppRootGitFolder&) = delete;
    AppRootGitFolder& operator=(const AppRootGitFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }

    GitRepo make(const std::string& name) const { return GitRepo(path_, name); }

    // The repository's path relative to the application root: the `value`
    // of a "git" source that clones it.
    static std::string source_value(const GitRepo& repo) {
        return repo.bare().lexically_relative(infra::config::app_root()).generic_string();
    }

private:
    std::filesystem::path path_;
};

}  // namespace vantro::testing
