// Environment files: KEY=VALUE lines loaded into the process environment
// before anything reads it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/result.h"

namespace vantro::infra::config {

enum class Override { No, Yes };

struct EnvEntry {
    std::string key;
    std::string value;
};

// The entries of an environment file's text, in file order. A malformed entry
// ends the reading: the entries before it are returned with the error.
struct EnvParse {
    std::vector<EnvEntry> entries;
    std::optional<std::string> error;
};
EnvParse parse_env_text(std::string_view text);

// Loads one file; a missing file is silently skipped, a bad one logged. The
// entries before a malformed one stay set.
void load_env_file(const std::filesystem::path& path, Override override_existing);

// The project's `.env` alone when the executable lies in a project folder;
// otherwise the installed copy's `app.env` without override, then the per-user
// `.env` with override.
void load_env_files();

}  // namespace vantro::infra::config
