// A writer killed while its file is staged, as a crash of the application
// leaves one: the staged file stays under its hidden temporary name.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/staged_file.h"
#include "platform/staged_leftovers.h"
#include "support/temp_folder.h"

namespace vantro::testing {

// What a kill leaves: a child process creates the staged file and is killed
// before it can give the file its name or remove it. The file's name.
inline std::string staged_by_a_killed_process(const std::filesystem::path& target) {
    const std::vector<std::string> before = names_in(target.parent_path());
    const pid_t child = ::fork();
    if (child == 0) {
        auto staged = platform::StagedFile::create_beside(target);
        if (!staged) ::_exit(1);
        ::raise(SIGKILL);
        ::_exit(2);
    }
    int status = 0;
    EXPECT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the child failed to stage a file";
    std::vector<std::string> staged;
    for (const auto& name : names_in(target.parent_path())) {
        if (platform::is_staged_name_for(name, target.filename().string()) && std::ranges::find(before, name) == before.end())
            staged.push_back(name);
    }
    EXPECT_EQ(staged.size(), 1u);
    return staged.empty() ? std::string() : staged.front();
}

}  // namespace vantro::testing
