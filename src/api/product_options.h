// The choice lists of the product workspace page that live on the cloud
// service (kinds of main image, detail screens, content modules), fetched one
// at a time by option key in the user's language.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/binding.h"
#include "api/payloads/catalog_payloads.h"
#include "infra/json/record.h"
#include "platform/result.h"

namespace vantro::app_state {
class AppState;
}

namespace vantro::api::products {

// One entry of a choice list: what the page shows, what it sends back.
// The category is also read under the keys "Category" and "类目".
struct ProductOptionItem {
    std::string label;
    std::string value;
    std::optional<std::string> prompt_generate_rule;
    std::optional<std::string> category;

    static const infra::json::RecordDescriptor<ProductOptionItem>& descriptor();
    bool operator==(const ProductOptionItem&) const = default;
};

struct ProductOptionResponse {
    std::string option_key;
    std::string name;
    std::vector<ProductOptionItem> options;

    static const infra::json::RecordDescriptor<ProductOptionResponse>& descriptor();
    bool operator==(const ProductOptionResponse&) const = default;
};

// How long one fetch may take, answer included.
inline constexpr std::chrono::milliseconds kProductOptionTimeout = std::chrono::seconds(30);

// The option list named by the payload's key, from the cloud at
// `cloud_api_base_url`. None when the key is blank (nothing is sent) or the
// cloud knows no such option.
Result<std::optional<ProductOptionResponse>> fetch_product_option_from(
    std::string_view cloud_api_base_url, const FetchProductOptionPayload& payload,
    std::chrono::milliseconds timeout = kProductOptionTimeout);

// The command: the same against the configured cloud address.
// Answered when the transfer ends, on the shared client's thread.
api::Pending fetch_product_option(FetchProductOptionPayload payload, const app_state::AppState& state,
                                  api::Completion<std::optional<ProductOptionResponse>> done);

}  // namespace vantro::api::products
