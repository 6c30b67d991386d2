// The bootstrap log: the record of the start-up steps that run before the
// logging facility is attached. Each line goes to the application log file
// and to standard error.
#pragma once

#include <string_view>

namespace vantro::logging {

// Appends "[bootstrap {unix seconds}] {message}" to app.log and prints
// "[quorvel] {message} (logs: {folder}/)" to standard error. Never fails.
void app_log(std::string_view message);

}  // namespace vantro::logging
