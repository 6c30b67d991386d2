/*
 * Sends one start-up message to the log file and to standard error, opening and closing the file
 * within each call so that no handle stays open in between.
 */
#include "infra/logging/bootstrap_log.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "infra/config/paths.h"
#include "platform/clock.h"

namespace vantro::logging {
namespace fs = std::filesystem;

void app_log(std::string_view message) {
    const fs::path logs = infra::config::app_logs_dir();
    std::error_code ignored;
    // If the folder is still absent after this, fopen returns null and only the standard error
    // line appears.
    fs::create_directories(logs, ignored);
    // A line that cannot be written is lost; start-up goes on.
    if (std::FILE* file = std::fopen((logs / infra::config::kAppLogFileName).c_str(), "ae")) {
        std::string line = fmt::format("[bootstrap {}] {}\n", platform::unix_seconds(), message);
        std::fwrite(line.data(), 1, line.size(), file);
        std::fclose(file);
    }
    std::string line = fmt::format("[quorvel] {} (logs: {}/)\n", message, logs.string());
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

}  // namespace vantro::logging
