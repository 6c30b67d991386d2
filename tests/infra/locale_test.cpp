/*
 * Runs a table of language codes, language names and absent values through normalize_locale and
 * expects a supported code for each, with zh-CN as the fallback.
 */
#include "infra/locale.h"

#include <gtest/gtest.h>

namespace vantro::infra {
namespace {

TEST(NormalizeLocale, MapsEveryKnownFormAndFallsBackToSimplifiedChinese) {
    struct Case {
        std::optional<std::string_view> given;
        std::string_view expected;
    };
    // "Ja-jp" and "fR" match despite their case, but "zh-tw" falls back while "zh-TW" holds. Names
    // are stricter: "english" matches, "ENGLISH" does not.
    const Case cases[] = {
        {" EN ", "en"},        {"Ja-jp", "ja-JP"},  {"zh-tw", "zh-CN"}, {"zh-TW", "zh-TW"},
        {"繁體中文", "zh-TW"}, {"Deutsch", "zh-CN"}, {std::nullopt, "zh-CN"}, {"", "zh-CN"},
        {"English", "en"},     {"english", "en"},   {"ENGLISH", "zh-CN"}, {"Español", "es"},
        {"español", "zh-CN"},  {"Português", "pt"}, {"Français", "fr"}, {"日本語", "ja-JP"},
        {"PT", "pt"},          {"fR", "fr"},        {"zh-CN", "zh-CN"}, {"简体中文", "zh-CN"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(normalize_locale(c.given), c.expected) << (c.given ? *c.given : "<none>");
    }
}

}  // namespace
}  // namespace vantro::infra
