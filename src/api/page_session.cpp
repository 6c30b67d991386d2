/*
 * Derives the page's two service addresses from one configured address, and seals and opens texts
 * with the key folder kept in the app state. get_page_cloud_addresses loads the configuration and
 * passes its address to page_cloud_addresses, which narrows string views and copies them only into
 * the final result. Sealing and opening both take their folder from the same AppState call.
 */
#include "api/page_session.h"

#include "app_state/app_state.h"
#include "infra/config/app_config.h"
#include "platform/protected_token.h"
#include "platform/text.h"
#include "platform/utf8.h"

namespace vantro::api::page_session {
namespace {

using infra::json::field;

constexpr std::string_view kApiSegment = "/api";

// "https://" or "http://" in any letter case: the length of that prefix, or 0.
std::size_t http_scheme_length(std::string_view address) {
    for (std::string_view scheme : {std::string_view("https://"), std::string_view("http://")}) {
        // The strict size comparison makes a bare scheme with nothing after it count as no
        // address.
        if (address.size() > scheme.size() && platform::equals_ignore_ascii_case(address.substr(0, scheme.size()), scheme))
            return scheme.size();
    }
    return 0;
}

}  // namespace

const infra::json::RecordDescriptor<PageSecretPayload>& PageSecretPayload::descriptor() {
    // Built once, on the first call; later calls return a reference to the same object.
    static const infra::json::RecordDescriptor<PageSecretPayload> d{"PageSecretPayload",
                                                                    {field("text", &PageSecretPayload::text)}};
    return d;
}

const infra::json::RecordDescriptor<PageCloudAddresses>& PageCloudAddresses::descriptor() {
    using R = PageCloudAddresses;
    static const infra::json::RecordDescriptor<R> d{"PageCloudAddresses",
                                                    {
                                                        field("cloudBaseUrl", &R::cloud_base_url),
                                                        field("websiteBaseUrl", &R::website_base_url),
                                                    }};
    return d;
}

Result<PageCloudAddresses> page_cloud_addresses(std::string_view cloud_api_base_url) {
    // White space goes first, because a blank after the last slash would keep the loop below from
    // seeing that slash.
    std::string_view cloud = platform::trim_white_space(cloud_api_base_url);
    while (!cloud.empty() && cloud.back() == '/') cloud.remove_suffix(1);
    const std::size_t scheme = http_scheme_length(cloud);
    if (scheme == 0) return fail("cloud api base url is not an http(s) address: {}", cloud_api_base_url);

    std::string_view website = cloud;
    if (cloud.ends_with(kApiSegment) && cloud.size() - kApiSegment.size() > scheme) {
        website.remove_suffix(kApiSegment.size());
    } else {
        const std::size_t path = cloud.find('/', scheme);
        if (path != std::string_view::npos) website = cloud.substr(0, path);
    }
    return PageCloudAddresses{std::string(cloud), std::string(website)};
}

Result<PageCloudAddresses> get_page_cloud_addresses() {
    const auto config = TRY(infra::config::AppConfig::load());
    return page_cloud_addresses(config.cloud_api_base_url);
}

Result<std::string> protect_page_secret(PageSecretPayload payload, const app_state::AppState& state) {
    auto sealed = platform::protect_token(state.token_key_folder(), payload.text);
    if (!sealed) return fail("failed to protect page secret: {}", sealed.message());
    return std::move(sealed).value();
}

Result<std::optional<std::string>> unprotect_page_secret(PageSecretPayload payload, const app_state::AppState& state) {
    return platform::unprotect_token(state.token_key_folder(), payload.text);
}

}  // namespace vantro::api::page_session
