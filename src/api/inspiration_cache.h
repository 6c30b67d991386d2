// The inspiration media cache in the workspace: the name a downloaded
// inspiration gets, and the download itself. Every text argument is stripped
// of surrounding white space first; failures are the texts the page shows.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "infra/db/settings_repository.h"
#include "platform/result.h"

namespace vantro::app_state {
class AppState;
}

namespace vantro::api::inspiration_cache {

inline constexpr std::string_view kInspirationUserAgent = "quorvel-ai/1.0 (inspiration-download)";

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

}  // namespace vantro::api::inspiration_cache
