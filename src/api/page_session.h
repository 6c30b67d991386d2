// What the page needs of the native side to keep a sign-in: the cloud's two
// addresses as this installation is configured (so the page and the native
// side always talk to the same service), and the sealing of the tokens it
// stores. Nothing here logs its arguments or its answer.
#pragma once

#include <optional>
#include <string>

#include "api/binding.h"
#include "infra/json/record.h"
#include "platform/result.h"

namespace vantro::api::page_session {

struct PageSecretPayload {
    std::string text;

    bool operator==(const PageSecretPayload&) const = default;
    static const infra::json::RecordDescriptor<PageSecretPayload>& descriptor();
};

struct PageCloudAddresses {
    std::string cloud_base_url;
    std::string website_base_url;

    bool operator==(const PageCloudAddresses&) const = default;
    static const infra::json::RecordDescriptor<PageCloudAddresses>& descriptor();
};

// The cloud API address (trimmed, without trailing "/"), and the website's:
// that address without a final "/api" segment, else its origin. "cloud api
// base url is not an http(s) address: {}" for any other address.
Result<PageCloudAddresses> page_cloud_addresses(std::string_view cloud_api_base_url);

Result<PageCloudAddresses> get_page_cloud_addresses();
// The "v1:" form of the text; "failed to protect page secret: {}".
Result<std::string> protect_page_secret(PageSecretPayload payload, const app_state::AppState& state);
// The clear text, or none when the value cannot be opened (it then counts as
// no token at all).
Result<std::optional<std::string>> unprotect_page_secret(PageSecretPayload payload, const app_state::AppState& state);

}  // namespace vantro::api::page_session
