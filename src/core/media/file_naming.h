// The naming rules that every file the application names follows: a safe
// file-name part from free text, the next free numbered name and its atomic
// claim, a plain name inside a folder, and the parts of a name.
#pragma once

#include "platform/path_names.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace vantro::platform {
class StagedFile;
}

namespace vantro::core::media {

// The stem of free names when the desired path has none of its own.
inline constexpr std::string_view kMergeDefaultStem = "图片拼合";

// A free text as one safe file-name part: stripped, each of / \ : * ? < > | "
// and each control character replaced by "_", trailing full stops and spaces
// removed, stripped again. Possibly empty: callers supply their default.
std::string sanitize_file_name(std::string_view text);

// `desired` when nothing exists there (a dangling link counts as something),
// else the first free "<stem><n>.<ext>" beside it for n = 2 .. 100000, else
// `desired` again (a name to report, never one to write: the writers claim
// theirs with claim_free_name or publish_under_free_name). `default_stem` stands in for a missing or non-UTF-8 stem.
std::filesystem::path next_free_path(const std::filesystem::path& desired,
                                     std::string_view default_stem = kMergeDefaultStem);

// Gives the complete staged file the name `desired`, or the first free name
// of `next_free_path` when that is taken, claimed atomically so that two
// writers never end up with the same name. Returns the name given; fails,
// the file still staged, when every numbered name is taken.
Result<std::filesystem::path> publish_under_free_name(platform::StagedFile& staged,
                                                      const std::filesystem::path& desired,
                                                      std::string_view default_stem);

// Claims the name `desired`, or the first free name of `next_free_path`, by
// creating it empty with O_EXCL; the caller then writes the content over it
// (write to a sibling, rename), and on failure removes only that claim.
// Fails when every numbered name is taken: `desired` is never written over.
Result<std::filesystem::path> claim_free_name(const std::filesystem::path& desired, std::string_view default_stem);

// The name `child` joined to `base` when it is one plain file name: relative,
// not "." or "..", without separators or NUL. Outside texts that name a file
// inside a managed folder pass this before any file is touched.
std::optional<std::filesystem::path> contained_child(const std::filesystem::path& base, std::string_view child);

// A path as the page receives it: UTF-8, any invalid byte as U+FFFD.
std::string path_text(const std::filesystem::path& path);

// The file stem and extension by the rule the naming functions share: the
// extension follows the last "." of the file name unless that dot opens it.
struct NameParts {
    std::string stem;
    std::optional<std::string> extension;
};
NameParts split_file_name(std::string_view file_name);

using platform::file_name_of;
using platform::parent_of;

}  // namespace vantro::core::media
