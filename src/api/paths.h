// The small file-system and desktop services the page cannot perform itself:
// opening folders and links, revealing files, writing, naming and deleting
// files, the product folder allocation, and the inspiration media cache.
// Every text argument is stripped of surrounding white space first; failures
// are the texts the page shows.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "infra/db/settings_repository.h"
#include "platform/result.h"

namespace vantro::app_state {
class AppState;
}

namespace vantro::platform {
class StagedFile;
}

namespace vantro::api::paths {

// The stem of free names when the desired path has none of its own.
inline constexpr std::string_view kMergeDefaultStem = "图片拼合";

inline constexpr std::string_view kInspirationUserAgent = "quorvel-ai/1.0 (inspiration-download)";

// ---- Shared naming rules ------------------------------------------------------

// A free text as one safe file-name part: stripped, each of / \ : * ? < > | "
// and each control character replaced by "_", trailing full stops and spaces
// removed, stripped again. Possibly empty: callers supply their default.
std::string sanitize_file_name(std::string_view text);

// `desired` when nothing exists there (a dangling link counts as something),
// else the first free "<stem><n>.<ext>" beside it for n = 2 .. 100000, else
// `desired` again. `default_stem` stands in for a missing or non-UTF-8 stem.
std::filesystem::path next_free_path(const std::filesystem::path& desired,
                                     std::string_view default_stem = kMergeDefaultStem);

// Gives the complete staged file the name `desired`, or the first free name
// of `next_free_path` when that is taken, claimed atomically so that two
// writers never end up with the same name. Returns the name given.
Result<std::filesystem::path> publish_under_free_name(platform::StagedFile& staged,
                                                      const std::filesystem::path& desired,
                                                      std::string_view default_stem);

// Claims the name `desired`, or the first free name of `next_free_path`, by
// creating it empty with O_EXCL; the caller then writes the content over it
// (write to a sibling, rename). When every numbered name is taken, `desired`
// itself is returned unclaimed and will be written over.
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

// The last component of a path as its own rules see it (trailing slashes and
// "." parts ignored); none for "..", a root or an empty path.
std::optional<std::string> file_name_of(std::string_view path);
// The folder part; "" for a bare name; none for a root or an empty path.
std::optional<std::string> parent_of(std::string_view path);

// ---- Shell commands ------------------------------------------------------------

Status open_directory(std::string_view directory_path);
Status reveal_path_in_file_manager(std::string_view file_path);
Status open_external_url(std::string_view url);

// ---- File commands ---------------------------------------------------------------

// Writes the bytes whole or not at all: a folder or a symbolic link at the
// path is refused, and the old content stays until the new is complete.
Status save_binary_file(std::string_view file_path, std::span<const std::uint8_t> bytes);
// Deletes a regular file; never a folder, never through a link; never fails.
Status remove_file_if_exists(std::string_view file_path);
Result<std::string> resolve_incremental_file_path(std::string_view desired_path);
Result<std::string> allocate_product_library_directory(const infra::db::SettingsRepository& settings,
                                                       std::string_view product_title);
Result<std::string> allocate_product_library_directory(const app_state::AppState& state,
                                                       std::string_view product_title);

// ---- Inspiration media cache --------------------------------------------------

// `<workspace>/.cache/inspirations/<stem>_<ms><.ext>` from the suggested name;
// creates the cache folder, not the file.
Result<std::filesystem::path> inspiration_cache_path(const infra::db::SettingsRepository& settings,
                                                     std::string_view suggested_name);
Result<std::string> allocate_inspiration_cache_file(const infra::db::SettingsRepository& settings,
                                                    std::string_view suggested_name);
Result<std::string> allocate_inspiration_cache_file(const app_state::AppState& state,
                                                    std::string_view suggested_name);
// Streams the body into a `.part` file beside the target and gives it its
// name only when complete; a failed transfer leaves nothing behind.
Result<std::string> download_inspiration_media(const infra::db::SettingsRepository& settings, std::string_view url,
                                               std::string_view suggested_name);
Result<std::string> download_inspiration_media(const app_state::AppState& state, std::string_view url,
                                               std::string_view suggested_name);

}  // namespace vantro::api::paths
