// The interface languages the system knows, and the rule that maps any stored
// or given text onto one of them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vantro::infra {

// One of "zh-CN", "zh-TW", "en", "es", "pt", "ja-JP", "fr"; never fails.
// Absent, empty and unknown texts give "zh-CN".
std::string normalize_locale(std::optional<std::string_view> value);

}  // namespace vantro::infra
