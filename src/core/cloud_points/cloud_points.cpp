/*
 * Charges points for a cloud task over HTTP and gives them back when the task fails. A debit posts
 * a JSON body with the caller's bearer token and sorts what comes back into charged, refused or
 * possibly charged, which tells the caller whether a refund is due. A refund for a stored task
 * loads it, takes token and ledger cycle from its input, posts the request and only then marks the
 * task as no longer debited. Both requests pass the cycle through the same trimming, so a charge
 * and its refund name it alike. Nothing is kept between calls, and each request makes its own
 * client.
 */
#include "core/cloud_points/cloud_points.h"

#include "infra/cloud_api/cloud_tasks.h"
#include "infra/http/http_client.h"
#include "infra/logging/logging.h"
#include "platform/protected_token.h"
#include "platform/utf8.h"

namespace vantro::core::cloud_points {
namespace {

namespace http = infra::http;
namespace json = infra::json;

constexpr std::string_view kInsufficientPoints = "积分余额不足。";

const logging::Logger& cloud_points_log() {
    static const logging::Logger logger = logging::target("quorvel_ai_lib::core::cloud_points");
    return logger;
}

// The bodies the service reads, written key by key in this order.
struct DebitRequest {
    // An empty optional leaves its key out of the body, because the descriptor marks it
    // skip_when_none; no null is sent.
    std::optional<JsonValue> billing_factors;
    std::string client_task_id;
    std::optional<std::string> ledger_cycle_id;
    std::string model_key;
    std::string product_type;

    static const json::RecordDescriptor<DebitRequest>& descriptor() {
        // Built once, on the first call. The JSON key is the quoted name here, not the member's
        // name, and a new member is written only once it is listed here too.
        static const json::RecordDescriptor<DebitRequest> d{
            "DebitRequest",
            {json::field("billingFactors", &DebitRequest::billing_factors, json::Presence::Optional).skip_when_none(),
             json::field("clientTaskId", &DebitRequest::client_task_id),
             json::field("ledgerCycleId", &DebitRequest::ledger_cycle_id, json::Presence::Optional).skip_when_none(),
             json::field("modelKey", &DebitRequest::model_key),
             json::field("productType", &DebitRequest::product_type)}};
        return d;
    }
};

struct RefundRequest {
    std::string client_task_id;
    std::optional<std::string> ledger_cycle_id;

    static const json::RecordDescriptor<RefundRequest>& descriptor() {
        static const json::RecordDescriptor<RefundRequest> d{
            "RefundRequest",
            {json::field("clientTaskId", &RefundRequest::client_task_id),
             json::field("ledgerCycleId", &RefundRequest::ledger_cycle_id, json::Presence::Optional)
                 .skip_when_none()}};
        return d;
    }
};

// A ledger cycle is sent trimmed, and not at all when blank.
std::optional<std::string> sendable_cycle(const std::optional<std::string>& ledger_cycle) {
    // For example, "  c2 " is sent as "c2", while "   " drops the key just as a missing cycle
    // does.
    if (!ledger_cycle) return std::nullopt;
    std::string cycle = platform::trimmed(*ledger_cycle);
    if (cycle.empty()) return std::nullopt;
    return cycle;
}

// The base address loses its trailing slashes and `path` brings its own leading one, so a base
// ending in "/v1/" and "/points/cloud-task/debit" join as "/v1/points/cloud-task/debit". A `path`
// without that slash would run into the base.
http::Request json_post(const infra::config::AppConfig& config, std::string_view path, std::string_view access_token,
                        std::string body) {
    http::Request request;
    request.method = http::Method::Post;
    request.url = std::string(http::trim_trailing_slashes(config.cloud_api_base_url)) + std::string(path);
    request.headers.push_back({"Content-Type", "application/json"});
    request.bearer_token = std::string(access_token);
    request.body = std::move(body);
    return request;
}

// What a refused debit tells the user: the service's own message when it
// gave a usable one.
std::string insufficient_points_text(std::string_view body) {
    // A body that is not the expected JSON, a missing message and a blank one all end in the fixed
    // text. Trimming serves only the blank test; a usable message is returned exactly as the
    // service wrote it.
    auto error = json::read_text<infra::cloud_api::NestHttpErrorBody>(body);
    if (error && error->message && !platform::trim_white_space(*error->message).empty()) return *error->message;
    return std::string(kInsufficientPoints);
}

// Whether the service may have charged although no usable answer came: the
// request left (a send failure after the connection stood is
// indistinguishable from one before it, and a time-out may be either), or
// its body was lost on the way back.
bool may_have_reached_the_service(http::FailureKind kind) {
    // Spelled out without a default, so that a compiler can point at a failure kind added later;
    // whoever adds one must decide whether a charge is possible.
    switch (kind) {
        case http::FailureKind::Send:
        case http::FailureKind::Body:
        case http::FailureKind::Stopped: return true;
        case http::FailureKind::Builder:
        case http::FailureKind::Redirect:
        case http::FailureKind::Sink: return false;
    }
    // Reached only by a value outside the listed kinds, which counts as not charged.
    return false;
}

// Both helpers make a failed attempt with a text; they differ only in the flag, which decides
// whether the caller owes a refund.
DebitAttempt refused(std::string text) { return {Error{std::move(text)}, false}; }
DebitAttempt possibly_charged(std::string text) { return {Error{std::move(text)}, true}; }

}  // namespace

// An answer that does not fit this descriptor makes debit_points report a possible charge even on
// a 2xx. Changing a field or its presence here therefore also changes which debits get refunded.
const json::RecordDescriptor<CloudTaskDebitResponse>& CloudTaskDebitResponse::descriptor() {
    static const json::RecordDescriptor<CloudTaskDebitResponse> d{
        "CloudTaskDebitResponse",
        {json::field("cost", &CloudTaskDebitResponse::cost),
         json::field("balanceAfter", &CloudTaskDebitResponse::balance_after),
         json::field("skipped", &CloudTaskDebitResponse::skipped, json::Presence::Defaulted),
         json::field("alreadyDebited", &CloudTaskDebitResponse::already_debited, json::Presence::Defaulted)}};
    return d;
}

// The body may hold bytes that are not valid UTF-8, so it is converted lossily before it goes into
// the message.
std::string parse_debit_response(std::string_view reader_error, std::string_view body) {
    return fmt::format("failed to parse cloud points debit response: {}; body={}", reader_error,
                       platform::to_utf8_lossy(body));
}

// The outcome is judged in steps: no response at all, then 409, then any success status, then the
// rest. A 503 ends as possibly charged, a 403 as refused, and a 409 as refused with the text about
// the balance.
DebitAttempt debit_points(const infra::config::AppConfig& config, std::string_view access_token,
                          std::string_view client_task_id, std::string_view product_type, std::string_view model_key,
                          const std::optional<JsonValue>& billing_factors,
                          const std::optional<std::string>& ledger_cycle) {
    // Filled by position in the order of the struct's members, where the model key comes before
    // the product type, unlike in this function's parameters. Both are strings, so a swap would
    // still compile.
    DebitRequest body{billing_factors, std::string(client_task_id), sendable_cycle(ledger_cycle),
                      std::string(model_key), std::string(product_type)};
    const http::Client client(infra::cloud_api::cloud_api_client_options());
    auto outcome =
        client.send(json_post(config, "/points/cloud-task/debit", access_token, json::write_text(body)));
    if (!outcome) {
        const auto& failure = outcome.failure();
        // A body failure gets its own wording because the service had already begun to answer by
        // then.
        std::string text = failure.kind == http::FailureKind::Body
                               ? fmt::format("cloud points debit read body failed: {}", failure.text())
                               : fmt::format("cloud points debit request failed: {}", failure.text());
        if (may_have_reached_the_service(failure.kind)) return possibly_charged(std::move(text));
        return refused(std::move(text));
    }
    const http::Response& response = outcome.value();
    if (response.status == 409) return refused(insufficient_points_text(response.body));
    if (response.is_success()) {
        auto read = json::read_text<CloudTaskDebitResponse>(response.body);
        // A 2xx was a charge; an answer we cannot read does not undo it.
        if (!read) return possibly_charged(parse_debit_response(read.message(), response.body));
        // The flag stays false here since the successful result itself tells of the charge.
        return {std::move(read).value(), false};
    }
    std::string text = fmt::format("cloud points debit failed: {} {}", http::status_with_reason(response.status),
                                   platform::to_utf8_lossy(response.body));
    // A server error may come after the service charged.
    if (response.status >= 500) return possibly_charged(std::move(text));
    return refused(std::move(text));
}

Status request_refund(const infra::config::AppConfig& config, std::string_view access_token,
                      std::string_view client_task_id, const std::optional<std::string>& ledger_cycle) {
    // The same id and the same trimmed cycle as in the debit, so that the service can match the
    // refund to its charge.
    RefundRequest body{std::string(client_task_id), sendable_cycle(ledger_cycle)};
    const http::Client client(infra::cloud_api::cloud_api_client_options());
    auto outcome =
        client.send(json_post(config, "/points/cloud-task/refund", access_token, json::write_text(body)));
    // One attempt only, with no retry. A request that got no response and an answer with an error
    // status share the same prefix and differ in the text after it.
    if (!outcome) return fail("cloud points refund failed: {}", outcome.failure().text());
    if (auto status = outcome->error_for_status(); !status)
        return fail("cloud points refund failed: {}", status.message());
    return ok();
}

std::optional<std::string> ledger_cycle_of(const JsonValue& input) {
    if (!input.is_object()) return std::nullopt;
    auto found = input.find(task::kCloudPointsLedgerCycleKey);
    if (found == input.end() || !found->is_string()) return std::nullopt;
    // Taking a string reference demands a string value, which the check above guarantees.
    std::string cycle = platform::trimmed(found->get_ref<const std::string&>());
    if (cycle.empty()) return std::nullopt;
    return cycle;
}

std::optional<std::string> access_token_of(const JsonValue& input, const std::filesystem::path& key_folder) {
    if (!input.is_object()) return std::nullopt;
    auto found = input.find(task::kCloudAccessTokenKey);
    if (found == input.end() || !found->is_string()) return std::nullopt;
    // The clear token is handed on untrimmed; refund_task_points trims it before use.
    return platform::unprotect_token(key_folder, found->get_ref<const std::string&>());
}

// Three exits report success although nothing was marked or only tried: no usable token, a failed
// refund, and failed writes afterwards. A caller can read success as "the task was found", not as
// "the points are back".
Status refund_task_points(const task::TaskRepository& tasks, const infra::config::AppConfig& config,
                          const std::filesystem::path& key_folder, std::string_view task_id) {
    auto loaded = TRY(task::get_task(tasks, task_id));
    if (!loaded) return fail("task not found: {}", task_id);
    const task::Task& found = *loaded;

    auto token = access_token_of(found.input, key_folder);
    // A missing token, one that cannot be unprotected and a blank one all become an empty string
    // here and are treated alike.
    std::string clear = token ? platform::trimmed(*token) : std::string();
    if (clear.empty()) {
        cloud_points_log()->warn("skip cloud points refund (no __cloudAccessToken) for task {}", task_id);
        return ok();
    }
    const auto cycle = ledger_cycle_of(found.input);
    if (auto refunded = request_refund(config, clear, task_id, cycle); !refunded) {
        // The log shows the cycle as Some("c2") or None, which keeps a request without a cycle
        // apart from one with an odd cycle.
        cloud_points_log()->warn("cloud points refund failed for task {} (ledger_cycle={}): {}", task_id,
                    cycle ? fmt::format("Some({})", json::quote_for_description(*cycle)) : std::string("None"),
                    refunded.message());
        // The debit mark and the points spent stay as they were, because no refund was confirmed.
        return ok();
    }
    // The refund stands at the service whatever these writes do.
    (void)tasks.merge_input(task_id, JsonValue{{"__cloudPointsDebited", false}});
    (void)tasks.set_points_spent(task_id, 0);
    return ok();
}

}  // namespace vantro::core::cloud_points
