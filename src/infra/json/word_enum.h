// Enumerations whose JSON form (and stored form) is one exact word each:
// "pending", "group_root", "cloud". An enumeration takes part by declaring,
// in its own namespace, `word_table(Enum)` returning its table; the reader
// and the writer find it by argument-dependent lookup.
//
//   enum class ExecutorType { Local, Cloud };
//   inline constexpr infra::json::WordTable<ExecutorType, 2> kExecutorTypeWords{{
//       {ExecutorType::Local, "local"}, {ExecutorType::Cloud, "cloud"}}};
//   constexpr const auto& word_table(ExecutorType) { return kExecutorTypeWords; }
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "infra/json/record.h"

namespace vantro::infra::json {

template <class Enum, std::size_t Count>
using WordTable = std::array<std::pair<Enum, std::string_view>, Count>;

template <class Enum, std::size_t Count>
constexpr std::string_view word_in(const WordTable<Enum, Count>& table, Enum value) {
    for (const auto& [entry, word] : table) {
        if (entry == value) return word;
    }
    return {};
}

// Exact, case-sensitive match; absent for any other text.
template <class Enum, std::size_t Count>
constexpr std::optional<Enum> value_in(const WordTable<Enum, Count>& table, std::string_view word) {
    for (const auto& [entry, entry_word] : table) {
        if (entry_word == word) return entry;
    }
    return std::nullopt;
}

// The words as an error names them: "`local` or `cloud`", "one of `a`, `b`, `c`".
template <class Enum, std::size_t Count>
std::string expected_words(const WordTable<Enum, Count>& table) {
    auto quoted = [](std::string_view word) { return fmt::format("`{}`", word); };
    if constexpr (Count == 1) return quoted(table[0].second);
    if constexpr (Count == 2) return quoted(table[0].second) + " or " + quoted(table[1].second);
    std::string out = "one of ";
    for (std::size_t index = 0; index < Count; ++index) {
        if (index > 0) out += ", ";
        out += quoted(table[index].second);
    }
    return out;
}

template <class Enum>
concept WordEnumeration = std::is_enum_v<Enum> && requires(Enum value) { word_table(value); };

template <WordEnumeration Enum>
constexpr std::string_view to_word(Enum value) {
    return word_in(word_table(value), value);
}

// Exact, case-sensitive match; absent for any other text.
template <WordEnumeration Enum>
constexpr std::optional<Enum> from_word(std::string_view word) {
    return value_in(word_table(Enum{}), word);
}

// The reader takes the word, or the keyed form of the same identifier: a
// one-key object whose key is the word and whose value is null ({"warn":null}).
template <WordEnumeration Enum>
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
        const auto& table = word_table(Enum{});
        auto value = value_in(table, word);
        if (!value) return error_at(node, fmt::format("unknown variant `{}`, expected {}", word, expected_words(table)));
        out = *value;
        return std::nullopt;
    }
};

}  // namespace vantro::infra::json
