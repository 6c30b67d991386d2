/*
 * Stores settings as text rows and turns the text into a locale, flag, number or path when it is
 * read. The typed getters go through read_value, which keeps a missing key (absent) apart from a
 * failed database call (an error); only the former, or a value of the wrong form, leads to a
 * fallback. Numbers are trimmed before they are parsed, because the parser accepts no white space.
 */
#include "infra/db/settings_repository.h"

#include <array>
#include <limits>

#include "infra/locale.h"

namespace vantro::infra::db {
namespace {

// Every Unicode White_Space character in UTF-8, so that a value typed with a
// full-width or non-breaking space around it still reads as the user meant.
constexpr auto kWhiteSpace = std::to_array<std::string_view>({
    "\t",           "\n",           "\v",           "\f",           "\r",           " ",
    "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
    "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
    "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F",
    "\xE3\x80\x80",
});

// Removes one listed character per pass until none matches, first at the front, then at the back.
// Each entry is a whole UTF-8 sequence, so a full-width space goes as three bytes at once. The
// result is a view into the argument and must not outlive it; text of nothing but white space
// gives an empty view.
std::string_view trim_white_space(std::string_view text) {
    auto strip_one = [&](bool from_front) {
        for (std::string_view space : kWhiteSpace) {
            if (from_front && text.starts_with(space)) {
                text.remove_prefix(space.size());
                return true;
            }
            if (!from_front && text.ends_with(space)) {
                text.remove_suffix(space.size());
                return true;
            }
        }
        return false;
    };
    while (strip_one(true)) {
    }
    while (strip_one(false)) {
    }
    return text;
}

// An optional single '+' and one or more decimal digits, nothing else, at
// most 2^64-1.
std::optional<std::uint64_t> parse_unsigned_decimal(std::string_view text) {
    // Only one sign is dropped, so "++5" and "-5" fail the digit test and a lone "+" is caught as
    // empty.
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t number = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        auto digit = static_cast<std::uint64_t>(c - '0');
        // Checked before multiplying, because unsigned arithmetic would wrap silently. The maximum
        // is 18446744073709551615: after 1844674407370955161 a digit 5 still fits, while for a 6
        // the limit drops to 1844674407370955160 and the text is refused.
        if (number > (kMax - digit) / 10) return std::nullopt;
        number = number * 10 + digit;
    }
    return number;
}

}  // namespace

Result<std::optional<std::string>> SettingsRepository::read_value(std::string_view key) const {
    auto session = TRY(database_.lock());
    auto statement = TRY(session.prepare("SELECT value FROM system_settings WHERE key = ?1"));
    TRY(statement.bind_all(key));
    return statement.query_optional([](const Row& row) { return row.text(0); });
}

Result<std::string> SettingsRepository::get_app_locale() const {
    auto value = TRY(read_value(settings_key::kAppLocale));
    // An unset key also goes through normalize_locale, so the default locale is decided in one
    // place.
    if (!value) return normalize_locale(std::nullopt);
    return normalize_locale(std::string_view(*value));
}

Result<bool> SettingsRepository::get_bool(std::string_view key) const {
    auto value = TRY(read_value(key));
    if (!value) return false;
    std::string_view word = trim_white_space(*value);
    return word == "1" || word == "yes" || word == "true";
}

Result<bool> SettingsRepository::get_runtime_setup_skipped() const {
    return get_bool(settings_key::kRuntimeSetupSkipped);
}

Result<std::uint64_t> SettingsRepository::get_positive_usize(std::string_view key,
                                                             std::uint64_t default_value) const {
    auto value = TRY(read_value(key));
    if (!value) return default_value;
    auto number = parse_unsigned_decimal(trim_white_space(*value));
    // Zero is tested on the parsed number, so "0", "+0" and "000" all give the default.
    if (!number || *number == 0) return default_value;
    return *number;
}

Result<std::optional<std::string>> SettingsRepository::get_workspace_root() const {
    auto value = TRY(read_value(settings_key::kWorkspaceRoot));
    if (!value) return std::optional<std::string>{};
    std::string_view path = trim_white_space(*value);
    if (path.empty()) return std::optional<std::string>{};
    // The path is a view into the local value, so it is copied before that value goes away.
    return std::optional<std::string>(std::string(path));
}

Status SettingsRepository::set(std::string_view key, std::string_view value) const {
    auto session = TRY(database_.lock());
    // The upsert relies on key being the table's primary key.
    TRY(session.connection().execute("INSERT INTO system_settings (key, value) VALUES (?1, ?2) "
                                      "ON CONFLICT(key) DO UPDATE SET value = excluded.value",
                                      key, value));
    return ok();
}

Status SettingsRepository::set_workspace_root(std::string_view path) const {
    std::string_view trimmed = trim_white_space(path);
    if (trimmed.empty()) return fail("工作目录路径不能为空");
    return set(settings_key::kWorkspaceRoot, trimmed);
}

}  // namespace vantro::infra::db
