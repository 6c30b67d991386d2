/*
 * Hands out named loggers that share one distributing sink, so attaching or removing a sink also
 * takes effect for loggers created earlier. A record passes from its logger to the distributing
 * sink and on to each attached sink, which formats it with its own formatter. The process-wide
 * registry holds both the loggers and that shared sink.
 */
#include "infra/logging/logging.h"

#include <mutex>
#include <unordered_map>

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/dist_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

#include "infra/config/paths.h"
#include "infra/logging/size_capped_file_sink.h"

namespace vantro::logging {
namespace {

class UpperLevelFlag final : public spdlog::custom_flag_formatter {
public:
    void format(const spdlog::details::log_msg& message, const std::tm&,
                spdlog::memory_buf_t& destination) override {
        std::string_view word = "INFO";
        switch (message.level) {
            case spdlog::level::critical:
            // Critical shares the word ERROR, so the two levels look the same in the output.
            case spdlog::level::err: word = "ERROR"; break;
            case spdlog::level::warn: word = "WARN"; break;
            case spdlog::level::info: word = "INFO"; break;
            case spdlog::level::debug: word = "DEBUG"; break;
            default: word = "TRACE"; break;
        }
        destination.append(word.data(), word.data() + word.size());
    }
    std::unique_ptr<custom_flag_formatter> clone() const override {
        return std::make_unique<UpperLevelFlag>();
    }
};

struct Registry {
    // Guards the logger map; the distributing sink is the _mt variant and locks for itself.
    std::mutex mutex;
    std::unordered_map<std::string, Logger> loggers;
    std::shared_ptr<spdlog::sinks::dist_sink_mt> sinks = std::make_shared<spdlog::sinks::dist_sink_mt>();
};

Registry& registry() {
    static Registry* instance = new Registry();  // never destroyed: threads may log at exit
    return *instance;
}

}  // namespace

std::unique_ptr<spdlog::formatter> make_line_formatter() {
    auto formatter = std::make_unique<spdlog::pattern_formatter>(spdlog::pattern_time_type::utc, "\n");
    // The flag must be added before set_pattern, which compiles the pattern at once and would not
    // find a handler for %* otherwise.
    formatter->add_flag<UpperLevelFlag>('*').set_pattern("[%Y-%m-%d][%H:%M:%S][%n][%*] %v");
    return formatter;
}

Logger target(std::string_view name) {
    auto& reg = registry();
    // Held across both lookup and insertion, so two threads asking for the same new name get one
    // logger.
    std::lock_guard lock(reg.mutex);
    auto found = reg.loggers.find(std::string(name));
    if (found != reg.loggers.end()) return found->second;
    auto logger = std::make_shared<spdlog::logger>(std::string(name), reg.sinks);
    logger->set_level(spdlog::level::info);
    logger->flush_on(spdlog::level::info);
    reg.loggers.emplace(std::string(name), logger);
    return logger;
}

void attach_sink(spdlog::sink_ptr sink) {
    // Formatter and level are set before the sink is added, so no record can reach it in spdlog's
    // default format.
    sink->set_formatter(make_line_formatter());
    sink->set_level(spdlog::level::info);
    registry().sinks->add_sink(std::move(sink));
}

void attach_standard_sinks(const std::filesystem::path& logs_dir, ConsoleStream console) {
    if (console == ConsoleStream::StandardError) attach_sink(std::make_shared<spdlog::sinks::stderr_sink_mt>());
    else attach_sink(std::make_shared<spdlog::sinks::stdout_sink_mt>());
    attach_sink(std::make_shared<SizeCappedFileSink>(logs_dir / infra::config::kAppLogFileName, kMaxLogFileBytes));
}

// Empties the shared sink's list but leaves the sink itself in place, so existing loggers work
// again after a later attach.
void detach_all() { registry().sinks->set_sinks({}); }

}  // namespace vantro::logging
