// A virtual X server of the test's own. Xvfb itself picks a display number
// no other server holds (it takes the number's lock file atomically) and
// writes it back, so window tests running at once on one machine, in one run
// or in several, never meet on one display, as a number chosen by looking
// for a free lock file could.
#pragma once

#include <charconv>
#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>

#include "support/child_process.h"

namespace vantro::testing {

class Xvfb {
public:
    // `folder` takes the server's output; it is made if missing.
    Xvfb(const std::filesystem::path& folder, int width, int height)
        : process_("/usr/bin/Xvfb",
                   {"-displayfd", "1", "-screen", "0", std::to_string(width) + "x" + std::to_string(height) + "x24",
                    "-nolisten", "tcp"},
                   made(folder), {}, folder),
          number_(written_number(folder / "stdout.txt")),
          name_(":" + std::to_string(number_)) {}

    const std::string& display_name() const { return name_; }
    ChildProcess& process() { return process_; }

private:
    static const std::filesystem::path& made(const std::filesystem::path& folder) {
        std::filesystem::create_directories(folder);
        return folder;
    }

    // The number, newline-terminated, once the server listens on it.
    static int written_number(const std::filesystem::path& output) {
        if (!ChildProcess::wait_for_text(output, "\n", std::chrono::seconds(60))) {
            throw std::runtime_error("Xvfb did not start: " + ChildProcess::read(output.parent_path() / "stderr.txt"));
        }
        const std::string text = ChildProcess::read(output);
        int number = -1;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
        if (error != std::errc() || number < 0 || end == text.data()) {
            throw std::runtime_error("Xvfb wrote no display number: " + text);
        }
        return number;
    }

    ChildProcess process_;
    int number_;
    std::string name_;
};

}  // namespace vantro::testing
