// Enumerations that JSON holds as one lower-case word each. An enumeration
// takes part by naming its words, one per enumerator in declaration order:
//
//   enum class RuntimeEventLevel { Info, Warn, Error };
//   template <> struct EnumWords<RuntimeEventLevel> {
//       static constexpr std::array<std::string_view, 3> words{"info", "warn", "error"};
//   };
//
// The writer gives the word as a JSON string. The reader takes the word, or
// the keyed form of the same identifier, a one-key object whose key is the
// word and whose value is null ({"warn":null}); anything else is refused.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "infra/json/record.h"

namespace vantro::infra::json {

template <class Enum>
struct EnumWords;

template <class Enum>
concept WordEnum = std::is_enum_v<Enum> && requires {
    { EnumWords<Enum>::words.size() } -> std::convertible_to<std::size_t>;
};

template <WordEnum Enum>
constexpr std::string_view to_word(Enum value) {
    return EnumWords<Enum>::words[static_cast<std::size_t>(value)];
}

// Exact and case-sensitive; none for any other text.
template <WordEnum Enum>
constexpr std::optional<Enum> from_word(std::string_view word) {
    const auto& words = EnumWords<Enum>::words;
    for (std::size_t index = 0; index < words.size(); ++index) {
        if (words[index] == word) return static_cast<Enum>(index);
    }
    return std::nullopt;
}

// "`a`", "`a` or `b`", "one of `a`, `b`, `c`": the words an unknown one is measured against.
template <WordEnum Enum>
std::string expected_words() {
    const auto& words = EnumWords<Enum>::words;
    if (words.size() == 1) return fmt::format("`{}`", words[0]);
    if (words.size() == 2) return fmt::format("`{}` or `{}`", words[0], words[1]);
    std::string out = "one of ";
    for (std::size_t index = 0; index < words.size(); ++index) {
        if (index > 0) out += ", ";
        out += fmt::format("`{}`", words[index]);
    }
    return out;
}

template <WordEnum Enum>
struct Codec<Enum> {
    static constexpr std::string_view expected = "variant identifier";

    static ReadOutcome read(const JsonNode& node, Enum& out, const ReadContext&, std::string_view) {
        if (node.kind == NodeKind::String) return read_word(node, node.text, out);
        if (node.kind != NodeKind::Object || node.members.size() != 1) return invalid_type(node, expected);
        const auto& [word, value] = node.members.front();
        if (auto error = read_word(node, word, out)) return error;
        if (!value.is_null()) return invalid_type(value, "unit variant");
        return std::nullopt;
    }

    static void write(Enum value, JsonWriter& writer) { writer.string(to_word(value)); }

private:
    static ReadOutcome read_word(const JsonNode& node, std::string_view word, Enum& out) {
        auto value = from_word<Enum>(word);
        if (!value) {
            return error_at(node, fmt::format("unknown variant `{}`, expected {}", word, expected_words<Enum>()));
        }
        out = *value;
        return std::nullopt;
    }
};

}  // namespace vantro::infra::json
