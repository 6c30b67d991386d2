/*
 * Builds compact JSON text by appending to one growing string. Floating-point numbers are split
 * into shortest digits and an exponent, then laid out in plain or scientific form; strings are
 * escaped and checked as UTF-8 in a single scan, with a second scan over a repaired copy if the
 * check fails. One flag, shared by all nesting levels, decides whether a comma is due, so a caller
 * announces each member with key() or element() before writing its value. Free JSON values go
 * through these same calls recursively.
 */
#include "infra/json/json_writer.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>

#include "infra/json/string_bytes.h"
#include "platform/utf8.h"

namespace vantro::infra::json {
namespace {

// Shortest digits and decimal exponent of a finite number, as to_chars gives
// them in scientific form ("-1.2345e+21").
struct Decimal {
    bool negative = false;
    std::string digits;
    int exponent = 0;  // of the first digit
};

// Splits the printed form at its 'e': 1234.5 prints as "1.2345e+03" and gives digits "12345" with
// exponent 3. The value must be finite, since "inf" and "nan" have no 'e' to split at.
template <class Float>
Decimal decompose(Float value) {
    char buffer[64];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    std::string_view text(buffer, static_cast<std::size_t>(result.ptr - buffer));
    Decimal decimal;
    if (!text.empty() && text.front() == '-') {
        decimal.negative = true;
        text.remove_prefix(1);
    }
    auto e = text.find('e');
    for (char c : text.substr(0, e)) {
        if (c != '.') decimal.digits.push_back(c);
    }
    // from_chars accepts a minus sign but not a plus, so a '+' is stepped over first.
    std::from_chars(text.data() + e + 1 + (text[e + 1] == '+' ? 1 : 0), text.data() + text.size(), decimal.exponent);
    while (decimal.digits.size() > 1 && decimal.digits.back() == '0') decimal.digits.pop_back();
    // Zero leaves here as the single digit "0" with exponent 0, which layout turns into "0.0" or
    // "-0.0".
    return decimal;
}

// Plain notation while the number is of moderate size, scientific beyond it.
std::string layout(const Decimal& decimal, int plain_limit) {
    std::string out = decimal.negative ? "-" : "";
    const auto& digits = decimal.digits;
    const int length = static_cast<int>(digits.size());
    const int kk = decimal.exponent + 1;  // 10^(kk-1) <= |value| < 10^kk
    const int k = kk - length;            // exponent of the last digit
    if (k >= 0 && kk <= plain_limit) {
        // A whole number: 1500 has digits "15", kk 4 and k 2, so two zeros precede the ".0".
        out += digits;
        out.append(static_cast<std::size_t>(k), '0');
        out += ".0";
    } else if (kk > 0 && kk <= plain_limit) {
        // k is negative here, so at least one digit remains for the fraction: 1234.5 has kk 4 and
        // splits into "1234" and "5".
        out += digits.substr(0, static_cast<std::size_t>(kk));
        out += '.';
        out += digits.substr(static_cast<std::size_t>(kk));
    } else if (kk > -5 && kk <= 0) {
        // Leading zeros fill the gap: 0.00012 has digits "12" and kk -3, giving "0.", "000", "12".
        out += "0.";
        out.append(static_cast<std::size_t>(-kk), '0');
        out += digits;
    } else {
        // With a limit of 16, 1e16 has kk 17 and lands here as "1e16"; 1.5e-7 has kk -6 and keeps
        // its exponent.
        out += digits.front();
        if (length > 1) {
            out += '.';
            out += digits.substr(1);
        }
        out += 'e';
        out += std::to_string(kk - 1);
    }
    return out;
}

}  // namespace

std::string format_double(double value) {
    if (!std::isfinite(value)) return "null";
    return layout(decompose(value), 16);
}

// The float must not be widened first: 0.1f would then print the digits of the nearest double,
// 0.10000000149011612, instead of "0.1".
std::string format_float(float value) {
    if (!std::isfinite(value)) return "null";
    return layout(decompose(value), 13);
}

namespace {

bool needs_escape(unsigned char c) { return c < 0x20 || c == '"' || c == '\\'; }

void append_escape(std::string& out, unsigned char c) {
    static constexpr char kHex[] = "0123456789abcdef";
    switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            out += "\\u00";
            out += kHex[c >> 4];
            out += kHex[c & 0x0F];
    }
}

// Appends `text` escaped, checking that it is well-formed UTF-8 in the same
// pass: a listing of thousands of records is mostly runs of characters that
// stand for themselves, passed over eight ASCII bytes or one character above
// ASCII at a time and appended whole. False, with part of it appended, at
// the first ill-formed sequence.
bool append_escaped_if_well_formed(std::string& out, std::string_view text) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t size = text.size();
    // Bytes from run_start up to index are checked but not yet appended; everything before
    // run_start is already in `out`.
    std::size_t run_start = 0;
    std::size_t index = 0;
    while (index < size) {
        if (size - index >= sizeof(std::uint64_t)) {
            std::uint64_t word = 0;
            std::memcpy(&word, bytes + index, sizeof word);
            const std::uint64_t look_at = first_byte_to_look_at(word);
            if (look_at == 0) {
                index += sizeof word;
                continue;
            }
            // Turns the lowest set bit into a byte offset, so bit 23 means byte 2. The byte found
            // is tested again below.
            index += static_cast<std::size_t>(std::countr_zero(look_at)) / 8;
        }
        const unsigned char c = bytes[index];
        if (c < 0x80) {
            if (needs_escape(c)) {
                out.append(text.data() + run_start, index - run_start);
                append_escape(out, c);
                run_start = index + 1;
            }
            ++index;
            continue;
        }
        // Characters above ASCII tend to follow each other (a name in
        // Chinese): they are checked one after another here.
        do {
            const std::size_t length = platform::multibyte_sequence_length(bytes + index, size - index);
            if (length == 0) return false;
            index += length;
        } while (index < size && bytes[index] >= 0x80);
    }
    out.append(text.data() + run_start, size - run_start);
    return true;
}

}  // namespace

void append_quoted(std::string& out, std::string_view text) {
    const std::size_t start = out.size();
    out += '"';
    if (!append_escaped_if_well_formed(out, text)) {
        // Drops whatever the failed pass appended but keeps the opening quote, so the repaired
        // text starts afresh.
        out.resize(start + 1);
        (void)append_escaped_if_well_formed(out, platform::to_utf8_lossy(text));
    }
    out += '"';
}

namespace {

template <class Integer>
void append_integer(std::string& out, Integer value) {
    // The longest 64-bit integers take 20 characters, sign included. to_chars adds no terminator,
    // hence the length from its end pointer.
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out.append(digits, static_cast<std::size_t>(end - digits));
}

}  // namespace

void JsonWriter::integer(std::int64_t value) { append_integer(out_, value); }
void JsonWriter::integer(std::uint64_t value) { append_integer(out_, value); }
void JsonWriter::string(std::string_view text) { append_quoted(out_, text); }

void JsonWriter::open(char bracket) {
    out_ += bracket;
    first_in_container_ = true;
}

void JsonWriter::close(char bracket) {
    out_ += bracket;
    // The enclosing container now holds at least this one, so its next member needs a comma. That
    // is why a single flag does without a stack: in [[],1] the inner close makes the following
    // element() write the comma.
    first_in_container_ = false;
}

void JsonWriter::key(std::string_view name) {
    if (!first_in_container_) out_ += ',';
    first_in_container_ = false;
    append_quoted(out_, name);
    out_ += ':';
}

void JsonWriter::element() {
    if (!first_in_container_) out_ += ',';
    first_in_container_ = false;
}

void JsonWriter::value(const JsonValue& value) {
    switch (value.type()) {
        case JsonValue::value_t::null:
        case JsonValue::value_t::discarded: null(); break;
        case JsonValue::value_t::boolean: boolean(value.get<bool>()); break;
        case JsonValue::value_t::number_integer: integer(value.get<std::int64_t>()); break;
        case JsonValue::value_t::number_unsigned: integer(value.get<std::uint64_t>()); break;
        case JsonValue::value_t::number_float: number(value.get<double>()); break;
        case JsonValue::value_t::string: string(value.get_ref<const std::string&>()); break;
        case JsonValue::value_t::binary:
            begin_array();
            for (auto byte : value.get_binary()) {
                element();
                // The cast picks the unsigned overload; a bare byte would convert equally well to
                // either. Bytes 1 and 255 come out as [1,255].
                integer(static_cast<std::uint64_t>(byte));
            }
            end_array();
            break;
        case JsonValue::value_t::array:
            begin_array();
            for (const auto& item : value) {
                element();
                // The parameter hides the method of the same name, so the recursive call needs
                // `this->`.
                this->value(item);
            }
            end_array();
            break;
        case JsonValue::value_t::object:
            begin_object();
            for (const auto& [name, item] : value.items()) {
                key(name);
                this->value(item);
            }
            end_object();
            break;
    }
}

std::string write_value(const JsonValue& value) {
    JsonWriter writer;
    writer.value(value);
    // Moving the writer selects the overload of text() that gives up its buffer instead of copying
    // it.
    return std::move(writer).text();
}

}  // namespace vantro::infra::json
