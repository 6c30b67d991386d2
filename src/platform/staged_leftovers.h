// Staged files (see StagedFile) whose writer is gone: a process killed
// between creating one and giving it its name leaves it under its hidden
// temporary name for good. These find and remove them: only files whose name
// has exactly the staged shape, and never one that a writer in this process
// still holds, so a write under way is never cut from under its writer.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string_view>

namespace vantro::platform {

// Whether `file_name` is the name a staged file for `target_name` takes:
// ".{target_name}.{twelve lowercase hex digits}.part{extension of target_name}".
bool is_staged_name_for(std::string_view file_name, std::string_view target_name);

// Whether `file_name` is the name of a staged file for any name.
bool is_staged_name(std::string_view file_name);

// Removes the regular file `path` unless a staged file of this process lives
// there (a link or a folder is never removed). True when it was removed.
bool remove_abandoned_staged_file(const std::filesystem::path& path);

// Removes the abandoned staged files of `target` from its folder; how many.
std::size_t remove_staged_leftovers_beside(const std::filesystem::path& target);

// Removes the abandoned staged files in `folder` itself; how many.
std::size_t remove_staged_leftovers_in(const std::filesystem::path& folder);

// Removes the abandoned staged files anywhere below `folder`, never following
// a link and passing over what cannot be read; how many.
std::size_t remove_staged_leftovers_below(const std::filesystem::path& folder);

}  // namespace vantro::platform
