/*
 * Checks that enums inside a JSON record are written as, and read back from, the exact words in
 * their tables. The word_table overloads tie each enum to its table, and the descriptor of Holder
 * ties JSON field names to members. One test sends a Holder to text and back; the other feeds bad
 * values and compares whole error messages.
 */
#include "infra/json/word_enum.h"

#include <gtest/gtest.h>

#include "infra/json/json_text.h"

namespace vantro::infra::json {
namespace {

enum class Side { Near, Far };
enum class Level { Low, Mid, High };

inline constexpr WordTable<Side, 2> kSideWords{{{Side::Near, "near"}, {Side::Far, "far"}}};
inline constexpr WordTable<Level, 3> kLevelWords{{{Level::Low, "low"}, {Level::Mid, "mid"}, {Level::High, "high"}}};
// The parameter has no name because only its type counts: overload resolution on the enum picks
// the table.
constexpr const auto& word_table(Side) { return kSideWords; }
constexpr const auto& word_table(Level) { return kLevelWords; }

struct Holder {
    Side side = Side::Near;
    std::vector<Level> levels;
    static const RecordDescriptor<Holder>& descriptor() {
        static const RecordDescriptor<Holder> d{"Holder",
                                                {field("side", &Holder::side), field("levels", &Holder::levels)}};
        return d;
    }
};

TEST(WordEnum, WritesAndReadsTheExactWords) {
    EXPECT_EQ(write_text(Holder{Side::Far, {Level::High, Level::Low}}), R"({"side":"far","levels":["high","low"]})");
    auto read = read_text<Holder>(R"({"side":"far","levels":["mid"]})");
    ASSERT_TRUE(read) << read.message();
    EXPECT_EQ(read->side, Side::Far);
    EXPECT_EQ(read->levels, std::vector<Level>{Level::Mid});
}

TEST(WordEnum, NamesTheWordsItExpects) {
    struct Case {
        std::string_view text;
        std::string_view error;
    };
    // Words match by exact case, so `Far` is unknown although `far` exists. A number or null is
    // reported as a wrong type, not as an unknown word.
    const Case cases[] = {
        {R"({"side":"Far","levels":[]})", "unknown variant `Far`, expected `near` or `far`"},
        {R"({"side":"far","levels":["top"]})",
         "unknown variant `top`, expected one of `low`, `mid`, `high`"},
        {R"({"side":1,"levels":[]})", "invalid type: integer `1`, expected variant identifier"},
        {R"({"side":null,"levels":[]})", "invalid type: null, expected variant identifier"},
    };
    for (const auto& c : cases) {
        // Syntax is asserted first, so a failure below can only come from turning the node into a
        // Holder.
        auto node = parse_json_text(c.text);
        ASSERT_TRUE(node) << node.message();
        auto read = read_value<Holder>(*node);
        ASSERT_FALSE(read) << c.text;
        EXPECT_EQ(read.message(), c.error) << c.text;
    }
}

}  // namespace
}  // namespace vantro::infra::json
