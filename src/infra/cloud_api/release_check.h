// Whether a newer release of the application exists: one request to the
// cloud's release endpoint, made before and apart from sign-in (no token, no
// locale). The cloud decides; nothing here compares versions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "infra/config/app_config.h"
#include "infra/json/record.h"
#include "platform/result.h"

namespace vantro::infra::cloud_api {

// What the check tells the cloud about this client.
inline constexpr std::string_view kReleasePlatform = "LINUX";
inline constexpr std::string_view kReleaseClientVersion = "1.0.0";

// The release the cloud offers; every key is required. The time stamps are
// passed through as the cloud gives them.
struct AppReleaseInfo {
    std::string id;
    std::string version;
    std::string platform;
    std::int64_t published_at = 0;
    // Sanitised by `check_app_release` before it leaves this module.
    std::string release_notes_html;
    bool enabled = false;
    bool force_update = false;
    std::string download_url;
    std::int64_t created_at = 0;
    std::int64_t updated_at = 0;

    static const json::RecordDescriptor<AppReleaseInfo>& descriptor();
};

// The cloud's answer, and what the page receives: `release` is written as
// null when there is none.
struct AppReleaseCheck {
    bool has_update = false;
    std::optional<AppReleaseInfo> release;

    static const json::RecordDescriptor<AppReleaseCheck>& descriptor();
};

// GET "{base}/releases/check?platform=LINUX&currentVersion=1.0.0" with the
// cloud API client's limits. A request that fails or an answer outside 2xx is
// "failed to check app release: {}" with the client's failure text, a body
// that is not the record "failed to parse app release check: {}" with the
// reader's. The release notes come back sanitised for the page.
Result<AppReleaseCheck> check_app_release(const config::AppConfig& config);

}  // namespace vantro::infra::cloud_api
