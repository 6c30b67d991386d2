/*
 * Installs model files one after another, trying each model's sources in turn until one yields the
 * file. A claim on the target path makes runs that want the same file take turns, and the missing
 * check follows the claim so that a waiter sees what the holder installed. Bytes from a download
 * or a local copy go into the part file, which is renamed only once filling it has succeeded.
 * Source failures are collected and joined when no source works, but a cancel or an exit ends the
 * step at once.
 */
#include "core/preparation/models.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <set>
#include <system_error>

#include "core/preparation/sources.h"
#include "core/preparation/workflow.h"
#include "infra/config/paths.h"
#include "infra/logging/logging.h"
#include "platform/os_error.h"
#include "platform/unique_fd.h"
#include "products/package_paths.h"

namespace vantro::core::preparation {
namespace fs = std::filesystem;

namespace {

const logging::Logger& models_log() {
    static const logging::Logger logger = logging::target("quorvel_ai_lib::core::preparation");
    return logger;
}

constexpr std::size_t kCopyChunkBytes = 64 * 1024;

// Two products may share a model file. Its check, download and rename are
// one claim: the second waits for the first, then finds the file installed,
// rather than replacing a `.part` the first is about to rename.
class ModelFileClaims {
public:
    // Waits while another run holds `file`. False means the stop was raised while the file was
    // still busy, and then nothing is claimed; a free file is claimed even if the stop is already
    // raised.
    bool claim(const fs::path& file, std::stop_token stop) {
        std::unique_lock lock(mutex_);
        if (!freed_.wait(lock, stop, [&] { return !busy_.contains(file); })) return false;
        busy_.insert(file);
        return true;
    }
    void release(const fs::path& file) {
        {
            std::lock_guard lock(mutex_);
            busy_.erase(file);
        }
        // Waiters share one condition but may want different files, so waking just one could wake
        // a thread whose file is still busy and leave the right one asleep.
        freed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable_any freed_;
    std::set<fs::path> busy_;
};

ModelFileClaims& model_file_claims() {
    static ModelFileClaims claims;
    return claims;
}

// Gives the claim back on every way out of the scope. Construct it only after `claim` returned
// true, since its destructor would otherwise free a file another run holds; copying is off because
// a second release could do the same.
class HeldClaim {
public:
    explicit HeldClaim(fs::path file) : file_(std::move(file)) {}
    HeldClaim(const HeldClaim&) = delete;
    HeldClaim& operator=(const HeldClaim&) = delete;
    ~HeldClaim() { model_file_claims().release(file_); }

private:
    fs::path file_;
};

void remove_part(const fs::path& part) {
    std::error_code ignored;
    // The status is read without following links, so a link is removed itself and its target
    // stays. A directory under that name is left alone, and errors are ignored.
    if (fs::is_regular_file(fs::symlink_status(part, ignored)) || fs::is_symlink(fs::symlink_status(part, ignored)))
        fs::remove(part, ignored);
}

Error canceled() { return Error{std::string(kPreparationCanceled)}; }

Status create_parent(const fs::path& target) {
    std::error_code error;
    fs::create_directories(target.parent_path(), error);
    if (error) return fail("failed to create target dir: {}", platform::os_error_text(error));
    return ok();
}

// The whole `.part` takes the final name in one step, so the model file is
// either absent or whole.
Status move_model_into_place(const fs::path& part, const fs::path& target) {
    std::error_code error;
    {
        // The lock covers the rename alone, so the long copy or download before it never blocks
        // other holders.
        std::lock_guard lock(install_move_lock());
        fs::rename(part, target, error);
    }
    if (error) return fail("failed to finalize download target: {}", platform::os_error_text(error));
    return ok();
}

Result<std::uint64_t> copy_into(const fs::path& source, HashedFile& part, std::stop_token stop) {
    platform::UniqueFd input(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    if (!input) return fail("failed to copy local file source: {}", platform::os_error_text(errno));
    std::string buffer(kCopyChunkBytes, '\0');
    std::uint64_t copied = 0;
    for (;;) {
        // Checked before every chunk, so a stop takes effect within 64 KiB of copying. The partial
        // file is left for `install_from` to remove.
        if (stop.stop_requested()) return canceled();
        const ssize_t count = ::read(input.get(), buffer.data(), buffer.size());
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) return fail("failed to copy local file source: {}", platform::os_error_text(errno));
        if (count == 0) return copied;
        if (auto written = part.write(std::string_view(buffer.data(), static_cast<std::size_t>(count))); !written)
            return fail("failed to copy local file source: {}", written.message());
        copied += static_cast<std::uint64_t>(count);
    }
}

Status copy_local_file(const RunContext& run, const products::ModelDependency& model, const DownloadSource& source,
                       const fs::path& part, std::string_view label) {
    const fs::path path = TRY(products::local_source_path(infra::config::app_root(), source));
    // Resolved before the part file is created, so a digest that cannot be used fails the source
    // before anything is copied.
    const auto digest = TRY(expected_digest(source, label));
    std::error_code error;
    std::uint64_t size = fs::file_size(path, error);
    // An unreadable size does not fail the copy; the closing report then says 1 of 1, which still
    // has received equal to total and so counts as complete.
    if (error) size = 1;
    auto file = TRY(HashedFile::create(part));
    TRY(copy_into(path, file, run.stop));
    TRY(file.finish());
    TRY(check_digest(digest, file.digest(), label));
    // The only progress report of a local copy. It comes before the rename, so a cancel it returns
    // still keeps the file from being installed.
    return run.reporter(model.id)(size, size);
}

Status fill_part(const RunContext& run, const products::ModelDependency& model, const DownloadSource& source,
                 const fs::path& part, std::string_view label) {
    if (source.type == "direct") {
        return download_source(source, {part, std::string(label)}, run.reporter(model.id), AddressRule::HttpOrHttps,
                               run.stop);
    }
    if (source.type == "local_file") return copy_local_file(run, model, source, part, label);
    return fail("unsupported source type for {}: {}", label, source.type);
}

// One source into the model file, through its `.part`, which no failure leaves behind.
Status install_from(const RunContext& run, const products::ModelDependency& model, const DownloadSource& source,
                    const fs::path& target, std::string_view label) {
    // Other source types fail in `fill_part`, so no folder is made for them.
    if (source.type == "direct" || source.type == "local_file") TRY(create_parent(target));
    const fs::path part = part_file_path(target);
    auto installed = [&]() -> Status {
        TRY(fill_part(run, model, source, part, label));
        return move_model_into_place(part, target);
    }();
    // Covers a failed fill and a failed rename alike, so the next source starts without leftovers.
    if (!installed) remove_part(part);
    return installed;
}

// A cancel or the exit ends the source loop: no next source is tried.
bool ends_source_loop(const Error& error) { return is_cancel(error) || error.message == kApplicationExiting; }

// The download only knows it was stopped; the run knows whether by a cancel
// or by the exit, whose text the thread does not record.
Error run_end(const RunContext& run, Error error) {
    // If the run was not stopped, the error passed in is kept as it is.
    if (auto status = run.ensure_not_canceled(); !status) return std::move(status).error();
    return error;
}

std::string source_errors_joined(const std::vector<std::string>& texts) {
    std::string out;
    for (const auto& text : texts) {
        if (!out.empty()) out += " | ";
        out += text;
    }
    return out;
}

// Installs one model while holding the claim on its path from the missing check to the last
// source. Success from any source ends the loop.
Status install_model(const RunContext& run, const products::ModelDependency& model, const fs::path& runtime_root) {
    const fs::path target = TRY(products::model_file_path(runtime_root, model));
    const std::string label = fmt::format("model {}", model.id);
    // A failed claim only happens under a stop, so the canceled text is provisional: `run_end`
    // swaps in the exit's text when the exit raised it.
    if (!model_file_claims().claim(target, run.stop)) return run_end(run, canceled());
    const HeldClaim held(target);
    // Another product may have installed the same file since the plan was made.
    if (!is_model_missing(runtime_root, model)) return ok();
    // A `.part` left by a crash is never the model; it goes before any source is tried.
    remove_part(part_file_path(target));

    std::vector<std::string> failures;
    for (const auto& source : in_source_order(model.sources)) {
        // A blank source is skipped without a recorded failure, so a model with only blank sources
        // ends with "no usable sources configured".
        if (trimmed_value(source).empty()) continue;
        auto installed = install_from(run, model, source, target, label);
        if (installed) {
            models_log()->info("installed {} from a {} source", label, source.type);
            return ok();
        }
        if (ends_source_loop(installed.error())) return run_end(run, std::move(installed).error());
        failures.push_back(installed.message());
    }
    // With two sources failing as "A" and "B", the text ends in "A | B", in the order they were
    // tried.
    return fail("failed to install {}: {}", label, failures.empty() ? "no usable sources configured" : source_errors_joined(failures));
}

// The pointer refers into `package` and is valid only while that manifest lives unchanged. The
// first of duplicate ids wins.
const products::ModelDependency* find_model(const products::ProductPackageManifest& package, std::string_view id) {
    for (const auto& model : package.dependencies.models) {
        if (model.id == id) return &model;
    }
    return nullptr;
}

}  // namespace

bool is_model_missing(const fs::path& runtime_root, const products::ModelDependency& model) {
    auto file = products::model_file_path(runtime_root, model);
    // A path that cannot be resolved reads as missing; `install_model` then resolves it again and
    // returns the actual error.
    if (!file) return true;
    struct stat status {};
    return ::stat(file->c_str(), &status) != 0;
}

// An empty list succeeds. Models installed before a failure stay in place, and the missing check
// skips them on the next run.
Status install_models(const RunContext& run, const products::ProductPackageManifest& package,
                      const std::vector<std::string>& ids) {
    const fs::path runtime_root = infra::config::resolve_runtime_root(run.config().runtime);
    for (const auto& id : ids) {
        TRY(run.ensure_not_canceled());
        const auto* model = find_model(package, id);
        if (model == nullptr) return fail("model spec not found: {}", id);
        TRY(install_model(run, *model, runtime_root));
    }
    return ok();
}

}  // namespace vantro::core::preparation
