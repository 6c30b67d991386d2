/*
 * Keeps a JSON record from each desired output path to the file that took a name for it, and uses
 * it to recognise or clean up what earlier runs did. The constructor loads the record from the
 * task's input, will_write and publish change it, and both pass the whole record to the store
 * callback. Reading is separate: earlier compares an entry with the file on disk, and
 * remove_staged_leftovers uses just the keys. A target must go through will_write before a file is
 * staged beside it, or a crash leaves a leftover under no recorded key.
 */
#include "core/executor/published_outputs.h"

#include <sys/stat.h>

#include <cerrno>

#include "core/executor/output_collection.h"
#include "infra/logging/logging.h"
#include "platform/os_error.h"
#include "platform/staged_leftovers.h"
#include "platform/utf8.h"

namespace vantro::core::executor {
namespace fs = std::filesystem;
namespace {

const logging::Logger& published_outputs_log() {
    static const logging::Logger logger = logging::target("quorvel_ai_lib::core::executor");
    return logger;
}

std::string key_of(const fs::path& path) { return platform::to_utf8_lossy(path.native()); }

// Uses lstat, so a symbolic link counts as taken even when its target is gone. A failed lstat
// reads as free; publish_new still has the last word on the name.
bool is_taken(const fs::path& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0;
}

// Joins seconds and nanoseconds into one number, so that 2 s and 5 ns give 2000000005. Recording
// and comparison must both go through here, or equal times would not match.
std::uint64_t modified_ns(const struct stat& status) {
    return static_cast<std::uint64_t>(status.st_mtim.tv_sec) * 1'000'000'000u +
           static_cast<std::uint64_t>(status.st_mtim.tv_nsec);
}

// A negative, fractional or text value counts as absent, just like a missing key.
std::optional<std::uint64_t> number_member(const JsonValue& entry, std::string_view key) {
    auto found = entry.find(key);
    if (found == entry.end() || !found->is_number_unsigned()) return std::nullopt;
    return found->get<std::uint64_t>();
}

}  // namespace

PublishedOutputs::PublishedOutputs(const JsonValue& task_input, StorePublished store) : store_(std::move(store)) {
    if (task_input.is_object()) {
        if (auto found = task_input.find(kPublishedOutputsKey); found != task_input.end() && found->is_object())
            record_ = *found;
    }
    // The other methods look up and insert by key, so a missing or malformed record becomes an
    // empty object here.
    if (!record_.is_object()) record_ = JsonValue::object();
}

std::optional<fs::path> PublishedOutputs::earlier(const fs::path& desired) const {
    auto found = record_.find(key_of(desired));
    if (found == record_.end() || !found->is_object()) return std::nullopt;
    auto path = found->find("path");
    // Entries made by will_write are empty objects and end here: they mark a place to clean up,
    // not a published file.
    if (path == found->end() || !path->is_string()) return std::nullopt;
    const auto device = number_member(*found, "device");
    const auto inode = number_member(*found, "inode");
    if (!device || !inode) return std::nullopt;

    const fs::path published(path->get<std::string>());
    struct stat status {};
    // A symbolic link or folder now under the recorded name is refused, since lstat does not
    // follow links.
    if (::lstat(published.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
    // Inode numbers are unique only within one device, so both must match.
    if (static_cast<std::uint64_t>(status.st_dev) != *device || static_cast<std::uint64_t>(status.st_ino) != *inode)
        return std::nullopt;
    const auto size = number_member(*found, "size");
    const auto modified = number_member(*found, "modifiedNs");
    if (size && *size != static_cast<std::uint64_t>(status.st_size)) return std::nullopt;
    if (modified && *modified != modified_ns(status)) return std::nullopt;
    return published;
}

void PublishedOutputs::will_write(const fs::path& target) {
    const std::string key = key_of(target);
    // An existing entry may hold the identity of a file published earlier; replacing it with an
    // empty object would make earlier() forget that file.
    if (record_.contains(key)) return;
    record_[key] = JsonValue::object();
    // Not worth a warning of its own: the file's publication stores the
    // record again and warns when that fails too.
    (void)store();
}

std::size_t PublishedOutputs::remove_staged_leftovers() const {
    std::size_t removed = 0;
    for (const auto& entry : record_.items()) {
        const fs::path target(entry.key());
        const std::size_t beside = platform::remove_staged_leftovers_beside(target);
        if (beside > 0) published_outputs_log()->info("removed {} staged files left beside {}", beside, entry.key());
        removed += beside;
    }
    return removed;
}

Status PublishedOutputs::store() const {
    if (!store_) return ok();
    return store_(record_);
}

// The entry stays under the desired path even when the file gets a numbered name, because a later
// run asks by the desired path. A further attempt overwrites the entry, so it describes the last
// name tried.
Status PublishedOutputs::remember(const fs::path& desired, const fs::path& path, const struct stat& file) {
    record_[key_of(desired)] = JsonValue{{"path", key_of(path)},
                                         {"device", static_cast<std::uint64_t>(file.st_dev)},
                                         {"inode", static_cast<std::uint64_t>(file.st_ino)},
                                         {"size", static_cast<std::uint64_t>(file.st_size)},
                                         {"modifiedNs", modified_ns(file)}};
    // A record that cannot be kept costs the protection against a second
    // copy after a crash, never the result itself.
    if (auto stored = store(); !stored)
        published_outputs_log()->warn("failed to record the output name {}: {}", key_of(path), stored.message());
    return ok();
}

// The name is recorded before the file takes it, so that a crash right after
// the file appears still leaves it known as this task's. A recorded name that
// another writer took first names a file with another identity: never ours.
Result<fs::path> PublishedOutputs::publish(platform::StagedFile& file, const fs::path& folder, std::string_view name) {
    // Identity is read from the open descriptor, before the file has its final name, so the same
    // values serve every attempt.
    struct stat status {};
    if (::fstat(file.fd(), &status) != 0) return Error{platform::os_error_text(errno)};
    const fs::path desired = folder / std::string(name);
    // With a.png taken, attempt 0 is skipped and attempt 1 records and tries a_1.png. If
    // publish_new reports that name as taken meanwhile, the loop goes on to a_2.png; an error from
    // it ends the loop.
    for (std::uint64_t attempt = 0;; ++attempt) {
        fs::path candidate = folder / numbered_output_name(name, attempt);
        if (is_taken(candidate)) continue;
        TRY(remember(desired, candidate, status));
        if (TRY(file.publish_new(candidate))) return candidate;
    }
}

}  // namespace vantro::core::executor
