// The bootstrap log: the record of the start-up steps that run before the
// logging facility is attached. Each line goes to `app.log` and to standard
// error.
#pragma once

#include <filesystem>
#include <string_view>

namespace vantro::lib {

// `.local/data/logs` under the application root, whatever the configured data root.
std::filesystem::path app_logs_dir();
// `app.log` in that folder.
std::filesystem::path app_log_path();

// Appends "[bootstrap {unix seconds}] {message}" to app.log and prints
// "[quorvel] {message} (logs: {folder}/)" to standard error. Never fails.
void app_log(std::string_view message);

}  // namespace vantro::lib
