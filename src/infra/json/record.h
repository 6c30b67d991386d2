// Records are descriptors, not parsers. A record is a struct plus one
// descriptor of its fields (key, presence, kind from the member's type); one
// strict reader and one writer walk the descriptors.
//
//   struct GetTaskPayload { std::string task_id; };
//   const RecordDescriptor<GetTaskPayload>& GetTaskPayload::descriptor() {
//       static const RecordDescriptor<GetTaskPayload> d{"GetTaskPayload",
//           {field("taskId", &GetTaskPayload::task_id)}};
//       return d;
//   }
//
// Reading starts from a record that already holds the defaults; a defaulted
// field that is absent keeps its value, so the defaults live in one place.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "infra/json/json_node.h"
#include "infra/json/json_text.h"
#include "infra/json/json_writer.h"
#include "platform/result.h"

namespace vantro::infra::json {

enum class Presence {
    Required,   // absent key: "missing field"; array too short: length error
    Optional,   // null or absent key: none; must still be present in the array form
    Defaulted,  // absent key or array too short: keeps the default
};

// Object members are walked in document order (texts: a repeated key is an
// error at its second occurrence) or in ascending byte order of their keys
// (values handed over by the page, whose keys are unique).
enum class KeyOrder { Document, Ascending };

// How the writer treats an optional field that holds none.
enum class WhenNone { WriteNull, Skip };

struct ReadError {
    std::string message;
    std::size_t offset = 0;  // in the text the node came from, when it has a position
    bool has_position = false;
};

using ReadOutcome = std::optional<ReadError>;  // none: the value was read

// Whether the reader may move a string out of the node it reads instead of
// copying it: only when the whole tree is the caller's to give up.
enum class Strings { Copy, Take };

struct ReadContext {
    KeyOrder key_order = KeyOrder::Document;
    Strings strings = Strings::Copy;
};

// "null", "boolean `true`", "integer `-3`", "floating point `2.5`", "string \"a\"", "sequence", "map".
std::string describe_unexpected(const JsonNode& node);
// A text in double quotes as error descriptions show it.
std::string quote_for_description(std::string_view text);

ReadError error_at(const JsonNode& node, std::string message);
ReadError invalid_type(const JsonNode& node, std::string_view expected);
ReadError invalid_value(const JsonNode& node, std::string_view expected);

template <class Record>
struct RecordDescriptor;

template <class T>
concept DescribedRecord = requires {
    { T::descriptor() } -> std::same_as<const RecordDescriptor<T>&>;
};

// ---- Codecs: how one C++ type reads from and writes to JSON ----------------

// The most a list's writer sets aside ahead of its text.
inline constexpr std::size_t kMostReservedBytes = std::size_t{64} << 20;

template <class T, class Enable = void>
struct Codec;

template <>
struct Codec<std::string> {
    static constexpr std::string_view expected = "a string";
    static ReadOutcome read(const JsonNode& node, std::string& out, const ReadContext& context, std::string_view) {
        if (node.kind != NodeKind::String) return invalid_type(node, expected);
        // The tree was handed over by the caller (take_value), so the node is
        // not const in truth; a text of megabytes is moved, not copied.
        if (context.strings == Strings::Take) out = std::move(const_cast<JsonNode&>(node).text);
        else out = node.text;
        return std::nullopt;
    }
    static void write(const std::string& value, JsonWriter& writer) { writer.string(value); }
};

template <>
struct Codec<bool> {
    static constexpr std::string_view expected = "a boolean";
    static ReadOutcome read(const JsonNode& node, bool& out, const ReadContext&, std::string_view) {
        if (node.kind != NodeKind::Boolean) return invalid_type(node, expected);
        out = node.boolean;
        return std::nullopt;
    }
    static void write(bool value, JsonWriter& writer) { writer.boolean(value); }
};

template <class Integer>
constexpr std::string_view integer_name() {
    if constexpr (std::is_same_v<Integer, std::uint8_t>) return "u8";
    else if constexpr (std::is_same_v<Integer, std::uint16_t>) return "u16";
    else if constexpr (std::is_same_v<Integer, std::uint32_t>) return "u32";
    else if constexpr (std::is_same_v<Integer, std::uint64_t>) return "u64";
    else if constexpr (std::is_same_v<Integer, std::int8_t>) return "i8";
    else if constexpr (std::is_same_v<Integer, std::int16_t>) return "i16";
    else if constexpr (std::is_same_v<Integer, std::int32_t>) return "i32";
    else return "i64";
}

template <class Integer>
struct Codec<Integer, std::enable_if_t<std::is_integral_v<Integer> && !std::is_same_v<Integer, bool>>> {
    static constexpr std::string_view expected = integer_name<Integer>();
    static ReadOutcome read(const JsonNode& node, Integer& out, const ReadContext&, std::string_view expected_text) {
        std::string_view name = expected_text.empty() ? expected : expected_text;
        if (node.kind == NodeKind::Unsigned) {
            if (node.unsigned_number > static_cast<std::uint64_t>(std::numeric_limits<Integer>::max()))
                return invalid_value(node, name);
            out = static_cast<Integer>(node.unsigned_number);
            return std::nullopt;
        }
        if (node.kind == NodeKind::Signed) {
            if constexpr (std::is_unsigned_v<Integer>) {
                return invalid_value(node, name);
            } else {
                if (node.signed_number < static_cast<std::int64_t>(std::numeric_limits<Integer>::min()))
                    return invalid_value(node, name);
                out = static_cast<Integer>(node.signed_number);
                return std::nullopt;
            }
        }
        return invalid_type(node, name);
    }
    static void write(Integer value, JsonWriter& writer) {
        if constexpr (std::is_unsigned_v<Integer>) writer.integer(static_cast<std::uint64_t>(value));
        else writer.integer(static_cast<std::int64_t>(value));
    }
};

template <class Floating>
struct Codec<Floating, std::enable_if_t<std::is_floating_point_v<Floating>>> {
    static constexpr std::string_view expected = std::is_same_v<Floating, float> ? "f32" : "f64";
    static ReadOutcome read(const JsonNode& node, Floating& out, const ReadContext&, std::string_view expected_text) {
        switch (node.kind) {
            case NodeKind::Unsigned: out = static_cast<Floating>(node.unsigned_number); return std::nullopt;
            case NodeKind::Signed: out = static_cast<Floating>(node.signed_number); return std::nullopt;
            case NodeKind::Float: out = static_cast<Floating>(node.float_number); return std::nullopt;
            default: return invalid_type(node, expected_text.empty() ? expected : expected_text);
        }
    }
    static void write(Floating value, JsonWriter& writer) { writer.number(value); }
};

template <>
struct Codec<JsonValue> {
    static constexpr std::string_view expected = "any value";
    static ReadOutcome read(const JsonNode& node, JsonValue& out, const ReadContext&, std::string_view) {
        out = value_from_node(node);
        return std::nullopt;
    }
    static void write(const JsonValue& value, JsonWriter& writer) { writer.value(value); }
};

template <class T>
struct Codec<std::optional<T>> {
    static constexpr std::string_view expected = Codec<T>::expected;
    static ReadOutcome read(const JsonNode& node, std::optional<T>& out, const ReadContext& context,
                            std::string_view expected_text) {
        if (node.is_null()) {
            out.reset();
            return std::nullopt;
        }
        T value{};
        if (auto error = Codec<T>::read(node, value, context, expected_text)) return error;
        out = std::move(value);
        return std::nullopt;
    }
    static void write(const std::optional<T>& value, JsonWriter& writer) {
        if (value) Codec<T>::write(*value, writer);
        else writer.null();
    }
};

template <class T>
struct Codec<std::vector<T>> {
    static constexpr std::string_view expected = "a sequence";
    static ReadOutcome read(const JsonNode& node, std::vector<T>& out, const ReadContext& context,
                            std::string_view expected_text) {
        if (node.kind != NodeKind::Array) return invalid_type(node, expected);
        std::vector<T> values;
        values.reserve(node.elements.size());
        for (const auto& element : node.elements) {
            T value{};
            if (auto error = Codec<T>::read(element, value, context, expected_text)) return error;
            values.push_back(std::move(value));
        }
        out = std::move(values);
        return std::nullopt;
    }
    static void write(const std::vector<T>& values, JsonWriter& writer) {
        writer.begin_array();
        const std::size_t start = writer.size();
        for (std::size_t index = 0; index < values.size(); ++index) {
            writer.element();
            Codec<T>::write(values[index], writer);
            // A long list's text is sized once from its first element rather
            // than copied each time it doubles; a first element far larger
            // than the rest cannot make it claim more than the cap.
            if (index == 0 && values.size() > 1) {
                const std::size_t element_bytes = writer.size() - start + 1;
                writer.reserve_more(std::min(element_bytes * 9 / 8 * (values.size() - 1), kMostReservedBytes));
            }
        }
        writer.end_array();
    }
};

// Maps of text to text, written with their keys in ascending byte order.
template <>
struct Codec<std::map<std::string, std::string>> {
    static constexpr std::string_view expected = "a map";
    static ReadOutcome read(const JsonNode& node, std::map<std::string, std::string>& out, const ReadContext& context,
                            std::string_view) {
        if (node.kind != NodeKind::Object) return invalid_type(node, expected);
        std::map<std::string, std::string> values;
        for (const auto& [key, member] : node.members) {
            std::string value;
            if (auto error = Codec<std::string>::read(member, value, context, {})) return error;
            values[key] = std::move(value);
        }
        out = std::move(values);
        return std::nullopt;
    }
    static void write(const std::map<std::string, std::string>& values, JsonWriter& writer) {
        writer.begin_object();
        for (const auto& [key, value] : values) {
            writer.key(key);
            writer.string(value);
        }
        writer.end_object();
    }
};

template <DescribedRecord Record>
struct Codec<Record> {
    static ReadOutcome read(const JsonNode& node, Record& out, const ReadContext& context, std::string_view) {
        return Record::descriptor().read(node, out, context);
    }
    static void write(const Record& value, JsonWriter& writer) { Record::descriptor().write(value, writer); }
};

// ---- Fields and records -----------------------------------------------------

template <class Record>
struct FieldDescriptor {
    std::string_view key;
    Presence presence = Presence::Required;
    WhenNone when_none = WhenNone::WriteNull;
    std::function<ReadOutcome(const JsonNode&, Record&, const ReadContext&)> read;
    std::function<void(const Record&, JsonWriter&)> write;
    std::function<void(Record&)> set_none;          // for optional members
    std::function<bool(const Record&)> holds_none;  // for optional members
    // Other keys the reader takes for this field; the writer uses `key`.
    // Any two of them in one object are the field given twice.
    std::vector<std::string_view> aliases;
    // False for a field added to a record after its positional form was
    // fixed: only the object form names it, and the array form keeps its
    // length and its length text.
    bool positional = true;

    // The writer leaves the key out while the member holds none.
    FieldDescriptor& skip_when_none() {
        when_none = WhenNone::Skip;
        return *this;
    }
    FieldDescriptor& only_in_object_form() {
        positional = false;
        return *this;
    }
    FieldDescriptor& also_read_as(std::initializer_list<std::string_view> other_keys) {
        aliases.insert(aliases.end(), other_keys.begin(), other_keys.end());
        return *this;
    }
    bool answers_to(std::string_view name) const {
        return name == key || std::find(aliases.begin(), aliases.end(), name) != aliases.end();
    }
};

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

// One field of a record, its kind taken from the member's type. `expected`
// replaces the type's own name in error texts ("usize" for a size).
template <class Record, class Member>
FieldDescriptor<Record> field(std::string_view key, Member Record::*member, Presence presence = Presence::Required,
                              std::string_view expected = {}) {
    FieldDescriptor<Record> descriptor;
    descriptor.key = key;
    descriptor.presence = presence;
    descriptor.read = [member, expected](const JsonNode& node, Record& record, const ReadContext& context) {
        return Codec<Member>::read(node, record.*member, context, expected);
    };
    descriptor.write = [member](const Record& record, JsonWriter& writer) {
        Codec<Member>::write(record.*member, writer);
    };
    if constexpr (IsOptional<Member>::value) {
        descriptor.set_none = [member](Record& record) { (record.*member).reset(); };
        descriptor.holds_none = [member](const Record& record) { return !(record.*member).has_value(); };
    }
    return descriptor;
}

template <class Record>
struct RecordDescriptor {
    std::string name;
    std::vector<FieldDescriptor<Record>> fields;

    std::string struct_text() const { return "struct " + name; }
    std::size_t positional_count() const {
        return static_cast<std::size_t>(
            std::count_if(fields.begin(), fields.end(), [](const auto& field) { return field.positional; }));
    }
    std::string length_text() const {
        const std::size_t count = positional_count();
        return fmt::format("struct {} with {} element{}", name, count, count == 1 ? "" : "s");
    }
    std::optional<std::size_t> field_index(std::string_view key) const {
        for (std::size_t index = 0; index < fields.size(); ++index) {
            if (fields[index].answers_to(key)) return index;
        }
        return std::nullopt;
    }

    // A JSON array (positional form) or object (keyed form) into `record`,
    // which holds the defaults on entry.
    ReadOutcome read(const JsonNode& node, Record& record, const ReadContext& context) const {
        if (node.kind == NodeKind::Array) return read_array(node, record, context);
        if (node.kind == NodeKind::Object) return read_object(node, record, context);
        return invalid_type(node, struct_text());
    }

    ReadOutcome read_array(const JsonNode& node, Record& record, const ReadContext& context) const {
        const std::size_t length = node.elements.size();
        std::size_t index = 0;
        for (const auto& descriptor : fields) {
            if (!descriptor.positional) {
                if (descriptor.set_none) descriptor.set_none(record);
                continue;
            }
            const std::size_t position = index++;
            if (position < length) {
                if (auto error = descriptor.read(node.elements[position], record, context)) return error;
                continue;
            }
            if (descriptor.presence == Presence::Defaulted) continue;
            return error_at(node, fmt::format("invalid length {}, expected {}", position, length_text()));
        }
        if (length > positional_count())
            return error_at(node, fmt::format("invalid length {}, expected fewer elements in array", length));
        return std::nullopt;
    }

    ReadOutcome read_object(const JsonNode& node, Record& record, const ReadContext& context) const {
        std::vector<const JsonNode::Member*> members;
        members.reserve(node.members.size());
        for (const auto& member : node.members) members.push_back(&member);
        if (context.key_order == KeyOrder::Ascending) {
            std::stable_sort(members.begin(), members.end(),
                             [](const auto* left, const auto* right) { return left->first < right->first; });
        }
        std::vector<bool> seen(fields.size(), false);
        for (const auto* member : members) {
            auto index = field_index(member->first);
            if (!index) continue;
            if (seen[*index])
                return error_at(member->second, fmt::format("duplicate field `{}`", fields[*index].key));
            seen[*index] = true;
            if (auto error = fields[*index].read(member->second, record, context)) return error;
        }
        for (std::size_t index = 0; index < fields.size(); ++index) {
            if (seen[index]) continue;
            const auto& descriptor = fields[index];
            if (descriptor.presence == Presence::Optional) {
                if (descriptor.set_none) descriptor.set_none(record);
                continue;
            }
            if (descriptor.presence == Presence::Defaulted) continue;
            return error_at(node, fmt::format("missing field `{}`", descriptor.key));
        }
        return std::nullopt;
    }

    void write(const Record& record, JsonWriter& writer) const {
        writer.begin_object();
        for (const auto& descriptor : fields) {
            if (descriptor.when_none == WhenNone::Skip && descriptor.holds_none && descriptor.holds_none(record))
                continue;
            writer.key(descriptor.key);
            descriptor.write(record, writer);
        }
        writer.end_object();
    }
};

// ---- Entry points -------------------------------------------------------------

// A value into a record that starts as `initial`; the error has no position.
template <class T>
Result<T> read_value(const JsonNode& node, T initial = T{}, KeyOrder order = KeyOrder::Ascending) {
    ReadContext context{order};
    if (auto error = Codec<T>::read(node, initial, context, {})) return Error{std::move(error->message)};
    return initial;
}

// The same from a node the caller gives up: its strings move into the
// record. Each node is read once, so none is read after it was emptied.
template <class T>
Result<T> take_value(JsonNode&& node, T initial = T{}, KeyOrder order = KeyOrder::Ascending) {
    ReadContext context{order, Strings::Take};
    if (auto error = Codec<T>::read(node, initial, context, {})) return Error{std::move(error->message)};
    return initial;
}

// A JSON text into a record that starts as `initial`; every error, of the text
// or of the record, ends with " at line {} column {}".
template <class T>
Result<T> read_text(std::string_view text, T initial = T{}) {
    auto node = parse_json_text(text);
    if (!node) return std::move(node).error();
    ReadContext context{KeyOrder::Document};
    if (auto error = Codec<T>::read(*node, initial, context, {})) {
        std::size_t offset = error->has_position ? error->offset : text.size();
        return Error{error->message + position_suffix(text, offset)};
    }
    return initial;
}

template <class T>
void write_to(const T& value, JsonWriter& writer) {
    Codec<T>::write(value, writer);
}

template <class T>
std::string write_text(const T& value) {
    JsonWriter writer;
    Codec<T>::write(value, writer);
    return std::move(writer).text();
}

}  // namespace vantro::infra::json
