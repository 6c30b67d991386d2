// The records through which the local runtime is watched: its status, its
// events (also the lines of runtime-events.jsonl), the snapshot of its logs and
// the manifest of what is installed. The runtime manager fills them; the page
// receives them as JSON in the keys' declared order, every key present.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "infra/json/word_enum.h"
#include "infra/json/record.h"
#include "platform/result.h"

namespace vantro::infra::runtime {

enum class RuntimeState { Preparing, Ready, Failed, Skipped };
enum class BootstrapStep {
    Initializing,
    EnsuringRuntime,
    StartingProcess,
    WaitingHealthcheck,
    Ready,
    Failed,
    NotInstalled,
};
enum class InstallMode { ManagedBundle, ExternalOverrides };
enum class RuntimeEventLevel { Info, Warn, Error };

}  // namespace vantro::infra::runtime

namespace vantro::infra::runtime {

inline constexpr json::WordTable<RuntimeState, 4> kRuntimeStateWords{{
    {RuntimeState::Preparing, "preparing"},
    {RuntimeState::Ready, "ready"},
    {RuntimeState::Failed, "failed"},
    {RuntimeState::Skipped, "skipped"},
}};
inline constexpr json::WordTable<BootstrapStep, 7> kBootstrapStepWords{{
    {BootstrapStep::Initializing, "initializing"},
    {BootstrapStep::EnsuringRuntime, "ensuring_runtime"},
    {BootstrapStep::StartingProcess, "starting_process"},
    {BootstrapStep::WaitingHealthcheck, "waiting_healthcheck"},
    {BootstrapStep::Ready, "ready"},
    {BootstrapStep::Failed, "failed"},
    {BootstrapStep::NotInstalled, "not_installed"},
}};
inline constexpr json::WordTable<InstallMode, 2> kInstallModeWords{{
    {InstallMode::ManagedBundle, "managed_bundle"},
    {InstallMode::ExternalOverrides, "external_overrides"},
}};
inline constexpr json::WordTable<RuntimeEventLevel, 3> kRuntimeEventLevelWords{{
    {RuntimeEventLevel::Info, "info"},
    {RuntimeEventLevel::Warn, "warn"},
    {RuntimeEventLevel::Error, "error"},
}};

constexpr const auto& word_table(RuntimeState) { return kRuntimeStateWords; }
constexpr const auto& word_table(BootstrapStep) { return kBootstrapStepWords; }
constexpr const auto& word_table(InstallMode) { return kInstallModeWords; }
constexpr const auto& word_table(RuntimeEventLevel) { return kRuntimeEventLevelWords; }

// to_word(RuntimeState::Ready) is "ready"; from_word<RuntimeState>("ready")
// is RuntimeState::Ready, and none for any other text.
using json::from_word;
using json::to_word;

struct RuntimeStatus {
    RuntimeState state = RuntimeState::Preparing;
    BootstrapStep bootstrap_step = BootstrapStep::Initializing;
    bool healthy = false;
    bool managed = false;
    bool using_external_overrides = false;
    std::optional<std::string> message;
    std::string comfyui_base_url;
    std::string runtime_root;
    std::string data_root;
    std::string logs_dir;
    std::string manifest_path;
    std::optional<std::string> runtime_version;  // none without a manifest
    std::optional<InstallMode> install_mode;     // none without a manifest
    std::uint32_t restart_count = 0;
    std::optional<std::uint64_t> last_restart_attempt_at;  // Unix seconds; none before the first restart
    std::uint64_t last_checked_at = 0;                     // Unix seconds

    bool operator==(const RuntimeStatus&) const = default;
    static const json::RecordDescriptor<RuntimeStatus>& descriptor();
};

struct RuntimeEvent {
    std::uint64_t timestamp = 0;  // Unix seconds
    RuntimeEventLevel level = RuntimeEventLevel::Info;
    std::string kind;  // a snake_case word such as "runtime_status_transition"
    std::string message;

    bool operator==(const RuntimeEvent&) const = default;
    static const json::RecordDescriptor<RuntimeEvent>& descriptor();
};

struct RuntimeLogsSnapshot {
    std::string stdout_path;
    std::string stderr_path;
    std::string app_log_path;
    std::string events_log_path;
    std::string stdout_tail;
    std::string stderr_tail;
    std::string app_log_tail;
    std::uint64_t fetched_at = 0;  // Unix seconds

    bool operator==(const RuntimeLogsSnapshot&) const = default;
    static const json::RecordDescriptor<RuntimeLogsSnapshot>& descriptor();
};

// runtime-manifest.json in the runtime root; its keys are snake_case.
struct RuntimeManifest {
    std::string runtime_version;
    std::string env_name;
    std::optional<std::string> comfyui_version;
    std::string installed_at;  // Unix seconds in decimal digits, held as text
    InstallMode install_mode = InstallMode::ManagedBundle;
    std::optional<std::string> bundle_source;  // the bundle folder for a managed bundle, else none

    bool operator==(const RuntimeManifest&) const = default;
    static const json::RecordDescriptor<RuntimeManifest>& descriptor();
};

// One line of runtime-events.jsonl: the compact event followed by a line feed.
std::string event_log_line(const RuntimeEvent& event);

// One line read back: the event as an object (keys in any order, each once) or
// as the array of its four values, and nothing after it but white space.
Result<RuntimeEvent> event_from_line(std::string_view line);

// The events among the last 40 lines of the log's content, in file order.
// Blank lines and lines that do not read as an event are left out silently:
// one damaged line must not hide the others.
std::vector<RuntimeEvent> recent_events_from_log(std::string_view content);

inline constexpr std::string_view kLogFileMissingTail = "日志文件尚未生成。";
inline constexpr std::string_view kLogFileEmptyTail = "日志文件为空。";

// The last 80 lines of a log's content in file order, joined by line feeds,
// without carriage returns before them; the empty-file text when nothing is left.
std::string log_tail(std::string_view content);

// log_tail of a file; the missing-file text when it does not exist, and
// "failed to read runtime log {}: {}" when it cannot be read as UTF-8 text.
Result<std::string> read_log_tail(const std::filesystem::path& path);

}  // namespace vantro::infra::runtime
