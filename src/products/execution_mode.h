// Where a product's tasks run: on the local runtime or on the cloud service.
// The JSON words are exactly "local" and "cloud".
#pragma once

#include <string_view>

#include "infra/json/record.h"
#include "infra/json/word_enum.h"

namespace vantro::products {

enum class ExecutionMode { Local, Cloud };

inline constexpr infra::json::WordTable<ExecutionMode, 2> kExecutionModeWords{{
    {ExecutionMode::Local, "local"},
    {ExecutionMode::Cloud, "cloud"},
}};

constexpr std::string_view to_word(ExecutionMode mode) { return infra::json::word_in(kExecutionModeWords, mode); }

}  // namespace vantro::products

namespace vantro::infra::json {

// Read as an enumeration variant: the word itself, or an object holding the
// word as its one key with null as its value. Any other kind of value is not
// a variant at all ("expected value").
template <>
struct Codec<products::ExecutionMode> {
    static constexpr std::string_view expected = "variant identifier";

    static ReadOutcome read_word(const JsonNode& node, std::string_view word, products::ExecutionMode& out) {
        auto value = value_in(products::kExecutionModeWords, word);
        if (!value) {
            return error_at(node, fmt::format("unknown variant `{}`, expected {}", word,
                                              expected_words(products::kExecutionModeWords)));
        }
        out = *value;
        return std::nullopt;
    }

    static ReadOutcome read(const JsonNode& node, products::ExecutionMode& out, const ReadContext&, std::string_view) {
        if (node.kind == NodeKind::String) return read_word(node, node.text, out);
        if (node.kind == NodeKind::Object) {
            if (node.members.size() != 1) return invalid_type(node, expected);
            const auto& [word, value] = node.members.front();
            if (auto error = read_word(node, word, out)) return error;
            if (!value.is_null()) return invalid_type(value, "unit variant");
            return std::nullopt;
        }
        return error_at(node, "expected value");
    }

    static void write(products::ExecutionMode mode, JsonWriter& writer) { writer.string(products::to_word(mode)); }
};

}  // namespace vantro::infra::json
