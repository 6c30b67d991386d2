/*
 * Sends cloud task requests and turns each answer into a record or a worded error. The JSON
 * create, the batch query and the poll build a request and hand it to one shared exchange, which
 * sorts failures into "request failed" and "answer unreadable". The multipart create checks its
 * files first, sends the form itself and, when no success comes back, may make a second request
 * that looks the task up by the client's own id. The failure's wording and transport cause decide
 * that second step, so changing an error text here can change behaviour. Each request gets its own
 * short-lived client.
 */
#include "infra/cloud_api/cloud_tasks.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "infra/cloud_api/content_types.h"
#include "infra/json/json_writer.h"
#include "platform/os_error.h"
#include "platform/path_from_text.h"
#include "platform/text.h"
#include "platform/unique_fd.h"
#include "platform/utf8.h"

namespace vantro::infra::cloud_api {

using namespace std::chrono_literals;

const json::RecordDescriptor<CloudTaskResponse>& CloudTaskResponse::descriptor() {
    using json::Presence;
    // Built on the first call and shared afterwards; the language guarantees a single
    // initialisation even when threads race for it. The keys not marked Optional are id, provider,
    // providerTaskId and status, so an answer lacking one of them is not accepted as a record.
    static const json::RecordDescriptor<CloudTaskResponse> d{
        "CloudTaskResponse",
        {
            json::field("id", &CloudTaskResponse::id),
            json::field("inferenceModelKey", &CloudTaskResponse::inference_model_key, Presence::Optional),
            json::field("provider", &CloudTaskResponse::provider),
            json::field("providerTaskId", &CloudTaskResponse::provider_task_id),
            json::field("status", &CloudTaskResponse::status),
            json::field("resultText", &CloudTaskResponse::result_text, Presence::Optional),
            json::field("output", &CloudTaskResponse::output, Presence::Optional),
            json::field("errorMessage", &CloudTaskResponse::error_message, Presence::Optional),
            json::field("pollAfterMs", &CloudTaskResponse::poll_after_ms, Presence::Optional),
            json::field("clientTaskId", &CloudTaskResponse::client_task_id, Presence::Optional),
        }};
    return d;
}

const json::RecordDescriptor<NestHttpErrorBody>& NestHttpErrorBody::descriptor() {
    static const json::RecordDescriptor<NestHttpErrorBody> d{
        "NestHttpErrorBody", {json::field("message", &NestHttpErrorBody::message, json::Presence::Optional)}};
    return d;
}

// Idle connections are not kept because the functions below build a client for one request and
// drop it on return, so there is nothing to reuse a connection for.
http::ClientOptions cloud_api_client_options() {
    http::ClientOptions options;
    options.connect_timeout = 10s;
    options.answer_timeout = 15s;
    options.body_timeout = 15s;
    options.keep_idle_connections = false;
    return options;
}

// The long limits leave room for uploading whole media files. The connect limit stays at whatever
// ClientOptions starts with.
http::ClientOptions multipart_client_options() {
    http::ClientOptions options;
    options.answer_timeout = 300s;
    options.body_timeout = 300s;
    options.keep_idle_connections = false;
    return options;
}

namespace {

// Limits how much of an error answer goes into the failure text. The look-up decision reads that
// same text, so a phrase that appears only beyond this many characters has no effect on it.
constexpr std::size_t kErrorBodyChars = 1200;
// What a reply that is not the expected record says; the reader's own detail
// stays out of the text.
constexpr std::string_view kDecodingFailure = "error decoding response body";

// Phrases of a failed create whose request cannot have reached the service;
// they win over the second list.
constexpr std::array<std::string_view, 4> kNeverReachedPhrases = {"connection refused", "failed to resolve",
                                                                   "dns error", "name or service not known"};
// Searched for as parts of the lower-cased failure text, so entries must be written in lower case.
// "timed out" and "timeout" are both listed because neither contains the other.
constexpr std::array<std::string_view, 7> kMayHaveReachedPhrases = {
    "timed out", "timeout", "deadline", "broken pipe", "connection reset", "unexpected eof", "connection aborted"};

// The path must bring its own leading slash: "base/" and "/tasks" join to "base/tasks", with no
// doubled slash in between.
std::string endpoint(const config::AppConfig& config, std::string_view path) {
    return std::string(http::trim_trailing_slashes(config.cloud_api_base_url)) + std::string(path);
}

// The token goes into its own field and not into the address, because failure texts can quote the
// address.
http::Request bearer_request(http::Method method, std::string url, std::string_view access_token) {
    http::Request request;
    request.method = method;
    request.url = std::move(url);
    request.bearer_token = std::string(access_token);
    return request;
}

http::Request json_post(std::string url, std::string_view access_token, std::string body) {
    http::Request request = bearer_request(http::Method::Post, std::move(url), access_token);
    request.headers.push_back({"Content-Type", "application/json"});
    request.body = std::move(body);
    return request;
}

// The messages of one task call: its request failed, or its answer is not the record.
struct CallTexts {
    // Both texts are prefixes put before ": " and the detail. They are views, so they must outlive
    // the call; the callers pass string literals.
    std::string_view failed;
    std::string_view unreadable;
};

// A status from 400 up is the call's failure, its body unread; any other
// answer is read as the record.
template <class Record>
Result<Record> exchange(const http::Request& request, const CallTexts& texts) {
    const http::Client client(cloud_api_client_options());
    const http::Outcome outcome = client.send(request);
    if (!outcome) {
        const http::Failure& failure = outcome.failure();
        // The body of an error answer is never read, so its failure is the status's.
        if (failure.kind == http::FailureKind::Body && failure.status >= 400 && failure.status < 600)
            return fail("{}: {}", texts.failed, http::status_failure(failure.status, failure.reason, failure.url).message());
        // The status was not an error here, so the request itself was accepted and only its answer
        // was lost. A 200 whose body breaks off therefore reads as unreadable, while a 500 broken
        // off at the same point was reported as failed just above.
        if (failure.kind == http::FailureKind::Body) return fail("{}: {}", texts.unreadable, failure.text());
        return fail("{}: {}", texts.failed, failure.text());
    }
    // Tested before the body is parsed, so an error answer that happens to be valid JSON is
    // reported by its status and not as a malformed record.
    if (auto status = outcome->error_for_status(); !status) return fail("{}: {}", texts.failed, status.message());
    auto record = json::read_text<Record>(outcome->body);
    if (!record) return fail("{}: {}", texts.unreadable, kDecodingFailure);
    return std::move(record).value();
}

// Lower-cased for the phrase tests. The phrases are ASCII; besides the ASCII
// capitals, the one character whose lower case is an ASCII letter is the
// Kelvin sign (to "k"), so this decides as full Unicode lower-casing would.
std::string lower_for_phrases(std::string_view text) {
    std::string lower = platform::to_lower_ascii(text);
    constexpr std::string_view kKelvinSign = "\xE2\x84\xAA";
    // Each pass swaps the three-byte sign for one "k" and searches on from the same place, so the
    // text shrinks and the loop must end. "bro", the sign and "en pipe" become "broken pipe".
    for (auto at = lower.find(kKelvinSign); at != std::string::npos; at = lower.find(kKelvinSign, at))
        lower.replace(at, kKelvinSign.size(), "k");
    return lower;
}

bool contains_any(std::string_view text, const auto& phrases) {
    for (std::string_view phrase : phrases) {
        if (text.find(phrase) != std::string_view::npos) return true;
    }
    return false;
}

// Whether a failed multipart create may still have created the task. A
// transport failure is judged by where it happened (libcurl's wording is no
// contract); an answer's text (its body excerpt, the address) by its phrases.
bool may_have_reached_service(std::string_view failure_text, http::SendCause cause) {
    const std::string lower = lower_for_phrases(failure_text);
    // Comes before the cause test on purpose: a name look-up that ran out of time can have the
    // cause TimedOut and the text "failed to resolve", and still no task can exist.
    if (contains_any(lower, kNeverReachedPhrases)) return false;
    // These two causes suffice without any phrase: the request may have been taken in before the
    // answer was lost.
    if (cause == http::SendCause::TimedOut || cause == http::SendCause::Closed) return true;
    // What remains is decided by wording alone. "status=504 body=Gateway Timeout" holds "timeout"
    // and leads to the look-up; "status=400 body=bad input" holds no phrase and does not.
    return contains_any(lower, kMayHaveReachedPhrases);
}

// After a multipart create that may have reached the service: the task the
// service holds under the client task id, else the create's own failure. The
// look-up's own failure is never reported.
Result<CloudTaskResponse> lookup_task_by_client_task_id(const config::AppConfig& config, std::string_view access_token,
                                                        std::string_view client_task_id, std::string failure_text,
                                                        http::SendCause cause) {
    // A create that cannot have arrived, or was plainly refused, returns its own text unchanged
    // and costs no second request.
    if (!may_have_reached_service(failure_text, cause)) return Error{std::move(failure_text)};
    // The id becomes a single encoded path segment, so a slash inside it cannot add a level to the
    // path.
    const std::string url = endpoint(config, "/tasks/lookup/by-client-task-id/") +
                            http::percent_encode_segment(platform::trim_white_space(client_task_id));
    // Runs under the short limits of the JSON calls, not the upload's, so a create that has
    // already used up 300 s is not followed by another wait of that length.
    const http::Client client(cloud_api_client_options());
    const http::Outcome outcome = client.send(bearer_request(http::Method::Get, url, access_token));
    // The caller learns of the create's failure, not the look-up's. Each return that moves
    // failure_text leaves the function, so the text is never used after being moved.
    if (!outcome || (outcome->status >= 400 && outcome->status < 600)) return Error{std::move(failure_text)};
    auto record = json::read_text<CloudTaskResponse>(outcome->body);
    if (!record) return Error{std::move(failure_text)};
    return std::move(record).value();
}

// The OS's text when the file cannot be opened and read, checked before the
// form is sent, so an unreadable file sends nothing.
Status check_readable(const std::filesystem::path& path) {
    // c_str() ends at the first NUL, so without this test open() would be given a shorter path
    // that names a different file.
    if (platform::holds_nul(path)) return Error{std::string(platform::kPathHoldsNul)};
    // errno has to be read straight after the failed open, before another call can overwrite it.
    // O_CLOEXEC keeps the descriptor out of programs the process may start meanwhile.
    platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return Error{platform::os_error_text(errno)};
    char byte = 0;
    // Opening is not proof enough: a directory opens read-only without complaint, and only the
    // read fails. One byte is asked for; an empty file gives 0 and passes. A read interrupted by a
    // signal (EINTR) is tried again.
    while (::pread(fd.get(), &byte, 1, 0) < 0) {
        if (errno != EINTR) return Error{platform::os_error_text(errno)};
    }
    return ok();
}

// The path's last component when it is a plain name in valid text, else the default.
std::string upload_file_name(const std::filesystem::path& path, std::string_view fallback) {
    // A path ending in a slash has an empty last component, and "a/.." has "..", so both take the
    // default. "photos/cat.png" gives "cat.png".
    const std::string name = path.filename().native();
    if (name.empty() || name == "." || name == ".." || !platform::is_valid_utf8(name)) return std::string(fallback);
    return name;
}

// How one kind of file becomes a form part. The rules below are compile-time constants whose views
// point at literals, so they hold at any time.
struct FileRule {
    std::string_view part_name;
    std::string_view fallback_name;
    // Called with the file name that is sent, not with the full path.
    std::string (*mime_for_path)(std::string_view);
    std::string_view unreadable_noun;  // "failed to read {noun} file: {}"
};

// The main image uses the video table, so an ".mp4" or ".mov" given here is labelled as video.
// Other endings fall through to the image types.
constexpr FileRule kImageRule{"image", "image.png", &video_mime_for_path, "image"};
constexpr FileRule kReferenceImageRule{"referenceImage", "reference.png", &image_mime_for_path, "reference image"};
constexpr FileRule kReferenceVideoRule{"referenceVideo", "reference.mp4", &video_mime_for_path, "reference video"};
constexpr FileRule kExtraImageRule{"extraProductImage", "extra-product.png", &image_mime_for_path,
                                   "extra product image"};

// Adds one part that names the file by path; its bytes are read later, during sending. When the
// check fails, the form is left as it was.
Status add_file_part(std::vector<http::FormPart>& form, const FileRule& rule, const std::filesystem::path& path) {
    if (auto readable = check_readable(path); !readable)
        return fail("failed to read {} file: {}", rule.unreadable_noun, readable.message());
    http::FormPart part;
    part.name = std::string(rule.part_name);
    part.file_name = upload_file_name(path, rule.fallback_name);
    // Taken from the name chosen just above, so the two agree. If "image.png" had to replace an
    // unusable name ending in ".jpg", the type sent is "image/png".
    part.content_type = rule.mime_for_path(*part.file_name);
    part.content = path;
    form.push_back(std::move(part));
    return ok();
}

// With no file name and an empty content type, the part is a plain form field and not a file.
http::FormPart text_part(std::string_view name, std::string text) {
    return http::FormPart{std::string(name), std::nullopt, "", std::move(text)};
}

// Puts the three text fields first, then the files. TRY leaves with the first file that cannot be
// read and the half-built form is dropped, so the caller has nothing to send.
Result<std::vector<http::FormPart>> multipart_form(std::string_view product_type, std::string_view client_task_id,
                                                   const JsonValue& input, const MultipartFiles& files) {
    std::vector<http::FormPart> form;
    form.push_back(text_part("productType", std::string(product_type)));
    form.push_back(text_part("input", json::write_value(input)));
    form.push_back(text_part("clientTaskId", std::string(client_task_id)));
    if (files.image) TRY(add_file_part(form, kImageRule, *files.image));
    if (files.reference_image) TRY(add_file_part(form, kReferenceImageRule, *files.reference_image));
    if (files.reference_video) TRY(add_file_part(form, kReferenceVideoRule, *files.reference_video));
    // Extra images share one part name, repeated once per file in the order of the list.
    for (const auto& extra : files.extra_product_images) TRY(add_file_part(form, kExtraImageRule, extra));
    return form;
}

// This text is both returned to the caller and searched for the phrases above, so its fixed words
// must not contain any of them.
std::string status_failure_text(int status, std::string_view body_excerpt) {
    return fmt::format("failed to create cloud task (multipart): status={} body={}", status, body_excerpt);
}

}  // namespace

// Makes a single attempt with no look-up afterwards: a time-out here is reported as a failure even
// though the service may hold the task.
Result<CloudTaskResponse> create_task(const config::AppConfig& config, std::string_view access_token,
                                      std::string_view product_type, std::string_view client_task_id,
                                      const JsonValue& input) {
    json::JsonWriter body;
    body.begin_object();
    body.key("clientTaskId");
    body.string(client_task_id);
    body.key("input");
    body.value(input);
    body.key("productType");
    body.string(product_type);
    body.end_object();
    return exchange<CloudTaskResponse>(json_post(endpoint(config, "/tasks"), access_token, std::move(body).text()),
                                       {"failed to create cloud task", "failed to parse cloud task create response"});
}

// Ends in one of three ways: a record from a 2xx answer, an error at once when a 2xx answer cannot
// be read, or the look-up's result in the remaining cases. Unreadable files stop it before a
// client exists.
Result<CloudTaskResponse> create_task_multipart(const config::AppConfig& config, std::string_view access_token,
                                                std::string_view product_type, std::string_view client_task_id,
                                                const JsonValue& input, const MultipartFiles& files,
                                                const http::ClientOptions& client_options) {
    http::Request request = bearer_request(http::Method::Post, endpoint(config, "/tasks/multipart"), access_token);
    request.form = TRY(multipart_form(product_type, client_task_id, input, files));

    const http::Client client(client_options);
    const http::Outcome outcome = client.send(request);
    // A 2xx answer settles the matter: if its body is not the record, the parse failure is
    // returned and no look-up follows.
    if (outcome && outcome->is_success()) {
        auto record = json::read_text<CloudTaskResponse>(outcome->body);
        if (!record) return fail("failed to parse cloud task create response: {}", kDecodingFailure);
        return std::move(record).value();
    }
    // The service did answer, so no transport cause applies and Other is passed, leaving the
    // decision to the phrases. Redirect statuses come this way too.
    if (outcome) {
        // Repaired to valid UTF-8 before it is cut, because the limit counts characters, not
        // bytes.
        const std::string body = platform::to_utf8_lossy(outcome->body);
        return lookup_task_by_client_task_id(config, access_token, client_task_id,
                                             status_failure_text(outcome->status, platform::first_characters(body, kErrorBodyChars)),
                                             http::SendCause::Other);
    }
    const http::Failure& failure = outcome.failure();
    // The same rule as for a complete 2xx answer: a lost body is a parse failure, not a reason to
    // look the task up.
    if (failure.kind == http::FailureKind::Body && failure.status >= 200 && failure.status < 300)
        return fail("failed to parse cloud task create response: {}", failure.text());
    // The placeholder stands in for the body and holds none of the phrases, so "status=502
    // body=<failed to read response body>" returns as the failure without a look-up.
    if (failure.kind == http::FailureKind::Body)
        return lookup_task_by_client_task_id(config, access_token, client_task_id,
                                             status_failure_text(failure.status, "<failed to read response body>"),
                                             http::SendCause::Other);
    // The cause is taken only from a failure of the Send kind; other kinds pass Other and are
    // judged by their wording.
    return lookup_task_by_client_task_id(config, access_token, client_task_id,
                                         fmt::format("failed to create cloud task (multipart): {}", failure.text()),
                                         failure.kind == http::FailureKind::Send ? failure.cause : http::SendCause::Other);
}

// An empty id list is still sent, as an empty array. The records are not matched against the ids
// asked for, so a caller must pair them by id and allow for missing ones.
Result<std::vector<CloudTaskResponse>> query_tasks(const config::AppConfig& config, std::string_view access_token,
                                                   const std::vector<std::string>& cloud_task_ids) {
    json::JsonWriter body;
    body.begin_object();
    body.key("taskIds");
    json::write_to(cloud_task_ids, body);
    body.end_object();
    return exchange<std::vector<CloudTaskResponse>>(
        json_post(endpoint(config, "/tasks/query"), access_token, std::move(body).text()),
        {"failed to query cloud tasks", "failed to parse cloud task batch response"});
}

// Reads the state once, without waiting or repeating. Keeping to the answer's poll_after_ms is up
// to the caller.
Result<CloudTaskResponse> poll_task(const config::AppConfig& config, std::string_view access_token,
                                    std::string_view cloud_task_id) {
    const std::string url = endpoint(config, "/tasks/") + http::percent_encode_segment(cloud_task_id);
    return exchange<CloudTaskResponse>(bearer_request(http::Method::Get, url, access_token),
                                       {"failed to poll cloud task", "failed to parse cloud task poll response"});
}

}  // namespace vantro::infra::cloud_api
