// Archive extraction: ZIP read in the process with libzip, 7z handed to the
// 7-Zip console program `7zz`. Neither kind may write outside its target:
// ZIP entries that escape are skipped, and a 7z archive is listed first,
// refused when an entry escapes or passes through a link, extracted into a
// fresh folder beside the target, checked again for links that leave it, and
// only then moved into place.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace vantro::infra::runtime::archive {

// "7z" when the last extension of the path (before any "?") is 7z in any case, else "zip".
std::string archive_kind(std::string_view address_or_name);

Status validate_7z_file(const std::filesystem::path& archive);

// `7zz` beside the executable, then /usr/bin/7zz; remembered after the first success.
Result<std::filesystem::path> locate_7zz();

struct ListedEntry {
    std::string path;
    bool is_link = false;
    bool is_directory = false;
};
// The entries of `7zz l -slt` output.
std::vector<ListedEntry> parse_7z_listing(std::string_view listing);
// The first entry that would land outside the target or pass through a link, as a refusal text.
Status check_7z_entries(const std::filesystem::path& archive, const std::vector<ListedEntry>& entries);
// A symbolic link under `root` whose target leaves `root`, as a refusal text.
Status check_links_stay_inside(const std::filesystem::path& root);

// A relative entry name without ".." that stays under the target, or none;
// `\` separates its parts as `/` does.
std::optional<std::filesystem::path> enclosed_name(std::string_view entry_name);

// Where a ZIP extraction failed, so that each caller words it its own way.
enum class ZipStep {
    Open,               // the archive file cannot be opened
    ReadArchive,        // it is no ZIP archive, or its directory is damaged
    CreateDestination,  // the extraction folder cannot be made
    ReadEntry,          // an entry cannot be read (one that needs a password included)
    CreateDir,          // a folder entry
    CreateParent,       // the folders above a file entry
    CreateFile,         // a file or link entry's own name
    WriteEntry,         // copying an entry's data
    Link,               // a link whose target leaves the folder, or an entry below a link
};
struct ZipFailure {
    ZipStep step = ZipStep::Open;
    std::string detail;          // the library's or the system's text; for Link, the whole refusal
    std::filesystem::path path;  // the archive, the folder, or the entry's place
    std::uint64_t entry_index = 0;
};
// Extracts every entry whose name stays inside `destination` (names with
// "..", a root or NUL are skipped; `\` reads as `/`), in archive order; the first failure ends
// it. Links whose target leaves the folder, and entries that lie below a
// link, are refused as Link. None on success.
std::optional<ZipFailure> extract_zip_file(const std::filesystem::path& archive,
                                           const std::filesystem::path& destination);

Status run_7zz(const std::filesystem::path& archive, const std::filesystem::path& destination);
Status extract_archive(const std::filesystem::path& archive, const std::filesystem::path& destination);
// `local_folder` is the application's `.local`, whose private temporary folder holds the bytes.
Status extract_7z_bytes(std::string_view bytes, const std::filesystem::path& destination,
                        const std::filesystem::path& local_folder);

}  // namespace vantro::infra::runtime::archive
