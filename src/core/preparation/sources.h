// The sources of a workflow, model or custom node, and the one download of
// preparation: streamed to a file on disk, one at a time in the process,
// three attempts 800 ms apart, each chunk reported.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/preparation/manager.h"
#include "platform/result.h"
#include "products/product_package.h"

namespace vantro::core::preparation {

using products::DownloadSource;

// Ascending `priority`, absent last; equal keys keep their order.
std::vector<DownloadSource> in_source_order(std::vector<DownloadSource> sources);

// Trimmed (Unicode white space, U+3000 included).
std::string trimmed_value(const DownloadSource& source);

// Where an address may point.
enum class AddressRule {
    // Any http(s) address (models: their digest guards them).
    HttpOrHttps,
    // Downloaded code: https, or http to a loopback host, on every redirect
    // hop; anything else is "https is required for {}".
    SecureCode,
};

struct DownloadTarget {
    // Created anew (an old file there is removed first) with O_EXCL, never
    // through a link; holds the whole body when the download succeeds, and
    // is removed when it fails.
    std::filesystem::path file;
    // The item's label for the digest text ("model {id}", the workflow's or node's id).
    std::string label;
};

// A file created anew (an old file of that name removed first, then O_EXCL,
// never through a link) and written in pieces while its SHA-256 is
// computed, so a file of any size is checked without being read twice.
class HashedFile {
public:
    static Result<HashedFile> create(const std::filesystem::path& path);
    HashedFile(HashedFile&& other) noexcept;
    HashedFile& operator=(HashedFile&&) = delete;
    ~HashedFile();

    // Its text is "failed to write download target: {}".
    Status write(std::string_view bytes);
    // Flushed to the disk and closed, so a rename after it publishes whole content.
    Status finish();
    // Lower-case hexadecimal; once, after `finish`.
    std::string digest();

private:
    explicit HashedFile(int fd);
    struct State;
    std::unique_ptr<State> state_;
};

// The source's `sha256` in lower case, none when it has none; a digest that
// is not 64 hexadecimal digits is "invalid sha256 for {label}: {}".
Result<std::optional<std::string>> expected_digest(const DownloadSource& source, std::string_view label);
// "sha256 mismatch for {label}: expected {} got {}" when a digest is expected and differs.
Status check_digest(const std::optional<std::string>& expected, const std::string& actual, std::string_view label);

// Downloads the source's address into `target.file`. Takes the process-wide
// download lock for the whole call. Address checks fail at once; transport,
// status and body failures are tried three times, 800 ms apart; a reporter
// failure or a stop ends the download at once with "preparation canceled"
// (no further attempt). A `sha256` that does not match fails with
// "sha256 mismatch for {label}: expected {} got {}".
Status download_source(const DownloadSource& source, const DownloadTarget& target, const DownloadReporter& reporter,
                       AddressRule rule, std::stop_token stop);

// The "download request failed for {}: {}" and other texts of one failed
// source keep their own wording; this says whether the failure is the
// cancel, which every source loop passes on unchanged.
inline bool is_cancel(const Error& error) { return error.message == kPreparationCanceled; }

// Moves into place are serialised process-wide: two products may share a
// model file, a node folder or a workflow folder.
std::mutex& install_move_lock();

}  // namespace vantro::core::preparation
