/*
 * Translates bridge calls and their answers to and from HTTP form, and splits calls between the
 * shell's plugin commands and the command table. A host reads the body into arguments, passes the
 * call to `Router::call`, and shapes the reply with `bridge_response`, or with
 * `command_not_found_response` when the call returned false.
 */
#include "lib/router.h"

#include <strings.h>

#include "infra/json/json_text.h"
#include "infra/json/json_writer.h"
#include "platform/utf8.h"

namespace vantro::lib {
namespace {

std::string router_json_string(std::string_view text) {
    std::string out;
    infra::json::append_quoted(out, text);
    return out;
}

RouterResponse json_response(int status, std::string body) {
    RouterResponse response;
    response.status = status;
    response.content_type = "application/json";
    response.body = std::move(body);
    return response;
}

}  // namespace

// Header names match without regard to case, and the first match wins. Sizes are compared first
// because the views need not end in a zero byte. An absent header and an empty one look the same.
std::string_view RouterResponse::header(std::string_view name) const {
    for (const auto& header : headers) {
        if (header.name.size() == name.size() && ::strncasecmp(header.name.data(), name.data(), name.size()) == 0) {
            return header.value;
        }
    }
    return {};
}

RouterResponse RouterResponse::text(int status, std::string message) {
    RouterResponse response;
    response.status = status;
    response.content_type = "text/plain; charset=utf-8";
    response.body = std::move(message);
    return response;
}

Result<api::ArgumentBody> read_bridge_body(std::string_view content_type, std::string body) {
    // Tested before emptiness, so an empty binary body stays raw bytes and does not become an
    // empty object.
    if (content_type == "application/octet-stream") return api::ArgumentBody(std::move(body));
    if (body.empty()) {
        infra::json::JsonNode empty;
        empty.kind = infra::json::NodeKind::Object;
        return api::ArgumentBody(std::move(empty));
    }
    // The parser takes only valid UTF-8, so the body is checked apart only
    // when it was refused, to say which of the two it is not.
    auto parsed = infra::json::parse_json_text(body);
    if (!parsed && !platform::is_valid_utf8(body)) return fail("request body is not valid UTF-8");
    if (!parsed) return fail("request body is not valid JSON: {}", parsed.message());
    return api::ArgumentBody(std::move(parsed).value());
}

// A success text is already JSON and goes out unchanged; a failure is plain text and must be
// quoted.
RouterResponse bridge_response(api::Reply reply) {
    if (reply.success) return json_response(200, std::move(reply.text));
    return json_response(400, router_json_string(reply.text));
}

RouterResponse command_not_found_response(std::string_view name) {
    return json_response(404, router_json_string(command_not_found(name)));
}

// Plugin names never reach the dispatcher. They return true even when refused, since the refusal
// is itself the answer; false comes only from a name the command table lacks.
bool Router::call(api::CommandCall call) {
    if (is_plugin_command(call.command)) {
        plugins_.invoke(call);
        return true;
    }
    return dispatcher_.invoke(std::move(call));
}

}  // namespace vantro::lib
