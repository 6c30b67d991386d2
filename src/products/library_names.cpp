/*
 * Chooses the localized names of library folders and base images, and recognises these names again
 * in existing paths. Creation picks one name through localized, while recognition tries the names
 * of all languages, so files made under one interface language are still found after a switch to
 * another. Folder membership is tested in two ways: is_in_library_folder compares text only, and
 * placement_in_library asks the platform where the path lies. The two collectors at the end filter
 * JSON values and quietly skip entries of the wrong shape.
 */
#include "products/library_names.h"

#include <algorithm>
#include <array>
#include <system_error>

#include "platform/os_error.h"
#include "platform/utf8.h"

namespace vantro::products {
namespace {

struct LocalizedName {
    std::string_view simplified_chinese;
    std::string_view traditional_chinese;
    std::string_view english;
};

constexpr LocalizedName kBaseImageName{"基准图", "基準圖", "BaseImage"};

// Returns a reference to a table with static storage, so the views taken from it outlive the call.
// The return after the switch covers a value that is none of the four enumerators.
const LocalizedName& folder_names(LibraryKind kind) {
    static constexpr LocalizedName kProducts{"商品库", "商品庫", "Products"};
    static constexpr LocalizedName kModels{"模特库", "模特庫", "Models"};
    static constexpr LocalizedName kAssets{"素材库", "素材庫", "Assets"};
    static constexpr LocalizedName kScenes{"场景库", "場景庫", "Scenes"};
    switch (kind) {
        case LibraryKind::products: return kProducts;
        case LibraryKind::models: return kModels;
        case LibraryKind::assets: return kAssets;
        case LibraryKind::scenes: return kScenes;
    }
    return kProducts;
}

// The locale is normalised first because both tests below compare exact spellings. Simplified
// Chinese is the last resort: it serves every normalised locale that is neither in the English
// list nor "zh-TW".
std::string_view localized(const LocalizedName& name, std::optional<std::string_view> locale) {
    const std::string normalized = normalize_locale(locale);
    if (uses_english_library_names(normalized)) return name.english;
    if (normalized == "zh-TW") return name.traditional_chinese;
    return name.simplified_chinese;
}

// The file stem of the last component, with the path's own rules: "." parts
// and trailing slashes do not count, ".." has no stem, and a dot that opens
// the component does not start an extension.
std::optional<std::string_view> file_stem(std::string_view path) {
    std::optional<std::string_view> last;
    while (!path.empty()) {
        const std::size_t slash = path.find('/');
        std::string_view component = path.substr(0, slash);
        // Without a slash the whole rest is consumed. Adding 1 to npos would wrap to 0, nothing
        // would be removed, and the loop would not end.
        path.remove_prefix(slash == std::string_view::npos ? path.size() : slash + 1);
        if (component.empty() || component == ".") continue;
        last = component;
    }
    if (!last || *last == "..") return std::nullopt;
    const std::size_t dot = last->rfind('.');
    if (dot == std::string_view::npos || dot == 0) return last;
    return last->substr(0, dot);
}

bool is_ascii_digits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::vector<std::string_view> recognised_folder_names(LibraryKind kind) {
    const auto& names = folder_names(kind);
    std::vector<std::string_view> recognised{names.simplified_chinese, names.traditional_chinese, names.english};
    if (kind == LibraryKind::products) recognised.push_back("产品库");
    return recognised;
}

bool uses_english_library_names(std::string_view normalized_locale) {
    static constexpr std::array<std::string_view, 5> kEnglishNameLocales{"en", "es", "pt", "fr", "ja-JP"};
    return std::find(kEnglishNameLocales.begin(), kEnglishNameLocales.end(), normalized_locale) !=
           kEnglishNameLocales.end();
}

Result<std::filesystem::path> library_folder_name(const std::filesystem::path& root, LibraryKind kind,
                                                  std::optional<std::string_view> locale) {
    auto folder = root / localized(folder_names(kind), locale);
    std::error_code error;
    // An existing folder makes create_directories return false without setting the error, so the
    // error code is tested and not the return value.
    std::filesystem::create_directories(folder, error);
    if (error) return Error{platform::os_error_text(error)};
    return folder;
}

std::string base_image_file_name(std::optional<std::string_view> locale, std::string_view extension) {
    // White space goes first, because a dot behind a blank would otherwise not be at the front: "
    // .png " becomes ".png" and then "png".
    std::string_view trimmed = platform::trim_white_space(extension);
    while (trimmed.starts_with('.')) trimmed.remove_prefix(1);
    return std::string(localized(kBaseImageName, locale)) + "." + std::string(trimmed);
}

// Expects the extension without its dot: for an English locale, number 2 with "jpg" gives
// "BaseImage2.jpg", while ".jpg" gives "BaseImage2..jpg". An absent or blank extension leaves out
// the separating dot as well.
std::string numbered_base_image_file_name(std::optional<std::string_view> locale, std::uint64_t number,
                                          std::optional<std::string_view> extension) {
    std::string name = std::string(localized(kBaseImageName, locale)) + std::to_string(number);
    std::string_view trimmed = extension ? platform::trim_white_space(*extension) : std::string_view();
    if (trimmed.empty()) return name;
    return name + "." + std::string(trimmed);
}

bool is_base_image_name(const std::filesystem::path& path) {
    auto stem = file_stem(path.native());
    if (!stem || !platform::is_valid_utf8(*stem)) return false;
    for (std::string_view name :
         {kBaseImageName.simplified_chinese, kBaseImageName.traditional_chinese, kBaseImageName.english}) {
        // After a matching prefix the rest decides: "BaseImage12.png" leaves "12" and is accepted,
        // "BaseImage-2.png" leaves "-2" and is not. A failed rest moves on to the next language's
        // name.
        if (!stem->starts_with(name)) continue;
        std::string_view rest = stem->substr(name.size());
        if (rest.empty() || is_ascii_digits(rest)) return true;
    }
    return false;
}

// Backslashes are turned before the trimming, so trailing ones are removed too. The root path "/"
// becomes an empty text.
std::string normalize_folder_path(const std::filesystem::path& path) {
    std::string text = platform::to_utf8_lossy(path.native());
    std::replace(text.begin(), text.end(), '\\', '/');
    while (text.ends_with('/')) text.pop_back();
    return text;
}

// Works on the text alone: "..", links and relative paths are not resolved. Both sides pass
// through normalize_folder_path, so a difference in slash style or a trailing slash does not
// matter.
bool is_in_library_folder(const std::filesystem::path& root, LibraryKind kind, const std::filesystem::path& path) {
    const std::string candidate = normalize_folder_path(path);
    for (std::string_view name : recognised_folder_names(kind)) {
        const std::string folder = normalize_folder_path(root / name);
        if (candidate == folder) return true;
        // The character after the folder name must be a slash, or "/w/Products2/a" would count as
        // inside "/w/Products". The size test comes first so that the index stays within the
        // candidate.
        if (candidate.size() > folder.size() && candidate.starts_with(folder) && candidate[folder.size()] == '/')
            return true;
    }
    return false;
}

// Adds to what the set already holds, so one set can gather names over several calls and
// duplicates collapse.
void collect_custom_base_names(std::span<const nlohmann::json> form_inputs, std::set<std::string>& names) {
    for (const auto& form_input : form_inputs) {
        if (!form_input.is_object()) continue;
        auto entry = form_input.find("custom_base_name");
        if (entry == form_input.end() || !entry->is_string()) continue;
        std::string_view trimmed = platform::trim_white_space(entry->get_ref<const std::string&>());
        if (!trimmed.empty()) names.emplace(trimmed);
    }
}

// Duplicates and empty texts are kept, since only the two web prefixes exclude a string.
std::vector<nlohmann::json> collect_urls(std::span<const nlohmann::json> values) {
    std::vector<nlohmann::json> urls;
    for (const auto& value : values) {
        if (!value.is_object()) continue;
        auto entry = value.find("url");
        if (entry == value.end() || !entry->is_string()) continue;
        const auto& url = entry->get_ref<const std::string&>();
        if (url.starts_with("http://") || url.starts_with("https://")) continue;
        urls.emplace_back(url);
    }
    return urls;
}

platform::Placement placement_in_library(const std::filesystem::path& root, LibraryKind kind,
                                         const std::filesystem::path& path) {
    using platform::Placement;
    Placement placement = Placement::Outside;
    for (std::string_view name : recognised_folder_names(kind)) {
        switch (platform::placement_in(root / name, path)) {
            case Placement::Same: return Placement::Same;
            // Inside is remembered but the search goes on, because a later name may turn out to be
            // the same folder as the path, for example when one library folder is a link to a
            // folder within another. Same therefore outranks Inside whatever the order of the
            // names.
            case Placement::Inside: placement = Placement::Inside; break;
            case Placement::Outside: break;
        }
    }
    return placement;
}

}  // namespace vantro::products
