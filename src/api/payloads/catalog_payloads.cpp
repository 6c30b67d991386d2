/*
 * Describes how the catalog and product preparation requests are read from JSON, one constant
 * table per record, built on first use and shared by later calls. The key strings are the contract
 * with the page, so a member can be renamed freely but a key cannot. Field order counts as well,
 * because it gives the positions of the array form.
 */
#include "api/payloads/catalog_payloads.h"

namespace vantro::api {

using infra::json::field;
using infra::json::Presence;

const RecordDescriptor<SyncProductsFromCloudPayload>& SyncProductsFromCloudPayload::descriptor() {
    static const RecordDescriptor<SyncProductsFromCloudPayload> d{
        "SyncProductsFromCloudPayload", {field("locale", &SyncProductsFromCloudPayload::locale, Presence::Defaulted)}};
    return d;
}

const RecordDescriptor<FetchProductOptionPayload>& FetchProductOptionPayload::descriptor() {
    using P = FetchProductOptionPayload;
    // Two or three elements in the array form. A new field belongs after locale and should be
    // defaulted, or arrays that decode today would shift or come up short.
    static const RecordDescriptor<P> d{"FetchProductOptionPayload",
                                       {
                                           field("accessToken", &P::access_token),
                                           field("optionKey", &P::option_key),
                                           field("locale", &P::locale, Presence::Defaulted),
                                       }};
    return d;
}

const RecordDescriptor<PrepareProductPayload>& PrepareProductPayload::descriptor() {
    static const RecordDescriptor<PrepareProductPayload> d{
        "PrepareProductPayload", {field("productType", &PrepareProductPayload::product_type)}};
    return d;
}

const RecordDescriptor<PreparationProgressPayload>& PreparationProgressPayload::descriptor() {
    static const RecordDescriptor<PreparationProgressPayload> d{
        "PreparationProgressPayload", {field("productType", &PreparationProgressPayload::product_type)}};
    return d;
}

const RecordDescriptor<PreparationStatusPayload>& PreparationStatusPayload::descriptor() {
    using P = PreparationStatusPayload;
    // The member is a plain bool, so leaving lightweight out and sending false give the same
    // record, and ["x"] equals ["x", false].
    static const RecordDescriptor<P> d{"PreparationStatusPayload",
                                       {
                                           field("productType", &P::product_type),
                                           field("lightweight", &P::lightweight, Presence::Defaulted),
                                       }};
    return d;
}

const RecordDescriptor<PreparationHistoryPayload>& PreparationHistoryPayload::descriptor() {
    // Here {} and [null] both decode to no product type, whereas [] is refused; with
    // Presence::Defaulted the empty array would pass too.
    static const RecordDescriptor<PreparationHistoryPayload> d{
        "PreparationHistoryPayload",
        {field("productType", &PreparationHistoryPayload::product_type, Presence::Optional)}};
    return d;
}

}  // namespace vantro::api
