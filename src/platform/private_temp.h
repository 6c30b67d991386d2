// Temporary files of the application: one private folder, `.local/tmp` under
// the application root, that no other user can list or enter, and files in it
// that are created fresh (never an existing file or a planted link).
#pragma once

#include <filesystem>
#include <string_view>

#include "platform/result.h"
#include "platform/unique_fd.h"

namespace vantro::platform {

// `<local_folder>/tmp`, where `local_folder` is the application's `.local`
// folder. Creates both when missing; an existing folder wider than 0700 is
// narrowed to 0700. Refused when it is a symbolic link, not a folder, or owned
// by another user.
Result<std::filesystem::path> private_temp_folder(const std::filesystem::path& local_folder);

struct TempFile {
    std::filesystem::path path;
    UniqueFd fd;  // open for reading and writing, close-on-exec
};

// A new file `<prefix><random><suffix>` in the private folder, created with
// O_EXCL and mode 0600. Prefix and suffix must not hold "/" or NUL.
Result<TempFile> create_private_temp_file(const std::filesystem::path& local_folder,
                                          std::string_view prefix, std::string_view suffix);

}  // namespace vantro::platform
