#include "lib/bootstrap_log.h"

#include <cstdio>
#include <system_error>

#include <fmt/format.h>

#include "infra/config/paths.h"
#include "platform/clock.h"

namespace vantro::lib {
namespace fs = std::filesystem;

fs::path app_logs_dir() { return infra::config::app_root() / ".local" / "data" / "logs"; }

fs::path app_log_path() { return app_logs_dir() / "app.log"; }

void app_log(std::string_view message) {
    const fs::path logs = app_logs_dir();
    std::error_code ignored;
    fs::create_directories(logs, ignored);
    // A line that cannot be written is lost; start-up goes on.
    if (std::FILE* file = std::fopen((logs / "app.log").c_str(), "ae")) {
        std::string line = fmt::format("[bootstrap {}] {}\n", platform::unix_seconds(), message);
        std::fwrite(line.data(), 1, line.size(), file);
        std::fclose(file);
    }
    std::string line = fmt::format("[quorvel] {} (logs: {}/)\n", message, logs.string());
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

}  // namespace vantro::lib
