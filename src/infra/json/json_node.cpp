/*
 * Converts between the strict reader's node tree and nlohmann's free JSON value, and looks up
 * object members by key. The two conversions mirror each other by recursing once per nesting
 * level, so stack use grows with the depth of the input. A round trip is not exact: positions,
 * repeated keys, member order and the binary type are lost.
 */
#include "infra/json/json_node.h"

namespace vantro::infra::json {

const JsonNode* JsonNode::find(std::string_view key) const {
    const JsonNode* found = nullptr;
    // The scan runs to the end instead of stopping at the first match, so a repeated key gives the
    // same value here as in `value_from_node`, where later assignments overwrite earlier ones.
    for (const auto& [member_key, member_value] : members) {
        if (member_key == key) found = &member_value;
    }
    return found;
}

JsonNode node_from_value(const JsonValue& value) {
    JsonNode node;
    switch (value.type()) {
        case JsonValue::value_t::null:
        case JsonValue::value_t::discarded: node.kind = NodeKind::Null; break;
        case JsonValue::value_t::boolean:
            node.kind = NodeKind::Boolean;
            node.boolean = value.get<bool>();
            break;
        case JsonValue::value_t::number_unsigned:
            node.kind = NodeKind::Unsigned;
            node.unsigned_number = value.get<std::uint64_t>();
            break;
        case JsonValue::value_t::number_integer: {
            auto number = value.get<std::int64_t>();
            // A signed 5 becomes Unsigned 5 and only -5 stays Signed, the same split the text
            // parser makes, so a reader can take Signed to mean negative.
            if (number >= 0) {
                node.kind = NodeKind::Unsigned;
                node.unsigned_number = static_cast<std::uint64_t>(number);
            } else {
                node.kind = NodeKind::Signed;
                node.signed_number = number;
            }
            break;
        }
        case JsonValue::value_t::number_float:
            node.kind = NodeKind::Float;
            node.float_number = value.get<double>();
            break;
        case JsonValue::value_t::string:
            node.kind = NodeKind::String;
            node.text = value.get_ref<const std::string&>();
            break;
        case JsonValue::value_t::binary:
            // JSON text has no binary type, so the bytes 0x01 0xFF become the array [1, 255]; any
            // subtype is dropped.
            node.kind = NodeKind::Array;
            for (auto byte : value.get_binary()) {
                JsonNode element;
                element.kind = NodeKind::Unsigned;
                element.unsigned_number = byte;
                node.elements.push_back(std::move(element));
            }
            break;
        case JsonValue::value_t::array:
            node.kind = NodeKind::Array;
            node.elements.reserve(value.size());
            for (const auto& element : value) node.elements.push_back(node_from_value(element));
            break;
        case JsonValue::value_t::object:
            node.kind = NodeKind::Object;
            node.members.reserve(value.size());
            for (const auto& [key, member] : value.items()) node.members.emplace_back(key, node_from_value(member));
            break;
    }
    return node;
}

JsonValue value_from_node(const JsonNode& node) {
    switch (node.kind) {
        case NodeKind::Null: return nullptr;
        case NodeKind::Boolean: return node.boolean;
        case NodeKind::Unsigned: return node.unsigned_number;
        case NodeKind::Signed: return node.signed_number;
        case NodeKind::Float: return node.float_number;
        case NodeKind::String: return node.text;
        case NodeKind::Array: {
            // Starting from an explicit array keeps an empty one as [], since a
            // default-constructed value would be null; the object case below does likewise for {}.
            JsonValue array = JsonValue::array();
            for (const auto& element : node.elements) array.push_back(value_from_node(element));
            return array;
        }
        case NodeKind::Object: {
            JsonValue object = JsonValue::object();
            for (const auto& [key, member] : node.members) object[key] = value_from_node(member);
            return object;
        }
    }
    // Reached only when `kind` holds no declared enumerator.
    return nullptr;
}

}  // namespace vantro::infra::json
