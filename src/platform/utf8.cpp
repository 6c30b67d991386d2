#include "platform/utf8.h"

#include <array>
#include <cstdint>
#include <cstring>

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

}  // namespace

std::optional<std::size_t> first_invalid_utf8(std::string_view text) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t size = text.size();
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
