// Writing files so that nobody sees half of one: a new name is claimed with
// O_EXCL (two writers never get the same file), content goes to a hidden
// sibling first and is renamed onto its name only when complete.
#pragma once

#include <filesystem>
#include <string_view>

#include "platform/result.h"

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

// Writes `bytes` to a new sibling of `target` and renames it onto `target`.
// Refused when `target` is a folder or a symbolic link, so a write never lands
// outside the folder it names. Nothing is left behind on failure.
Status write_file_replacing(const std::filesystem::path& target, std::string_view bytes);

// Gives the complete file `temp` the name `target` only when nothing has that
// name yet (a hard link, atomic; on file systems without links, an O_EXCL
// claim and a rename). True: published, `temp` is gone. False: the name is
// taken and `temp` is untouched.
Result<bool> publish_new_file(const std::filesystem::path& temp, const std::filesystem::path& target);

// Removes the file `path` names when it is a regular file (never a folder,
// never through a symbolic link). True when a file was removed.
bool remove_regular_file(const std::filesystem::path& path);

}  // namespace vantro::platform
