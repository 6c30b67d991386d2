/*
 * Checks how a configured cloud address yields an API base and a website base, and how a secret
 * survives sealing and opening. The first test calls page_cloud_addresses directly; the second
 * sends commands by name to a served process and compares status and JSON. Order matters there:
 * the text returned by the protect call feeds the unprotect call and is then altered for the
 * failing cases.
 */
#include "api/page_session.h"

#include <gtest/gtest.h>

#include <string>

#include "support/serve_process.h"
#include "support/temp_folder.h"

namespace vantro::api::page_session {
namespace {

using testing::ServeProcess;
using testing::TempFolder;

TEST(PageCloudAddresses, TheWebsiteIsTheCloudAddressWithoutItsApiSegmentElseItsOrigin) {
    struct Case {
        std::string configured;
        std::string cloud;
        std::string website;
    };
    // In the second case the outer blanks and both trailing slashes go, then the website drops
    // "/api". "/apix", "/gateway/v1" and "/API" do not end in the exact segment "api", so their
    // website is just scheme, host and port.
    const Case cases[]{
        {"http://127.0.0.1:8080/api", "http://127.0.0.1:8080/api", "http://127.0.0.1:8080"},
        {"  https://cloud.example.com/api//  ", "https://cloud.example.com/api", "https://cloud.example.com"},
        {"https://example.com/v2/api", "https://example.com/v2/api", "https://example.com/v2"},
        {"https://example.com/apix", "https://example.com/apix", "https://example.com"},
        {"https://example.com/gateway/v1", "https://example.com/gateway/v1", "https://example.com"},
        {"HTTPS://Example.com:8443", "HTTPS://Example.com:8443", "HTTPS://Example.com:8443"},
        {"http://example.com/API", "http://example.com/API", "http://example.com"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.configured);
        auto addresses = page_cloud_addresses(c.configured);
        ASSERT_TRUE(addresses) << addresses.message();
        EXPECT_EQ(addresses->cloud_base_url, c.cloud);
        EXPECT_EQ(addresses->website_base_url, c.website);
    }
    // The message quotes the input untrimmed, so "   " must come back with its three spaces.
    for (std::string_view refused : {"ftp://example.com/api", "javascript:alert(1)", "", "   ", "http://"}) {
        auto addresses = page_cloud_addresses(refused);
        ASSERT_FALSE(addresses) << refused;
        EXPECT_EQ(addresses.message(), "cloud api base url is not an http(s) address: " + std::string(refused));
    }
}

TEST(PageSession, ThePageGetsTheConfiguredAddressesAndSealsAndOpensItsSecrets) {
    TempFolder folder;
    // The folder is declared first, so it outlives the process object that was given it.
    ServeProcess serve(folder, {{"CLOUD_API_BASE_URL", "http://127.0.0.1:5123/api/"}});

    auto [status, addresses] = serve.call("get_page_cloud_addresses");
    EXPECT_EQ(status, 200);
    EXPECT_EQ(addresses, R"({"cloudBaseUrl":"http://127.0.0.1:5123/api","websiteBaseUrl":"http://127.0.0.1:5123"})");

    const std::string secret = "access.session-token-例";
    auto [sealed_status, sealed] = serve.call_json("protect_page_secret", {{"payload", {{"text", secret}}}});
    ASSERT_EQ(sealed_status, 200);
    ASSERT_TRUE(sealed.is_string());
    const std::string sealed_text = sealed.get<std::string>();
    EXPECT_TRUE(sealed_text.starts_with("v1:"));
    EXPECT_EQ(sealed_text.find("session-token"), std::string::npos);

    auto [opened_status, opened] = serve.call_json("unprotect_page_secret", {{"payload", {{"text", sealed_text}}}});
    EXPECT_EQ(opened_status, 200);
    EXPECT_EQ(opened, secret);

    // A value that cannot be opened is no token: null, not a failure.
    std::string altered = sealed_text;
    // Swaps the last character for a different one whatever it was: 'A' becomes 'B', anything else
    // becomes 'A'.
    altered.back() = altered.back() == 'A' ? 'B' : 'A';
    for (const std::string& unusable : {altered, std::string("access.clear-token"), std::string("v1:!!")}) {
        auto [status_of, answer] = serve.call_json("unprotect_page_secret", {{"payload", {{"text", unusable}}}});
        EXPECT_EQ(status_of, 200) << unusable;
        EXPECT_TRUE(answer.is_null()) << unusable;
    }

    // The raw body has a payload without text; the 400 answer is itself a JSON string, quotes
    // included.
    auto [missing_status, missing] = serve.call("protect_page_secret", R"({"payload":{}})");
    EXPECT_EQ(missing_status, 400);
    EXPECT_EQ(missing,
              R"("invalid args `payload` for command `protect_page_secret`: missing field `text`")");
}

}  // namespace
}  // namespace vantro::api::page_session
