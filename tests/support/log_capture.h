// Collects the log records written while it lives, formatted as the log file
// writes them, so a test can assert what was logged.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <spdlog/sinks/ringbuffer_sink.h>

#include "infra/logging/logging.h"

namespace vantro::testing {

class LogCapture {
public:
    LogCapture() : sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(4096)) { logging::attach_sink(sink_); }
    ~LogCapture() { logging::detach_all(); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<std::string> lines() const { return sink_->last_formatted(); }

    // The lines that hold `text`.
    std::vector<std::string> lines_with(const std::string& text) const {
        std::vector<std::string> found;
        for (auto& line : lines()) {
            if (line.find(text) != std::string::npos) found.push_back(line);
        }
        return found;
    }

private:
    std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
};

}  // namespace vantro::testing
