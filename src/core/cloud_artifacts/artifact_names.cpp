/*
 * Reads loosely shaped JSON from tasks and artifact entries and turns it into paths, extensions
 * and a list without repeats. entry_text is the common base: it checks the kind of a member before
 * reading it, so a missing or wrongly typed value becomes "none" instead of an exception.
 * input_text does the same but also trims and copies. The extension lookup tries the declared
 * content type first, then the address, and ends in a fixed default, so it has an answer for every
 * entry.
 */
#include "core/cloud_artifacts/artifact_names.h"

#include <glib.h>

#include <array>
#include <set>

#include "platform/contained_path.h"
#include "platform/text.h"
#include "platform/utf8.h"

namespace vantro::core::cloud_artifacts {
namespace fs = std::filesystem;
namespace {

// The order is the priority: input_image_path takes the first key that holds text.
constexpr std::array<std::string_view, 4> kInputImageKeys{"product_image", "replacement_image", "model_display_image",
                                                          "source_image"};
constexpr std::array<std::string_view, 4> kTargetFormats{"png", "jpg", "jpeg", "webp"};

struct ContentTypeExtension {
    std::string_view needle;
    std::string_view extension;
};
// Searched from the top as substrings, and the first hit wins: "image/jpeg" contains "jpeg" and
// gives "jpg", "video/quicktime" gives "mov".
constexpr std::array<ContentTypeExtension, 7> kContentTypeExtensions{{{"png", "png"},
                                                                      {"jpeg", "jpg"},
                                                                      {"jpg", "jpg"},
                                                                      {"webp", "webp"},
                                                                      {"mp4", "mp4"},
                                                                      {"quicktime", "mov"},
                                                                      {"mov", "mov"}}};

// g_utf8_strdown requires valid UTF-8, so the text is repaired first. It returns a newly allocated
// string, which is copied and then released with g_free.
std::string lower_unicode(std::string_view text) {
    const std::string valid = platform::to_utf8_lossy(text);
    gchar* lowered = g_utf8_strdown(valid.data(), static_cast<gssize>(valid.size()));
    std::string out(lowered);
    g_free(lowered);
    return out;
}

// The extension of a file name after its last ".", where a leading dot
// starts no extension.
std::string_view extension_of_name(std::string_view name) {
    // "a.tar.gz" gives "gz"; ".png" and "name." both give an empty view, which extension_for
    // treats as no extension.
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return {};
    return name.substr(dot + 1);
}

// Whether "{name}.{extension}" is still one plain file name: no separator of
// either system, no NUL, nothing that steps out of the folder.
bool keeps_one_component(std::string_view extension) {
    // The backslash is tested here because it is an ordinary file name character on POSIX. The
    // "x." in front of the next check stands in for the real base name.
    if (extension.find_first_of("/\\") != std::string_view::npos) return false;
    return static_cast<bool>(platform::check_relative_path_text("x." + std::string(extension)));
}

// The address's last segment, its query cut off.
std::string_view last_segment(std::string_view address) {
    address = address.substr(0, address.find('?'));
    const auto slash = address.rfind('/');
    return slash == std::string_view::npos ? address : address.substr(slash + 1);
}

}  // namespace

std::optional<std::string> input_text(const JsonValue& input, std::string_view key) {
    if (!input.is_object()) return std::nullopt;
    auto found = input.find(key);
    if (found == input.end() || !found->is_string()) return std::nullopt;
    std::string_view trimmed = platform::trim_white_space(found->get_ref<const std::string&>());
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

std::optional<fs::path> input_image_path(const task::Task& task) {
    for (std::string_view key : kInputImageKeys) {
        if (auto text = input_text(task.input, key)) return fs::path(*text);
    }
    // The task's own path ranks above the input's "image" but below the four specific keys, which
    // is why "image" is not in that array.
    if (std::string_view path = platform::trim_white_space(task.file_path); !path.empty())
        return fs::path(std::string(path));
    if (auto image = input_text(task.input, "image")) return fs::path(*image);
    return std::nullopt;
}

std::optional<std::string> input_image_extension(const task::Task& task) {
    const std::string* image = entry_text(task.input, "image");
    if (image == nullptr) return std::nullopt;
    std::string extension = fs::path(*image).extension().string();
    // A name ending in a dot yields the extension ".", which has nothing after the dot. From
    // "photo.PNG" the erase leaves "PNG", and the result is "png".
    if (extension.size() <= 1) return std::nullopt;
    extension.erase(0, 1);
    if (platform::trim_white_space(extension).empty()) return std::nullopt;
    return lower_unicode(extension);
}

std::optional<std::string> target_format(const task::Task& task) {
    const std::string* wanted = entry_text(task.input, "target_format");
    if (wanted == nullptr) return std::nullopt;
    std::string format = platform::to_lower_ascii(platform::trim_white_space(*wanted));
    // The accepted spelling is returned unchanged, so "jpeg" stays "jpeg" here, while a content
    // type of "image/jpeg" becomes "jpg" in extension_for.
    for (std::string_view known : kTargetFormats) {
        if (format == known) return format;
    }
    return std::nullopt;
}

std::string extension_for(const JsonValue& entry, std::string_view address) {
    // The content type is matched case-sensitively, and one that matches no needle falls through
    // to the address.
    if (const std::string* content_type = entry_text(entry, "contentType")) {
        for (const auto& [needle, extension] : kContentTypeExtensions) {
            if (content_type->find(needle) != std::string::npos) return std::string(extension);
        }
    }
    const std::string_view segment = last_segment(address);
    if (std::string_view extension = extension_of_name(segment); !extension.empty() && keeps_one_component(extension))
        return std::string(extension);
    // Reached when the segment has no usable extension. A segment that is just ".mp4" has none by
    // the leading dot rule, yet its ending still gives "mp4" here.
    const std::string lowered = platform::to_lower_ascii(segment);
    if (lowered.ends_with(".mp4")) return "mp4";
    if (lowered.ends_with(".mov")) return "mov";
    if (lowered.ends_with(".webm")) return "webm";
    return "png";
}

std::vector<JsonValue> dedupe_artifacts(std::vector<JsonValue> entries) {
    std::set<std::string, std::less<>> seen;
    std::vector<JsonValue> kept;
    kept.reserve(entries.size());
    for (auto& entry : entries) {
        if (const std::string* url = entry_text(entry, "url")) {
            const std::string_view trimmed = platform::trim_white_space(*url);
            if (has_http_prefix(trimmed)) {
                // Two addresses that differ only after the "?" share one key, so the first entry
                // stays and the later one is dropped. The second trim removes white space left
                // before the "?". The key is a copy because the set outlives the view into the
                // entry.
                const std::string key(platform::trim_white_space(trimmed.substr(0, trimmed.find('?'))));
                if (!seen.insert(key).second) continue;
            }
        }
        kept.push_back(std::move(entry));
    }
    return kept;
}

std::vector<JsonValue> artifacts_of(const std::optional<JsonValue>& output) {
    if (!output || !output->is_object()) return {};
    auto found = output->find("artifacts");
    if (found == output->end() || !found->is_array()) return {};
    return std::vector<JsonValue>(found->begin(), found->end());
}

// The pointer refers to the string inside the entry: it holds only while that entry lives and is
// not changed or moved from.
const std::string* entry_text(const JsonValue& entry, std::string_view key) {
    if (!entry.is_object()) return nullptr;
    auto found = entry.find(key);
    if (found == entry.end() || !found->is_string()) return nullptr;
    return &found->get_ref<const std::string&>();
}

bool has_http_prefix(std::string_view address) { return address.starts_with("http://") || address.starts_with("https://"); }

}  // namespace vantro::core::cloud_artifacts
