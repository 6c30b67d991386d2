// A parsed JSON value that keeps what the strict record reader needs and a
// free JSON value loses: the three kinds of number apart, every member of an
// object in document order (so a repeated key can be reported), and where in
// the text each value ended (for " at line {} column {}").
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace vantro::infra::json {

// A free JSON value: objects keep their keys in ascending byte order.
using JsonValue = nlohmann::json;

enum class NodeKind { Null, Boolean, Unsigned, Signed, Float, String, Array, Object };

struct JsonNode {
    using Member = std::pair<std::string, JsonNode>;

    NodeKind kind = NodeKind::Null;
    bool boolean = false;
    std::uint64_t unsigned_number = 0;  // NodeKind::Unsigned: 0 to 2^64-1
    std::int64_t signed_number = 0;     // NodeKind::Signed: -2^63 to -1
    double float_number = 0;            // NodeKind::Float: fractions, exponents, out-of-range integers
    std::string text;
    std::vector<JsonNode> elements;
    std::vector<Member> members;  // in document order; keys may repeat
    // Byte offset in the parsed text just past the value, when it came from a text.
    std::size_t end_offset = 0;
    bool has_position = false;

    bool is_null() const { return kind == NodeKind::Null; }
    bool is_number() const {
        return kind == NodeKind::Unsigned || kind == NodeKind::Signed || kind == NodeKind::Float;
    }
    bool is_integer() const { return kind == NodeKind::Unsigned || kind == NodeKind::Signed; }
    // The last member with that key, or nullptr.
    const JsonNode* find(std::string_view key) const;
};

// Converts a free JSON value into a node (no positions).
JsonNode node_from_value(const JsonValue& value);

// Converts a node into a free JSON value. A repeated key keeps its last value.
JsonValue value_from_node(const JsonNode& node);

}  // namespace vantro::infra::json
