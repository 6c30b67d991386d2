// The runtime's status and its events: the status the page polls, the last
// events in memory, and every event appended to runtime-events.jsonl, from
// which the event list is read back. One lock covers the status, the events
// and the file, so events reach memory and the file in the order of the
// status changes that made them.
#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "infra/config/app_config.h"
#include "infra/runtime/runtime_records.h"
#include "platform/result.h"

namespace vantro::infra::runtime {

inline constexpr std::size_t kEventsKept = 100;

enum class Health { Unhealthy, Healthy };
enum class Management { Unmanaged, Managed };

std::uint64_t unix_now_secs();

// The installed version and mode from the manifest; none without one.
void apply_manifest(RuntimeStatus& status, const std::optional<RuntimeManifest>& manifest);

class RuntimeJournal {
public:
    explicit RuntimeJournal(const config::AppConfig& config);

    RuntimeStatus status() const;
    // The status's health alone, without a copy of the rest.
    bool healthy() const;
    // Sets the status (and the installed version and mode from the manifest);
    // a change of state or step is recorded as an event.
    void set_status(RuntimeState state, BootstrapStep step, Health health, Management management,
                    std::optional<std::string> message);
    // Takes a status worked out from a fresh look at the server as it is.
    void store(const RuntimeStatus& status);
    // Counts an automatic restart and shows it under way.
    void begin_restart_attempt();
    // The status after an automatic restart that failed with `message`.
    RuntimeStatus fail_restart(std::string message);

    // Kept in memory even when the file cannot be written.
    Status append_event(RuntimeEventLevel level, std::string kind, std::string message);
    // The events of this run still in memory.
    std::vector<RuntimeEvent> events() const;
    // The last events of the file, which holds earlier runs too; those in
    // memory while no file exists yet.
    Result<std::vector<RuntimeEvent>> recent_events() const;
    std::filesystem::path events_log_path() const;

private:
    Status append_event_holding_lock(RuntimeEvent event);

    const config::RuntimeConfig runtime_;
    mutable std::mutex mutex_;
    RuntimeStatus status_;
    std::deque<RuntimeEvent> events_;
};

}  // namespace vantro::infra::runtime
