/*
 * Turns free text into file names and finds names that are not in use yet. The search only looks
 * at the disk, so its answer can be outdated at once; the publishing and claiming functions
 * therefore pair it with a step that takes the name, and search again when that step reports the
 * name gone. The remaining functions split names, join a plain name to a folder and turn paths
 * into displayable text.
 */
#include "core/media/file_naming.h"

#include <sys/stat.h>

#include "platform/files.h"
#include "platform/staged_file.h"
#include "platform/utf8.h"

namespace vantro::core::media {
namespace {

namespace fs = std::filesystem;
using platform::trim_white_space;

constexpr int kMaxFreeNameNumber = 100000;
constexpr int kPublishAttempts = 1000;


bool is_taken(const fs::path& path) {
    // lstat examines a link itself; stat would follow it and report a dangling link as a free
    // name.
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0;
}

// One UTF-8 sequence starting at `index`: its code point and length. The
// text is valid UTF-8 (made so by the caller).
std::pair<char32_t, std::size_t> decode_at(std::string_view text, std::size_t index) {
    const auto lead = static_cast<unsigned char>(text[index]);
    if (lead < 0x80) return {lead, 1};
    const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    // The mask keeps the lead byte's payload bits and each following byte adds six. For E5 9B BE:
    // 0x5, then 0x15B, then 0x56FE.
    char32_t value = lead & (length == 2 ? 0x1F : length == 3 ? 0x0F : 0x07);
    for (std::size_t offset = 1; offset < length && index + offset < text.size(); ++offset)
        value = (value << 6) | (static_cast<unsigned char>(text[index + offset]) & 0x3F);
    return {value, length};
}

bool is_replaced_in_file_names(char32_t code_point) {
    switch (code_point) {
        case U'/': case U'\\': case U':': case U'*': case U'?': case U'<': case U'>': case U'|': case U'"':
            return true;
        default:
            // The second range lies above ASCII, which is why whole code points are tested: the
            // bytes 0x80 to 0x9F also occur inside ordinary multi-byte characters.
            return code_point <= 0x1F || (code_point >= 0x7F && code_point <= 0x9F);
    }
}

std::string join_text(std::string_view folder, std::string_view name) {
    if (folder.empty()) return std::string(name);
    if (folder.back() == '/') return std::string(folder) + std::string(name);
    return std::string(folder) + "/" + std::string(name);
}

}  // namespace

std::string sanitize_file_name(std::string_view text) {
    // Trimming comes before replacement, so white space at the ends is dropped instead of turning
    // into "_". The conversion gives decode_at the valid UTF-8 it relies on.
    const std::string valid = platform::to_utf8_lossy(trim_white_space(text));
    std::string cleaned;
    cleaned.reserve(valid.size());
    for (std::size_t index = 0; index < valid.size();) {
        const auto [code_point, length] = decode_at(valid, index);
        if (is_replaced_in_file_names(code_point)) cleaned += '_';
        else cleaned.append(valid, index, length);
        index += length;
    }
    while (!cleaned.empty() && (cleaned.back() == '.' || cleaned.back() == ' ')) cleaned.pop_back();
    return platform::trimmed(cleaned);
}


NameParts split_file_name(std::string_view file_name) {
    const std::size_t dot = file_name.rfind('.');
    // ".env" is all stem, and "a.tar.gz" splits into "a.tar" and "gz". A final dot gives an empty
    // extension, which differs from none.
    if (dot == std::string_view::npos || dot == 0) return {std::string(file_name), std::nullopt};
    return {std::string(file_name.substr(0, dot)), std::string(file_name.substr(dot + 1))};
}

namespace {

// The first free name of the numbering rule; none when every numbered name is taken.
std::optional<fs::path> first_free_path(const fs::path& desired, std::string_view default_stem) {
    if (!is_taken(desired)) return desired;
    const std::string text = desired.string();
    const std::string folder = parent_of(text).value_or(".");
    std::string stem(default_stem);
    std::optional<std::string> extension;
    if (auto name = file_name_of(text)) {
        auto parts = split_file_name(*name);
        // Only the stem is replaced when its bytes are not UTF-8; the extension is kept either
        // way.
        if (platform::is_valid_utf8(parts.stem)) stem = std::move(parts.stem);
        extension = std::move(parts.extension);
    }
    // The number is appended to the whole stem: a taken "cat.png" leads to "cat2.png", and a taken
    // "cat2.png" to "cat22.png".
    for (int number = 2; number <= kMaxFreeNameNumber; ++number) {
        std::string name = stem + std::to_string(number);
        if (extension && !extension->empty()) name += "." + *extension;
        fs::path candidate = join_text(folder, name);
        if (!is_taken(candidate)) return candidate;
    }
    return std::nullopt;
}

}  // namespace

fs::path next_free_path(const fs::path& desired, std::string_view default_stem) {
    return first_free_path(desired, default_stem).value_or(desired);
}

namespace {

Error every_name_taken(const fs::path& desired) {
    return fail("every numbered name beside {} is taken", path_text(desired));
}

}  // namespace

// A name found free can be taken by another writer before ours lands; then
// the search starts again. The desired file is never written over: that is
// somebody's file.
Result<fs::path> publish_under_free_name(platform::StagedFile& staged, const fs::path& desired,
                                         std::string_view default_stem) {
    for (int attempt = 0; attempt < kPublishAttempts; ++attempt) {
        const auto candidate = first_free_path(desired, default_stem);
        if (!candidate) return every_name_taken(desired);
        // False means the name was lost since the search, so the next round starts again from
        // `desired`. Any other failure returns at once through TRY.
        if (TRY(staged.publish_new(*candidate))) return *candidate;
    }
    return fail("no free name for {}", path_text(desired));
}

Result<fs::path> claim_free_name(const fs::path& desired, std::string_view default_stem) {
    for (int attempt = 0; attempt < kPublishAttempts; ++attempt) {
        const auto candidate = first_free_path(desired, default_stem);
        if (!candidate) return every_name_taken(desired);
        // Same retry as in publish_under_free_name, but what takes the name here is a newly
        // created file.
        if (TRY(platform::claim_new_file(*candidate))) return *candidate;
    }
    return fail("no free name for {}", path_text(desired));
}

std::optional<fs::path> contained_child(const fs::path& base, std::string_view child) {
    if (child.empty() || child == "." || child == "..") return std::nullopt;
    // Refusing "/" also keeps out absolute paths, which operator/ would put in place of `base`. A
    // NUL would cut the name short in system calls.
    if (child.find('/') != std::string_view::npos || child.find('\0') != std::string_view::npos) return std::nullopt;
    return base / std::string(child);
}

// For showing only: once a byte has been replaced, the text no longer names the same file.
std::string path_text(const fs::path& path) { return platform::to_utf8_lossy(path.native()); }

}  // namespace vantro::core::media
