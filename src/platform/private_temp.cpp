/*
 * Keeps a folder that only the current user may enter and creates randomly named files in it. Both
 * public functions go through prepare_private_folder, which creates the folder when it is missing,
 * checks its type and owner, and narrows its mode. It hands back an open descriptor of that
 * folder, and create_private_temp_file creates, and on failure removes, its file relative to that
 * descriptor instead of the path.
 */
#include "platform/private_temp.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "platform/os_error.h"

namespace vantro::platform {
namespace {

constexpr mode_t kPrivateFolderMode = 0700;
constexpr mode_t kPrivateFileMode = 0600;
constexpr int kNameAttempts = 64;

Status check_private_folder(const std::filesystem::path& folder, const struct stat& status) {
    if (S_ISLNK(status.st_mode))
        return fail("refusing temporary folder {}: it is a symbolic link", folder.string());
    if (!S_ISDIR(status.st_mode))
        return fail("refusing temporary folder {}: it is not a folder", folder.string());
    if (status.st_uid != ::geteuid())
        return fail("refusing temporary folder {}: it is owned by another user", folder.string());
    return ok();
}

// Opens the folder itself, so the files are created in the folder that was
// checked even if its path is replaced in the meantime.
Result<UniqueFd> open_private_folder(const std::filesystem::path& folder) {
    struct stat status {};
    if (::lstat(folder.c_str(), &status) != 0)
        return fail("failed to inspect temporary folder {}: {}", folder.string(), os_error_text(errno));
    // Checking before the open gives a link or a plain file its own message, where the open would
    // report just an error number.
    TRY(check_private_folder(folder, status));

    UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return fail("failed to open temporary folder {}: {}", folder.string(), os_error_text(errno));
    if (::fstat(fd.get(), &status) != 0)
        return fail("failed to inspect temporary folder {}: {}", folder.string(), os_error_text(errno));
    // The name may have passed to another folder between the lstat and the open, so the folder
    // actually opened is checked again. The mode test below uses this second status too.
    TRY(check_private_folder(folder, status));

    // The mask takes in the setuid, setgid and sticky bits, so 02700 is reset to 0700 just as 0755
    // is. A folder that lacks owner bits, for instance through the umask, gets them back.
    if ((status.st_mode & 07777) != kPrivateFolderMode && ::fchmod(fd.get(), kPrivateFolderMode) != 0)
        return fail("failed to make temporary folder {} private: {}", folder.string(), os_error_text(errno));
    return fd;
}

Result<UniqueFd> prepare_private_folder(const std::filesystem::path& folder) {
    std::error_code error;
    // The parents made here get default permissions; only the last folder is made private.
    std::filesystem::create_directories(folder.parent_path(), error);
    if (error)
        return fail("failed to create folder {}: {}", folder.parent_path().string(), os_error_text(error));
    // EEXIST is no failure yet: whatever already has the name is judged by open_private_folder.
    if (::mkdir(folder.c_str(), kPrivateFolderMode) != 0 && errno != EEXIST)
        return fail("failed to create temporary folder {}: {}", folder.string(), os_error_text(errno));
    return open_private_folder(folder);
}

Result<std::string> random_name_part() {
    std::array<unsigned char, 8> bytes{};
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        // The call may be interrupted or deliver fewer bytes than asked for, so each round
        // requests only the rest.
        ssize_t count = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
        if (count < 0) {
            if (errno == EINTR) continue;
            return fail("failed to draw a random file name: {}", os_error_text(errno));
        }
        filled += static_cast<std::size_t>(count);
    }
    static constexpr char kHexDigits[] = "0123456789abcdef";
    std::string text;
    for (unsigned char byte : bytes) {
        // Each byte gives two digits, high half first: 0x3A becomes "3a", and 8 bytes make 16
        // characters.
        text += kHexDigits[byte >> 4];
        text += kHexDigits[byte & 0x0F];
    }
    return text;
}

// A slash would lead the file into another folder, and a NUL would end the name early at the
// system call.
bool is_name_part(std::string_view text) {
    return text.find('/') == std::string_view::npos && text.find('\0') == std::string_view::npos;
}

}  // namespace

Result<std::filesystem::path> private_temp_folder(const std::filesystem::path& local_folder) {
    auto folder = local_folder / "tmp";
    TRY(prepare_private_folder(folder));
    return folder;
}

Result<TempFile> create_private_temp_file(const std::filesystem::path& local_folder,
                                          std::string_view prefix, std::string_view suffix) {
    if (!is_name_part(prefix) || !is_name_part(suffix))
        return fail("temporary file prefix and suffix must not hold '/' or NUL");
    auto folder = local_folder / "tmp";
    UniqueFd folder_fd = TRY(prepare_private_folder(folder));

    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        std::string name = std::string(prefix) + TRY(random_name_part()) + std::string(suffix);
        UniqueFd fd(::openat(folder_fd.get(), name.c_str(),
                             O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kPrivateFileMode));
        if (!fd) {
            // Only a taken name is worth another draw; other failures would meet the next name as
            // well.
            if (errno == EEXIST) continue;
            return fail("failed to create temporary file in {}: {}", folder.string(), os_error_text(errno));
        }
        // The umask may have taken bits away; the file is meant to be exactly 0600.
        if (::fchmod(fd.get(), kPrivateFileMode) != 0) {
            // The message is built before the file is unlinked, because that call may change
            // errno.
            auto error = fail("failed to set the mode of temporary file {}: {}", (folder / name).string(),
                              os_error_text(errno));
            ::unlinkat(folder_fd.get(), name.c_str(), 0);
            return error;
        }
        return TempFile{folder / name, std::move(fd)};
    }
    return fail("failed to create temporary file in {}: no free name after {} attempts", folder.string(),
                kNameAttempts);
}

}  // namespace vantro::platform
