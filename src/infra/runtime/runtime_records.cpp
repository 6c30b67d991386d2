/*
 * Maps the runtime's records to their JSON keys and turns log text into what the page shows. Both
 * readers of log content cut it into lines and keep only the last ones: events are then parsed
 * line by line, while a plain log is joined again into one text. The line views point into the
 * caller's content, so that content must outlive them.
 */
#include "infra/runtime/runtime_records.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <system_error>

#include "platform/utf8.h"

namespace vantro::infra::runtime {

using json::field;
using json::Presence;
using json::RecordDescriptor;

// Built once, on the first call, and then shared by reference. The fields marked
// `Presence::Optional` are just the members held as std::optional; a new member must be listed
// here too, or it never reaches the JSON.
const RecordDescriptor<RuntimeStatus>& RuntimeStatus::descriptor() {
    static const RecordDescriptor<RuntimeStatus> d{
        "RuntimeStatus",
        {
            field("state", &RuntimeStatus::state),
            field("bootstrapStep", &RuntimeStatus::bootstrap_step),
            field("healthy", &RuntimeStatus::healthy),
            field("managed", &RuntimeStatus::managed),
            field("usingExternalOverrides", &RuntimeStatus::using_external_overrides),
            field("message", &RuntimeStatus::message, Presence::Optional),
            field("comfyuiBaseUrl", &RuntimeStatus::comfyui_base_url),
            field("runtimeRoot", &RuntimeStatus::runtime_root),
            field("dataRoot", &RuntimeStatus::data_root),
            field("logsDir", &RuntimeStatus::logs_dir),
            field("manifestPath", &RuntimeStatus::manifest_path),
            field("runtimeVersion", &RuntimeStatus::runtime_version, Presence::Optional),
            field("installMode", &RuntimeStatus::install_mode, Presence::Optional),
            field("restartCount", &RuntimeStatus::restart_count),
            field("lastRestartAttemptAt", &RuntimeStatus::last_restart_attempt_at, Presence::Optional),
            field("lastCheckedAt", &RuntimeStatus::last_checked_at),
        }};
    return d;
}

const RecordDescriptor<RuntimeEvent>& RuntimeEvent::descriptor() {
    static const RecordDescriptor<RuntimeEvent> d{
        "RuntimeEvent",
        {
            field("timestamp", &RuntimeEvent::timestamp),
            field("level", &RuntimeEvent::level),
            field("kind", &RuntimeEvent::kind),
            field("message", &RuntimeEvent::message),
        }};
    return d;
}

const RecordDescriptor<RuntimeLogsSnapshot>& RuntimeLogsSnapshot::descriptor() {
    static const RecordDescriptor<RuntimeLogsSnapshot> d{
        "RuntimeLogsSnapshot",
        {
            field("stdoutPath", &RuntimeLogsSnapshot::stdout_path),
            field("stderrPath", &RuntimeLogsSnapshot::stderr_path),
            field("appLogPath", &RuntimeLogsSnapshot::app_log_path),
            field("eventsLogPath", &RuntimeLogsSnapshot::events_log_path),
            field("stdoutTail", &RuntimeLogsSnapshot::stdout_tail),
            field("stderrTail", &RuntimeLogsSnapshot::stderr_tail),
            field("appLogTail", &RuntimeLogsSnapshot::app_log_tail),
            field("fetchedAt", &RuntimeLogsSnapshot::fetched_at),
        }};
    return d;
}

const RecordDescriptor<RuntimeManifest>& RuntimeManifest::descriptor() {
    static const RecordDescriptor<RuntimeManifest> d{
        "RuntimeManifest",
        {
            field("runtime_version", &RuntimeManifest::runtime_version),
            field("env_name", &RuntimeManifest::env_name),
            field("comfyui_version", &RuntimeManifest::comfyui_version, Presence::Optional),
            field("installed_at", &RuntimeManifest::installed_at),
            field("install_mode", &RuntimeManifest::install_mode),
            field("bundle_source", &RuntimeManifest::bundle_source, Presence::Optional),
        }};
    return d;
}

namespace {

// Lines as the logs are read back: split at line feeds, a carriage return
// right before a line feed dropped, and a line feed at the very end starting
// no further line.
std::vector<std::string_view> split_lines(std::string_view content) {
    // "a\r\nb\n" gives "a" and "b", and "a\n\nb" gives three lines with an empty one in the
    // middle. Empty content gives no lines.
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start < content.size()) {
        std::size_t end = content.find('\n', start);
        if (end == std::string_view::npos) {
            // The last line has no line feed, so a carriage return at its end stays.
            lines.push_back(content.substr(start));
            break;
        }
        std::string_view line = content.substr(start, end - start);
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

std::vector<std::string_view> last_lines(std::string_view content, std::size_t count) {
    auto lines = split_lines(content);
    // With 100 lines and a count of 80 the first 20 are erased. The check also keeps the
    // subtraction from reaching before the beginning when there are fewer lines than asked for.
    if (lines.size() > count) lines.erase(lines.begin(), lines.end() - static_cast<std::ptrdiff_t>(count));
    return lines;
}

constexpr std::size_t kEventLinesRead = 40;
constexpr std::size_t kTailLines = 80;

}  // namespace

// The line feed ends the record, so the next append begins a new line and each event can be parsed
// alone.
std::string event_log_line(const RuntimeEvent& event) { return json::write_text(event) + "\n"; }

Result<RuntimeEvent> event_from_line(std::string_view line) { return json::read_text<RuntimeEvent>(line); }

std::vector<RuntimeEvent> recent_events_from_log(std::string_view content) {
    std::vector<RuntimeEvent> events;
    for (auto line : last_lines(content, kEventLinesRead)) {
        // Blank lines are skipped only after the last 40 were chosen, so they use up places: with
        // 3 blank ones among them, at most 37 events come back.
        if (platform::trim_white_space(line).empty()) continue;
        auto event = event_from_line(line);
        if (event) events.push_back(std::move(event).value());
    }
    return events;
}

std::string log_tail(std::string_view content) {
    std::string tail;
    // A flag is needed because `tail` may still be empty after a first blank line: the lines ""
    // and "a" must give "\na", not "a".
    bool first = true;
    for (auto line : last_lines(content, kTailLines)) {
        if (!first) tail += '\n';
        tail += line;
        first = false;
    }
    // Reached for content without lines and for a single blank line; two blank lines give "\n" and
    // are returned as they are.
    if (tail.empty()) return std::string(kLogFileEmptyTail);
    return tail;
}

Result<std::string> read_log_tail(const std::filesystem::path& path) {
    std::error_code exists_error;
    if (!std::filesystem::exists(path, exists_error)) return std::string(kLogFileMissingTail);
    // A stream opened on a folder reads as empty; the folder is no log.
    if (std::filesystem::is_directory(path, exists_error)) {
        return fail("failed to read runtime log {}: {}", path.string(), std::strerror(EISDIR));
    }
    std::ifstream file(path, std::ios::binary);
    if (!file) return fail("failed to read runtime log {}: {}", path.string(), std::strerror(errno));
    std::string content;
    std::array<char, 64 * 1024> chunk;
    // The last, shorter read sets the stream's fail state but still delivers bytes, which `gcount`
    // reports. A file of 100 KiB comes as 65536 bytes, then 36864, and the next read delivers 0
    // and ends the loop.
    while (file.read(chunk.data(), chunk.size()) || file.gcount() > 0) {
        content.append(chunk.data(), static_cast<std::size_t>(file.gcount()));
    }
    if (file.bad()) return fail("failed to read runtime log {}: {}", path.string(), std::strerror(errno));
    // The whole file is checked, not only its tail, so one invalid byte far above the last 80
    // lines also makes the read fail.
    if (!platform::is_valid_utf8(content)) {
        return fail("failed to read runtime log {}: {}", path.string(), "stream did not contain valid UTF-8");
    }
    return log_tail(content);
}

}  // namespace vantro::infra::runtime
