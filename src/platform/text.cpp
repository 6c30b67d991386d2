/*
 * Folds letter case one byte at a time, for copying and for comparing, so lengths never change.
 */
#include "platform/text.h"

#include <cctype>

namespace vantro::platform {

std::string to_lower_ascii(std::string_view text) {
    std::string out(text);
    // tolower is undefined for negative values other than EOF, so bytes above 0x7F need the cast
    // where char is signed.
    for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

bool equals_ignore_ascii_case(std::string_view left, std::string_view right) {
    if (left.size() != right.size()) return false;
    for (std::size_t index = 0; index < left.size(); ++index) {
        if (std::tolower(static_cast<unsigned char>(left[index])) != std::tolower(static_cast<unsigned char>(right[index])))
            return false;
    }
    return true;
}

}  // namespace vantro::platform
