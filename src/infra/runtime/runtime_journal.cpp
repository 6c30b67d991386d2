/*
 * Holds the runtime's current status and a bounded list of recent events, and appends events to a
 * log file under the data root. set_status records a transition event when the state or step
 * changes, while store and the two restart methods change the status without one. One mutex guards
 * the status and the list; the public methods take it, and the private append helper relies on its
 * caller holding it. Reading events back prefers the log file and falls back to the list in
 * memory.
 */
#include "infra/runtime/runtime_journal.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <system_error>

#include "infra/config/paths.h"
#include "infra/logging/logging.h"
#include "infra/runtime/bootstrap.h"
#include "platform/clock.h"
#include "platform/os_error.h"
#include "platform/unique_fd.h"

namespace vantro::infra::runtime {
namespace fs = std::filesystem;

namespace {

const logging::Logger& journal_log() {
    static const logging::Logger logger = logging::target("quorvel_ai_lib::infra::runtime");
    return logger;
}

// These words go to the log line only; events use to_word. The final return covers a value outside
// the enumerators.
std::string_view log_name(RuntimeState state) {
    switch (state) {
        case RuntimeState::Preparing: return "Preparing";
        case RuntimeState::Ready: return "Ready";
        case RuntimeState::Failed: return "Failed";
        case RuntimeState::Skipped: return "Skipped";
    }
    return "?";
}

std::string_view log_name(BootstrapStep step) {
    switch (step) {
        case BootstrapStep::Initializing: return "Initializing";
        case BootstrapStep::EnsuringRuntime: return "EnsuringRuntime";
        case BootstrapStep::StartingProcess: return "StartingProcess";
        case BootstrapStep::WaitingHealthcheck: return "WaitingHealthcheck";
        case BootstrapStep::Ready: return "Ready";
        case BootstrapStep::Failed: return "Failed";
        case BootstrapStep::NotInstalled: return "NotInstalled";
    }
    return "?";
}

// Ready and Skipped fall to the default and are recorded as Info.
RuntimeEventLevel level_of(RuntimeState state) {
    switch (state) {
        case RuntimeState::Failed: return RuntimeEventLevel::Error;
        case RuntimeState::Preparing: return RuntimeEventLevel::Warn;
        default: return RuntimeEventLevel::Info;
    }
}

RuntimeStatus initial_status(const config::AppConfig& config) {
    RuntimeStatus status;
    // One of the two paths is enough to count as an override.
    status.using_external_overrides = config.runtime.python_path.has_value() || config.runtime.comfyui_main_path.has_value();
    status.message = "本地引擎等待初始化";
    status.comfyui_base_url = config.comfyui_base_url;
    status.runtime_root = config.runtime.runtime_root;
    status.data_root = config.runtime.data_root;
    // Built from the resolved data root, whereas data_root above keeps the configured value as it
    // stands.
    status.logs_dir = (config::resolve_data_root(config.runtime) / "logs").string();
    status.manifest_path = bootstrap::manifest_path(config.runtime).string();
    status.last_checked_at = unix_now_secs();
    return status;
}

const char* journal_bool_word(bool value) { return value ? "true" : "false"; }

}  // namespace

std::uint64_t unix_now_secs() { return static_cast<std::uint64_t>(platform::unix_seconds()); }

// Without a manifest both fields are cleared, so the version of a removed installation does not
// linger.
void apply_manifest(RuntimeStatus& status, const std::optional<RuntimeManifest>& manifest) {
    if (manifest) {
        status.runtime_version = manifest->runtime_version;
        status.install_mode = manifest->install_mode;
    } else {
        status.runtime_version.reset();
        status.install_mode.reset();
    }
}

RuntimeJournal::RuntimeJournal(const config::AppConfig& config)
    : runtime_(config.runtime), status_(initial_status(config)) {}

// Returns a copy made under the lock, which later changes do not touch.
RuntimeStatus RuntimeJournal::status() const {
    std::lock_guard lock(mutex_);
    return status_;
}

bool RuntimeJournal::healthy() const {
    std::lock_guard lock(mutex_);
    return status_.healthy;
}

void RuntimeJournal::set_status(RuntimeState state, BootstrapStep step, Health health, Management management,
                                std::optional<std::string> message) {
    const bool healthy = health == Health::Healthy;
    const bool managed = management == Management::Managed;
    // Has to precede the move of message into the status below.
    journal_log()->info("runtime status: state={} step={} healthy={} managed={} msg={}", log_name(state), log_name(step),
                journal_bool_word(healthy), journal_bool_word(managed), message.value_or("-"));
    std::lock_guard lock(mutex_);
    // The old pair must be read before it is overwritten, as it decides whether an event is due.
    const RuntimeState old_state = status_.state;
    const BootstrapStep old_step = status_.bootstrap_step;
    status_.state = state;
    status_.bootstrap_step = step;
    status_.healthy = healthy;
    status_.managed = managed;
    status_.message = std::move(message);
    status_.last_checked_at = unix_now_secs();
    // An unreadable manifest keeps the last known version and mode.
    if (auto manifest = bootstrap::load_manifest(runtime_)) apply_manifest(status_, *manifest);
    // Setting Ready/Ready twice refreshes the time and message but yields one event at most; a
    // change of health or message alone yields none. The result of the append is dropped, so a
    // failed log write does not undo the status.
    if (state == old_state && step == old_step) return;
    (void)append_event_holding_lock({unix_now_secs(), level_of(state), "runtime_status_transition",
                                     fmt::format("runtime_state={} bootstrap_step={} message={}", to_word(state),
                                                 to_word(step), status_.message.value_or("-"))});
}

// Assigned over the kept status, whose texts have the room already: a
// refresh that finds what the last one found allocates nothing here.
void RuntimeJournal::store(const RuntimeStatus& status) {
    std::lock_guard lock(mutex_);
    // Replaces every field, restart_count included. A caller that began with an older copy from
    // status() overwrites what changed in between.
    status_ = status;
}

void RuntimeJournal::begin_restart_attempt() {
    std::lock_guard lock(mutex_);
    // Incremented first, so with a count of 0 the first attempt is announced as number 1. The
    // healthy and managed flags keep their values.
    const std::uint32_t count = ++status_.restart_count;
    const std::uint64_t now = unix_now_secs();
    status_.last_restart_attempt_at = now;
    status_.state = RuntimeState::Preparing;
    status_.bootstrap_step = BootstrapStep::StartingProcess;
    status_.message = fmt::format("检测到本地引擎异常，正在进行第 {} 次自动恢复", count);
    status_.last_checked_at = now;
}

// The copy is taken under the same lock as the change, so the caller gets exactly this failure.
// The restart count stays as it was.
RuntimeStatus RuntimeJournal::fail_restart(std::string message) {
    std::lock_guard lock(mutex_);
    status_.state = RuntimeState::Failed;
    status_.bootstrap_step = BootstrapStep::Failed;
    status_.message = std::move(message);
    status_.last_checked_at = unix_now_secs();
    return status_;
}

// Takes the lock itself, so code already holding it must call append_event_holding_lock instead.
Status RuntimeJournal::append_event(RuntimeEventLevel level, std::string kind, std::string message) {
    std::lock_guard lock(mutex_);
    return append_event_holding_lock({unix_now_secs(), level, std::move(kind), std::move(message)});
}

// The caller must hold mutex_, which also keeps the lines in the file in the order of the list.
Status RuntimeJournal::append_event_holding_lock(RuntimeEvent event) {
    // The event enters the list before the file is touched, so it can still be read from memory
    // when a step below fails.
    events_.push_back(event);
    while (events_.size() > kEventsKept) events_.pop_front();
    std::error_code error;
    // An existing directory is no error here, and the error code overload reports failure without
    // throwing.
    fs::create_directories(events_log_path().parent_path(), error);
    if (error) return fail("failed to create runtime logs dir: {}", platform::os_error_text(error));
    const std::string line = event_log_line(event);
    // Opened anew for each event, so a log removed meanwhile is created again. O_APPEND places the
    // write at the current end of the file.
    platform::UniqueFd fd(::open(events_log_path().c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
    if (!fd) return fail("failed to open runtime events log: {}", platform::os_error_text(errno));
    // The line goes out in one call. A short count, say 100 of 120 bytes, is reported as EIO
    // because write sets errno only when it returns -1.
    ssize_t written = ::write(fd.get(), line.data(), line.size());
    if (written != static_cast<ssize_t>(line.size()))
        return fail("failed to write runtime event log: {}", platform::os_error_text(written < 0 ? errno : EIO));
    return ok();
}

// Copies the list from oldest to newest.
std::vector<RuntimeEvent> RuntimeJournal::events() const {
    std::lock_guard lock(mutex_);
    return {events_.begin(), events_.end()};
}

Result<std::vector<RuntimeEvent>> RuntimeJournal::recent_events() const {
    const fs::path path = events_log_path();
    std::error_code error;
    // A log that is missing or cannot be examined gives the events in memory; one that exists is
    // used even when it is empty.
    if (fs::status(path, error).type() == fs::file_type::not_found || error) return events();
    std::ifstream file(path, std::ios::binary);
    std::stringstream content;
    // Copying an empty file sets the fail bit on content and not on file, so the check below,
    // which looks at file, does not take an empty log for an error.
    if (file) content << file.rdbuf();
    if (!file || file.bad())
        return fail("failed to read runtime events {}: {}", path.string(), platform::os_error_text(errno));
    return recent_events_from_log(content.str());
}

fs::path RuntimeJournal::events_log_path() const {
    return config::resolve_data_root(runtime_) / "logs" / "runtime-events.jsonl";
}

}  // namespace vantro::infra::runtime
