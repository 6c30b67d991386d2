// The one logging facility. Every module logs under a target named after its
// module path ("quorvel_ai_lib::infra::db"); records reach the attached sinks
// (standard output, app.log, later the page) at level info and above.
//
// Records handed to a target before anything is attached are discarded: the
// start-up steps that run before the application is built are recorded only by
// the bootstrap log.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include <spdlog/spdlog.h>

namespace vantro::logging {

using Logger = std::shared_ptr<spdlog::logger>;

// The logger of one target; the same object for every call with that name.
Logger target(std::string_view name);

// Largest size app.log may reach; a record that would take it past this size
// deletes the file and starts a new one.
inline constexpr std::uintmax_t kMaxLogFileBytes = 40000;

// Where console records go: standard output normally; standard error in the
// serve mode, whose standard output carries only its address line.
enum class ConsoleStream { StandardOutput, StandardError };

// Attaches the console and the file `app.log` in `logs_dir`.
void attach_standard_sinks(const std::filesystem::path& logs_dir,
                           ConsoleStream console = ConsoleStream::StandardOutput);

// Attaches one more sink (formatted like the file lines).
void attach_sink(spdlog::sink_ptr sink);

// Removes every sink again; records are discarded until the next attach.
void detach_all();

// The formatter every sink uses: "[YYYY-MM-DD][HH:MM:SS][target][LEVEL] message", UTC.
std::unique_ptr<spdlog::formatter> make_line_formatter();

}  // namespace vantro::logging
