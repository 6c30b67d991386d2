// A file sink that keeps one file: when a record would take the file past its
// size limit, the file is deleted and the record begins a new one.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <mutex>

#include <spdlog/sinks/base_sink.h>

namespace vantro::logging {

class SizeCappedFileSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    SizeCappedFileSink(std::filesystem::path path, std::uintmax_t max_bytes);
    ~SizeCappedFileSink() override;

    SizeCappedFileSink(const SizeCappedFileSink&) = delete;
    SizeCappedFileSink& operator=(const SizeCappedFileSink&) = delete;

protected:
    void sink_it_(const spdlog::details::log_msg& message) override;
    void flush_() override;

private:
    void open_for_append();
    std::uintmax_t current_size() const;

    std::filesystem::path path_;
    std::uintmax_t max_bytes_;
    std::FILE* file_ = nullptr;
};

}  // namespace vantro::logging
