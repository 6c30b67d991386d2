// The pieces files are written with: a new name is claimed with O_EXCL (two
// writers never get the same file), content goes to a hidden sibling first
// and is renamed onto its name only when complete (StagedFile puts them
// together).
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"
#include "platform/unique_fd.h"

namespace vantro::platform {

// Creates `path` as a new empty file (mode 0666 less the umask). False when
// the name is taken by anything, a dangling link included; the error is the
// system's text.
Result<bool> claim_new_file(const std::filesystem::path& path);

// A name in `target`'s folder that nothing uses yet: ".<file name>.<random>.part"
// followed by `target`'s own extension, so tools that choose a format by the
// extension still choose the same one. Nothing is created.
Result<std::filesystem::path> temp_sibling(const std::filesystem::path& target);

// Renames `from` onto `to`, replacing what `to` names (a link itself, never its target).
Status replace_file(const std::filesystem::path& from, const std::filesystem::path& to);

// Gives the complete file `temp` the name `target` only when nothing has that
// name yet (a hard link, atomic; on file systems without links, an O_EXCL
// claim and a rename). True: published, `temp` is gone. False: the name is
// taken and `temp` is untouched.
Result<bool> publish_new_file(const std::filesystem::path& temp, const std::filesystem::path& target);

// Writes all of `bytes` to the descriptor, however many calls that takes;
// the error is the system's text.
Status write_all(int fd, std::string_view bytes);

// A regular file lies at the path, through links (a folder, a missing name or
// an empty path does not count).
bool is_regular_file_at(const std::filesystem::path& path);

// The whole content of the file; the error is the system's text.
Result<std::string> read_whole_file(const std::filesystem::path& path);

// What tells a file from the one that stood at its name before: a file
// replaced gets another inode, one rewritten in place another size or
// modification time, and any change to it another change time. What is read
// from a file can be kept until its stamp is another.
struct FileStamp {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t modified_ns = 0;
    std::int64_t changed_ns = 0;
    bool operator==(const FileStamp&) const = default;
};

// The stamp of the file at `path` (through links); none when it cannot be looked at.
std::optional<FileStamp> file_stamp(const std::filesystem::path& path);

// A regular file held open for reading, with the size it had when it was
// opened. Whoever sends it reads from this descriptor, so the file that was
// checked is the file that goes, whatever happens to its name meanwhile.
struct OpenedFile {
    UniqueFd fd;
    std::uint64_t size = 0;
};

// Opens the file at `path` for reading without waiting on it (a FIFO or a
// device would block, or never end) and reads its first block, so a file
// that cannot be read fails now. A folder fails with the system's text
// ("Is a directory (os error 21)"), a FIFO, device or socket with "not a
// regular file".
Result<std::shared_ptr<const OpenedFile>> open_regular_file(const std::filesystem::path& path);

// Removes the file `path` names when it is a regular file (never a folder,
// never through a symbolic link). True when a file was removed.
bool remove_regular_file(const std::filesystem::path& path);

}  // namespace vantro::platform
