/*
 * Fetches one option list from the cloud and turns the outcome of the transfer into a list,
 * nothing or an error. Both entry points trim the key, answer nothing for a blank one without
 * sending, and share the same request builder and the same reading of the outcome. They differ in
 * who waits: one sends on a client of its own and returns the result, the other hands the request
 * to the application's client and answers through a completion.
 */
#include "api/product_options.h"

#include "app_state/app_state.h"
#include "infra/http/http_client.h"
#include "platform/utf8.h"

namespace vantro::api::products {
namespace {

using infra::json::field;
using infra::json::Presence;

// Limits, in characters, on how much of a reply body is quoted in an error message. A refused
// request gets the longer excerpt, a reply that does not parse the shorter one.
constexpr std::size_t kParseBodyCharacters = 240;
constexpr std::size_t kStatusBodyCharacters = 800;
constexpr int kNotFound = 404;

// Makes an owned copy, so the result does not depend on the payload text staying alive.
std::string trimmed(std::string_view text) { return std::string(platform::trim_white_space(text)); }

// Expects a key that is already trimmed and not blank; a blank one would end the address at
// "/options/". A base ending in "/api/" with the key "a/b" gives "/api/products/options/a%2Fb".
infra::http::Request option_request(std::string_view cloud_api_base_url, std::string_view option_key,
                                    const FetchProductOptionPayload& payload) {
    infra::http::Request request;
    // The key is one path segment whatever it holds: a "/", "?" or ".." in it
    // must not lead the request to another address of the cloud.
    request.url = std::string(infra::http::trim_trailing_slashes(cloud_api_base_url)) + "/products/options/" +
                  infra::http::percent_encode_segment(option_key);
    // Sent also when empty: the cloud, not the client, decides what an
    // anonymous caller may see.
    request.bearer_token = trimmed(payload.access_token);
    // An absent or blank locale sends no header at all, rather than an empty one.
    if (payload.locale) {
        std::string locale = trimmed(*payload.locale);
        if (!locale.empty()) request.headers.push_back({"x-locale", std::move(locale)});
    }
    return request;
}

}  // namespace

const infra::json::RecordDescriptor<ProductOptionItem>& ProductOptionItem::descriptor() {
    using R = ProductOptionItem;
    // Built on the first call and shared by later ones; the language makes this initialization
    // safe when several threads arrive at once.
    static const infra::json::RecordDescriptor<R> d{
        "ProductOptionItem",
        {
            field("label", &R::label),
            field("value", &R::value),
            field("promptGenerateRule", &R::prompt_generate_rule, Presence::Optional),
            field("category", &R::category, Presence::Optional).also_read_as({"Category", "类目"}),
        }};
    return d;
}

const infra::json::RecordDescriptor<ProductOptionResponse>& ProductOptionResponse::descriptor() {
    using R = ProductOptionResponse;
    static const infra::json::RecordDescriptor<R> d{"ProductOptionResponse",
                                                    {
                                                        field("optionKey", &R::option_key),
                                                        field("name", &R::name),
                                                        field("options", &R::options),
                                                    }};
    return d;
}

namespace {

// Sorts an outcome in a fixed order: transfer failure, unknown option, refusal, unreadable reply,
// list. A 404 is tested before anything looks at the body, so an HTML error page sent with it
// still gives none and not a parse error.
Result<std::optional<ProductOptionResponse>> product_option_result(const infra::http::Outcome& outcome) {
    if (!outcome) {
        const auto& failure = outcome.failure();
        // Only a failure while reading the body is examined for its status; the other kinds are
        // reported as a failed fetch.
        if (failure.kind != infra::http::FailureKind::Body)
            return fail("failed to fetch product option: {}", failure.text());
        // The status had arrived; an unknown option is no failure, whatever its body did.
        if (failure.status == kNotFound) return std::optional<ProductOptionResponse>{};
        return fail("failed to read product option response: {}", failure.text());
    }
    if (outcome->status == kNotFound) return std::optional<ProductOptionResponse>{};

    // Bytes that are not UTF-8 are replaced, not refused, so the body can still be quoted in
    // either message below.
    const std::string body = platform::to_utf8_lossy(outcome->body);
    if (!outcome->is_success()) {
        return fail("cloud product option failed ({}): {}", outcome->status,
                    platform::first_characters(body, kStatusBodyCharacters));
    }
    auto reply = infra::json::read_text<ProductOptionResponse>(body);
    if (!reply) {
        return fail("failed to parse product option response: {}; body={}", reply.message(),
                    platform::first_characters(body, kParseBodyCharacters));
    }
    return std::optional<ProductOptionResponse>{std::move(reply).value()};
}

}  // namespace

// Blocks the calling thread until the transfer ends, unlike the command below.
Result<std::optional<ProductOptionResponse>> fetch_product_option_from(std::string_view cloud_api_base_url,
                                                                       const FetchProductOptionPayload& payload,
                                                                       std::chrono::milliseconds timeout) {
    const std::string option_key = trimmed(payload.option_key);
    if (option_key.empty()) return std::optional<ProductOptionResponse>{};

    // A client of its own for each call: nothing is shared or kept between fetches.
    infra::http::ClientOptions options;
    options.timeout = timeout;
    const infra::http::Client client(options);
    return product_option_result(client.send(option_request(cloud_api_base_url, option_key, payload)));
}

// Returns before the transfer ends, so the callback may use neither the payload nor the state; it
// holds a copy of the completion and nothing else.
api::Pending fetch_product_option(FetchProductOptionPayload payload, const app_state::AppState& state,
                                  api::Completion<std::optional<ProductOptionResponse>> done) {
    const std::string option_key = trimmed(payload.option_key);
    if (option_key.empty()) {
        // The completion is resolved before its pending handle is returned, so a blank key is
        // already answered when the caller gets the handle.
        done.resolve(std::optional<ProductOptionResponse>{});
        return done.pending();
    }
    infra::http::Request request = option_request(state.config().cloud_api_base_url, option_key, payload);
    infra::http::TimeLimits limits;
    // The limit is set on this request alone, because the client also serves other callers.
    limits.total = kProductOptionTimeout;
    request.limits = limits;
    // The worker is free at once; the answer goes when the transfer ends.
    state.http().start(std::move(request), [done](infra::http::Outcome outcome) {
        // The inner function refers to the outcome by reference, so it is valid only while this
        // callback runs.
        done.resolve_with([&] { return product_option_result(outcome); });
    });
    return done.pending();
}

}  // namespace vantro::api::products
