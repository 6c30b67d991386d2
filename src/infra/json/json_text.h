// Parsing a JSON text into a JsonNode: exactly one value, surrounded by white
// space at most, valid UTF-8, no byte-order mark.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "infra/json/json_node.h"
#include "platform/result.h"

namespace vantro::infra::json {

struct TextPosition {
    std::size_t line = 1;    // from 1
    std::size_t column = 0;  // bytes into the line, from 1 at the first byte
};

TextPosition position_of(std::string_view text, std::size_t offset);

// " at line {} column {}" for an offset in the text.
std::string position_suffix(std::string_view text, std::size_t offset);

// Errors carry " at line {} column {}".
Result<JsonNode> parse_json_text(std::string_view text);

// The two readers parse_json_text is made of, apart, so that a test can hold
// them equal: a quick one that gives none for any text it is not sure of
// (every text in error among them), and nlohmann's parser, which reads what
// the quick one gives up on and words every error.
std::optional<JsonNode> parse_json_text_quickly(std::string_view text);
Result<JsonNode> parse_json_text_with_sax(std::string_view text);

}  // namespace vantro::infra::json
