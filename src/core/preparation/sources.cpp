/*
 * Downloads one file over http(s) to a target path and hashes it with SHA-256 on the way.
 * download_source() waits for the process-wide turn, checks address and digest before any request,
 * and then makes up to three attempts. In each attempt the HTTP client drives a BodyWriter through
 * callbacks, which writes to a fresh HashedFile and reports progress. Failures are sorted into
 * final ones and ones worth another attempt, and a failed download leaves no partial file as its
 * result.
 */
#include "core/preparation/sources.h"

#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <limits>

#include "infra/http/http_client.h"
#include "infra/logging/logging.h"
#include "platform/files.h"
#include "platform/os_error.h"
#include "platform/text.h"
#include "platform/unique_fd.h"
#include "platform/utf8.h"

namespace vantro::core::preparation {
namespace fs = std::filesystem;
namespace http = infra::http;
using namespace std::chrono_literals;

namespace {

const logging::Logger& sources_log() {
    static const logging::Logger logger = logging::target("quorvel_ai_lib::core::preparation");
    return logger;
}

constexpr std::string_view kUserAgent = "quorvel-ai/1.0 (product-preparation-download)";
constexpr auto kConnectLimit = 45s;
// A model may take hours on a slow line: what ends a download is a server
// that sends nothing for this long, never the length of the whole transfer.
constexpr auto kStallLimit = 300s;
// Counts the first try too, so three failed attempts have two pauses between them, 1.6 seconds in
// all.
constexpr int kAttempts = 3;
constexpr auto kAttemptPause = 800ms;
constexpr std::size_t kChunkBytes = 64 * 1024;
// Compared with the start of the client's failure text in failure_of(). The two wordings must
// agree, or a refused address would be tried again as if it were a network failure.
constexpr std::string_view kHttpsRequired = "https is required for ";

// One download at a time in the whole process, whichever run it belongs to;
// a run that is canceled while it waits for its turn stops waiting.
class DownloadLock {
public:
    bool acquire(std::stop_token stop) {
        std::unique_lock lock(mutex_);
        // The wait returns the value of the predicate, so a stop does not prevent taking a lock
        // that is free. download_with_attempts() looks at the token again before its first
        // request.
        if (!free_.wait(lock, stop, [this] { return !busy_; })) return false;
        busy_ = true;
        return true;
    }
    void release() {
        {
            std::lock_guard lock(mutex_);
            busy_ = false;
        }
        // Notified after the mutex is let go, so the woken thread need not block on it again. One
        // waiter is enough, as only one can have the next turn.
        free_.notify_one();
    }

private:
    std::mutex mutex_;
    std::condition_variable_any free_;
    // Marks the turn for the whole download, while mutex_ is held only for moments. Waiting on a
    // plain mutex could not be ended by a stop token.
    bool busy_ = false;
};

DownloadLock& download_lock() {
    static DownloadLock lock;
    return lock;
}

// Gives the turn back on scope exit but does not take it. Create one only after acquire() returned
// true; otherwise the destructor would end the turn of another run.
class HeldDownloadLock {
public:
    HeldDownloadLock() = default;
    HeldDownloadLock(const HeldDownloadLock&) = delete;
    HeldDownloadLock& operator=(const HeldDownloadLock&) = delete;
    ~HeldDownloadLock() { download_lock().release(); }
};

Error source_canceled() { return Error{std::string(kPreparationCanceled)}; }

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The checks that need no request, in the order their texts are given.
Result<std::string> checked_address(const DownloadSource& source, AddressRule rule) {
    const std::string address = trimmed_value(source);
    if (address.empty()) return fail("download source URL is empty");
    // Tested before the scheme, so that a value such as "<model url>" gets the placeholder message
    // and not the one about absolute URLs.
    if (address.size() >= 2 && address.front() == '<' && address.back() == '>')
        return fail("download source is still a placeholder, please replace it with a real URL: {}", address);
    if (!address.starts_with("http://") && !address.starts_with("https://"))
        return fail("download source must be an absolute http(s) URL, got: {}", address);
    auto url = http::normalized_address(address);
    if (!url) return fail("invalid download URL ({}): {}", address, url.message());
    // Only SecureCode adds this check; TRY hands its error straight to the caller. The same rule
    // is applied once more to the request in attempt().
    if (rule == AddressRule::SecureCode) TRY(http::check_download_address(*url));
    return url;
}

// Waits out the pause between attempts; false when a stop came first.
bool pause_between_attempts(std::stop_token stop) {
    std::mutex mutex;
    std::condition_variable_any never;
    std::unique_lock lock(mutex);
    // The predicate is always false, so a spurious wake-up does not cut the pause short; only the
    // time limit or the stop ends it. The mutex is local because nothing is shared.
    never.wait_for(lock, stop, kAttemptPause, [] { return false; });
    return !stop.stop_requested();
}

// Where one attempt puts the body: the target created anew when a 2xx answer
// begins, written and hashed in chunks of at most 64 KiB with a report after each.
class BodyWriter {
public:
    BodyWriter(const fs::path& file, const DownloadReporter& reporter) : file_(file), reporter_(reporter) {}

    // The callbacks capture this, so the writer must stay in place and outlive the sink.
    http::BodySink sink() {
        http::BodySink sink;
        sink.on_start = [this](std::optional<std::uint64_t> length) { return open(length); };
        sink.on_piece = [this](std::string_view piece) { return write(piece); };
        return sink;
    }

    // The failure the writer itself caused, which ends the download at once.
    const std::optional<Error>& own_failure() const { return own_failure_; }
    // Empty until open() has succeeded; attempt() uses that to notice an answer that never began a
    // body.
    std::optional<HashedFile>& file() { return file_handle_; }
    std::uint64_t received() const { return received_; }
    std::optional<std::uint64_t> total() const { return total_; }

private:
    // Runs once per body. Creating the file anew drops what an earlier attempt left, so bytes and
    // hash both start from zero.
    Status open(std::optional<std::uint64_t> length) {
        total_ = length;
        auto created = HashedFile::create(file_);
        if (!created) return own(std::move(created).error());
        file_handle_.emplace(std::move(created).value());
        return ok();
    }

    // A piece of 150,000 bytes goes out as 65,536, 65,536 and 18,928, with three reports. It
    // relies on open() having filled file_handle_ first.
    Status write(std::string_view piece) {
        while (!piece.empty()) {
            const std::string_view chunk = piece.substr(0, kChunkBytes);
            piece.remove_prefix(chunk.size());
            if (auto written = file_handle_->write(chunk); !written) return own(std::move(written).error());
            received_ += chunk.size();
            // The reporter can end the download by returning an error, which is treated like a
            // failed write: no further attempt follows.
            if (auto reported = reporter_(received_, total_); !reported) return own(std::move(reported).error());
        }
        return ok();
    }

    // Keeps a copy because the client reports back in its own failure type; failure_of() takes the
    // original error from here.
    Status own(Error error) {
        own_failure_ = error;
        return error;
    }

    // Held by reference: the path and the reporter must outlive the writer.
    const fs::path& file_;
    const DownloadReporter& reporter_;
    std::optional<HashedFile> file_handle_;
    std::uint64_t received_ = 0;
    std::optional<std::uint64_t> total_;
    std::optional<Error> own_failure_;
};

struct AttemptFailure {
    Error error;
    // A cancel, a refused address, a local write failure or a wrong digest:
    // another attempt would end the same way.
    bool final = false;
};

using AttemptResult = std::optional<AttemptFailure>;

AttemptFailure retried(Error error) { return {std::move(error), false}; }
AttemptFailure final_failure(Error error) { return {std::move(error), true}; }

AttemptResult failure_of(const http::Failure& failure, const std::string& url, const BodyWriter& writer) {
    // Comes first because an error returned from a callback also reaches us as a client failure,
    // and would otherwise be taken for a network problem and retried.
    if (writer.own_failure()) return final_failure(*writer.own_failure());
    if (failure.kind == http::FailureKind::Stopped) return final_failure(source_canceled());
    if (failure.detail.starts_with(kHttpsRequired)) return final_failure(Error{failure.detail});
    sources_log()->warn("download of {} failed: {}", url, failure.detail);
    // All 4xx and 5xx answers are retried, a 404 included.
    if (failure.status >= 400 && failure.status < 600)
        return retried(fail("download request failed for {}: {}", url,
                            http::status_failure(failure.status, failure.reason, failure.url).message()));
    if (failure.kind == http::FailureKind::Body) return retried(fail("failed to read download body: {}", failure.text()));
    return retried(fail("download request failed for {}: {}", url, failure.text()));
}

// One complete try; nullopt means the file is written, flushed, closed and matches its digest if
// one was given.
AttemptResult attempt(const http::Client& client, const std::string& url, AddressRule rule,
                      const DownloadTarget& target, const DownloadReporter& reporter,
                      const std::optional<std::string>& digest, std::stop_token stop) {
    BodyWriter writer(target.file, reporter);
    http::BodySink sink = writer.sink();
    http::Request request = http::Request::get(url);
    request.plain_http = rule == AddressRule::SecureCode ? http::PlainHttp::LoopbackOnly : http::PlainHttp::Allowed;
    request.stop = stop;
    auto outcome = client.send(request, sink);
    if (!outcome) return failure_of(outcome.failure(), url, writer);
    if (auto status = outcome->error_for_status(); !status)
        return retried(fail("download request failed for {}: {}", url, status.message()));
    if (!outcome->is_success() || !writer.file())
        return retried(fail("download request failed for {}: unexpected answer {}", url,
                            http::status_with_reason(outcome->status)));
    // Catches a body that ended early. Without an announced length there is nothing to compare,
    // and only the digest can tell.
    if (writer.total() && writer.received() != *writer.total())
        return retried(fail("failed to read download body: received {} of {} bytes", writer.received(), *writer.total()));
    // Flushing and closing come before success is reported, since a write error may show up only
    // then. The hash is kept apart from the descriptor, so digest() still works afterwards.
    if (auto finished = writer.file()->finish(); !finished) return final_failure(std::move(finished).error());
    if (auto matched = check_digest(digest, writer.file()->digest(), target.label); !matched)
        return final_failure(std::move(matched).error());
    return std::nullopt;
}

Status download_with_attempts(const std::string& url, const DownloadTarget& target, const DownloadReporter& reporter,
                              AddressRule rule, const std::optional<std::string>& digest, std::stop_token stop) {
    http::ClientOptions options;
    options.user_agent = std::string(kUserAgent);
    options.connect_timeout = kConnectLimit;
    options.stall_timeout = kStallLimit;
    const http::Client client(options);
    // Has no end condition: success, a final failure, the last attempt or a stop returns from
    // inside. After the third failure its error is the one passed on.
    for (int number = 1;; ++number) {
        if (stop.stop_requested()) return source_canceled();
        auto failed = attempt(client, url, rule, target, reporter, digest, stop);
        if (!failed) return ok();
        if (failed->final || number == kAttempts) return std::move(failed->error);
        if (!pause_between_attempts(stop)) return source_canceled();
    }
}

}  // namespace

struct HashedFile::State {
    platform::UniqueFd fd;
    crypto_hash_sha256_state hash{};
};

HashedFile::HashedFile(int fd) : state_(std::make_unique<State>()) {
    state_->fd.reset(fd);
    crypto_hash_sha256_init(&state_->hash);
}

// Move and destructor are defaulted here, where State is complete, as destroying the owned State
// requires. A moved-from object must not be written to.
HashedFile::HashedFile(HashedFile&& other) noexcept = default;
HashedFile::~HashedFile() = default;

Result<HashedFile> HashedFile::create(const fs::path& path) {
    std::error_code ignored;
    // The result is ignored because a leftover that could not be removed makes the open below fail
    // with O_EXCL, and that error is reported.
    fs::remove(path, ignored);
    // O_EXCL and O_NOFOLLOW ensure a new file, never one that appeared at the path or a link put
    // there. O_CLOEXEC keeps the descriptor out of programs started meanwhile.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return fail("failed to create download target: {}", platform::os_error_text(errno));
    return HashedFile(fd);
}

Status HashedFile::write(std::string_view bytes) {
    if (auto written = platform::write_all(state_->fd.get(), bytes); !written)
        return fail("failed to write download target: {}", written.message());
    // Hashed only once the write succeeded, so the sum covers the bytes handed to the file, in
    // order.
    crypto_hash_sha256_update(&state_->hash, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    return ok();
}

Status HashedFile::finish() {
    if (::fsync(state_->fd.get()) != 0)
        return fail("failed to write download target: {}", platform::os_error_text(errno));
    // release() gives up ownership first, so that UniqueFd does not close the same number a second
    // time. No write may follow.
    if (::close(state_->fd.release()) != 0)
        return fail("failed to write download target: {}", platform::os_error_text(errno));
    return ok();
}

// Finalizing uses up the hash state, so call it once, after the last write. The 32 bytes become 64
// lower-case hex digits plus the terminating zero.
std::string HashedFile::digest() {
    unsigned char sum[crypto_hash_sha256_BYTES];
    crypto_hash_sha256_final(&state_->hash, sum);
    char text[crypto_hash_sha256_BYTES * 2 + 1];
    sodium_bin2hex(text, sizeof text, sum, sizeof sum);
    return text;
}

// An empty optional means that no digest was declared and check_digest() will accept any content;
// a malformed one is an error.
Result<std::optional<std::string>> expected_digest(const DownloadSource& source, std::string_view label) {
    if (!source.sha256) return std::optional<std::string>{};
    const std::string& digest = *source.sha256;
    // A digest that cannot be used fails its source rather than letting the
    // file through unchecked.
    if (digest.size() != 64 || !std::all_of(digest.begin(), digest.end(), is_hex_digit))
        return fail("invalid sha256 for {}: {}", label, digest);
    // Lowered because check_digest() compares the texts exactly and the computed digest is in
    // lower case.
    return std::optional<std::string>{platform::to_lower_ascii(digest)};
}

Status check_digest(const std::optional<std::string>& expected, const std::string& actual, std::string_view label) {
    if (expected && *expected != actual) return fail("sha256 mismatch for {}: expected {} got {}", label, *expected, actual);
    return ok();
}

std::vector<DownloadSource> in_source_order(std::vector<DownloadSource> sources) {
    // Lower numbers come first and sources without a priority last. The sort is stable, so equals
    // keep their given order: 5, none, 1, 5 becomes 1, 5, 5, none with the two fives as they
    // stood.
    std::stable_sort(sources.begin(), sources.end(), [](const DownloadSource& left, const DownloadSource& right) {
        constexpr auto kLast = std::numeric_limits<std::uint32_t>::max();
        return left.priority.value_or(kLast) < right.priority.value_or(kLast);
    });
    return sources;
}

std::string trimmed_value(const DownloadSource& source) { return platform::trimmed(source.value); }

Status download_source(const DownloadSource& source, const DownloadTarget& target, const DownloadReporter& reporter,
                       AddressRule rule, std::stop_token stop) {
    // A stop during this wait returns before the target is touched.
    if (!download_lock().acquire(stop)) return source_canceled();
    const HeldDownloadLock held;
    // The lambda catches the early returns of TRY, so that a refused address or digest also passes
    // through the cleanup below instead of leaving the function.
    auto downloaded = [&]() -> Status {
        const std::string url = TRY(checked_address(source, rule));
        const auto digest = TRY(expected_digest(source, target.label));
        return download_with_attempts(url, target, reporter, rule, digest, stop);
    }();
    // Runs while the turn is still held, so the next download cannot begin before the removal. It
    // also applies when the checks failed before any request, to a regular file already at that
    // path.
    if (!downloaded) platform::remove_regular_file(target.file);
    return downloaded;
}

// One mutex for the whole process, separate from the download turn. Callers lock it themselves,
// and not twice in one thread, as std::mutex is not recursive.
std::mutex& install_move_lock() {
    static std::mutex lock;
    return lock;
}

}  // namespace vantro::core::preparation
