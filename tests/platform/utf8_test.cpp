#include "platform/utf8.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace vantro::platform {
namespace {

TEST(Utf8, ValidityRejectsOverlongSurrogateTooLargeAndTruncatedForms) {
    struct Case {
        std::string_view text;
        bool valid;
    };
    const Case cases[] = {
        {"", true},
        {"BaseImage", true},
        {"基准图", true},
        {"\xF0\x9F\x98\x80", true},       // U+1F600
        {"\xF4\x8F\xBF\xBF", true},       // U+10FFFF
        {"\xC0\xAF", false},              // overlong "/"
        {"\xE0\x80\xAF", false},          // overlong "/"
        {"\xED\xA0\x80", false},          // surrogate U+D800
        {"\xF4\x90\x80\x80", false},      // above U+10FFFF
        {"\xE5\x9F", false},              // truncated
        {"\xE0\xA0\x80\xED\x9F\xBF", true},  // the first after the overlong ones, the last before the surrogates
        {"\xE1\x80\x80\xEC\xBF\xBF\xEE\x80\x80\xEF\xBF\xBF", true},  // leads whose second byte may be any
        {"\xE5\x41\x80", false},          // a second byte that continues nothing
        {"\xE5\x80\x41", false},          // a third byte that continues nothing
        {"\xEF\xBF\xC0", false},
        {"ok\x80", false},                // lone continuation byte
        {"\xFF", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_valid_utf8(c.text), c.valid) << ::testing::PrintToString(c.text);
}

// ASCII is passed over a word at a time: a bad byte must be found wherever
// it falls against those words, and a sequence cut at a word's end too.
TEST(Utf8, TheFirstInvalidPositionIsFoundWhereverItFallsAgainstAWord) {
    struct Case {
        std::string text;
        std::optional<std::size_t> position;
    };
    const Case cases[] = {
        {"", std::nullopt},
        {"eight ok", std::nullopt},
        {"sixteen bytes ok", std::nullopt},
        {"\x80", 0},
        {"1234567\x80", 7},
        {"12345678\x80", 8},
        {"123456789\xFF", 9},
        {"1234567\xE5\x9F\xBA\xE5\x87\x86", std::nullopt},  // 基准 across the word's end
        {"1234567\xE5\x9F", 7},                                 // cut after the word's end
        {"12345678\xED\xA0\x80 tail", 8},                       // a surrogate after a whole word
        {"\xE5\x9F\xBA" "12345678\xC0\xAF", 11},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(first_invalid_utf8(c.text), c.position) << ::testing::PrintToString(c.text);
        EXPECT_EQ(is_valid_utf8(c.text), !c.position.has_value()) << ::testing::PrintToString(c.text);
    }
}

// A text of 64 bytes or more is checked whole in blocks of 32 before any
// walk: every form, well or ill formed, must be judged the same wherever it
// falls against a block, across the seam of two blocks, and at the very
// end of the text, where the last block is padded. A short text is walked
// byte by byte, which makes each piece's own verdict the reference.
TEST(Utf8, LongTextsAreJudgedAsShortOnesWhereverAFormFallsAgainstABlock) {
    const std::string pieces[] = {
        "\xE4\xB8\xAD", "\xC3\xA9", "\xF0\x9F\x98\x80", "\xF4\x8F\xBF\xBF", "\xE0\xA0\x80", "\xED\x9F\xBF",
        "\xEF\xBF\xBF", "\xC2\x80", "\xF0\x90\x80\x80",
        "\xC0\xAF", "\xC1\xBF", "\xE0\x9F\xBF", "\xED\xA0\x80", "\xF0\x8F\xBF\xBF", "\xF4\x90\x80\x80",
        "\xF5\x80\x80\x80", "\xE5\x9F", "\xF0\x9F\x98", "\xE5\x41\x80", "\xE5\x80\x41", "\xF0\x9F\x41\x80",
        "\x80", "\xBF\x80", "\xE4\xB8\xAD\x80", "\xFF", "\xFE",
    };
    const std::string backgrounds[] = {"a", "\xE4\xB8\xAD"};
    for (const auto& piece : pieces) {
        const std::optional<std::size_t> own = first_invalid_utf8(piece);
        for (const auto& unit : backgrounds) {
            for (std::size_t before = 0; before <= 100; ++before) {
                std::string head;
                while (head.size() < before) head += unit;
                for (const std::size_t after : {0, 1, 2, 3, 31, 32, 33, 70}) {
                    std::string tail;
                    while (tail.size() < after) tail += unit;
                    const std::string text = head + piece + tail;
                    const std::optional<std::size_t> expected =
                        own ? std::optional<std::size_t>(head.size() + *own) : std::nullopt;
                    EXPECT_EQ(first_invalid_utf8(text), expected) << ::testing::PrintToString(text);
                    EXPECT_EQ(is_valid_utf8(text), !expected.has_value()) << ::testing::PrintToString(text);
                }
            }
        }
    }
}

TEST(Utf8, LossyConversionReplacesEachMaximalIllFormedSubpartOnce) {
    struct Case {
        std::string_view text;
        std::string_view expected;
    };
    const Case cases[] = {
        {"plain/基准图", "plain/基准图"},
        {"a\xFF" "b", "a\uFFFD" "b"},
        {"\xE5\x9F" "a", "\uFFFD" "a"},                   // truncated 3-byte form: one replacement
        {"\xF0\x9F\x98", "\uFFFD"},                       // truncated at the end
        {"\xC0\xAF", "\uFFFD\uFFFD"},                     // no valid lead: each byte
        {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},           // surrogate: second byte out of range
    };
    for (const auto& c : cases) EXPECT_EQ(to_utf8_lossy(c.text), c.expected) << ::testing::PrintToString(c.text);
}

TEST(Utf8, TrimRemovesUnicodeWhiteSpaceAtBothEndsOnly) {
    struct Case {
        std::string_view text;
        std::string_view expected;
    };
    const Case cases[] = {
        {" \t.png\r\n", ".png"},
        {"\u3000名字\u3000", "名字"},          // ideographic space
        {"\u00A0a b\u2003", "a b"},            // no-break space, em space; inner blank kept
        {"   ", ""},
        {"", ""},
        {" \xFF ", "\xFF"},                    // ill-formed bytes are kept, not trimmed
        {"x\u200B", "x\u200B"},                // zero-width space is not white space
    };
    for (const auto& c : cases) EXPECT_EQ(trim_white_space(c.text), c.expected) << ::testing::PrintToString(c.text);
}

TEST(Utf8, FirstCharactersCountsScalarValuesAndNeverSplitsOne) {
    struct Case {
        std::string_view text;
        std::size_t count;
        std::string_view expected;
    };
    const Case cases[] = {
        {"abc", 2, "ab"},
        {"abc", 3, "abc"},
        {"abc", 10, "abc"},
        {"", 5, ""},
        {"名字很长", 2, "名字"},                // three bytes each
        {"a\U0001F600b", 2, "a\U0001F600"},   // four bytes
        {"\xFF" "ab", 2, "\xFF" "a"},         // an ill-formed byte is one character
        {"\xE5\x90x", 1, "\xE5\x90"},         // a cut-off sequence is one character
        {"abc", 0, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(first_characters(c.text, c.count), c.expected) << ::testing::PrintToString(c.text) << " " << c.count;
}

}  // namespace
}  // namespace vantro::platform
