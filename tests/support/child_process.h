// Starts the application as a child process for the tests that check what a
// whole run does: its environment, working folder and captured output are the
// test's own.
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/child_process.h"

namespace vantro::testing {

struct ExitStatus {
    bool exited = false;
    int code = -1;  // exit code when exited, else the signal
};

class ChildProcess {
public:
    // `environment` replaces the named variables of the test's own environment
    // (an empty optional removes one).
    ChildProcess(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                 const std::filesystem::path& working_folder,
                 const std::map<std::string, std::optional<std::string>>& environment,
                 const std::filesystem::path& output_folder)
        : stdout_path_(output_folder / "stdout.txt"),
          stderr_path_(output_folder / "stderr.txt"),
          child_(start(program, arguments, working_folder, environment)) {}

    void signal(int number) const { child_.signal(number); }
    pid_t pid() const { return child_.pid(); }

    // Waits for the exit; kills the child when it outlives the limit.
    ExitStatus wait(std::chrono::milliseconds limit = std::chrono::seconds(60)) {
        auto ended = child_.wait_until(std::chrono::steady_clock::now() + limit);
        if (!ended) throw std::runtime_error("cannot wait for the child: " + ended.message());
        if (!*ended) child_.kill();
        auto status = child_.wait();
        if (!status) throw std::runtime_error("cannot wait for the child: " + status.message());
        return {status->kind == platform::ExitStatus::Kind::Exited, status->code};
    }

    std::string standard_output() const { return read(stdout_path_); }
    std::string standard_error() const { return read(stderr_path_); }

    static std::string read(const std::filesystem::path& path) {
        std::ifstream file(path, std::ios::binary);
        std::stringstream content;
        content << file.rdbuf();
        return content.str();
    }

    // Polls `path` until it holds `needle`.
    static bool wait_for_text(const std::filesystem::path& path, const std::string& needle,
                              std::chrono::milliseconds limit = std::chrono::seconds(60)) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            if (read(path).find(needle) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

private:
    platform::Child start(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                          const std::filesystem::path& working_folder,
                          const std::map<std::string, std::optional<std::string>>& environment) const {
        platform::ChildSpec spec;
        spec.program = program;
        spec.arguments = arguments;
        spec.working_folder = working_folder;
        for (const auto& [name, value] : environment) {
            if (value) spec.environment.emplace_back(name, *value);
            else spec.unset_environment.push_back(name);
        }
        // Each run's output starts empty.
        std::ofstream(stdout_path_, std::ios::binary | std::ios::trunc);
        std::ofstream(stderr_path_, std::ios::binary | std::ios::trunc);
        spec.standard_output = platform::ChildOutput::append_to(stdout_path_);
        spec.standard_error = platform::ChildOutput::append_to(stderr_path_);
        auto child = platform::Child::spawn(spec);
        if (!child) throw std::runtime_error("cannot start " + program.string() + ": " + child.message());
        return std::move(child).value();
    }

    std::filesystem::path stdout_path_;
    std::filesystem::path stderr_path_;
    platform::Child child_;
};

}  // namespace vantro::testing
