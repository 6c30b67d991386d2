// Request records of the product catalog and product preparation commands.
#pragma once

#include <optional>
#include <string>

#include "infra/json/record.h"

namespace vantro::api {

using infra::json::RecordDescriptor;

// sync_products_from_cloud. Its one field is defaulted, so the empty object
// and the empty array both decode, without a locale.
struct SyncProductsFromCloudPayload {
    std::optional<std::string> locale;

    static const RecordDescriptor<SyncProductsFromCloudPayload>& descriptor();
};

// fetch_product_option. `locale` is defaulted: an array may end after
// `optionKey`.
struct FetchProductOptionPayload {
    std::string access_token;
    std::string option_key;
    std::optional<std::string> locale;

    static const RecordDescriptor<FetchProductOptionPayload>& descriptor();
};

// prepare_product, cancel_prepare_product
struct PrepareProductPayload {
    std::string product_type;

    static const RecordDescriptor<PrepareProductPayload>& descriptor();
};

// get_product_preparation_progress
struct PreparationProgressPayload {
    std::string product_type;

    static const RecordDescriptor<PreparationProgressPayload>& descriptor();
};

// get_product_preparation_status
struct PreparationStatusPayload {
    std::string product_type;
    bool lightweight = false;

    static const RecordDescriptor<PreparationStatusPayload>& descriptor();
};

// list_product_preparation_history. No product type: the history of all.
// Optional but not defaulted: the array form needs its element (null for none).
struct PreparationHistoryPayload {
    std::optional<std::string> product_type;

    static const RecordDescriptor<PreparationHistoryPayload>& descriptor();
};

}  // namespace vantro::api
