/*
 * Replacing a file writes, sets the mode, syncs and closes a temporary before the rename; the
 * first step that fails ends the chain and the temporary is unlinked. Reading gathers chunks until
 * end of file. Both retry reads and writes that a signal interrupts.
 */
#include "platform/atomic_file.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/os_error.h"
#include "platform/unique_fd.h"

namespace vantro::platform {
namespace fs = std::filesystem;
namespace {

Status write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return Error{os_error_text(errno)};
        }
        // A write may take only part: after 4096 of 10000 bytes, 5904 remain for the next round.
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return ok();
}

mode_t mode_for(const fs::path& target) {
    struct stat status {};
    // The mask drops the file type bits: 0100644 becomes 0644.
    if (::stat(target.c_str(), &status) == 0) return status.st_mode & 07777;
    return 0644;
}

Status fill_and_close(UniqueFd fd, std::string_view bytes, mode_t mode) {
    TRY(write_all(fd.get(), bytes));
    // mkostemp creates the file as 0600; fchmod sets the exact bits, unaffected by the umask.
    if (::fchmod(fd.get(), mode) != 0) return Error{os_error_text(errno)};
    if (::fsync(fd.get()) != 0) return Error{os_error_text(errno)};
    // Released first, so the destructor does not close it again and a close error is still
    // reported.
    if (::close(fd.release()) != 0) return Error{os_error_text(errno)};
    return ok();
}

}  // namespace

Status replace_file_contents(const fs::path& target, std::string_view bytes) {
    std::string name = ".";
    name += target.filename().string();
    name += ".tmp-XXXXXX";
    std::string temporary = (target.parent_path() / name).string();
    // Fills in the X's in place, so `temporary` then holds the real name.
    int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) return Error{os_error_text(errno)};
    Status written = fill_and_close(UniqueFd(fd), bytes, mode_for(target));
    if (written && ::rename(temporary.c_str(), target.c_str()) == 0) return ok();
    // Built before unlink, which may change errno.
    Error error = written ? Error{os_error_text(errno)} : std::move(written).error();
    ::unlink(temporary.c_str());
    return error;
}

Result<std::string> read_file_bytes(const fs::path& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return Error{os_error_text(errno)};
    std::string bytes;
    char buffer[65536];
    while (true) {
        ssize_t count = ::read(fd.get(), buffer, sizeof buffer);
        if (count < 0) {
            if (errno == EINTR) continue;
            return Error{os_error_text(errno)};
        }
        if (count == 0) break;
        bytes.append(buffer, static_cast<std::size_t>(count));
    }
    return bytes;
}

}  // namespace vantro::platform
