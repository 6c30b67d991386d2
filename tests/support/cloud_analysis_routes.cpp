/*
 * Plays the analysis endpoints of the cloud for tests: a fixed table says which parts each
 * endpoint always receives and what it replies. `AnalysisScripts` registers one handler per table
 * row with the cloud double, and a test can then change the reply, add a delay or order failures
 * for a path. A request passes the bearer check, then any ordered failures, then the check of its
 * parts, and only then gets a reply. Scripts are shared between the test and the handlers, so they
 * are read and changed under one mutex.
 */
#include "support/cloud_analysis_routes.h"

#include <algorithm>
#include <stdexcept>

#include <nlohmann/json.hpp>

namespace vantro::testing {

// The list is built on the first call and never changes afterwards. Pointers from `analysis_route`
// and the references held by the registered handlers point into it, so it must stay static and
// constant. List only parts that are sent every time: a missing one is refused with 400.
const std::vector<AnalysisRoute>& analysis_routes() {
    static const std::vector<AnalysisRoute> routes{
        // ---- Product picture and image prompts ----
        {"/analysis/product-image",
         {{"platform", PartKind::Text}, {"image", PartKind::Image}},
         R"({"productName":"双层保温杯","sellingPoints":"长效保温；一键开盖"})"},
        {"/analysis/selling-point-conversion-prompt",
         {{"platformId", PartKind::Text},
          {"generationLanguage", PartKind::Text},
          {"aspectRatio", PartKind::Text},
          {"productName", PartKind::Text},
          {"targetSellingPoint", PartKind::Text},
          {"baseImage", PartKind::Image}},
         R"({"prompt":"a cup keeping tea hot on a winter desk"})"},
        {"/analysis/product-scene-prompt",
         {{"baseImage", PartKind::Image}, {"sceneImage", PartKind::Image}},
         R"({"prompt":"the product on a sunlit kitchen counter"})"},
        {"/analysis/ecom-model-display-prompt",
         {{"productName", PartKind::Text},
          {"sellingPoints", PartKind::Text},
          {"baseImage", PartKind::Image},
          {"referenceImage", PartKind::Image}},
         R"({"prompt":"a model holding the product at chest height"})"},

        // ---- Plans, product set and detail screen ----
        // The plans' picture is optional: only the texts are always there.
        {"/analysis/main-image-types-plan-multipart",
         {{"platform", PartKind::Text},
          {"productName", PartKind::Text},
          {"sellingPoints", PartKind::Text},
          {"candidatesJson", PartKind::Text}},
         R"({"values":["white-background","scene"]})"},
        {"/analysis/detail-image-screens-plan-multipart",
         {{"platform", PartKind::Text},
          {"productName", PartKind::Text},
          {"sellingPoints", PartKind::Text},
          {"candidatesJson", PartKind::Text}},
         R"({"values":["hero","size-chart"]})"},
        {"/analysis/amazon-a-plus-modules-plan-multipart",
         {{"platform", PartKind::Text},
          {"productName", PartKind::Text},
          {"sellingPoints", PartKind::Text},
          {"candidatesJson", PartKind::Text}},
         R"({"values":["comparison-chart"]})"},
        {"/analysis/product-set-prompts-multipart",
         {{"platform", PartKind::Text},
          {"productName", PartKind::Text},
          {"sellingPoints", PartKind::Text},
          {"mainImageTypes", PartKind::Text},
          {"detailImageTypes", PartKind::Text},
          {"detailStructuredLayout", PartKind::Text},
          {"productImage", PartKind::Image}},
         R"({"mainPrompts":{"white-background":"a product on white"},"detailPrompt":"a long detail page",)"
         R"("detailUnifiedDesign":"","detailScreenPrompts":[]})"},
        {"/analysis/product-detail-screen-prompt-multipart",
         {{"platform", PartKind::Text},
          {"productName", PartKind::Text},
          {"sellingPoints", PartKind::Text},
          {"unifiedDesignSnapshot", PartKind::Text},
          {"targetScreenIndex", PartKind::Text},
          {"screenOrder", PartKind::Text},
          {"screenPrompts", PartKind::Text},
          {"productImage", PartKind::Image}},
         R"({"screenIndex":0,"screenPrompt":"the first screen, rewritten"})"},

        // ---- Video scripts and storyboards ----
        // The reference video of the viral replica comes as a file or as an
        // address, so neither part is always there.
        {"/analysis/main-product-video-script",
         {{"compositionModules", PartKind::Text},
          {"durationSeconds", PartKind::Text},
          {"generationLanguage", PartKind::Text},
          {"narrationEnabled", PartKind::Text},
          {"subtitlesEnabled", PartKind::Text},
          {"productName", PartKind::Text},
          {"sellingPoints", PartKind::Text},
          {"baseImage", PartKind::Image}},
         R"({"prompt":"0-3s: the product turns on a white table"})"},
        {"/analysis/spoken-commerce-video-prompt-multipart",
         {{"productName", PartKind::Text},
          {"sellingPoints", PartKind::Text},
          {"generationLanguage", PartKind::Text},
          {"durationSeconds", PartKind::Text},
          {"resolution", PartKind::Text},
          {"ratio", PartKind::Text},
          {"hostGenderLabel", PartKind::Text},
          {"hostSkinLabel", PartKind::Text},
          {"hostAgeLabel", PartKind::Text},
          {"hostRaceLabel", PartKind::Text},
          {"baseImage", PartKind::Image}},
         R"({"prompt":"the host holds the product up to the camera"})"},
        {"/analysis/viral-video-replica-storyboard-prompt-multipart",
         {{"durationSeconds", PartKind::Text},
          {"productName", PartKind::Text},
          {"sellingPoints", PartKind::Text},
          {"baseImage", PartKind::Image}},
         R"({"prompt":"shot 1: the same opening, our product in hand"})"},
        {"/analysis/video-product-replace-storyboard-script-multipart",
         {{"durationSeconds", PartKind::Text},
          {"replaceSubjectName", PartKind::Text},
          {"referenceVideo", PartKind::Video}},
         R"({"prompt":"shot 1: the bottle stands where the cup stood"})"},
    };
    return routes;
}

// Compares the whole path, case included, and returns null for an unknown one. The pointer leads
// into the static list, so the caller does not own it.
const AnalysisRoute* analysis_route(std::string_view path) {
    const auto& routes = analysis_routes();
    auto found = std::find_if(routes.begin(), routes.end(), [&](const AnalysisRoute& route) { return route.path == path; });
    return found != routes.end() ? &*found : nullptr;
}

namespace {

using nlohmann::json;

// The status goes out twice, as the HTTP status and as `code` in the body, so both always agree.
CloudAnswer refusal(int status, std::string message) {
    return CloudAnswer::json(json{{"code", status}, {"message", std::move(message)}}.dump(), status);
}

// True when the header is absent, has another scheme or carries nothing but blanks after the
// scheme: "Bearer  " is blank, "Bearer abc" is not. The token itself is not compared with
// anything.
bool is_blank_bearer(const RecordedRequest& request) {
    const auto value = request.header("Authorization");
    if (!value) return true;
    std::string_view text = *value;
    if (!text.starts_with("Bearer")) return true;
    // Six is the length of "Bearer", which the test above has just found at the start.
    text.remove_prefix(6);
    return text.find_first_not_of(" \t") == std::string_view::npos;
}

// The text of the first part of that name that is no file, or none.
std::optional<std::string> text_part(const RecordedRequest& request, std::string_view name) {
    for (const auto& part : request.parts) {
        if (part.name == name && part.file_name.empty()) return part.bytes;
    }
    return std::nullopt;
}

// The texts of a part holding a JSON list of texts; others are skipped.
std::vector<std::string> text_list_part(const RecordedRequest& request, std::string_view name) {
    std::vector<std::string> texts;
    // With exceptions turned off, malformed text yields a discarded value. That is no array, so
    // bad text gives an empty list, just as an absent part does through "[]".
    const json list = json::parse(text_part(request, name).value_or("[]"), nullptr, false);
    if (!list.is_array()) return texts;
    for (const auto& entry : list) {
        if (entry.is_string()) texts.push_back(entry.get<std::string>());
    }
    return texts;
}

// Builds the reply from the types the request asked for. `mainImageTypes` of ["scene"] gives one
// main prompt under the key "scene"; a repeated main type shares its key, whereas repeated detail
// types each get a screen prompt.
std::string product_set_prompts(const RecordedRequest& request) {
    // Starting from an explicit object keeps the reply at {} when no type was sent; a default json
    // value would be written as null.
    json main = json::object();
    for (const auto& type : text_list_part(request, "mainImageTypes")) main[type] = "a main image of the product: " + type;
    const std::vector<std::string> screens = text_list_part(request, "detailImageTypes");
    const bool structured = text_part(request, "detailStructuredLayout").value_or("false") == "true";
    json screen_prompts = json::array();
    std::string unified_design;
    // Without the exact text "true", or without any detail type, the design stays empty and the
    // screen list stays []. When both are there, the screen prompts follow the order of the
    // request.
    if (structured && !screens.empty()) {
        unified_design = "one warm beige banner runs behind every screen";
        for (const auto& screen : screens) screen_prompts.push_back("the " + screen + " screen of the detail page");
    }
    return json{{"mainPrompts", main},
                {"detailPrompt", "a long detail page"},
                {"detailUnifiedDesign", unified_design},
                {"detailScreenPrompts", screen_prompts}}
        .dump();
}

// The index counts from 0 and the wording from 1: a request for index 2 gets `screenIndex` 2 and
// "screen 3, rewritten".
std::string detail_screen_prompt(const RecordedRequest& request) {
    const json index = json::parse(text_part(request, "targetScreenIndex").value_or("0"), nullptr, false);
    // Absent, malformed or fractional text falls back to the first screen.
    const int screen = index.is_number_integer() ? index.get<int>() : 0;
    return json{{"screenIndex", screen}, {"screenPrompt", "screen " + std::to_string(screen + 1) + ", rewritten"}}.dump();
}

}  // namespace

// Returns the first reason to refuse, or nothing when the request passes. The bearer comes first
// with 401, then the parts with 400 in the order of the route's table, so a request with two
// faults reports the one listed earlier. Parts the table does not name are ignored.
std::optional<CloudAnswer> refused_analysis_request(const RecordedRequest& request, const AnalysisRoute& route) {
    if (is_blank_bearer(request)) return refusal(401, "missing or invalid access token");
    for (const auto& required : route.always_sent) {
        // Only the first part of a name is judged; a later one with the same name is not looked
        // at.
        auto found = std::find_if(request.parts.begin(), request.parts.end(),
                                  [&](const RecordedPart& part) { return part.name == required.name; });
        const std::string name(required.name);
        if (found == request.parts.end()) return refusal(400, "missing part " + name);
        // A file name is what tells a file from a text. Its content type is judged only further
        // down, after the text parts have been dealt with.
        const bool is_file = !found->file_name.empty();
        if (required.kind == PartKind::Text) {
            if (is_file) return refusal(400, "part " + name + " must be a text");
            continue;
        }
        if (!is_file) return refusal(400, "part " + name + " must be a file");
        const bool image = found->content_type.starts_with("image/");
        const bool video = found->content_type.starts_with("video/");
        if (required.kind == PartKind::Image && !image) return refusal(400, "part " + name + " must be an image");
        // A video part may also carry an image type, whereas an image part must be an image.
        if (required.kind == PartKind::Video && !video && !image) return refusal(400, "part " + name + " must be a video");
    }
    return std::nullopt;
}

// Two endpoints are answered from the request, so that prompts and index match what was asked for.
// The others send the fixed text of their table row.
std::string default_analysis_reply(const AnalysisRoute& route, const RecordedRequest& request) {
    if (route.path == "/analysis/product-set-prompts-multipart") return product_set_prompts(request);
    if (route.path == "/analysis/product-detail-screen-prompt-multipart") return detail_screen_prompt(request);
    return std::string(route.default_reply);
}

// The handlers keep `this`, so the object must stay alive and in place for as long as the double
// may still call them. `route` refers to an element of the static list, not to a copy in the loop,
// and so outlives the constructor.
AnalysisScripts::AnalysisScripts(CloudDouble& cloud) {
    for (const auto& route : analysis_routes()) {
        // The bare lookup inserts a default script. Every known path thus has an entry before its
        // handler exists, and nothing is inserted later.
        scripts_[std::string(route.path)];
        cloud.route("POST", std::string(route.path),
                    [this, &route](const RecordedRequest& request) { return answer(route, request); });
    }
}

// The caller must hold `mutex_` for as long as it uses the returned reference. An unknown path
// throws instead of being inserted, so a mistyped path in a test shows up at once.
AnalysisScripts::Script& AnalysisScripts::script_of(const std::string& path) {
    auto found = scripts_.find(path);
    if (found == scripts_.end()) throw std::invalid_argument(path + " is not an analysis endpoint");
    return found->second;
}

// An empty optional brings the default reply back. A set reply does not bypass the bearer check,
// ordered failures or the check of the parts.
void AnalysisScripts::set_reply(const std::string& path, std::optional<std::string> json) {
    std::lock_guard lock(mutex_);
    script_of(path).reply = std::move(json);
}

void AnalysisScripts::set_delay(const std::string& path, std::chrono::milliseconds delay) {
    // Checked before anything is changed, so a rejected delay leaves the earlier one in force.
    if (delay.count() < 0) throw std::invalid_argument("a delay must not be negative");
    std::lock_guard lock(mutex_);
    script_of(path).delay = delay;
}

void AnalysisScripts::fail_next(const std::string& path, std::size_t count, AnalysisFailure failure) {
    std::lock_guard lock(mutex_);
    Script& script = script_of(path);
    // The count replaces what is left and is not added to it: ordering 3 and then 1 leaves 1, and
    // 0 cancels the failures still due.
    script.failures = count;
    script.failure = std::move(failure);
}

std::size_t AnalysisScripts::failures_left(const std::string& path) const {
    std::lock_guard lock(mutex_);
    // `script_of` is not const, but here the script is only read, so the cast changes nothing.
    return const_cast<AnalysisScripts*>(this)->script_of(path).failures;
}

void AnalysisScripts::reset(const std::string& path) {
    std::lock_guard lock(mutex_);
    // Drops reply, delay and pending failures together. The entry itself stays, which keeps the
    // path known to `script_of`.
    script_of(path) = Script{};
}

// Runs for every request to a scripted endpoint. A blank bearer is turned away before the script
// is touched, so it uses up no ordered failure and is not delayed.
CloudAnswer AnalysisScripts::answer(const AnalysisRoute& route, const RecordedRequest& request) {
    // The gateway refuses a blank bearer before the service sees the request.
    if (is_blank_bearer(request)) return refusal(401, "missing or invalid access token");
    CloudAnswer answer;
    {
        // Counting down and choosing the answer happen under one lock, so two requests at the same
        // time cannot spend the same failure.
        std::lock_guard lock(mutex_);
        Script& script = script_of(std::string(route.path));
        if (script.failures > 0) {
            // Failures go before the check of the parts, so a request with bad parts uses one up
            // as well. After an order of 2, the third request is the first to be checked.
            --script.failures;
            answer = refusal(script.failure.status, script.failure.message);
        } else if (auto refused = refused_analysis_request(request, route)) {
            answer = *refused;
        } else {
            // A reply set by the test is sent as it stands, without being parsed, so it can also
            // be text that is not JSON.
            answer = CloudAnswer::json(script.reply ? *script.reply : default_analysis_reply(route, request));
        }
        // The double waits after the handler has returned, outside every lock.
        answer.delay = script.delay;
    }
    return answer;
}

}  // namespace vantro::testing
