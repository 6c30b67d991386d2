// The frame every analysis request of the cloud shares: one multipart POST
// to "{base}/analysis/…" under the user's bearer token, answered with a JSON
// reply record. An endpoint is declared once, as a row (its path, its time
// limit, how much of a body its texts show, and its four texts); the form is
// the only thing a request builds for itself.
//
// The steps and their texts, in order:
//   sending    the request could not be built, sent or answered in time
//   reading    the body could not be read whole (also past the time limit)
//   status     a status outside 200 to 299, with the first 1200 characters
//   decoding   a 2xx body that is not the reply record, with the first 240
//              (or 400) characters
// The body is read, and made valid UTF-8, before the status is looked at.
// The token appears in none of these texts.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "infra/http/http_client.h"
#include "infra/json/record.h"
#include "platform/result.h"

namespace vantro::infra::cloud_api {

inline constexpr std::chrono::milliseconds kAnalysisTimeout = std::chrono::seconds(120);
inline constexpr std::chrono::milliseconds kStoryboardTimeout = std::chrono::seconds(180);
inline constexpr std::size_t kAnalysisStatusBodyCharacters = 1200;
inline constexpr std::size_t kAnalysisParseBodyCharacters = 240;
inline constexpr std::size_t kLongAnalysisParseBodyCharacters = 400;

struct AnalysisEndpoint {
    std::string_view command;
    std::string_view path;  // "/analysis/…"
    std::chrono::milliseconds time_limit = kAnalysisTimeout;
    std::size_t parse_body_characters = kAnalysisParseBodyCharacters;
    // Each with one "{}" for the client's description of the failure.
    std::string_view sending_text;
    std::string_view reading_text;
    // "{}" for the status number, then "{}" for the start of the body.
    std::string_view status_text;
    // "{}" for the reader's message, then "{}" for the start of the body.
    std::string_view decoding_text;
};

// The endpoint of each analysis command, by its name; the row of a command
// that has none is a programmer's error.
const AnalysisEndpoint& analysis_endpoint(std::string_view command);
// Every row, in the order the commands are listed.
const std::vector<AnalysisEndpoint>& analysis_endpoints();

// The request: POST to the base address without its trailing "/"s followed
// by the endpoint's path, the token as bearer exactly as given (an empty one
// included), the form, and only the endpoint's total time limit.
http::Request analysis_request(const AnalysisEndpoint& endpoint, std::string_view cloud_api_base_url,
                               std::string token, std::vector<http::FormPart> form);

// A reply body that passed the status check, or the text of the step that
// failed (sending, reading or status). `token` is kept out of the text: a
// body that repeats it shows "***" in its place.
Result<std::string> analysis_reply_body(const AnalysisEndpoint& endpoint, const http::Outcome& outcome,
                                        std::string_view token);

// The decoding text for a body that `message` says is not the reply record.
std::string analysis_decoding_failure(const AnalysisEndpoint& endpoint, std::string_view message,
                                      std::string_view body, std::string_view token);

// `text` with every occurrence of `token` as "***" (a token shorter than 8
// characters is not looked for: it would mask ordinary words).
std::string without_token(std::string_view text, std::string_view token);

// The reply record read strictly from the outcome.
template <json::DescribedRecord Reply>
Result<Reply> analysis_reply(const AnalysisEndpoint& endpoint, const http::Outcome& outcome, std::string_view token) {
    const std::string body = TRY(analysis_reply_body(endpoint, outcome, token));
    auto reply = json::read_text<Reply>(body);
    if (!reply) return Error{analysis_decoding_failure(endpoint, reply.message(), body, token)};
    return std::move(reply).value();
}

// The prompt reply of seven of the commands: `prompt` alone is read.
struct ProductScenePromptResponse {
    std::string prompt;

    bool operator==(const ProductScenePromptResponse&) const = default;
    static const json::RecordDescriptor<ProductScenePromptResponse>& descriptor();
};

}  // namespace vantro::infra::cloud_api
