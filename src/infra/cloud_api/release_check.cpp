/*
 * Asks the cloud whether a newer release exists and returns its answer with the release notes
 * sanitised. One request carries the platform and client version as query values; the answer
 * passes a status check, then the record reader, then the sanitiser, and a failure at the first
 * two steps ends the call. The descriptors tell the reader which JSON key fills which member.
 */
#include "infra/cloud_api/release_check.h"

#include "infra/cloud_api/cloud_tasks.h"
#include "infra/html/sanitize_html.h"
#include "infra/http/http_client.h"

namespace vantro::infra::cloud_api {

using json::field;

const json::RecordDescriptor<AppReleaseInfo>& AppReleaseInfo::descriptor() {
    static const json::RecordDescriptor<AppReleaseInfo> d{"AppReleaseInfo",
                                                          {
                                                              field("id", &AppReleaseInfo::id),
                                                              field("version", &AppReleaseInfo::version),
                                                              field("platform", &AppReleaseInfo::platform),
                                                              field("publishedAt", &AppReleaseInfo::published_at),
                                                              field("releaseNotesHtml", &AppReleaseInfo::release_notes_html),
                                                              field("enabled", &AppReleaseInfo::enabled),
                                                              field("forceUpdate", &AppReleaseInfo::force_update),
                                                              field("downloadUrl", &AppReleaseInfo::download_url),
                                                              field("createdAt", &AppReleaseInfo::created_at),
                                                              field("updatedAt", &AppReleaseInfo::updated_at),
                                                          }};
    return d;
}

// Only "release" may be left out; an answer without "hasUpdate" is a parse failure.
const json::RecordDescriptor<AppReleaseCheck>& AppReleaseCheck::descriptor() {
    static const json::RecordDescriptor<AppReleaseCheck> d{
        "AppReleaseCheck",
        {
            field("hasUpdate", &AppReleaseCheck::has_update),
            field("release", &AppReleaseCheck::release, json::Presence::Optional),
        }};
    return d;
}

// Sends no bearer token, so it can run before anyone has signed in.
Result<AppReleaseCheck> check_app_release(const config::AppConfig& config) {
    http::Request request;
    request.url = std::string(http::trim_trailing_slashes(config.cloud_api_base_url)) + "/releases/check";
    request.query = {{"platform", std::string(kReleasePlatform)},
                     {"currentVersion", std::string(kReleaseClientVersion)}};

    const http::Client client(cloud_api_client_options());
    const http::Outcome outcome = client.send(request);
    if (!outcome) return fail("failed to check app release: {}", outcome.failure().text());
    // Comes before parsing, so an error page is reported by its status and not as a bad record.
    if (auto status = outcome->error_for_status(); !status)
        return fail("failed to check app release: {}", status.message());

    auto check = json::read_text<AppReleaseCheck>(outcome->body);
    // Unlike the task calls, this one passes the reader's own detail on in the message.
    if (!check) return fail("failed to parse app release check: {}", check.message());
    // The notes are shown as HTML inside the page: what the cloud sends must
    // not be able to run there.
    if (check->release) check->release->release_notes_html = html::sanitize_html(check->release->release_notes_html);
    // has_update and release are handed on as received and not compared, so a caller must cope
    // with has_update being true while release is empty.
    return check;
}

}  // namespace vantro::infra::cloud_api
