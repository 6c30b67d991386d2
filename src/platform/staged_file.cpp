/*
 * Writes a file under a temporary name and moves it to its final name as the last step. Creation
 * opens the file and registers its device and inode in a process-wide table; the writer then fills
 * it, and a successful replace or publish drops the entry and disarms the destructor. On any
 * earlier exit the destructor removes the file and its entry. The sweep function consults the same
 * table under the same mutex, so it passes over files still being written. The two free functions
 * at the end run this whole sequence for callers that replace a file in one call.
 */
#include "platform/staged_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <mutex>
#include <utility>

#include "platform/files.h"
#include "platform/os_error.h"
#include "platform/path_from_text.h"
#include "platform/staged_leftovers.h"

namespace vantro::platform {
namespace {

constexpr int kStagedNameAttempts = 16;

// Drops the file type bits, so a whole st_mode can be passed in: 0100644 becomes 0644.
mode_t mode_bits(std::filesystem::perms permissions) {
    return static_cast<mode_t>(permissions & std::filesystem::perms::mask);
}

// The staged files of this process that still wait for their names, so that
// a sweep for the leftovers of killed runs never takes a file being written.
// A file is created and entered under one lock, and a sweep checks and
// removes under the same lock, so no sweep sees a new file before its entry.
// A sweep knows a file by its identity: the path it walked to may name the
// folder otherwise (relative, through a link) than the writer did.
struct LiveStagedFiles {
    using Identity = std::pair<dev_t, ino_t>;
    std::mutex mutex;
    // Keyed by the temporary path, which is what a StagedFile has at hand when it removes its
    // entry.
    std::map<std::filesystem::path, Identity> files;

    bool holds(const Identity& identity) const {
        return std::ranges::any_of(files, [&](const auto& file) { return file.second == identity; });
    }
};

LiveStagedFiles& live_staged_files() {
    static LiveStagedFiles live;
    return live;
}

// Takes the mutex itself, so it must not be called while the caller holds it: std::mutex is not
// recursive.
void forget_live(const std::filesystem::path& path) {
    auto& live = live_staged_files();
    std::lock_guard lock(live.mutex);
    live.files.erase(path);
}

}  // namespace

Result<StagedFile> StagedFile::create_beside(const std::filesystem::path& target) {
    return create_beside(target, std::filesystem::perms(0666));
}

// Each attempt draws a fresh name, and only a name that is already taken (EEXIST) leads to another
// one. Other errors, such as a missing folder, would recur and are returned at once.
Result<StagedFile> StagedFile::create_beside(const std::filesystem::path& target, std::filesystem::perms permissions) {
    for (int attempt = 0; attempt < kStagedNameAttempts; ++attempt) {
        auto temp = TRY(temp_sibling(target));
        auto& live = live_staged_files();
        std::lock_guard lock(live.mutex);
        UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode_bits(permissions)));
        if (fd) {
            struct stat status {};
            if (::fstat(fd.get(), &status) != 0) {
                // Saved first, because unlink may overwrite errno.
                const int error = errno;
                ::unlink(temp.c_str());
                return Error{os_error_text(error)};
            }
            // The table gets its own copy of the path, so this must come before `temp` is moved
            // into the StagedFile.
            live.files.emplace(temp, LiveStagedFiles::Identity{status.st_dev, status.st_ino});
            return StagedFile(std::move(temp), std::move(fd));
        }
        if (errno != EEXIST) return Error{os_error_text(errno)};
    }
    return Error{"no free temporary name beside " + target.string()};
}

StagedFile::StagedFile(StagedFile&& other) noexcept
    : path_(std::move(other.path_)), fd_(std::move(other.fd_)), staged_(other.staged_) {
    // Leaves exactly one owner of the temporary name; otherwise the moved-from object's destructor
    // would act on a file it no longer owns.
    other.staged_ = false;
}

StagedFile::~StagedFile() {
    // The name is unlinked before its entry is dropped, so a sweep never meets the file without
    // its entry.
    fd_.reset();
    if (!staged_) return;
    ::unlink(path_.c_str());
    forget_live(path_);
}

Status StagedFile::write(std::string_view bytes) { return write_all(fd_.get(), bytes); }

Status StagedFile::copy_from(int source) {
    // In the kernel when it can (no copy through user space, reflinks where
    // the file system has them); by reading and writing when it cannot.
    for (;;) {
        // Null offsets make the kernel advance both descriptors' own positions, so the fallback
        // below carries on where this loop stopped. Each call asks for at most 1 GiB; zero means
        // the end of the source.
        const ssize_t count = ::copy_file_range(source, nullptr, fd_.get(), nullptr, std::size_t{1} << 30, 0);
        if (count == 0) return ok();
        if (count > 0) continue;
        if (errno == EINTR) continue;
        if (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP || errno == EBADF) break;
        return Error{os_error_text(errno)};
    }
    char buffer[1 << 16];
    for (;;) {
        const ssize_t count = ::read(source, buffer, sizeof buffer);
        if (count == 0) return ok();
        if (count < 0) {
            if (errno == EINTR) continue;
            return Error{os_error_text(errno)};
        }
        TRY(write(std::string_view(buffer, static_cast<std::size_t>(count))));
    }
}

Status StagedFile::set_permissions(std::filesystem::perms permissions) {
    if (::fchmod(fd_.get(), mode_bits(permissions)) != 0) return Error{os_error_text(errno)};
    return ok();
}

Status StagedFile::flush_to_disk() {
    if (::fsync(fd_.get()) != 0) return Error{os_error_text(errno)};
    return ok();
}

// The descriptor is released before closing, so a failed close is not repeated by the destructor.
// An already closed file counts as success, which allows another publish or replace after a name
// was taken.
Status StagedFile::close() {
    if (!fd_) return ok();
    if (::close(fd_.release()) != 0) return Error{os_error_text(errno)};
    return ok();
}

Status StagedFile::replace(const std::filesystem::path& target) {
    TRY(close());
    TRY(replace_file(path_, target));
    // Only after the rename has succeeded: on an earlier failure the flag stays set and the
    // destructor removes the temporary file.
    staged_ = false;
    forget_live(path_);
    return ok();
}

Result<bool> StagedFile::publish_new(const std::filesystem::path& target) {
    TRY(close());
    const bool published = TRY(publish_new_file(path_, target));
    if (published) {
        staged_ = false;
        forget_live(path_);
    }
    return published;
}

bool remove_abandoned_staged_file(const std::filesystem::path& path) {
    auto& live = live_staged_files();
    std::lock_guard lock(live.mutex);
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return false;
    // Compared by device and inode, and under the lock that creation holds, so a file created
    // meanwhile cannot slip between check and unlink.
    if (live.holds({status.st_dev, status.st_ino})) return false;
    return ::unlink(path.c_str()) == 0;
}

Status write_file_replacing(const std::filesystem::path& target, std::string_view bytes) {
    // The system calls below take C strings, which end at the first NUL and would name a different
    // file.
    if (holds_nul(target)) return Error{std::string(kPathHoldsNul)};
    struct stat status {};
    // lstat looks at the link itself, where stat would report the file behind it and hide the link
    // from the check below.
    const bool replacing = ::lstat(target.c_str(), &status) == 0;
    if (replacing && S_ISDIR(status.st_mode)) return Error{os_error_text(EISDIR)};
    if (replacing && S_ISLNK(status.st_mode)) return Error{"the path is a symbolic link; refusing to write through it"};
    auto staged = TRY(StagedFile::create_beside(target));
    TRY(staged.write(bytes));
    // fchmod ignores the umask, so the old bits return exactly, where creation alone could have
    // dropped some.
    if (replacing) TRY(staged.set_permissions(std::filesystem::perms(status.st_mode)));
    TRY(staged.flush_to_disk());
    return staged.replace(target);
}

Status copy_file_replacing(const std::filesystem::path& source, const std::filesystem::path& target) {
    if (holds_nul(source) || holds_nul(target)) return Error{std::string(kPathHoldsNul)};
    UniqueFd input(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    if (!input) return Error{os_error_text(errno)};
    struct stat status {};
    // Asked of the open descriptor, so the permission bits belong to the very file whose bytes are
    // copied, even if the name is reassigned meanwhile.
    if (::fstat(input.get(), &status) != 0) return Error{os_error_text(errno)};
    auto staged = TRY(StagedFile::create_beside(target));
    TRY(staged.copy_from(input.get()));
    TRY(staged.set_permissions(std::filesystem::perms(status.st_mode)));
    return staged.replace(target);
}

}  // namespace vantro::platform
