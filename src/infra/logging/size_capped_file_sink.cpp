/*
 * Appends formatted lines to one file and keeps it under a byte limit by deleting it and starting
 * afresh, with no older copy kept. The file is opened on construction, and tried again at the next
 * record if that failed.
 */
#include "infra/logging/size_capped_file_sink.h"

#include <sys/stat.h>

#include <system_error>

namespace vantro::logging {

SizeCappedFileSink::SizeCappedFileSink(std::filesystem::path path, std::uintmax_t max_bytes)
    : path_(std::move(path)), max_bytes_(max_bytes) {
    open_for_append();
}

SizeCappedFileSink::~SizeCappedFileSink() {
    if (file_ != nullptr) std::fclose(file_);
}

void SizeCappedFileSink::open_for_append() {
    std::error_code ignored;
    std::filesystem::create_directories(path_.parent_path(), ignored);
    // "e": the descriptor must not leak into child processes.
    file_ = std::fopen(path_.c_str(), "ae");
}

// Measured on every record, because the bootstrap log appends to the same file
// without going through this sink.
std::uintmax_t SizeCappedFileSink::current_size() const {
    struct stat info {};
    if (file_ == nullptr || ::fstat(fileno(file_), &info) != 0) return 0;
    return static_cast<std::uintmax_t>(info.st_size);
}

void SizeCappedFileSink::sink_it_(const spdlog::details::log_msg& message) {
    spdlog::memory_buf_t line;
    formatter_->format(message, line);
    if (file_ == nullptr) open_for_append();
    if (file_ == nullptr) return;
    // fstat does not count bytes still in the stdio buffer, so they are pushed out before
    // measuring.
    std::fflush(file_);
    // With a limit of 40000, a 39950-byte file still takes a 50-byte line, while 51 bytes start a
    // new file.
    if (current_size() + line.size() > max_bytes_) {
        std::fclose(file_);
        file_ = nullptr;
        std::error_code ignored;
        std::filesystem::remove(path_, ignored);
        open_for_append();
        if (file_ == nullptr) return;
    }
    std::fwrite(line.data(), 1, line.size(), file_);
    std::fflush(file_);
}

void SizeCappedFileSink::flush_() {
    if (file_ != nullptr) std::fflush(file_);
}

}  // namespace vantro::logging
