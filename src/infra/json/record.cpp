#include "infra/json/record.h"

namespace vantro::infra::json {

std::string quote_for_description(std::string_view text) {
    std::string out = "\"";
    std::size_t index = 0;
    while (index < text.size()) {
        auto c = static_cast<unsigned char>(text[index]);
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
