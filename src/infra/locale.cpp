/*
 * Turns free text into a locale code by trimming it, trying the table in order, then a few exact
 * spellings, and falling back to "zh-CN".
 */
#include "infra/locale.h"

#include <array>

#include "platform/text.h"
#include "platform/utf8.h"

namespace vantro::infra {
namespace {

struct LocaleName {
    std::string_view code;        // matched in any ASCII letter case
    std::string_view full_name;   // matched exactly
};

constexpr std::array<LocaleName, 5> kCaseInsensitiveLocales{{
    {"en", "English"},
    {"es", "Español"},
    {"pt", "Português"},
    {"fr", "Français"},
    {"ja-JP", "日本語"},
}};

}  // namespace

std::string normalize_locale(std::optional<std::string_view> value) {
    if (!value) return "zh-CN";
    std::string_view text = platform::trim_white_space(*value);
    for (const auto& locale : kCaseInsensitiveLocales) {
        if (platform::equals_ignore_ascii_case(text, locale.code) || text == locale.full_name)
            return std::string(locale.code);
    }
    // The table compares full names exactly, so "English" matches there but "english" needs this
    // line; "ENGLISH" matches neither and ends as "zh-CN".
    if (text == "english") return "en";
    if (text == "zh-TW" || text == "繁體中文") return "zh-TW";
    return "zh-CN";
}

}  // namespace vantro::infra
