#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/os_error.h"
#include "platform/random_id.h"
#include "platform/unique_fd.h"

namespace vantro::platform {
namespace {

constexpr int kTempNameAttempts = 16;

Status write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return Error{os_error_text(errno)};
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return ok();
}

}  // namespace

Result<bool> claim_new_file(const std::filesystem::path& path) {
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (fd) return true;
    if (errno == EEXIST) return false;
    return Error{os_error_text(errno)};
}

Result<std::filesystem::path> temp_sibling(const std::filesystem::path& target) {
    const std::string name = target.filename().string();
    const std::string extension = target.filename().extension().string();
    for (int attempt = 0; attempt < kTempNameAttempts; ++attempt) {
        auto candidate = target.parent_path() / ("." + name + "." + TRY(random_hex(6)) + ".part" + extension);
        struct stat status {};
        if (::lstat(candidate.c_str(), &status) != 0 && errno == ENOENT) return candidate;
    }
    return Error{"no free temporary name beside " + target.string()};
}

Status replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (std::rename(from.c_str(), to.c_str()) != 0) return Error{os_error_text(errno)};
    return ok();
}

Status write_file_replacing(const std::filesystem::path& target, std::string_view bytes) {
    struct stat status {};
    if (::lstat(target.c_str(), &status) == 0) {
        if (S_ISDIR(status.st_mode)) return Error{os_error_text(EISDIR)};
        if (S_ISLNK(status.st_mode)) return Error{"the path is a symbolic link; refusing to write through it"};
    }
    for (int attempt = 0; attempt < kTempNameAttempts; ++attempt) {
        const auto temp = TRY(temp_sibling(target));
        UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
        if (!fd) {
            if (errno == EEXIST) continue;
            return Error{os_error_text(errno)};
        }
        Status written = write_all(fd.get(), bytes);
        if (written && ::close(fd.release()) != 0) written = Error{os_error_text(errno)};
        if (written) written = replace_file(temp, target);
        if (!written) ::unlink(temp.c_str());
        return written;
    }
    return Error{"no free temporary name beside " + target.string()};
}

Result<bool> publish_new_file(const std::filesystem::path& temp, const std::filesystem::path& target) {
    if (::link(temp.c_str(), target.c_str()) == 0) {
        ::unlink(temp.c_str());
        return true;
    }
    if (errno == EEXIST) return false;
    if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS) return Error{os_error_text(errno)};
    if (!TRY(claim_new_file(target))) return false;
    if (auto renamed = replace_file(temp, target); !renamed) {
        ::unlink(target.c_str());
        return std::move(renamed).error();
    }
    return true;
}

bool remove_regular_file(const std::filesystem::path& path) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return false;
    return ::unlink(path.c_str()) == 0;
}

}  // namespace vantro::platform
