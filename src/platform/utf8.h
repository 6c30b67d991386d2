// UTF-8 text as the rest of the system sees it: paths and environment values
// arrive as bytes, and only valid UTF-8 may reach a name or a JSON text.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vantro::platform {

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
