#include "infra/json/json_text.h"

#include <bit>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace vantro::infra::json {
namespace {

// Everything a node holds, end offsets and the bits of floats included, so
// two trees are equal exactly when their descriptions are.
std::string describe(const JsonNode& node) {
    std::string out;
    switch (node.kind) {
        case NodeKind::Null: out = "null"; break;
        case NodeKind::Boolean: out = node.boolean ? "true" : "false"; break;
        case NodeKind::Unsigned: out = fmt::format("u{}", node.unsigned_number); break;
        case NodeKind::Signed: out = fmt::format("i{}", node.signed_number); break;
        case NodeKind::Float: out = fmt::format("f{:016x}", std::bit_cast<std::uint64_t>(node.float_number)); break;
        case NodeKind::String:
            out = "s";
            for (unsigned char c : node.text) out += fmt::format("{:02x}", c);
            break;
        case NodeKind::Array:
            out = "[";
            for (const auto& element : node.elements) out += describe(element) + ",";
            out += "]";
            break;
        case NodeKind::Object:
            out = "{";
            for (const auto& [key, value] : node.members) {
                JsonNode key_node;
                key_node.kind = NodeKind::String;
                key_node.text = key;
                out += describe(key_node) + ":" + describe(value) + ",";
            }
            out += "}";
            break;
    }
    return out + fmt::format("@{}{}", node.end_offset, node.has_position ? "" : "?");
}

std::string nested(std::size_t depth) {
    std::string text;
    for (std::size_t level = 0; level < depth; ++level) text += level % 2 == 0 ? "[" : "{\"k\":";
    text += "0";
    for (std::size_t level = depth; level > 0; --level) text += (level - 1) % 2 == 0 ? "]" : "}";
    return text;
}

// Texts the quick reader takes: its tree must be the parser's, to the offset.
const std::vector<std::string>& valid_texts() {
    static const std::vector<std::string> texts = {
        "{}", "[]", " \t\r\n[ ]\n", "[[],{},[[]]]", R"({"a":1,"b":[true,false,null],"c":{"d":"e"}})",
        "{\n  \"a\" : 1 ,\r\n\t\"b\" :[ 1 , 2 ] }\n", "true", "false", "null", R"("")", R"({"":""})",
        // Strings: every escape, code points written out, pairs, raw UTF-8 of each length.
        R"("plain text")", R"("q\"b\\s\/b\bf\fn\nr\rt\t")", R"("\u0041\u00e9\u00E9\u4e2d\uFFFF\u0800\u07FF\u007f")",
        R"("\u0000 and \u001f")", R"(["\uD83D\uDE00","\ud83d\ude00","\uD800\uDC00","\uDBFF\uDFFF"])",
        "\"\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF\xEE\x80\x80\x7F\"",
        "{\"\xE9\x94\xAE\\n\":\"\xE5\x80\xBC\\\"\"}", "\"\xC3\xA9\"", "\"\xF0\x9F\x98\x80\"", "[\"\xE4\xB8\xAD\"]",
        R"("a\u00e9")", R"("12345678\n12345678")",
        // Numbers: each kind and each edge where the kind changes.
        "0", "-0", "-0.0", "0.0", "1.0", "1E+2", "1e-2", "2.5E3", "1e2", "0e0", "-0e-0", "12 ", "  7",
        "18446744073709551615", "18446744073709551616", "-9223372036854775808", "-9223372036854775809",
        "9223372036854775807", "9223372036854775808", "123456789012345678901234567890", "1e308", "4.9e-324",
        "1e-400", "-1e-400", "3.141592653589793238462643383279", "[1,-2,3.5,-0,1e1]", R"({"n":-1,"m":2.0})",
        "[0,1 ,2\n,3\t]",
        // Repeated keys stay, in document order.
        R"({"a":1,"a":2,"b":{"a":3,"a":[4]}})",
        nested(128),
    };
    return texts;
}

// Texts in error, or ones the quick reader gives up on: the parser's answer stands.
const std::vector<std::string>& invalid_texts() {
    static const std::vector<std::string> texts = {
        "", " ", "\n\n", "\xEF\xBB\xBF{}", "\xEF\xBB\xBF", R"({"a":1}x)", "[1]]", R"({"a":1}})", "[1] [2]", "[1,]",
        "{,}", R"({"a"})", R"({"a":})", R"({"a" 1})", R"({"a":1,})", "{1:2}", "{'a':1}", "[1 2]", "[", R"({"a":1)",
        "[1,", "]", "}", ":", ",",
        // Numbers.
        "01", "-01", "00", "-", "--1", "+1", "1.", ".5", "1.e1", "1e", "1e+", "1E-", "-a", "1x", "0x10", "1e400",
        "-1e400", "[1e999]", "NaN", "Infinity", "-Infinity", "1.5.", "[01]", "[1-]",
        // Literals.
        "tru", "truex", "True", "nul", "nulll", "fals", "[true false]",
        // Strings.
        R"("abc)", "\"", "\"a\x01" "b\"", "\"tab\there\"", "\"line\nbreak\"", "\"\x1f\"", R"("\q")", R"("\x41")",
        R"("\u12")", R"("\u12G4")", R"("\u")", R"("\)", "\"\\", R"("\uD83D")", R"("\uD83Dx")", R"("\uD83D\u0041")",
        R"("\uD83D\uD83D")", R"("\uD83D\n")", R"("\uDE00")", R"("\uDFFF\uD800")", R"("\'")", R"({"\uD800":1})",
        // UTF-8: overlong, surrogates, above U+10FFFF, stray and cut sequences, outside strings.
        "\"\xC0\x80\"", "\"\xC1\xBF\"", "\"\xE0\x80\x80\"", "\"\xE0\x9F\xBF\"", "\"\xED\xA0\x80\"", "\"\xED\xBF\xBF\"",
        "\"\xF0\x80\x80\x80\"", "\"\xF4\x90\x80\x80\"", "\"\xF5\x80\x80\x80\"", "\"\xFF\"", "\"\x80\"", "\"\xBF\"",
        "\"\xE4\xB8\"", "\"\xE4\xB8", "\"\xE4\"", "\"\xF0\x9F\x98\"", "\"\xC3\"", "[\xE4\xB8\xAD]", "\xE4\xB8\xAD",
        "{\"\xE4\xB8\":1}", "\"a\xC3\x28\"",
        // Other.
        nested(129), std::string(1000, '['), "/* c */ 1", "// c\n1", std::string("[1,\0]", 5), std::string("\0", 1),
        "{\n\"a\":\n}", "[\n1,\n2\n,\n]", "\"\xE4\xB8\xAD\xE6\x96\x87\n\"",
    };
    return texts;
}

// What a parse gives, as one text: the tree or the error.
std::string outcome(const Result<JsonNode>& parsed) {
    return parsed ? describe(*parsed) : "error: " + parsed.message();
}

TEST(JsonText, QuickReaderBuildsTheParsersTreeForEveryValidText) {
    for (const auto& text : valid_texts()) {
        const auto reference = parse_json_text_with_sax(text);
        ASSERT_TRUE(reference) << text << ": " << reference.message();
        const auto quick = parse_json_text_quickly(text);
        ASSERT_TRUE(quick) << "the quick reader gave up on " << text;
        EXPECT_EQ(describe(*quick), describe(*reference)) << text;
        EXPECT_EQ(outcome(parse_json_text(text)), describe(*reference)) << text;
    }
}

TEST(JsonText, QuickReaderGivesUpOnEveryTextInErrorAndTheParsersTextStands) {
    for (const auto& text : invalid_texts()) {
        const auto reference = parse_json_text_with_sax(text);
        EXPECT_FALSE(reference) << text << " parsed as " << outcome(reference);
        EXPECT_FALSE(parse_json_text_quickly(text)) << "the quick reader took " << text;
        EXPECT_EQ(outcome(parse_json_text(text)), outcome(reference)) << text;
    }
    // Spot checks that the errors are the parser's own, with our position.
    EXPECT_EQ(parse_json_text("[1,]").message(),
              "syntax error while parsing value - unexpected ']'; expected '[', '{', or a literal at line 1 column 4");
    EXPECT_EQ(parse_json_text("1e400").message(),
              "[json.exception.out_of_range.406] number overflow parsing '1e400' at line 1 column 5");
    EXPECT_EQ(parse_json_text(nested(129)).message(), outcome(parse_json_text_with_sax(nested(129))).substr(7));
}

// The quick reader marks a string's quotes, backslashes and control
// characters 64 bytes at a time and copies the runs between them 16 bytes
// at a time, while at least 80 bytes of the text are left: each character,
// escape and fault is placed at every offset within a run's step, on both
// sides of a window's edge, and at distances from the end of the text that
// take the windows and the byte-by-byte walk after them.
TEST(JsonText, QuickReaderAgreesWithTheParserWhereverACharacterFalls) {
    struct Piece {
        std::string text;
        bool valid;
    };
    const std::vector<Piece> pieces = {
        {"\xE4\xB8\xAD", true},  {"\xE1\x80\x80", true},     {"\xEF\xBF\xBF", true},  {"\xE0\xA0\x80", true},
        {"\xED\x9F\xBF", true},  {"\xC3\xA9", true},         {"\xF0\x9F\x98\x80", true}, {"\xF4\x8F\xBF\xBF", true},
        {"\\\"", true},          {"\\u00e9", true},          {"\\uD83D\\uDE00", true}, {"\x7F", true},
        {"\xED\xA0\x80", false}, {"\xE0\x9F\xBF", false},     {"\xE4\xB8", false},      {"\xE4\x41\x80", false},
        {"\xE4\xB8\x41", false}, {"\xE4\xC0\x80", false},     {"\xC0\x80", false},      {"\xF4\x90\x80\x80", false},
        {"\xF0\x9F\x98", false}, {"\x80", false},             {"\xFF", false},           {"\x01", false},
        {"\x1F", false},          {"\\x", false},
    };
    constexpr std::size_t kOffsets[] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  14, 15, 16, 17, 30, 31,
                                        32, 33, 46, 47, 48, 49, 60, 61, 62, 63, 64, 65, 66, 79, 80, 81};
    constexpr std::size_t kDistancesFromTheEnd[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 60, 75, 79, 80, 90};
    for (const auto& piece : pieces) {
        for (const std::size_t before : kOffsets) {
            for (const std::size_t after : kDistancesFromTheEnd) {
                // Twice in a row and beside a character of three bytes, as runs of CJK text hold them.
                const std::string string = "\"" + std::string(before, 'a') + piece.text + piece.text +
                                           "\xE4\xB8\xAD" + std::string(after, 'b') + "\"";
                for (const auto& text : {string, "[" + string + "]", string.substr(0, string.size() - 1)}) {
                    const auto reference = parse_json_text_with_sax(text);
                    const auto quick = parse_json_text_quickly(text);
                    ASSERT_EQ(quick.has_value(), reference.has_value()) << text;
                    if (quick) {
                        EXPECT_EQ(describe(*quick), describe(*reference)) << text;
                    }
                    EXPECT_EQ(outcome(parse_json_text(text)), outcome(reference)) << text;
                }
                const std::string whole = "\"" + std::string(before, 'a') + piece.text + "\"";
                EXPECT_EQ(parse_json_text_with_sax(whole).has_value(), piece.valid) << whole;
            }
        }
    }
}

// A large document of the kind the page saves, itself sent as a string: long
// runs of non-ASCII text broken by many escapes, and numbers of every kind.
TEST(JsonText, QuickReaderBuildsTheParsersTreeForALargeDocument) {
    std::string inner = "{\"items\":[";
    for (int index = 0; index < 2000; ++index) {
        inner += fmt::format(
            "{}{{\"id\":{},\"path\":\"/home/user/\xE5\xB7\xA5\xE4\xBD\x9C/\xE7\xBB\x86\xE8\x8A\x82{}.png\","
            "\"label\":\"\xE5\xA4\x8F\xE5\xAD\xA3\\t\\u00e9\\uD83D\\uDE00 \\\"{}\\\"\",\"x\":{},\"y\":{}.5,\"z\":-{}e-3}}",
            index == 0 ? "" : ",", index, index, index, index * 3, index, index);
    }
    inner += "],\"view\":{\"zoom\":1.25,\"on\":true,\"off\":false,\"none\":null}}";
    std::string quoted;
    for (char c : inner) {
        if (c == '"' || c == '\\') quoted += '\\';
        quoted += c;
    }
    const std::string body = R"({"payload":{"productId":"prod-1","snapshotJson":")" + quoted + "\"}}";
    for (const auto& text : {inner, body}) {
        const auto reference = parse_json_text_with_sax(text);
        ASSERT_TRUE(reference) << reference.message();
        const auto quick = parse_json_text_quickly(text);
        ASSERT_TRUE(quick);
        EXPECT_EQ(describe(*quick), describe(*reference));
    }
    const auto read = parse_json_text(body);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->find("payload")->find("snapshotJson")->text, inner);
}

}  // namespace
}  // namespace vantro::infra::json
