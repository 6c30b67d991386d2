// The one JSON writer: compact text, records in their declared key order, free
// JSON values with object keys in ascending byte order, shortest round-trip
// numbers (a whole float keeps ".0"), control characters escaped.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "infra/json/json_node.h"

namespace vantro::infra::json {

// Shortest text that reads back to the same value, always with a fraction or
// an exponent: 2.0, 2.5, 1e21, 1.5e-7. Not finite numbers have no JSON form and
// give "null".
std::string format_double(double value);
// The same for single precision (shortest digits of the float itself).
std::string format_float(float value);

class JsonWriter {
public:
    void null() { out_ += "null"; }
    void boolean(bool value) { out_ += value ? "true" : "false"; }
    void integer(std::int64_t value);
    void integer(std::uint64_t value);
    void number(double value) { out_ += format_double(value); }
    void number(float value) { out_ += format_float(value); }
    void string(std::string_view text);
    void value(const JsonValue& value);

    void begin_object() { open('{'); }
    void key(std::string_view name);
    void end_object() { close('}'); }
    void begin_array() { open('['); }
    void end_array() { close(']'); }
    // Separates array elements; call before each element.
    void element();

    // Room for `bytes` more without growing again; the text is unchanged.
    void reserve_more(std::size_t bytes) { out_.reserve(out_.size() + bytes); }
    std::size_t size() const { return out_.size(); }

    const std::string& text() const& { return out_; }
    std::string text() && { return std::move(out_); }

private:
    void open(char bracket);
    void close(char bracket);

    std::string out_;
    bool first_in_container_ = true;
};

// Appends `text` as a JSON string literal. Invalid UTF-8 becomes U+FFFD so the
// output is always valid JSON.
void append_quoted(std::string& out, std::string_view text);

// Compact text of a free JSON value.
std::string write_value(const JsonValue& value);

}  // namespace vantro::infra::json
