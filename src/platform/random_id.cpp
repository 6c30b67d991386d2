/*
 * Turns bytes from the kernel's random generator into text. Both public functions first fill a raw
 * buffer completely and return the error if that fails, so no identifier is ever built from a
 * partly filled buffer. The bytes then become lower-case hex digit pairs in order. No state is
 * kept between calls.
 */
#include "platform/random_id.h"

#include <sys/random.h>

#include <cerrno>
#include <vector>

#include "platform/os_error.h"

namespace vantro::platform {
namespace {

// getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop
// continues behind what is already filled. A count of zero succeeds without a system call.
Status fill_random(unsigned char* bytes, std::size_t count) {
    std::size_t filled = 0;
    while (filled < count) {
        const ssize_t drawn = ::getrandom(bytes + filled, count - filled, 0);
        if (drawn < 0) {
            if (errno == EINTR) continue;
            return fail("failed to draw random bytes: {}", os_error_text(errno));
        }
        filled += static_cast<std::size_t>(drawn);
    }
    return ok();
}

constexpr char kHexDigits[] = "0123456789abcdef";

void append_hex(std::string& text, unsigned char byte) {
    text += kHexDigits[byte >> 4];
    text += kHexDigits[byte & 0x0F];
}

}  // namespace

Result<std::string> random_uuid_v4() {
    unsigned char bytes[16];
    TRY(fill_random(bytes, sizeof bytes));
    // Only the high four bits change: 0xA7 becomes 0x47, so the third group starts with 4.
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);  // version 4
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
    std::string text;
    text.reserve(36);
    for (std::size_t index = 0; index < sizeof bytes; ++index) {
        // Hyphens before these bytes give groups of 8-4-4-4-12 digits: 32 digits and 4 hyphens,
        // the 36 reserved.
        if (index == 4 || index == 6 || index == 8 || index == 10) text += '-';
        append_hex(text, bytes[index]);
    }
    return text;
}

Result<std::string> random_hex(std::size_t byte_count) {
    std::vector<unsigned char> bytes(byte_count);
    TRY(fill_random(bytes.data(), bytes.size()));
    std::string text;
    text.reserve(byte_count * 2);
    for (unsigned char byte : bytes) append_hex(text, byte);
    return text;
}

}  // namespace vantro::platform
