// Maps of text to any kind of value (`replacements` of a workflow): a JSON
// object whose members are held and written back in ascending byte order of
// their names; a name given twice keeps its later value.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "infra/json/record.h"

namespace vantro::infra::json {

template <class T>
struct Codec<std::map<std::string, T>> {
    static constexpr std::string_view expected = "a map";
    static ReadOutcome read(const JsonNode& node, std::map<std::string, T>& out, const ReadContext& context,
                            std::string_view) {
        if (node.kind != NodeKind::Object) return invalid_type(node, expected);
        std::map<std::string, T> values;
        for (const auto& [key, member] : node.members) {
            T value{};
            if (auto error = Codec<T>::read(member, value, context, {})) return error;
            values.insert_or_assign(key, std::move(value));
        }
        out = std::move(values);
        return std::nullopt;
    }
    static void write(const std::map<std::string, T>& values, JsonWriter& writer) {
        writer.begin_object();
        for (const auto& [key, value] : values) {
            writer.key(key);
            Codec<T>::write(value, writer);
        }
        writer.end_object();
    }
};

}  // namespace vantro::infra::json
