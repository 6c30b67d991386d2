// Eight bytes of a JSON string's text looked at as one word, for the writer,
// which passes over the long runs of characters that stand for themselves.
#pragma once

#include <cstdint>

#include "platform/utf8.h"

namespace vantro::infra::json {

using platform::kEveryByte;
using platform::kHighBits;

// The high bit of each byte of the word that is zero; the lowest one marks
// the first zero byte exactly (a borrow can mark later bytes too, never an
// earlier one).
constexpr std::uint64_t zero_bytes(std::uint64_t word) { return (word - kEveryByte) & ~word & kHighBits; }

// Of eight bytes read as one little-endian word, a mask whose lowest set bit
// lies in the first byte that does not stand for itself in a JSON string (a
// byte above ASCII, a control character, a quote or a backslash), or zero
// when there is none.
constexpr std::uint64_t first_byte_to_look_at(std::uint64_t word) {
    const std::uint64_t control = (word - kEveryByte * 0x20) & ~word;
    return ((word | control) & kHighBits) | zero_bytes(word ^ (kEveryByte * '"')) |
           zero_bytes(word ^ (kEveryByte * '\\'));
}

}  // namespace vantro::infra::json
