#include "infra/json/record.h"

#include <glib.h>

namespace vantro::infra::json {
namespace {

// Whether a character outside ASCII stands as itself in a description. The
// ones that show nothing or cannot be told apart from a blank do not: the
// controls, the format characters (U+200B and its kind), the separators
// other than the plain space, private-use, surrogate and unassigned code points.
bool shows_in_description(gunichar code_point) {
    switch (g_unichar_type(code_point)) {
        case G_UNICODE_CONTROL:
        case G_UNICODE_FORMAT:
        case G_UNICODE_UNASSIGNED:
        case G_UNICODE_PRIVATE_USE:
        case G_UNICODE_SURROGATE:
        case G_UNICODE_LINE_SEPARATOR:
        case G_UNICODE_PARAGRAPH_SEPARATOR:
        case G_UNICODE_SPACE_SEPARATOR: return false;
        default: return true;
    }
}

}  // namespace

std::string quote_for_description(std::string_view text) {
    std::string out = "\"";
    std::size_t index = 0;
    while (index < text.size()) {
        auto c = static_cast<unsigned char>(text[index]);
        if (c >= 0x80) {
            const gunichar code_point =
                g_utf8_get_char_validated(text.data() + index, static_cast<gssize>(text.size() - index));
            // A byte that begins no character is copied as it is, as before.
            if (code_point == static_cast<gunichar>(-1) || code_point == static_cast<gunichar>(-2)) {
                out += static_cast<char>(c);
                ++index;
                continue;
            }
            const auto length = static_cast<std::size_t>(g_utf8_skip[c]);
            if (shows_in_description(code_point)) out.append(text.substr(index, length));
            else out += fmt::format("\\u{{{:x}}}", code_point);
            index += length;
            continue;
        }
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\0': out += "\\0"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            case '\n': out += "\\n"; break;
            default:
                if (c < 0x20 || c == 0x7F) out += fmt::format("\\u{{{:x}}}", c);
                else out += static_cast<char>(c);
        }
        ++index;
    }
    out += '"';
    return out;
}

std::string describe_unexpected(const JsonNode& node) {
    switch (node.kind) {
        case NodeKind::Null: return "null";
        case NodeKind::Boolean: return fmt::format("boolean `{}`", node.boolean ? "true" : "false");
        case NodeKind::Unsigned: return fmt::format("integer `{}`", node.unsigned_number);
        case NodeKind::Signed: return fmt::format("integer `{}`", node.signed_number);
        case NodeKind::Float: return fmt::format("floating point `{}`", format_double(node.float_number));
        case NodeKind::String: return "string " + quote_for_description(node.text);
        case NodeKind::Array: return "sequence";
        case NodeKind::Object: return "map";
    }
    return "value";
}

ReadError error_at(const JsonNode& node, std::string message) {
    return ReadError{std::move(message), node.end_offset, node.has_position};
}

ReadError invalid_type(const JsonNode& node, std::string_view expected) {
    return error_at(node, fmt::format("invalid type: {}, expected {}", describe_unexpected(node), expected));
}

ReadError invalid_value(const JsonNode& node, std::string_view expected) {
    return error_at(node, fmt::format("invalid value: {}, expected {}", describe_unexpected(node), expected));
}

}  // namespace vantro::infra::json
