// Checks shared by the payload record tests: a payload given as JSON text goes
// through the parser and the strict reader as the command layer hands it over
// (object keys walked in ascending byte order).
#pragma once

#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "infra/json/record.h"

namespace vantro::api::payload_checks {

// A payload decoded as the page's parsed value is, keys walked in ascending order.
template <class Record>
Result<Record> decode(std::string_view payload) {
    auto node = infra::json::parse_json_text(payload);
    if (!node) return std::move(node).error();
    return infra::json::read_value<Record>(*node);
}

// The decoding error of a payload, or "" when it decodes.
template <class Record>
std::string decode_error(std::string_view payload) {
    auto node = infra::json::parse_json_text(payload);
    if (!node) return "the fixture is no JSON text: " + node.message();
    auto record = infra::json::read_value<Record>(*node);
    return record ? std::string() : record.message();
}

template <class Record>
Record decode_ok(std::string_view payload) {
    auto node = infra::json::parse_json_text(payload);
    if (!node) {
        ADD_FAILURE() << "the fixture is no JSON text: " << payload;
        return Record{};
    }
    auto record = infra::json::read_value<Record>(*node);
    if (!record) {
        ADD_FAILURE() << payload << " -> " << record.message();
        return Record{};
    }
    return std::move(record).value();
}

// One rule shown on one record: the payload and its error ("" when it decodes).
struct RuleCase {
    std::string_view rule;
    std::string (*decode)(std::string_view);
    std::string_view payload;
    std::string_view error;
};

inline void expect_rules(std::span<const RuleCase> cases) {
    for (const auto& c : cases) {
        EXPECT_EQ(c.decode(c.payload), c.error) << c.rule << "\n  payload: " << c.payload;
    }
}

// The values of a keyed payload in key order, as the elements of an array of
// the first `count` of them (more than there are: nulls appended).
inline std::string positional_form(std::string_view keyed, std::size_t count) {
    auto object = nlohmann::ordered_json::parse(keyed);
    auto array = nlohmann::ordered_json::array();
    for (const auto& [key, value] : object.items()) {
        if (array.size() == count) break;
        array.push_back(value);
    }
    while (array.size() < count) array.push_back(nullptr);
    return array.dump();
}

inline std::string without_key(std::string_view keyed, const std::string& key) {
    auto object = nlohmann::ordered_json::parse(keyed);
    object.erase(key);
    return object.dump();
}

// A record's declaration against one complete payload written in declared key
// order, every field holding a value of its own: the keys, their order and
// kinds (the record writes back the same text, from the object and from the
// array), which keys may be left out of the object, and the array lengths it
// accepts (at least `shortest`, at most one element per field).
template <class Record>
void expect_declaration(std::string_view complete, std::set<std::string> may_be_left_out, std::size_t shortest,
                        std::string_view too_short_error) {
    SCOPED_TRACE(Record::descriptor().name);
    const std::size_t field_count = Record::descriptor().fields.size();
    ASSERT_EQ(nlohmann::ordered_json::parse(complete).size(), field_count) << "the fixture holds every field";

    EXPECT_EQ(infra::json::write_text(decode_ok<Record>(complete)), complete) << "object form";
    EXPECT_EQ(infra::json::write_text(decode_ok<Record>(positional_form(complete, field_count))), complete)
        << "array form";

    const auto fields = nlohmann::ordered_json::parse(complete);
    for (const auto& [key, value] : fields.items()) {
        std::string expected = may_be_left_out.contains(key) ? "" : "missing field `" + key + "`";
        EXPECT_EQ(decode_error<Record>(without_key(complete, key)), expected) << "without " << key;
    }

    EXPECT_EQ(decode_error<Record>(positional_form(complete, shortest)), "") << "shortest array";
    if (shortest > 0) {
        EXPECT_EQ(decode_error<Record>(positional_form(complete, shortest - 1)), too_short_error) << "array too short";
    }
    EXPECT_EQ(decode_error<Record>(positional_form(complete, field_count + 1)),
              fmt::format("invalid length {}, expected fewer elements in array", field_count + 1))
        << "array too long";
}

// One row per record of the table that checks every declaration.
struct DeclarationCase {
    void (*check)(std::string_view, std::set<std::string>, std::size_t, std::string_view);
    std::string_view complete;
    std::set<std::string> may_be_left_out;
    std::size_t shortest;
    std::string_view too_short_error;
};

inline void expect_declarations(std::span<const DeclarationCase> cases) {
    for (const auto& c : cases) c.check(c.complete, c.may_be_left_out, c.shortest, c.too_short_error);
}

// The error a payload text gives when decoded as Record; empty when it decodes.
template <class Record>
std::string error_of(std::string_view text) {
    return decode_error<Record>(text);
}

// A payload and the error it must give (empty: it decodes).
struct PayloadCase {
    std::string (*error_of)(std::string_view);
    std::string_view payload;
    std::string_view error;
};

}  // namespace vantro::api::payload_checks
