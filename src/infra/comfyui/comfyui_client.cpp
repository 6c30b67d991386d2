/*
 * Drives a ComfyUI server over HTTP: checks that it answers, uploads images, submits prompts,
 * manages the queue and waits for a prompt's images. A method fills an HttpCall, send_call turns
 * the outcome into a reply or an error, exchange_failure picks out error statuses, and a decode
 * helper reads the body. A run goes from upload_image through submit_prompt to wait_for_history,
 * which needs the id the server gave the prompt. That wait polls the history and can use an event
 * channel to poll sooner. The methods share only the base address and one HTTP client.
 */
#include "infra/comfyui/comfyui_client.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include <fmt/format.h>

#include "infra/comfyui/prompt_events.h"
#include "infra/json/json_text.h"
#include "infra/json/json_writer.h"
#include "platform/files.h"
#include "platform/os_error.h"
#include "platform/utf8.h"

namespace vantro::infra::comfyui {
namespace {

using json::JsonNode;
using json::NodeKind;

constexpr std::string_view kJsonContentType = "application/json";
// Also the longest that wait_for_history allows for opening its event channel.
constexpr auto kConnectLimit = std::chrono::milliseconds(5000);
// Applies to one exchange. During wait_for_history each poll has this limit for itself, apart from
// the wait's own timeout.
constexpr auto kExchangeLimit = std::chrono::milliseconds(60000);

enum class HttpMethod { Get, Post };

// The methods fill this by position, as in {Get, address, {}, {}, {}}, so reordering the members
// would silently put values in the wrong place.
struct HttpCall {
    HttpMethod method = HttpMethod::Get;
    std::string url;
    std::string content_type;  // sent only with a body
    std::string body;
    std::vector<http::FormPart> form;  // a multipart body instead, when not empty
};

// An answer that arrived. When the status line and headers came but the body
// could not be read whole (connection closed, time-out, too large),
// `body_error` says why and `body` is empty.
struct HttpReply {
    int status = 0;
    std::string body;
    std::optional<std::string> body_error;

    // A 3xx answer is neither a success nor an error status. submit_prompt, which asks for
    // success, refuses it; calls that test only for error statuses go on with it.
    bool is_success() const { return status >= 200 && status < 300; }
    bool is_error_status() const { return status >= 400 && status <= 599; }
};

// The exchange in the terms of this client's texts: a failure before any
// answer arrived is the error.
Result<HttpReply> send_call(const http::Client& client, const HttpCall& call) {
    http::Request request;
    request.url = call.url;
    // Body, form and content type are looked at for a POST only; on a GET they are ignored.
    if (call.method == HttpMethod::Post) {
        request.method = http::Method::Post;
        request.body = call.body;
        request.form = call.form;
        // An upload leaves the type empty, because a multipart header must name the boundary that
        // is chosen when the form is encoded.
        if (!call.content_type.empty()) request.headers.push_back({"Content-Type", call.content_type});
    }
    auto outcome = client.send(request);
    if (outcome) return HttpReply{outcome->status, std::move(outcome).value().body, std::nullopt};
    const auto& failure = outcome.failure();
    // Without an answer there is no status to judge, so this becomes the error of the Result and
    // not a reply.
    if (failure.kind != http::FailureKind::Body)
        return fail("error sending request for url ({}): {}", call.url, failure.detail);
    const std::string detail =
        failure.exceeded_limit ? fmt::format("the body exceeds {} bytes", *failure.exceeded_limit) : failure.detail;
    // The status is kept although the body is lost, so callers can still tell the cases apart: a
    // 500 counts as an error status, while a 200 goes on to the decoder, which reports body_error.
    return HttpReply{failure.status, {},
                     fmt::format("error reading the body of the answer from url ({}): {}", call.url, detail)};
}
// Keeps a huge configured poll interval from overflowing the clock arithmetic.
constexpr std::uint64_t kLongestPauseMs = std::uint64_t{1} << 40;

// Letters, digits and "-._~" pass unchanged and each other byte becomes a percent sign and two hex
// digits: "a/b c" gives "a%2Fb%20c".
std::string percent_encode_segment(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        // Unsigned, so that the shift below yields an index from 0 to 15 for bytes above 0x7F as
        // well. 0xE4 gives "%E4"; a negative char would index outside the table.
        const auto byte = static_cast<unsigned char>(c);
        const bool unreserved = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                                (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' ||
                                byte == '~';
        if (unreserved) {
            out += c;
            continue;
        }
        out += '%';
        out += kHex[byte >> 4];
        out += kHex[byte & 0x0F];
    }
    return out;
}

// The failure of a call whose transport error and error status read alike.
std::optional<std::string> exchange_failure(const Result<HttpReply>& reply, const std::string& url) {
    // A body that broke off is not reported here; callers find it through the decoders or by
    // testing body_error themselves.
    if (!reply) return reply.message();
    if (reply->is_error_status()) {
        return fmt::format("HTTP status {} error ({}) for url ({})", reply->status >= 500 ? "server" : "client",
                           http::status_with_reason(reply->status), url);
    }
    return std::nullopt;
}

template <class Record>
Result<Record> decode_record(const HttpReply& reply) {
    // Tested first because the body is empty in this case, and parsing it would hide the real
    // reason behind a syntax error.
    if (reply.body_error) return Error{*reply.body_error};
    return json::read_text<Record>(reply.body);
}

Result<JsonValue> decode_object(const HttpReply& reply) {
    if (reply.body_error) return Error{*reply.body_error};
    JsonNode node = TRY(json::parse_json_text(reply.body));
    // Callers look up keys in the result straight away, so an array or a bare value is refused
    // here, with its position in the text.
    if (node.kind != NodeKind::Object)
        return fail("invalid type: {}, expected a map{}", json::describe_unexpected(node),
                    json::position_suffix(reply.body, node.end_offset));
    return json::value_from_node(node);
}

// Accepts JSON of any kind, so the users of the value must check its shape themselves, as
// finished_images does.
Result<JsonValue> decode_value(const HttpReply& reply) {
    if (reply.body_error) return Error{*reply.body_error};
    return json::value_from_node(TRY(json::parse_json_text(reply.body)));
}

// The text member of an object, or none.
const std::string* text_member(const JsonValue& value, std::string_view key) {
    if (!value.is_object()) return nullptr;
    auto found = value.find(key);
    if (found == value.end() || !found->is_string()) return nullptr;
    // Points into the value passed in, so it must not be used once that value is changed or gone.
    return &found->get_ref<const std::string&>();
}

// The failure a history entry's status reports, if any: the last
// execution error message, else a bare "error" status.
std::optional<std::string> status_failure(const JsonValue& status) {
    const std::string* status_str = text_member(status, "status_str");
    if (auto messages = status.find("messages"); messages != status.end() && messages->is_array()) {
        // Walked from the end so that the last error wins. A message is a pair [kind, detail];
        // entries of another shape or kind are passed over.
        for (auto message = messages->rbegin(); message != messages->rend(); ++message) {
            if (!message->is_array() || message->size() < 2) continue;
            const JsonValue& kind = (*message)[0];
            if (!kind.is_string() || kind.get_ref<const std::string&>() != "execution_error") continue;
            const JsonValue& detail = (*message)[1];
            const std::string* node_id = text_member(detail, "node_id");
            const std::string* node_type = text_member(detail, "node_type");
            const std::string* exception = text_member(detail, "exception_message");
            // A detail {"node_id":"7","node_type":"KSampler"} names the node as "7 KSampler" and
            // the reason as "unknown error". A member that is missing or not a string, such as a
            // numeric node_id, shows as "?".
            return fmt::format("ComfyUI 执行失败（节点 {} {}）: {}", node_id ? *node_id : "?",
                               node_type ? *node_type : "?", exception ? *exception : "unknown error");
        }
    }
    // Reached only when no message gave an execution error, so the bare status never hides a
    // detailed reason.
    if (status_str && *status_str == "error") return std::string("ComfyUI 报告执行失败（无详细错误信息）");
    return std::nullopt;
}

// Images in the order of their node ids compared byte by byte (the free JSON
// object keeps its keys so), then their position in the node's list.
std::vector<HistoryOutputImage> listed_images(const JsonValue& outputs) {
    std::vector<HistoryOutputImage> images;
    for (const auto& [node_id, node_output] : outputs.items()) {
        if (!node_output.is_object()) continue;
        auto list = node_output.find("images");
        if (list == node_output.end() || !list->is_array()) continue;
        // The position is the index in the server's list, with skipped elements counted: if the
        // first of two is unreadable, the second keeps position 1.
        for (std::size_t position = 0; position < list->size(); ++position) {
            const JsonValue& element = (*list)[position];
            if (!element.is_object() && !element.is_array()) continue;
            auto image = json::read_value<OutputImageDescriptor>(json::node_from_value(element));
            // An element that does not read as an image is left out and does not fail the whole
            // run.
            if (!image) continue;
            images.push_back({node_id, std::move(image).value(), position});
        }
    }
    return images;
}

// The end of the wait that one history answer gives: the run's failure, or
// its images once at least one is listed; none while the prompt goes on.
std::optional<Result<std::vector<HistoryOutputImage>>> finished_images(const JsonValue& history,
                                                                       std::string_view prompt_id) {
    if (!history.is_object()) return std::nullopt;
    auto entry = history.find(prompt_id);
    // A prompt that is still queued or running may have no entry yet, so its absence means "keep
    // waiting" and not an error.
    if (entry == history.end() || !entry->is_object()) return std::nullopt;
    if (auto status = entry->find("status"); status != entry->end()) {
        // Judged before the outputs, so a run that saved some images and then failed is reported
        // as failed.
        if (auto failure = status_failure(*status)) return Result<std::vector<HistoryOutputImage>>(Error{*failure});
    }
    auto outputs = entry->find("outputs");
    if (outputs == entry->end() || !outputs->is_object()) return std::nullopt;
    auto images = listed_images(*outputs);
    // An empty list counts as unfinished, so a run that lists no readable image keeps the caller
    // waiting until its time limit.
    if (images.empty()) return std::nullopt;
    return Result<std::vector<HistoryOutputImage>>(std::move(images));
}

// The queue's items are arrays [number, prompt id, prompt, extra data,
// outputs]; the client id, when the prompt was posted with one, is in the
// extra data. An item of another shape is passed over.
std::vector<QueuedPrompt> queued_prompts(const JsonValue& queue, std::string_view key) {
    std::vector<QueuedPrompt> prompts;
    auto list = queue.find(key);
    if (list == queue.end() || !list->is_array()) return prompts;
    for (const JsonValue& item : *list) {
        // The size is tested before item[1] is touched, since indexing past the end of a constant
        // array is undefined.
        if (!item.is_array() || item.size() < 2 || !item[1].is_string()) continue;
        QueuedPrompt prompt{item[1].get<std::string>(), std::nullopt};
        // [4, "p1", {}, {"client_id":"c1"}, []] gives prompt "p1" with client "c1"; an item of
        // three elements or fewer gives a prompt with no client id.
        if (item.size() > 3) {
            if (const std::string* client_id = text_member(item[3], "client_id")) prompt.client_id = *client_id;
        }
        prompts.push_back(std::move(prompt));
    }
    return prompts;
}

// Sleeps for the interval unless a stop is requested first.
void pause(std::chrono::milliseconds interval, const std::stop_token& stop) {
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    // Nothing notifies this condition and its test always says no, so a spurious wake-up does not
    // shorten the sleep; only the time or the stop token ends it. A zero or negative interval
    // returns at once.
    wake.wait_for(lock, stop, interval, [] { return false; });
}

}  // namespace

// The result is a view into the caller's text and lives no longer than that. A text made only of
// slashes becomes empty.
std::string_view trim_trailing_slashes(std::string_view url) {
    while (!url.empty() && url.back() == '/') url.remove_suffix(1);
    return url;
}

// Stored without trailing slashes because the paths used below start with one. The HTTP client is
// shared, so copies of this object use the same one.
ComfyUiClient::ComfyUiClient(std::string_view base_url, std::shared_ptr<const http::Client> http)
    : base_url_(trim_trailing_slashes(base_url)), http_(std::move(http)) {}

// Only sets the limits and builds the client; whether a server answers at that address is learnt
// from system_stats.
Result<ComfyUiClient> ComfyUiClient::create(std::string_view base_url) {
    http::ClientOptions options;
    options.connect_timeout = kConnectLimit;
    options.timeout = kExchangeLimit;
    return ComfyUiClient(base_url, std::make_shared<const http::Client>(options));
}

// A reachability test: the answer must arrive whole and without an error status, but its content
// is not looked at.
Status ComfyUiClient::system_stats() {
    const std::string address = url("/system_stats");
    auto reply = send_call(*http_, {HttpMethod::Get, address, {}, {}, {}});
    // exchange_failure also returns a text when no reply arrived, so past this line the reply
    // exists and may be dereferenced. The other methods that call it rely on the same order.
    if (auto failure = exchange_failure(reply, address)) return fail("failed to connect ComfyUI: {}", *failure);
    // A server that drops the connection halfway through its answer is not one to send work to.
    if (reply->body_error) return fail("failed to connect ComfyUI: {}", *reply->body_error);
    return ok();
}

Result<JsonValue> ComfyUiClient::object_info() {
    const std::string address = url("/object_info");
    auto reply = send_call(*http_, {HttpMethod::Get, address, {}, {}, {}});
    if (auto failure = exchange_failure(reply, address))
        return fail("failed to query ComfyUI object_info: {}", *failure);
    auto classes = decode_object(*reply);
    if (!classes) return fail("failed to decode ComfyUI object_info: {}", classes.message());
    return std::move(classes).value();
}

Result<UploadImageResponse> ComfyUiClient::upload_image(const std::filesystem::path& path,
                                                       std::optional<std::string_view> stored_name) {
    const std::string file_name = path.filename().string();
    // The path's own name must be usable even when stored_name replaces it in the request. The
    // test comes before the read, so a bad name costs no disk access.
    if (file_name.empty() || file_name == "." || file_name == ".." || !platform::is_valid_utf8(file_name))
        return fail("invalid input image file name");
    // The whole file is held in memory for the request, unlike the cloud upload, which hands over
    // a path.
    std::string bytes = TRY(platform::read_whole_file(path));
    HttpCall call{HttpMethod::Post, url("/upload/image"), {}, {}, {}};
    call.form.push_back({"image", std::string(stored_name ? *stored_name : std::string_view(file_name)), {},
                         std::move(bytes)});
    // Asks the server to replace a stored file of the same name, so repeated uploads under one
    // name do not pile up.
    call.form.push_back({"overwrite", std::nullopt, {}, std::string("true")});
    const std::string& address = call.url;
    auto reply = send_call(*http_, call);
    if (auto failure = exchange_failure(reply, address)) return fail("failed to upload image to ComfyUI: {}", *failure);
    auto stored = decode_record<UploadImageResponse>(*reply);
    if (!stored) return fail("failed to decode ComfyUI upload response: {}", stored.message());
    return std::move(stored).value();
}

Result<PromptResponse> ComfyUiClient::submit_prompt(const JsonValue& prompt,
                                                    std::optional<std::string_view> client_id) {
    const std::string address = url("/prompt");
    JsonValue request{{"prompt", prompt}};
    // Passing the same id to wait_for_history later lets that wait listen for the end of this
    // prompt.
    if (client_id) request["client_id"] = std::string(*client_id);
    std::string payload = json::write_value(request);
    auto reply = send_call(*http_, {HttpMethod::Post, address, std::string(kJsonContentType), payload, {}});
    // exchange_failure is not used here, because its text leaves out the body, and that is where
    // the server explains why it refused a prompt.
    if (!reply) return fail("failed to submit prompt to ComfyUI: {}", reply.message());
    if (!reply->is_success()) {
        const std::string body = reply->body_error ? std::string("unable to read ComfyUI error body") : reply->body;
        // The payload is quoted in full, so this message can be as long as the submitted prompt.
        return fail("failed to submit prompt to ComfyUI: status={} body={} payload={}",
                    http::status_with_reason(reply->status), body, payload);
    }
    auto accepted = decode_record<PromptResponse>(*reply);
    if (!accepted) return fail("failed to decode ComfyUI prompt response: {}", accepted.message());
    return std::move(accepted).value();
}

// An empty optional means there is no report, which is no error; callers must tell it apart from a
// failed Result.
Result<std::optional<JsonValue>> ComfyUiClient::import_fail_info_bulk(std::span<const std::string> ids) {
    if (ids.empty()) return std::optional<JsonValue>{};
    const std::string address = url("/v2/customnode/import_fail_info_bulk");
    JsonValue list = JsonValue::array();
    for (const auto& id : ids) list.push_back(id);
    auto reply = send_call(*http_, 
        {HttpMethod::Post, address, std::string(kJsonContentType), json::write_value(JsonValue{{"cnr_list", list}}), {}});
    if (!reply) return fail("failed to query ComfyUI manager import_fail_info_bulk: {}", reply.message());
    // An error status also means "no report": a server without this endpoint answers 404, and that
    // must not fail the caller. A request that got no answer was already an error above.
    if (reply->is_error_status()) return std::optional<JsonValue>{};
    auto report = decode_value(*reply);
    if (!report) return fail("failed to decode ComfyUI manager import_fail_info_bulk: {}", report.message());
    return std::optional<JsonValue>(std::move(report).value());
}

Result<PromptQueue> ComfyUiClient::queue() {
    const std::string address = url("/queue");
    auto reply = send_call(*http_, {HttpMethod::Get, address, {}, {}, {}});
    if (auto failure = exchange_failure(reply, address)) return fail("failed to query ComfyUI queue: {}", *failure);
    auto queue = decode_object(*reply);
    if (!queue) return fail("failed to decode ComfyUI queue: {}", queue.message());
    // A list that is missing or not an array comes out empty, so an empty queue and an absent key
    // look the same to the caller.
    return PromptQueue{queued_prompts(*queue, "queue_running"), queued_prompts(*queue, "queue_pending")};
}

Status ComfyUiClient::delete_queued(std::span<const std::string> prompt_ids) {
    // Nothing to delete counts as done, without a request.
    if (prompt_ids.empty()) return ok();
    const std::string address = url("/queue");
    JsonValue list = JsonValue::array();
    for (const auto& id : prompt_ids) list.push_back(id);
    auto reply = send_call(*http_, {HttpMethod::Post, address, std::string(kJsonContentType),
                                    json::write_value(JsonValue{{"delete", list}}), {}});
    if (auto failure = exchange_failure(reply, address))
        return fail("failed to delete prompts from the ComfyUI queue: {}", *failure);
    return ok();
}

// Success means that the server took the request, not that the run has already ended.
Status ComfyUiClient::interrupt(std::string_view prompt_id) {
    const std::string address = url("/interrupt");
    auto reply = send_call(*http_, {HttpMethod::Post, address, std::string(kJsonContentType),
                                    json::write_value(JsonValue{{"prompt_id", std::string(prompt_id)}}), {}});
    if (auto failure = exchange_failure(reply, address))
        return fail("failed to interrupt ComfyUI prompt {}: {}", prompt_id, *failure);
    return ok();
}

// Repeats the history request until it shows a failure or images, the time is up, a stop is
// requested or a request fails. What the history says is the only source of the result; events
// merely bring the next request forward.
Result<std::vector<HistoryOutputImage>> ComfyUiClient::wait_for_history(std::string_view prompt_id,
                                                                        std::uint64_t timeout_ms,
                                                                        std::uint64_t poll_interval_ms,
                                                                        std::stop_token stop,
                                                                        std::optional<std::string_view> client_id) {
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    const std::string address = url("/history/" + percent_encode_segment(prompt_id));
    // Capped before the conversion to a signed count, where a value near the top of the unsigned
    // range would turn negative. The cap of 2^40 ms is about 34 years.
    const auto interval = std::chrono::milliseconds(std::min<std::uint64_t>(poll_interval_ms, kLongestPauseMs));
    std::unique_ptr<PromptEvents> events;
    for (bool first = true;; first = false) {
        const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
        // Tested only between polls, so the wait can overrun. With a limit of 10000 and an
        // interval of 3000, quick answers and no events, polls run at about 0, 3, 6 and 9 s and
        // the time-out is reported at about 12 s. A limit of 0 fails before any request.
        if (static_cast<std::uint64_t>(elapsed.count()) >= timeout_ms)
            return fail("timed out waiting for ComfyUI prompt result: {}", prompt_id);
        if (stop.stop_requested()) return fail("stopped waiting for ComfyUI prompt result: {}", prompt_id);
        // Opened before the first read of the history: an end announced after
        // that read is heard, one before it is in what the read finds.
        if (first && client_id) {
            // Opening may take one interval at most and never more than the connect limit: 1000 ms
            // stays 1000, 8000 becomes 5000.
            events = PromptEvents::open(base_url_, *client_id, std::min(interval, kConnectLimit), stop);
            // A stop may have cut the opening short; going back to the top returns the failure
            // there instead of sending another request.
            if (stop.stop_requested()) continue;
        }

        auto reply = send_call(*http_, {HttpMethod::Get, address, {}, {}, {}});
        if (auto failure = exchange_failure(reply, address))
            return fail("failed to query ComfyUI history: {}", *failure);
        auto history = decode_value(*reply);
        if (!history) return fail("failed to decode ComfyUI history: {}", history.message());

        if (auto finished = finished_images(*history, prompt_id)) return std::move(*finished);
        // Fixed before listening starts, so that a channel lost midway does not stretch the
        // interval. If it closes 200 ms into 1000, the pause below lasts the remaining 800.
        const auto next_poll = Clock::now() + interval;
        if (events) {
            // Whatever else ends this wait, the history is read again at once after the checks at
            // the top, since an event alone carries no images.
            if (events->wait_for_end(prompt_id, interval, stop) != PromptEvents::Heard::Closed) continue;
            // A closed channel is not reopened; later rounds fall through to the plain pause.
            events.reset();
        }
        pause(std::chrono::duration_cast<std::chrono::milliseconds>(next_poll - Clock::now()), stop);
    }
}

}  // namespace vantro::infra::comfyui
