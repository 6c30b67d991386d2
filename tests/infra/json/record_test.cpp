/*
 * Pins down how JSON texts become typed records and how records become text again, down to the
 * wording of the errors. The structs here list their fields in a static descriptor that reading
 * and writing both follow. The decode helpers parse a text into a tree of nodes and read the
 * record from that tree, so a field that does not fit is reported without a position, while errors
 * from read_text end in a line and column. The writer tests compare exact output, and the string
 * escaper is also held against a slow byte-by-byte form.
 */
#include "infra/json/record.h"

#include <gtest/gtest.h>

#include "platform/utf8.h"

namespace vantro::infra::json {
namespace {

// A record held inside another one. Its single field names no Presence and is therefore required:
// an empty object given for it fails with "missing field `name`".
struct Inner {
    std::string name;
    static const RecordDescriptor<Inner>& descriptor() {
        static const RecordDescriptor<Inner> d{"Inner", {field("name", &Inner::name)}};
        return d;
    }
};

// One record with a field of each kind the tests need: strings, a flag, integers of different
// widths, lists, a free JSON value and a nested record. Only taskId is required, so most cases can
// leave out whatever they do not look at.
struct Sample {
    std::string task_id;
    std::optional<std::string> note;
    bool flag = false;
    // The default is not zero, so a test can tell a field that kept its default from one that was
    // cleared.
    std::uint64_t limit = 20;
    std::int32_t small = 0;
    std::int64_t wide = 0;
    double ratio = 0;
    std::vector<std::string> tags;
    std::vector<std::uint8_t> bytes;
    JsonValue extra;
    std::optional<Inner> inner;

    static const RecordDescriptor<Sample>& descriptor() {
        // The order of this list is part of the format: a record given as an array is matched to
        // it by index, and the written text follows it too. Moving an entry changes both. The
        // extra "usize" on limit is the type name that error texts show after "expected". The
        // static is built on the first call and shared by later ones.
        static const RecordDescriptor<Sample> d{
            "Sample",
            {
                field("taskId", &Sample::task_id),
                field("note", &Sample::note, Presence::Optional),
                field("flag", &Sample::flag, Presence::Defaulted),
                field("limit", &Sample::limit, Presence::Defaulted, "usize"),
                field("small", &Sample::small, Presence::Defaulted),
                field("wide", &Sample::wide, Presence::Defaulted),
                field("ratio", &Sample::ratio, Presence::Defaulted),
                field("tags", &Sample::tags, Presence::Defaulted),
                field("bytes", &Sample::bytes, Presence::Defaulted),
                field("extra", &Sample::extra, Presence::Defaulted),
                field("inner", &Sample::inner, Presence::Defaulted),
            }};
        return d;
    }
};

// The smallest record, for errors about the record as a whole. Error texts quote the descriptor's
// name, GetTaskPayload, and not the name of the struct.
struct OneField {
    std::string task_id;
    static const RecordDescriptor<OneField>& descriptor() {
        static const RecordDescriptor<OneField> d{"GetTaskPayload", {field("taskId", &OneField::task_id)}};
        return d;
    }
};

// Goes through the node tree in two steps. A syntax error comes back from the first one as it is;
// an error of the second, such as a wrong type, has no line or column.
Result<Sample> decode(std::string_view text) {
    auto node = parse_json_text(text);
    if (!node) return std::move(node).error();
    return read_value<Sample>(*node);
}

Result<OneField> decode_one(std::string_view text) {
    auto node = parse_json_text(text);
    if (!node) return std::move(node).error();
    return read_value<OneField>(*node);
}

// In the keyed form the unknown key is skipped with all its nested content, and the integer 5 is
// accepted for the floating-point ratio. In the positional form the index picks the field: 0 is
// taskId, 1 is note and 2 is flag.
TEST(RecordReader, DecodesKeyedAndPositionalFormsAlike) {
    auto keyed = decode(R"({"taskId":"t1","unknown":{"deep":[1,2]},"limit":7,"ratio":5,"tags":["a","b"]})");
    ASSERT_TRUE(keyed) << keyed.message();
    EXPECT_EQ(keyed->task_id, "t1");
    EXPECT_EQ(keyed->limit, 7u);
    EXPECT_EQ(keyed->ratio, 5.0);
    EXPECT_EQ(keyed->tags, (std::vector<std::string>{"a", "b"}));
    EXPECT_FALSE(keyed->note.has_value());

    auto positional = decode(R"(["t1", null, true])");
    ASSERT_TRUE(positional) << positional.message();
    EXPECT_EQ(positional->task_id, "t1");
    EXPECT_TRUE(positional->flag);
    EXPECT_EQ(positional->limit, 20u) << "defaulted fields beyond the array keep their default";

    auto one = decode_one(R"(["t1"])");
    ASSERT_TRUE(one);
    EXPECT_EQ(one->task_id, "t1");
}

TEST(RecordReader, ReportsEachFailureWithItsText) {
    struct Case {
        std::string_view payload;
        std::string_view error;
    };
    // Keys match by exact spelling, so "TaskId" and "task_id" count as unknown and taskId is still
    // missing. An empty object lacks a field, but an empty array has a wrong length. The array
    // [1,"b"] is both too long and wrong in its first element; the element's error is expected, as
    // elements are read before the surplus is noticed.
    const Case cases[] = {
        {R"({})", "missing field `taskId`"},
        {R"({"TaskId":"t1","task_id":"t1"})", "missing field `taskId`"},
        {R"([])", "invalid length 0, expected struct GetTaskPayload with 1 element"},
        {R"(["a","b"])", "invalid length 2, expected fewer elements in array"},
        {R"([1,"b"])", "invalid type: integer `1`, expected a string"},
        {R"("t1")", "invalid type: string \"t1\", expected struct GetTaskPayload"},
        {R"(null)", "invalid type: null, expected struct GetTaskPayload"},
        {R"(true)", "invalid type: boolean `true`, expected struct GetTaskPayload"},
        {R"(12)", "invalid type: integer `12`, expected struct GetTaskPayload"},
        {R"({"taskId":null})", "invalid type: null, expected a string"},
        {R"({"taskId":{}})", "invalid type: map, expected a string"},
        {R"({"taskId":[]})", "invalid type: sequence, expected a string"},
        {R"({"taskId":"a\"b\\c\n\t"})", ""},
    };
    for (const auto& c : cases) {
        auto result = decode_one(c.payload);
        // An empty expected error stands for a payload that must be read.
        if (c.error.empty()) {
            EXPECT_TRUE(result) << c.payload;
            continue;
        }
        ASSERT_FALSE(result) << c.payload;
        EXPECT_EQ(result.message(), c.error) << c.payload;
    }
}

// Taking a value from a node given up reads what reading it reads, errors
// included, while its strings move into the record instead of being copied.
TEST(RecordReader, TakingAValueReadsWhatReadingItReadsAndMovesItsStrings) {
    // Far longer than a string object can hold within itself, so its characters live on the heap
    // and a move hands over the same buffer. A short string would be copied even by a move, and
    // the address checks below would fail.
    const std::string long_text(4096, 'x');
    // Covers both forms, skipped keys, a repeated key and faults at different depths. The last
    // array has twelve entries for eleven fields, so its error comes only after the other values
    // have been taken.
    const std::string_view texts[] = {
        R"({"taskId":"t1","note":"a note","tags":["a","b"],"extra":{"k":["v",1]},"inner":{"name":"n"}})",
        R"(["t1","note",true,3,-4,5,0.5,["c"],[1,2],"free",["n"]])",
        R"({"taskId":"t1","note":null,"zzz":"unknown keys are skipped"})",
        R"({"taskId":"t1","taskId":"t2"})",
        R"({"taskId":"t1","tags":["a",2]})",
        R"({"taskId":"t1","inner":{"name":7}})",
        R"({"taskId":"t1","small":"x"})",
        R"({"note":"no task"})",
        R"(["t1","n",true,1,2,3,4,[],[],null,null,"one too many"])",
    };
    for (const auto text : texts) {
        auto node = parse_json_text(text);
        ASSERT_TRUE(node) << text;
        // The reading must come first: taking may leave the node's strings empty.
        const auto read = read_value<Sample>(*node);
        const auto taken = take_value<Sample>(std::move(*node));
        ASSERT_EQ(taken.has_value(), read.has_value()) << text;
        if (read) {
            // Sample declares no equality, so the two records are compared through their written
            // texts.
            EXPECT_EQ(write_text(*taken), write_text(*read)) << text;
        } else {
            EXPECT_EQ(taken.message(), read.message()) << text;
        }
    }
    JsonNode node = *parse_json_text(R"({"taskId":")" + long_text + R"(","tags":[")" + long_text + R"("]})");
    // The addresses are noted before the node is given up and only compared afterwards. Equal
    // addresses prove that the buffers moved, which equal contents alone would not.
    const char* task_id_bytes = node.find("taskId")->text.data();
    const char* tag_bytes = node.find("tags")->elements.front().text.data();
    const auto taken = take_value<Sample>(std::move(node));
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->task_id, long_text);
    EXPECT_EQ(taken->task_id.data(), task_id_bytes);
    EXPECT_EQ(taken->tags.front().data(), tag_bytes);
}

// A string in an error text shows what would not be seen: control and
// other non-printable characters by their code points, the rest as it is.
TEST(RecordReader, DescribesAStringWithItsInvisibleCharactersEscaped) {
    struct Case {
        std::string_view json_string;
        std::string_view description;
    };
    const Case cases[] = {
        {R"("a\"b\\c")", R"("a\"b\\c")"},
        {R"("\u0000\t\r\n")", R"("\0\t\r\n")"},
        {R"("\u0001\u001f\u007f")", R"("\u{1}\u{1f}\u{7f}")"},
        {R"("\u0085\u009f")", R"("\u{85}\u{9f}")"},
        {R"("x\u200By")", R"("x\u{200b}y")"},
        {R"("\u00ad\u200e\u2060\ufeff")", R"("\u{ad}\u{200e}\u{2060}\u{feff}")"},
        {R"("\u2028\u2029")", R"("\u{2028}\u{2029}")"},
        {R"("a b\u00a0c\u3000")", R"("a b\u{a0}c\u{3000}")"},
        {R"("\ue000\udb80\udc00")", R"("\u{e000}\u{f0000}")"},
        {R"("\u0378\uffff")", R"("\u{378}\u{ffff}")"},
        {R"("标题 é😀/~")", R"("标题 é😀/~")"},
    };
    for (const auto& c : cases) {
        // limit wants an integer, so any string put there is refused and quoted in the error,
        // which is the text under test.
        auto result = decode(std::string(R"({"taskId":"t","limit":)") + std::string(c.json_string) + "}");
        ASSERT_FALSE(result) << c.json_string;
        EXPECT_EQ(result.message(), "invalid type: string " + std::string(c.description) + ", expected usize")
            << c.json_string;
    }
}

TEST(RecordReader, AcceptsAndRefusesEachNumberKind) {
    struct Case {
        std::string_view payload;
        std::string_view error;
    };
    // "Invalid type" means the wrong kind of value, "invalid value" an integer outside the field's
    // range. 10.0 and 1e1 are floats and do not fit an integer field, whole or not. 2147483648 is
    // 2^31, one above the i32 maximum, and 9223372036854775808 is 2^63, one above that of i64.
    // 18446744073709551616 is 2^64, too large for an unsigned 64-bit integer, so it arrives as a
    // float and is reported as a wrong type.
    const Case cases[] = {
        {R"({"taskId":"t","limit":10})", ""},
        {R"({"taskId":"t","limit":10.0})", "invalid type: floating point `10.0`, expected usize"},
        {R"({"taskId":"t","limit":1e1})", "invalid type: floating point `10.0`, expected usize"},
        {R"({"taskId":"t","limit":-10})", "invalid value: integer `-10`, expected usize"},
        {R"({"taskId":"t","limit":"10"})", "invalid type: string \"10\", expected usize"},
        {R"({"taskId":"t","small":2147483648})", "invalid value: integer `2147483648`, expected i32"},
        {R"({"taskId":"t","small":-2147483648})", ""},
        {R"({"taskId":"t","wide":9223372036854775808})", "invalid value: integer `9223372036854775808`, expected i64"},
        {R"({"taskId":"t","wide":-9223372036854775808})", ""},
        {R"({"taskId":"t","wide":18446744073709551616})", "invalid type: floating point `1.8446744073709552e19`, expected i64"},
        {R"({"taskId":"t","ratio":"x"})", "invalid type: string \"x\", expected f64"},
        {R"({"taskId":"t","bytes":[0,255]})", ""},
        {R"({"taskId":"t","bytes":[256]})", "invalid value: integer `256`, expected u8"},
        {R"({"taskId":"t","tags":["a",1]})", "invalid type: integer `1`, expected a string"},
        {R"({"taskId":"t","tags":"a"})", "invalid type: string \"a\", expected a sequence"},
        {R"({"taskId":"t","flag":null})", "invalid type: null, expected a boolean"},
        {R"({"taskId":"t","flag":"true"})", "invalid type: string \"true\", expected a boolean"},
        {R"({"taskId":"t","inner":5})", "invalid type: integer `5`, expected struct Inner"},
        {R"({"taskId":"t","inner":{}})", "missing field `name`"},
    };
    for (const auto& c : cases) {
        auto result = decode(c.payload);
        if (c.error.empty()) {
            EXPECT_TRUE(result) << c.payload << ": " << (result ? "" : result.message());
            continue;
        }
        ASSERT_FALSE(result) << c.payload;
        EXPECT_EQ(result.message(), c.error) << c.payload;
    }
}

TEST(RecordReader, WalksKeysInAscendingOrderForValuesAndDocumentOrderForTexts) {
    // "limit" sorts before "taskId": its error wins over the missing field.
    auto value = decode(R"({"small":"x","limit":"y"})");
    ASSERT_FALSE(value);
    EXPECT_EQ(value.message(), "invalid type: string \"y\", expected usize");

    // The same text with the other answer: "small" stands first in the document, so its error
    // wins. The column is that of the closing quote of "x": the brace is 1, the key 2 to 8, the
    // colon 9 and the value 10 to 12.
    auto text = read_text<Sample>(R"({"small":"x","limit":"y"})");
    ASSERT_FALSE(text);
    EXPECT_EQ(text.message(), "invalid type: string \"x\", expected i32 at line 1 column 12");
}

TEST(RecordReader, TextErrorsCarryLineAndColumn) {
    auto duplicate = read_text<Sample>("{\n  \"taskId\": \"a\",\n  \"taskId\": \"b\"\n}");
    ASSERT_FALSE(duplicate);
    EXPECT_EQ(duplicate.message(), "duplicate field `taskId` at line 3 column 15");

    auto missing = read_text<OneField>("{\n}");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.message(), "missing field `taskId` at line 2 column 1");

    // A number's error stands at its last digit, though the parser read a byte further.
    auto number = read_text<Sample>("{\"taskId\":\"t\",\"limit\":-1 }");
    ASSERT_FALSE(number);
    EXPECT_EQ(number.message(), "invalid value: integer `-1`, expected usize at line 1 column 24");
    // Here the digit is also the last byte of the text, so there is no further byte to step back
    // from, and the column must still be 1.
    auto last_number = read_text<OneField>("5");
    ASSERT_FALSE(last_number);
    EXPECT_EQ(last_number.message(), "invalid type: integer `5`, expected struct GetTaskPayload at line 1 column 1");

    // Only the presence of a position is checked, which leaves the wording of the syntax error
    // free.
    auto syntax = read_text<OneField>("{\"taskId\": }");
    ASSERT_FALSE(syntax);
    EXPECT_NE(syntax.message().find(" at line 1 column "), std::string::npos) << syntax.message();

    auto bom = read_text<OneField>("\xEF\xBB\xBF{\"taskId\":\"t\"}");
    ASSERT_FALSE(bom) << "a byte-order mark is not part of a strict JSON text";

    auto trailing = read_text<OneField>("{\"taskId\":\"t\"} {}");
    ASSERT_FALSE(trailing) << "exactly one value";
}

// A field that can be read under two further keys besides its own.
struct Labelled {
    std::optional<std::string> category;
    static const RecordDescriptor<Labelled>& descriptor() {
        static const RecordDescriptor<Labelled> d{
            "Labelled", {field("category", &Labelled::category, Presence::Optional).also_read_as({"Category", "类目"})}};
        return d;
    }
};

TEST(RecordReader, ReadsAFieldUnderItsOtherKeysAndCountsAnyTwoAsOneFieldTwice) {
    struct Case {
        std::string_view text;
        std::optional<std::string> category;
        std::string_view error;  // empty: reads
    };
    // "CATEGORY" is not among the keys, so it is skipped and the optional field stays empty
    // without an error. A duplicate is named by the field's own key even when neither key in the
    // text was that one. Columns count bytes: 类目 takes six, which puts the end of "c" at 28, where
    // counting characters would give 24.
    const Case cases[] = {
        {R"({"category":"a"})", "a", ""},
        {R"({"Category":"b"})", "b", ""},
        {R"({"类目":"c"})", "c", ""},
        {R"({"CATEGORY":"d"})", std::nullopt, ""},
        {R"({"category":"a","类目":"c"})", std::nullopt, "duplicate field `category` at line 1 column 28"},
        {R"({"Category":"b","类目":"c"})", std::nullopt, "duplicate field `category` at line 1 column 28"},
        {R"({"类目":5})", std::nullopt, "invalid type: integer `5`, expected a string at line 1 column 11"},
    };
    for (const auto& c : cases) {
        auto read = read_text<Labelled>(c.text);
        if (!c.error.empty()) {
            ASSERT_FALSE(read) << c.text;
            EXPECT_EQ(read.message(), c.error) << c.text;
            continue;
        }
        ASSERT_TRUE(read) << c.text << ": " << read.message();
        EXPECT_EQ(read->category, c.category) << c.text;
    }
    // The other keys serve reading only.
    EXPECT_EQ(write_text(Labelled{"b"}), R"({"category":"b"})") << "written under its own key";
}

TEST(RecordReader, RefusesNestingDeeperThan128Levels) {
    auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    EXPECT_TRUE(parse_json_text(nested(128)));
    auto deeper = parse_json_text(nested(129));
    ASSERT_FALSE(deeper);
    // All brackets stand on one line and take a byte each, so the first level over the limit opens
    // at column 129.
    EXPECT_EQ(deeper.message(), "recursion limit exceeded at line 1 column 129");

    // Fifty million brackets end at the limit instead of exhausting the stack.
    auto flood = read_text<JsonValue>(std::string(50'000'000, '['));
    ASSERT_FALSE(flood);
    EXPECT_TRUE(flood.message().starts_with("recursion limit exceeded")) << flood.message();
}

TEST(JsonWriter, WritesRecordsInDeclaredOrderAndFreeValuesSorted) {
    Sample sample;
    sample.task_id = "t\"1\n";
    sample.extra = JsonValue::parse(R"({"b":1,"a":[true,null,2.5],"c":{"z":1.0,"y":"\u0001"}})");
    auto text = write_text(sample);
    // The record's own fields keep the descriptor's order. An empty optional is written as null
    // and not left out, and a zero ratio as 0.0, so that it still reads as a float.
    EXPECT_EQ(text,
              R"({"taskId":"t\"1\n","note":null,"flag":false,"limit":20,"small":0,"wide":0,"ratio":0.0,)"
              R"("tags":[],"bytes":[],"extra":{"a":[true,null,2.5],"b":1,"c":{"y":"\u0001","z":1.0}},"inner":null})");
}

TEST(JsonWriter, FormatsNumbersInTheirShortestRoundTripForm) {
    struct Case {
        double value;
        std::string_view text;
    };
    // The cases sit on both sides of each change of notation: 1e15 is written out in full but 1e16
    // with an exponent, and 0.00001 in full but 0.000001 as 1e-6. Whole numbers keep a ".0", and
    // negative zero keeps its sign.
    const Case cases[] = {
        {0.0, "0.0"},       {-0.0, "-0.0"},        {2.0, "2.0"},       {2.5, "2.5"},
        {1e21, "1e21"},     {1e16, "1e16"},        {1e15, "1000000000000000.0"},
        {0.1, "0.1"},       {0.0001, "0.0001"},    {0.00001, "0.00001"}, {0.000001, "1e-6"},  {1.5e-7, "1.5e-7"},
        {123456.789, "123456.789"},                {1.8446744073709552e19, "1.8446744073709552e19"},
    };
    for (const auto& c : cases) EXPECT_EQ(format_double(c.value), c.text) << c.value;
    // A float needs its own shortest form: widened to double first, 0.1f would come out as
    // 0.10000000149011612.
    EXPECT_EQ(format_float(0.1f), "0.1");
    EXPECT_EQ(format_float(0.35f), "0.35");
    EXPECT_EQ(format_float(1.0f), "1.0");
}

TEST(JsonWriter, ReplacesInvalidUtf8SoTheOutputStaysJson) {
    std::string out;
    // The literal is split after \xFF because b is a hex digit and would otherwise be read as part
    // of the escape. The length 6 counts bytes: a, FF, b and the three of 中.
    append_quoted(out, std::string("a\xFF" "b\xE4\xB8\xAD", 6));
    EXPECT_EQ(out, "\"a\xEF\xBF\xBD" "b\xE4\xB8\xAD\"");
}

// A string is escaped while its UTF-8 is checked: what was written before it
// stays, and a sequence found ill formed after some escapes leaves no half
// of the string behind.
TEST(JsonWriter, EscapesAndRepairsAfterWhatIsWrittenAlready) {
    const std::string replacement = "\xEF\xBF\xBD";
    struct Case {
        std::string before;
        std::string text;
        std::string expected;
    };
    // How many replacement characters appear depends on where a sequence breaks. E4 B8 is a proper
    // beginning cut short and gives one; in ED A0 80 the second byte cannot follow the first, so
    // each of the three bytes gives its own. 0x7F is written as it is, since JSON requires escapes
    // only below 0x20.
    const Case cases[] = {
        {"x:", "a\"b\\c\n\x01\xE4\xB8\xAD", "x:\"a\\\"b\\\\c\\n\\u0001\xE4\xB8\xAD\""},
        {"[", "\"\xFF\n", "[\"\\\"" + replacement + "\\n\""},
        {"", "ab\xE4\xB8", "\"ab" + replacement + "\""},
        {"", "\xED\xA0\x80", "\"" + replacement + replacement + replacement + "\""},
        {"{", "\t\x7F\xF0\x9F\x98\x80", "{\"\\t\x7F\xF0\x9F\x98\x80\""},
    };
    for (const auto& c : cases) {
        std::string out = c.before;
        append_quoted(out, c.text);
        EXPECT_EQ(out, c.expected) << ::testing::PrintToString(c.text);
    }
}

// The plain form of the string writer: the text repaired first, then every
// byte looked at on its own.
std::string quoted_byte_by_byte(std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out = "\"";
    // After the repair the loop sees well-formed UTF-8 only, so bytes from 0x80 up can be copied
    // one by one. They must be unsigned: as negative chars they would pass the test for control
    // characters below.
    for (unsigned char c : platform::to_utf8_lossy(text)) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20) {
                    out += "\\u00";
                    out += kHex[c >> 4];
                    out += kHex[c & 0x0F];
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out + "\"";
}

// The writer passes over eight bytes at a time and over runs of characters
// above ASCII: each byte that needs a look, valid or not, is placed at every
// offset from a word's start, with plain text on either side, and the text
// must equal the byte-by-byte form.
TEST(JsonWriter, WritesWhatTheByteByByteFormWritesAtEveryOffset) {
    // Space, !, #, [ and ] are the neighbours of the bytes that need escaping: 0x20 follows the
    // last control character, 0x21 and 0x23 enclose the quote, 0x5B and 0x5D the backslash. A
    // comparison off by one would show on them. NUL is built by count, as the literal "\0" would
    // give an empty string.
    const std::string pieces[] = {
        "\"", "\\", "\n", "\x01", "\x1F", std::string(1, '\0'), " ", "\x7F", "!", "#", "[", "]", "]\\",
        "\xC2\x80", "\xDF\xBF", "\xE0\xA0\x80", "\xE4\xB8\xAD\xE6\x96\x87", "\xED\x9F\xBF", "\xEF\xBF\xBF",
        "\xF0\x90\x80\x80", "\xF4\x8F\xBF\xBF", "\xE4\xB8\xAD\"\xE4\xB8\xAD",
        // Ill formed: a lone continuation, overlong forms, a surrogate, above
        // U+10FFFF, cut sequences, a lead before ASCII or before a quote.
        "\x80", "\xBF", "\xC0\x80", "\xC1\xBF", "\xE0\x80\x80", "\xED\xA0\x80", "\xF4\x90\x80\x80",
        "\xF5\x80\x80\x80", "\xFF", "\xE4\xB8", "\xE4", "\xF0\x9F\x98", "\xE4" "a\x80", "\xE4\xB8\"", "\xC2\\"};
    // With 0 the text ends right at the piece, so a cut sequence meets the end of the input; 7, 8
    // and 9 put the end just around a full word of eight bytes.
    const std::size_t kAfter[] = {0, 1, 7, 8, 9};
    for (const auto& piece : pieces) {
        // Offsets 0 to 7 cover each place in a word, while 8 and 9 put the piece into the second
        // word.
        for (std::size_t before = 0; before <= 9; ++before) {
            for (const std::size_t after : kAfter) {
                const std::string text = std::string(before, 'a') + piece + std::string(after, 'z');
                std::string out;
                append_quoted(out, text);
                EXPECT_EQ(out, quoted_byte_by_byte(text)) << ::testing::PrintToString(text);
            }
        }
    }
}

// A list's text is set aside from its first element: a first element much
// smaller or much larger than the rest changes nothing in the text.
TEST(JsonWriter, WritesAListAsItsElementsInTurnWhateverTheirSizes) {
    Sample small;
    small.task_id = "a";
    Sample large;
    // Besides its length, this record carries content that grows when written: escapes, an
    // ill-formed byte and nested values.
    large.task_id = std::string(5000, 'x') + "\t\xE4\xB8\xAD\"";
    large.note = "\xFF\x01";
    large.tags = {"\xF0\x9F\x98\x80", "\\"};
    large.bytes = {0, 255};
    large.extra = JsonValue::parse(R"({"k":[1,2.5,"\u0002"]})");
    large.inner = Inner{"\xE6\x96\x87"};
    // The small record first, then the large one first, then a list of one and an empty list,
    // which must give "[]".
    const std::vector<std::vector<Sample>> lists = {
        {small, large, large, small}, {large, small, small, small}, {large}, {}};
    for (const auto& list : lists) {
        std::string expected = "[";
        // The opening bracket alone has size 1, so the first element gets no comma and later ones
        // do.
        for (const auto& sample : list) expected += (expected.size() > 1 ? "," : "") + write_text(sample);
        expected += "]";
        EXPECT_EQ(write_text(list), expected);
    }
}

}  // namespace
}  // namespace vantro::infra::json
