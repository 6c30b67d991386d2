/*
 * Wraps the system calls for claiming, writing, publishing, reading and removing files, so that a
 * failure comes back as a value instead of an exception. A writer takes a name from temp_sibling,
 * fills that file, and then hands it to replace_file when an existing target may be overwritten,
 * or to publish_new_file when it may not. publish_new_file itself falls back on claim_new_file and
 * replace_file. The functions share no state, and where several report errors they read errno
 * before another call can change it.
 */
#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/os_error.h"
#include "platform/path_from_text.h"
#include "platform/random_id.h"
#include "platform/unique_fd.h"

namespace vantro::platform {
namespace {

constexpr int kTempNameAttempts = 16;

Error nul_refusal() { return Error{std::string(kPathHoldsNul)}; }

}  // namespace

Status write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            // A signal arrived before anything was written, so the same bytes are offered again.
            if (errno == EINTR) continue;
            return Error{os_error_text(errno)};
        }
        // One call may take only part of the bytes: when 4 of 10 are written, the view shrinks to
        // the last 6 and the loop goes on with those.
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return ok();
}

Result<bool> claim_new_file(const std::filesystem::path& path) {
    if (holds_nul(path)) return nul_refusal();
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (fd) return true;
    if (errno == EEXIST) return false;
    return Error{os_error_text(errno)};
}

Result<std::filesystem::path> temp_sibling(const std::filesystem::path& target) {
    if (holds_nul(target)) return nul_refusal();
    const std::string name = target.filename().string();
    const std::string extension = target.filename().extension().string();
    for (int attempt = 0; attempt < kTempNameAttempts; ++attempt) {
        // For "/d/a.png" this gives "/d/.a.png.<random>.part.png". Staying in the target's folder
        // keeps the later link or rename from crossing file systems.
        auto candidate = target.parent_path() / ("." + name + "." + TRY(random_hex(6)) + ".part" + extension);
        struct stat status {};
        // lstat also sees a dangling link as a taken name. Any failure but ENOENT leaves it open
        // whether the name is free, so another one is drawn. The name is not reserved, so whoever
        // creates the file still has to do so exclusively.
        if (::lstat(candidate.c_str(), &status) != 0 && errno == ENOENT) return candidate;
    }
    return Error{"no free temporary name beside " + target.string()};
}

Status replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (holds_nul(from) || holds_nul(to)) return nul_refusal();
    if (std::rename(from.c_str(), to.c_str()) != 0) return Error{os_error_text(errno)};
    return ok();
}

Result<bool> publish_new_file(const std::filesystem::path& temp, const std::filesystem::path& target) {
    if (holds_nul(temp) || holds_nul(target)) return nul_refusal();
    // link fails when the target exists, where rename would replace it. Once it succeeds both
    // names lead to the same file, and dropping the temporary one leaves the content in place.
    if (::link(temp.c_str(), target.c_str()) == 0) {
        ::unlink(temp.c_str());
        return true;
    }
    if (errno == EEXIST) return false;
    // These three are taken to mean that hard links are not to be had here; any other error ends
    // the attempt.
    if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS) return Error{os_error_text(errno)};
    // The claim leaves an empty file that holds the name until the rename replaces it.
    if (!TRY(claim_new_file(target))) return false;
    // When the rename fails, the empty placeholder is removed; otherwise the name would count as
    // taken at the next try.
    if (auto renamed = replace_file(temp, target); !renamed) {
        ::unlink(target.c_str());
        return std::move(renamed).error();
    }
    return true;
}

Result<std::string> read_whole_file(const std::filesystem::path& path) {
    if (holds_nul(path)) return nul_refusal();
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return Error{os_error_text(errno)};
    std::string content;
    struct stat status {};
    // The size only saves reallocations. The loop reads until read returns 0, so a file that has
    // grown since is still taken in to its end.
    if (::fstat(fd.get(), &status) == 0 && S_ISREG(status.st_mode)) content.reserve(static_cast<std::size_t>(status.st_size));
    char buffer[65536];
    while (true) {
        const ssize_t count = ::read(fd.get(), buffer, sizeof buffer);
        if (count < 0) {
            if (errno == EINTR) continue;
            return Error{os_error_text(errno)};
        }
        if (count == 0) return content;
        content.append(buffer, static_cast<std::size_t>(count));
    }
}

Result<std::shared_ptr<const OpenedFile>> open_regular_file(const std::filesystem::path& path) {
    if (holds_nul(path)) return nul_refusal();
    auto file = std::make_shared<OpenedFile>();
    file->fd.reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!file->fd) {
        // The stat below may overwrite errno, so the reason the open failed is kept first.
        const int open_error = errno;
        // A socket cannot be opened at all (ENXIO); it is as much no regular file as a FIFO is.
        struct stat status {};
        if (open_error == ENXIO && ::stat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode))
            return Error{"not a regular file"};
        return Error{os_error_text(open_error)};
    }
    struct stat status {};
    if (::fstat(file->fd.get(), &status) != 0) return Error{os_error_text(errno)};
    if (S_ISDIR(status.st_mode)) return Error{os_error_text(EISDIR)};
    if (!S_ISREG(status.st_mode)) return Error{"not a regular file"};
    file->size = static_cast<std::uint64_t>(status.st_size);
    char first_block[4096];
    // pread leaves the file position at the start, so a later sequential read still gets the first
    // block. An empty file yields 0 and passes.
    while (::pread(file->fd.get(), first_block, sizeof first_block, 0) < 0) {
        if (errno != EINTR) return Error{os_error_text(errno)};
    }
    return std::shared_ptr<const OpenedFile>(std::move(file));
}

bool remove_regular_file(const std::filesystem::path& path) {
    struct stat status {};
    if (holds_nul(path) || ::lstat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return false;
    return ::unlink(path.c_str()) == 0;
}

std::optional<FileStamp> file_stamp(const std::filesystem::path& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) return std::nullopt;
    // Seconds and nanoseconds become one number that compares directly: 2 s and 5 ns give
    // 2'000'000'005.
    const auto nanoseconds = [](const timespec& time) {
        return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + static_cast<std::int64_t>(time.tv_nsec);
    };
    return FileStamp{static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino),
                     static_cast<std::int64_t>(status.st_size), nanoseconds(status.st_mtim), nanoseconds(status.st_ctim)};
}

bool is_regular_file_at(const std::filesystem::path& path) {
    struct stat status {};
    return !path.empty() && !holds_nul(path) && ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

}  // namespace vantro::platform
