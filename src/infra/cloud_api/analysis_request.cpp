/*
 * Takes an analysis command from its table row to a request, and from the exchange's outcome back
 * to a reply body or an error text. The caller looks up the row, builds the request from it, and
 * later hands the same row and token to the functions that read the outcome, because the row also
 * holds the error texts. The analysis_reply template joins analysis_reply_body and
 * analysis_decoding_failure around the JSON reader. Texts that quote a body mask the token first
 * and shorten afterwards. The only shared state is the constant table.
 */
#include "infra/cloud_api/analysis_request.h"

#include <algorithm>
#include <cassert>

#include "platform/utf8.h"

namespace vantro::infra::cloud_api {
namespace {

// Measured in bytes by size(): a token of 7 is left alone, one of 8 is masked.
constexpr std::size_t kShortestMaskedToken = 8;

// The thirteen endpoints. Their texts follow no common pattern, so each is
// written out as the cloud's callers know it.
const std::vector<AnalysisEndpoint> kEndpoints{
    {"analyze_product_image", "/analysis/product-image", kAnalysisTimeout, kAnalysisParseBodyCharacters,
     "failed to analyze product image: {}", "failed to read analysis response body: {}",
     "cloud analysis failed ({}): {}", "failed to parse analysis response: {}; body={}"},
    {"generate_selling_point_conversion_prompt", "/analysis/selling-point-conversion-prompt", kAnalysisTimeout,
     kAnalysisParseBodyCharacters, "failed to generate selling point conversion prompt: {}",
     "failed to read selling point conversion prompt response: {}",
     "cloud selling point conversion prompt failed ({}): {}",
     "failed to parse selling point conversion prompt response: {}; body={}"},
    {"generate_product_scene_prompt", "/analysis/product-scene-prompt", kAnalysisTimeout,
     kAnalysisParseBodyCharacters, "failed to generate product scene prompt: {}",
     "failed to read product scene prompt response: {}", "cloud product scene prompt failed ({}): {}",
     "failed to parse product scene prompt response: {}; body={}"},
    {"generate_ecom_model_display_prompt", "/analysis/ecom-model-display-prompt", kAnalysisTimeout,
     kAnalysisParseBodyCharacters, "failed to generate ecom model display prompt: {}",
     "failed to read ecom model display prompt response: {}", "cloud ecom model display prompt failed ({}): {}",
     "failed to parse ecom model display prompt response: {}; body={}"},
    {"plan_main_image_types", "/analysis/main-image-types-plan-multipart", kAnalysisTimeout,
     kAnalysisParseBodyCharacters, "failed to plan main image types: {}",
     "failed to read main image types plan response: {}", "cloud main image types plan failed ({}): {}",
     "failed to parse main image types plan response: {}; body={}"},
    {"plan_detail_image_screens", "/analysis/detail-image-screens-plan-multipart", kAnalysisTimeout,
     kAnalysisParseBodyCharacters, "failed to plan detail image screens: {}",
     "failed to read detail image screens plan response: {}", "cloud detail image screens plan failed ({}): {}",
     "failed to parse detail image screens plan response: {}; body={}"},
    {"plan_amazon_a_plus_modules", "/analysis/amazon-a-plus-modules-plan-multipart", kAnalysisTimeout,
     kAnalysisParseBodyCharacters, "failed to plan Amazon A+ modules: {}",
     "failed to read Amazon A+ modules plan response: {}", "cloud Amazon A+ modules plan failed ({}): {}",
     "failed to parse Amazon A+ modules plan response: {}; body={}"},
    {"generate_product_set_prompts", "/analysis/product-set-prompts-multipart", kAnalysisTimeout,
     kLongAnalysisParseBodyCharacters, "failed to generate product set prompts: {}",
     "failed to read product set prompts response: {}", "cloud product set prompts failed ({}): {}",
     "failed to parse product set prompts response: {}; body={}"},
    {"generate_detail_screen_prompt", "/analysis/product-detail-screen-prompt-multipart", kAnalysisTimeout,
     kLongAnalysisParseBodyCharacters, "failed to generate detail screen prompt: {}",
     "failed to read detail screen prompt response: {}", "cloud detail screen prompt failed ({}): {}",
     "failed to parse detail screen prompt response: {}; body={}"},
    {"generate_main_product_video_script", "/analysis/main-product-video-script", kAnalysisTimeout,
     kAnalysisParseBodyCharacters, "failed to generate main product video script: {}",
     "failed to read main product video script response: {}", "cloud main product video script failed ({}): {}",
     "failed to parse main product video script response: {}; body={}"},
    {"generate_spoken_commerce_video_prompt", "/analysis/spoken-commerce-video-prompt-multipart", kAnalysisTimeout,
     kAnalysisParseBodyCharacters, "failed to generate spoken commerce video prompt: {}",
     "failed to read spoken commerce video prompt response: {}",
     "cloud spoken commerce video prompt failed ({}): {}",
     "failed to parse spoken commerce video prompt response: {}; body={}"},
    {"generate_viral_video_replica_storyboard_prompt", "/analysis/viral-video-replica-storyboard-prompt-multipart",
     kStoryboardTimeout, kAnalysisParseBodyCharacters, "failed to generate viral video replica storyboard prompt: {}",
     "failed to read viral replica prompt response: {}", "cloud viral replica storyboard prompt failed ({}): {}",
     "failed to parse viral replica prompt response: {}; body={}"},
    {"generate_video_product_replace_storyboard_script",
     "/analysis/video-product-replace-storyboard-script-multipart", kStoryboardTimeout, kAnalysisParseBodyCharacters,
     "failed to generate video product replace storyboard script: {}",
     "failed to read video product replace storyboard script response: {}",
     "cloud video product replace storyboard script failed ({}): {}",
     "failed to parse video product replace storyboard script response: {}; body={}"},
};

}  // namespace

// Compares names exactly, case included, and returns a reference into the constant table, so
// callers can keep it while the program runs. The table is a namespace-scope vector filled at
// start-up, so the lookup must not be used from the static initializers of other source files.
const AnalysisEndpoint& analysis_endpoint(std::string_view command) {
    auto found = std::find_if(kEndpoints.begin(), kEndpoints.end(),
                              [&](const AnalysisEndpoint& endpoint) { return endpoint.command == command; });
    assert(found != kEndpoints.end() && "every analysis command has its endpoint row");
    return *found;
}

const std::vector<AnalysisEndpoint>& analysis_endpoints() { return kEndpoints; }

// Only assembles the request; sending it is left to the caller. The token and the form are taken
// by value so that they can be moved in, which hands over the content of the form's parts without
// copying it.
http::Request analysis_request(const AnalysisEndpoint& endpoint, std::string_view cloud_api_base_url,
                               std::string token, std::vector<http::FormPart> form) {
    http::Request request;
    request.method = http::Method::Post;
    // The rows' paths start with "/", so the base must end without one: a base ending in "/api//"
    // gives "/api/analysis/product-image".
    request.url = std::string(http::trim_trailing_slashes(cloud_api_base_url)) + std::string(endpoint.path);
    // Exactly as the page sent it: an empty token still goes ("Bearer"), and
    // the cloud's refusal is what the page shows. A token that would break
    // the header apart is refused by the client before anything is sent.
    request.bearer_token = std::move(token);
    request.form = std::move(form);
    // Starts from the default limits and sets the total alone: 180 seconds for the two storyboard
    // rows, 120 for the other eleven.
    http::TimeLimits limits;
    limits.total = endpoint.time_limit;
    request.limits = limits;
    return request;
}

std::string without_token(std::string_view text, std::string_view token) {
    // This also keeps an empty token out of the loop below, where it would match at the same place
    // again and again without moving forward.
    if (token.size() < kShortestMaskedToken) return std::string(text);
    std::string out;
    // Enough for the whole result: each match is at least 8 bytes and is replaced by 3, so the
    // text can only shrink.
    out.reserve(text.size());
    std::size_t from = 0;
    // Copies the stretch before each match, then the mask, and goes on behind the match. With the
    // token "abcdefgh", the text "id=abcdefgh;" matches at 3, yields "id=***" and continues at 11,
    // where ";" is left over.
    for (std::size_t at = text.find(token); at != std::string_view::npos; at = text.find(token, from)) {
        out.append(text.substr(from, at - from));
        out += "***";
        from = at + token.size();
    }
    // The rest after the last match: the whole text when nothing matched, and nothing when the
    // text ends with the token, as from then equals its size.
    out.append(text.substr(from));
    return out;
}

Result<std::string> analysis_reply_body(const AnalysisEndpoint& endpoint, const http::Outcome& outcome,
                                        std::string_view token) {
    if (!outcome) {
        const http::Failure& failure = outcome.failure();
        // The head had arrived: the body is what failed (also past the time limit).
        if (failure.kind == http::FailureKind::Body)
            return Error{fmt::format(fmt::runtime(endpoint.reading_text), failure.text())};
        return Error{fmt::format(fmt::runtime(endpoint.sending_text), failure.text())};
    }
    // Converted before anything else because the limits below count characters, and the JSON
    // reader is later given this same text.
    std::string body = platform::to_utf8_lossy(outcome->body);
    if (!outcome->is_success()) {
        // Masked before it is cut: a 40-character token that starts after 1190 characters would
        // otherwise leave its first 10 in the text, too few for the search to recognise.
        const std::string shown = without_token(body, token);
        // The arguments must stand in the order of the row's placeholders, status first and body
        // second. Braces inside the body do no harm, since it is an argument and not part of the
        // format.
        return Error{fmt::format(fmt::runtime(endpoint.status_text), outcome->status,
                                 platform::first_characters(shown, kAnalysisStatusBodyCharacters))};
    }
    // Returned unmasked, because the reader needs the reply as it came; analysis_decoding_failure
    // does its own masking if reading fails.
    return body;
}

std::string analysis_decoding_failure(const AnalysisEndpoint& endpoint, std::string_view message,
                                      std::string_view body, std::string_view token) {
    // The same order as in analysis_reply_body, mask and then cut, so that no token is split at
    // the limit.
    const std::string shown = without_token(body, token);
    // The reader's message goes into the same text and is masked too. The limit comes from the
    // row: 400 characters for the product set and detail screen prompts, 240 for the others, with
    // a mask counting as 3.
    return fmt::format(fmt::runtime(endpoint.decoding_text), without_token(message, token),
                       platform::first_characters(shown, endpoint.parse_body_characters));
}

const json::RecordDescriptor<ProductScenePromptResponse>& ProductScenePromptResponse::descriptor() {
    using R = ProductScenePromptResponse;
    // Built on the first call and shared afterwards; initialization of a local static is
    // thread-safe in C++. A field added to the struct is not read until it is listed here.
    static const json::RecordDescriptor<R> d{"ProductScenePromptResponse", {json::field("prompt", &R::prompt)}};
    return d;
}

}  // namespace vantro::infra::cloud_api
