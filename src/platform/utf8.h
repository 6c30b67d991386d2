// UTF-8 text as the rest of the system sees it: paths and environment values
// arrive as bytes, and only valid UTF-8 may reach a name or a JSON text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vantro::platform {

// Text looked at eight bytes at a time as one word: a byte of each, and the
// high bit of each (all clear where the eight are ASCII).
inline constexpr std::uint64_t kEveryByte = 0x0101010101010101ULL;
inline constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;

// What a byte above ASCII begins: a sequence of `length` bytes (0 when no
// sequence begins with it) whose second byte lies in [second_low,
// second_high], the rest in [0x80, 0xBF]. The bounds of the second byte
// keep out overlong forms, surrogates and what lies above U+10FFFF.
struct Utf8Lead {
    std::size_t length = 0;
    unsigned char second_low = 0x80;
    unsigned char second_high = 0xBF;
};

inline Utf8Lead utf8_lead(unsigned char lead) {
    if (lead >= 0xC2 && lead <= 0xDF) return {2};
    if (lead >= 0xE0 && lead <= 0xEF) {
        return {3, static_cast<unsigned char>(lead == 0xE0 ? 0xA0 : 0x80),
                static_cast<unsigned char>(lead == 0xED ? 0x9F : 0xBF)};
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        return {4, static_cast<unsigned char>(lead == 0xF0 ? 0x90 : 0x80),
                static_cast<unsigned char>(lead == 0xF4 ? 0x8F : 0xBF)};
    }
    return {};
}

// The length of the well-formed sequence of a character above ASCII that
// begins at `bytes` (of which `available` may be read): 2 to 4, or 0 when it
// is ill formed. Inline: a writer that checks while it copies calls it once
// a character.
inline std::size_t multibyte_sequence_length(const unsigned char* bytes, std::size_t available) {
    // Most characters of the basic plane (CJK text among them) have a lead
    // whose second byte may be any continuation byte: checked first, at once.
    if (bytes[0] >= 0xE1 && bytes[0] <= 0xEF && bytes[0] != 0xED && available >= 3) {
        return (bytes[1] & 0xC0) == 0x80 && (bytes[2] & 0xC0) == 0x80 ? 3 : 0;
    }
    const Utf8Lead lead = utf8_lead(bytes[0]);
    if (lead.length == 0 || available < lead.length) return 0;
    if (bytes[1] < lead.second_low || bytes[1] > lead.second_high) return 0;
    for (std::size_t index = 2; index < lead.length; ++index) {
        if ((bytes[index] & 0xC0) != 0x80) return 0;
    }
    return lead.length;
}

// True when `text` is well-formed UTF-8: no overlong forms, no surrogates,
// nothing above U+10FFFF.
bool is_valid_utf8(std::string_view text);

// The position of the first byte that does not begin a well-formed sequence,
// or none when the whole text is well formed. Runs of ASCII are passed over
// eight bytes at a time: most stored texts are mostly ASCII.
std::optional<std::size_t> first_invalid_utf8(std::string_view text);

// `text` with every ill-formed sequence replaced by U+FFFD, one replacement
// per maximal ill-formed subpart (the rule browsers and most libraries follow).
std::string to_utf8_lossy(std::string_view text);

// `text` without the Unicode white space (White_Space property) at either end.
std::string_view trim_white_space(std::string_view text);
// The same, as a string of its own: the form every command's text argument
// is read in.
std::string trimmed(std::string_view text);

// The first `count` characters (Unicode scalar values) of `text`, all of it
// when it is shorter; a cut never splits a character. An ill-formed subpart
// counts as one character, as its replacement would.
std::string_view first_characters(std::string_view text, std::size_t count);

}  // namespace vantro::platform
