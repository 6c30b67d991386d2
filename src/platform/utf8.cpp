#include "platform/utf8.h"

#include <array>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace vantro::platform {
namespace {

constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

// Length of the well-formed sequence at the start of `text`; 0 when it is
// ill-formed, with `maximal_subpart` set to how many bytes to replace at once.
std::size_t well_formed_length(std::string_view text, std::size_t& maximal_subpart) {
    auto byte = [&](std::size_t index) { return static_cast<unsigned char>(text[index]); };
    maximal_subpart = 1;
    if (byte(0) < 0x80) return 1;
    const Utf8Lead lead = utf8_lead(byte(0));
    if (lead.length == 0) return 0;
    for (std::size_t index = 1; index < lead.length; ++index) {
        if (index >= text.size()) return 0;
        const unsigned char low = index == 1 ? lead.second_low : 0x80;
        const unsigned char high = index == 1 ? lead.second_high : 0xBF;
        if (byte(index) < low || byte(index) > high) return 0;
        maximal_subpart = index + 1;
    }
    return lead.length;
}

struct CodePointRange {
    char32_t first;
    char32_t last;
};

constexpr std::array<CodePointRange, 10> kWhiteSpace{{
    {0x0009, 0x000D}, {0x0020, 0x0020}, {0x0085, 0x0085}, {0x00A0, 0x00A0}, {0x1680, 0x1680},
    {0x2000, 0x200A}, {0x2028, 0x2029}, {0x202F, 0x202F}, {0x205F, 0x205F}, {0x3000, 0x3000},
}};

bool is_white_space(char32_t code_point) {
    for (const auto& range : kWhiteSpace) {
        if (code_point >= range.first && code_point <= range.last) return true;
    }
    return false;
}

char32_t decode(std::string_view sequence) {
    auto byte = [&](std::size_t index) { return static_cast<char32_t>(static_cast<unsigned char>(sequence[index])); };
    switch (sequence.size()) {
        case 1: return byte(0);
        case 2: return ((byte(0) & 0x1F) << 6) | (byte(1) & 0x3F);
        case 3: return ((byte(0) & 0x0F) << 12) | ((byte(1) & 0x3F) << 6) | (byte(2) & 0x3F);
        default:
            return ((byte(0) & 0x07) << 18) | ((byte(1) & 0x3F) << 12) | ((byte(2) & 0x3F) << 6) |
                   (byte(3) & 0x3F);
    }
}

// Start of the code point that ends at `end` (exclusive), for walking backwards.
std::size_t start_of_last_code_point(std::string_view text, std::size_t end) {
    std::size_t start = end - 1;
    while (start > 0 && end - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    return start;
}

#if defined(__x86_64__)
// The whole text checked 32 bytes at a time, with no branch on what a byte
// is: a command body of CJK text has a character above ASCII every few
// bytes, which a byte-by-byte walk pays a mispredicted branch for. Each byte
// is classified by table lookups on its high nibble, the high nibble of the
// byte before it and that byte's low nibble; the three lookups share a bit
// only where the pair is ill formed (a lead without its continuation, a
// continuation without its lead, an overlong form, a surrogate, a value
// above U+10FFFF). A continuation after a continuation is ill formed unless
// a lead of three or four bytes stood two or three bytes before. The last
// bytes of the text are checked in a block padded with zeros, so a sequence
// cut at the end meets a byte that continues nothing.
constexpr unsigned char kTooShort = 1 << 0;      // a lead, then no continuation
constexpr unsigned char kTooLong = 1 << 1;       // ASCII, then a continuation
constexpr unsigned char kOverlong3 = 1 << 2;     // E0 then 80..9F
constexpr unsigned char kTooLarge = 1 << 3;      // F4 then 90..BF, F5..FF
constexpr unsigned char kSurrogate = 1 << 4;     // ED then A0..BF
constexpr unsigned char kOverlong2 = 1 << 5;     // C0, C1
constexpr unsigned char kTooLarge1000 = 1 << 6;  // F5..FF then 80..8F
constexpr unsigned char kOverlong4 = 1 << 6;     // F0 then 80..8F
constexpr unsigned char kTwoContinuations = 1 << 7;
constexpr unsigned char kCarry = kTooShort | kTooLong | kTwoContinuations;

// Each table twice over: the byte shuffle looks up within each 16-byte half.
alignas(32) constexpr unsigned char kByte1High[32] = {
    kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong,
    kTwoContinuations, kTwoContinuations, kTwoContinuations, kTwoContinuations,
    kTooShort | kOverlong2, kTooShort, kTooShort | kOverlong3 | kSurrogate,
    kTooShort | kTooLarge | kTooLarge1000 | kOverlong4,
    kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong,
    kTwoContinuations, kTwoContinuations, kTwoContinuations, kTwoContinuations,
    kTooShort | kOverlong2, kTooShort, kTooShort | kOverlong3 | kSurrogate,
    kTooShort | kTooLarge | kTooLarge1000 | kOverlong4,
};
constexpr unsigned char kLarge = kCarry | kTooLarge | kTooLarge1000;
alignas(32) constexpr unsigned char kByte1Low[32] = {
    kCarry | kOverlong3 | kOverlong2 | kOverlong4, kCarry | kOverlong2, kCarry, kCarry,
    kCarry | kTooLarge, kLarge, kLarge, kLarge, kLarge, kLarge, kLarge, kLarge, kLarge,
    kLarge | kSurrogate, kLarge, kLarge,
    kCarry | kOverlong3 | kOverlong2 | kOverlong4, kCarry | kOverlong2, kCarry, kCarry,
    kCarry | kTooLarge, kLarge, kLarge, kLarge, kLarge, kLarge, kLarge, kLarge, kLarge,
    kLarge | kSurrogate, kLarge, kLarge,
};
constexpr unsigned char kAfter80 = kTooLong | kOverlong2 | kTwoContinuations | kOverlong3 | kTooLarge1000 | kOverlong4;
constexpr unsigned char kAfter90 = kTooLong | kOverlong2 | kTwoContinuations | kOverlong3 | kTooLarge;
constexpr unsigned char kAfterA0 = kTooLong | kOverlong2 | kTwoContinuations | kSurrogate | kTooLarge;
alignas(32) constexpr unsigned char kByte2High[32] = {
    kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort,
    kAfter80, kAfter90, kAfterA0, kAfterA0, kTooShort, kTooShort, kTooShort, kTooShort,
    kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort,
    kAfter80, kAfter90, kAfterA0, kAfterA0, kTooShort, kTooShort, kTooShort, kTooShort,
};
// A lead in the last three bytes of a block that needs more bytes than the
// block has left stands above these.
alignas(32) constexpr unsigned char kIncompleteAbove[32] = {
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xF0 - 1, 0xE0 - 1, 0xC0 - 1,
};

__attribute__((target("avx2"))) bool utf8_valid_in_wide_steps(const unsigned char* bytes, std::size_t size) {
    const __m256i byte_1_high = _mm256_load_si256(reinterpret_cast<const __m256i*>(kByte1High));
    const __m256i byte_1_low = _mm256_load_si256(reinterpret_cast<const __m256i*>(kByte1Low));
    const __m256i byte_2_high = _mm256_load_si256(reinterpret_cast<const __m256i*>(kByte2High));
    const __m256i incomplete_above = _mm256_load_si256(reinterpret_cast<const __m256i*>(kIncompleteAbove));
    const __m256i low_nibble = _mm256_set1_epi8(0x0F);
    __m256i error = _mm256_setzero_si256();
    __m256i previous = _mm256_setzero_si256();
    __m256i previous_incomplete = _mm256_setzero_si256();
    alignas(32) unsigned char last[32];
    for (std::size_t position = 0;; position += 32) {
        const bool final_block = size - position < 32;
        __m256i input;
        if (!final_block) {
            input = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + position));
        } else {
            std::memset(last, 0, sizeof last);
            std::memcpy(last, bytes + position, size - position);
            input = _mm256_load_si256(reinterpret_cast<const __m256i*>(last));
        }
        if (_mm256_movemask_epi8(input) == 0) {
            // All ASCII: only a sequence the block before left open can be in fault.
            error = _mm256_or_si256(error, previous_incomplete);
            previous_incomplete = _mm256_setzero_si256();
        } else {
            // The bytes one, two and three places earlier, across the blocks' seam.
            const __m256i seam = _mm256_permute2x128_si256(previous, input, 0x21);
            const __m256i before_1 = _mm256_alignr_epi8(input, seam, 15);
            const __m256i before_2 = _mm256_alignr_epi8(input, seam, 14);
            const __m256i before_3 = _mm256_alignr_epi8(input, seam, 13);
            const __m256i high_1 = _mm256_and_si256(_mm256_srli_epi16(before_1, 4), low_nibble);
            const __m256i low_1 = _mm256_and_si256(before_1, low_nibble);
            const __m256i high_2 = _mm256_and_si256(_mm256_srli_epi16(input, 4), low_nibble);
            const __m256i pair_faults = _mm256_and_si256(
                _mm256_and_si256(_mm256_shuffle_epi8(byte_1_high, high_1), _mm256_shuffle_epi8(byte_1_low, low_1)),
                _mm256_shuffle_epi8(byte_2_high, high_2));
            // High bit set where a lead of three or four bytes stood two or three bytes before.
            const __m256i third = _mm256_subs_epu8(before_2, _mm256_set1_epi8(static_cast<char>(0xE0 - 0x80)));
            const __m256i fourth = _mm256_subs_epu8(before_3, _mm256_set1_epi8(static_cast<char>(0xF0 - 0x80)));
            const __m256i expected_continuation =
                _mm256_and_si256(_mm256_or_si256(third, fourth), _mm256_set1_epi8(static_cast<char>(0x80)));
            error = _mm256_or_si256(error, _mm256_xor_si256(expected_continuation, pair_faults));
            previous_incomplete = _mm256_subs_epu8(input, incomplete_above);
        }
        previous = input;
        if (final_block) break;
    }
    error = _mm256_or_si256(error, previous_incomplete);
    return _mm256_testz_si256(error, error) != 0;
}

bool utf8_wide_steps_available() {
    static const bool available = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return available;
}
#endif

}  // namespace

std::optional<std::size_t> first_invalid_utf8(std::string_view text) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t size = text.size();
#if defined(__x86_64__)
    // A long text is checked whole first; only a text in fault is walked
    // again to say where.
    if (size >= 64 && utf8_wide_steps_available() && utf8_valid_in_wide_steps(bytes, size)) return std::nullopt;
#endif
    std::size_t position = 0;
    while (position < size) {
        if (size - position >= sizeof(std::uint64_t)) {
            std::uint64_t word = 0;
            std::memcpy(&word, bytes + position, sizeof word);
            if ((word & kHighBits) == 0) {
                position += sizeof word;
                continue;
            }
        }
        if (bytes[position] < 0x80) {
            ++position;
            continue;
        }
        const std::size_t length = multibyte_sequence_length(bytes + position, size - position);
        if (length == 0) return position;
        position += length;
    }
    return std::nullopt;
}

bool is_valid_utf8(std::string_view text) { return !first_invalid_utf8(text).has_value(); }

std::string to_utf8_lossy(std::string_view text) {
    std::string result;
    result.reserve(text.size());
    std::size_t maximal_subpart = 0;
    while (!text.empty()) {
        const std::size_t length = well_formed_length(text, maximal_subpart);
        if (length == 0) {
            result += kReplacementCharacter;
            text.remove_prefix(maximal_subpart);
            continue;
        }
        result += text.substr(0, length);
        text.remove_prefix(length);
    }
    return result;
}

std::string_view trim_white_space(std::string_view text) {
    std::size_t maximal_subpart = 0;
    while (!text.empty()) {
        const std::size_t length = well_formed_length(text, maximal_subpart);
        if (length == 0 || !is_white_space(decode(text.substr(0, length)))) break;
        text.remove_prefix(length);
    }
    while (!text.empty()) {
        const std::size_t start = start_of_last_code_point(text, text.size());
        std::string_view last = text.substr(start);
        if (!is_valid_utf8(last) || !is_white_space(decode(last))) break;
        text.remove_suffix(last.size());
    }
    return text;
}

std::string_view first_characters(std::string_view text, std::size_t count) {
    std::size_t end = 0;
    std::size_t maximal_subpart = 0;
    for (std::size_t taken = 0; end < text.size() && taken < count; ++taken) {
        const std::size_t length = well_formed_length(text.substr(end), maximal_subpart);
        end += length == 0 ? maximal_subpart : length;
    }
    return text.substr(0, end);
}

std::string trimmed(std::string_view text) { return std::string(trim_white_space(text)); }

}  // namespace vantro::platform
