// A file written beside its final name and given that name only when it is
// complete, so nobody ever sees half of it: under a hidden temporary name in
// the same folder (created with O_EXCL, never through a link), then renamed
// onto the name or, for a name that must be new, linked to it only if the
// name is still free. A staged file that never got its name is removed.
#pragma once

#include <filesystem>
#include <string_view>

#include "platform/result.h"
#include "platform/unique_fd.h"

namespace vantro::platform {

class StagedFile {
public:
    // A new empty file in `target`'s folder, open for writing.
    static Result<StagedFile> create_beside(const std::filesystem::path& target);
    // The same, created with `permissions` (less the umask) from the start:
    // a file for a secret is never readable by others, not even while empty.
    static Result<StagedFile> create_beside(const std::filesystem::path& target, std::filesystem::perms permissions);

    StagedFile(StagedFile&& other) noexcept;
    StagedFile& operator=(StagedFile&&) = delete;
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;
    ~StagedFile();

    int fd() const { return fd_.get(); }
    const std::filesystem::path& path() const { return path_; }

    // Writes all of `bytes`.
    Status write(std::string_view bytes);
    // Copies the rest of the readable descriptor `source` into the file.
    Status copy_from(int source);
    Status set_permissions(std::filesystem::perms permissions);
    // Waits until the content is on the disk, so a crash after the rename
    // finds the new content under the name, not an empty file.
    Status flush_to_disk();

    // Closes the file (a failed close is a failed write) and renames it onto
    // `target`, replacing what was there.
    Status replace(const std::filesystem::path& target);
    // Closes the file and gives it the name `target` only if nothing has that
    // name yet. False: the name is taken and the file stays staged.
    Result<bool> publish_new(const std::filesystem::path& target);

private:
    StagedFile(std::filesystem::path path, UniqueFd fd) : path_(std::move(path)), fd_(std::move(fd)) {}
    Status close();

    std::filesystem::path path_;
    UniqueFd fd_;
    bool staged_ = true;  // still under its temporary name
};

// Replaces (or creates) `target` with `bytes` through a staged file that
// reaches the disk before the rename. A replaced file keeps its permission
// bits. Refused when `target` is a folder or a symbolic link, so a write never
// lands outside the folder it names. On failure the target is untouched and
// nothing is left behind; the error is the system's text.
Status write_file_replacing(const std::filesystem::path& target, std::string_view bytes);

// Replaces (or creates) `target` with a copy of the file `source`, its
// permission bits included, through a staged file: a program running from
// the old file keeps its own, and nobody sees half of the new one.
Status copy_file_replacing(const std::filesystem::path& source, const std::filesystem::path& target);

}  // namespace vantro::platform
