#include "infra/locale.h"

#include <array>
#include <cctype>

namespace vantro::infra {
namespace {

std::string_view trim_white(std::string_view text) {
    auto is_space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
    return text;
}

bool equals_ascii_case_insensitive(std::string_view left, std::string_view right) {
    if (left.size() != right.size()) return false;
    for (std::size_t index = 0; index < left.size(); ++index) {
        if (std::tolower(static_cast<unsigned char>(left[index])) !=
            std::tolower(static_cast<unsigned char>(right[index])))
            return false;
    }
    return true;
}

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
    std::string_view text = trim_white(*value);
    for (const auto& locale : kCaseInsensitiveLocales) {
        if (equals_ascii_case_insensitive(text, locale.code) || text == locale.full_name)
            return std::string(locale.code);
    }
    if (text == "english") return "en";
    if (text == "zh-TW" || text == "繁體中文") return "zh-TW";
    return "zh-CN";
}

}  // namespace vantro::infra
