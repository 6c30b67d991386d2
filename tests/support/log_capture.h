// Collects the log records written while it lives, both as records (target,
// level, message) and formatted as the log file writes them, so a test can
// assert what was logged.
#pragma once

#include <spdlog/sinks/base_sink.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "infra/logging/logging.h"

namespace vantro::testing {

struct LogRecord {
    std::string target;
    spdlog::level::level_enum level;
    std::string message;
};

class LogCapture {
public:
    LogCapture() : sink_(std::make_shared<Sink>()) { logging::attach_sink(sink_); }
    ~LogCapture() { logging::detach_all(); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<LogRecord> records() const {
        std::lock_guard lock(sink_->records_mutex);
        return sink_->records;
    }
    std::vector<std::string> messages() const {
        std::vector<std::string> result;
        for (const auto& record : records()) result.push_back(record.message);
        return result;
    }
    // Each record as the log file holds it, line end included.
    std::vector<std::string> lines() const {
        std::lock_guard lock(sink_->records_mutex);
        return sink_->lines;
    }
    // Waits until a record whose message holds `text` has arrived: records
    // come from other threads. False when `limit` passes first.
    bool wait_for_message_with(const std::string& text,
                               std::chrono::milliseconds limit = std::chrono::seconds(20)) const {
        std::unique_lock lock(sink_->records_mutex);
        return sink_->arrived.wait_for(lock, limit, [&] {
            for (const auto& record : sink_->records) {
                if (record.message.find(text) != std::string::npos) return true;
            }
            return false;
        });
    }
    // The lines that hold `text`.
    std::vector<std::string> lines_with(const std::string& text) const {
        std::vector<std::string> found;
        for (auto& line : lines()) {
            if (line.find(text) != std::string::npos) found.push_back(line);
        }
        return found;
    }

private:
    struct Sink final : spdlog::sinks::base_sink<std::mutex> {
        void sink_it_(const spdlog::details::log_msg& message) override {
            spdlog::memory_buf_t formatted;
            formatter_->format(message, formatted);
            std::lock_guard lock(records_mutex);
            records.push_back({std::string(message.logger_name.begin(), message.logger_name.end()), message.level,
                               std::string(message.payload.begin(), message.payload.end())});
            lines.emplace_back(formatted.data(), formatted.size());
            arrived.notify_all();
        }
        void flush_() override {}
        mutable std::mutex records_mutex;
        mutable std::condition_variable arrived;
        std::vector<LogRecord> records;
        std::vector<std::string> lines;
    };
    std::shared_ptr<Sink> sink_;
};

}  // namespace vantro::testing
