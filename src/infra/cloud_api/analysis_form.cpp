/*
 * Turns texts, local paths and web addresses into parts appended to a form the caller owns, so the
 * order of the calls is the order of the parts. A list entry becomes an opened file part at once
 * or is set aside as an address, and the addresses follow as one JSON text part when the walk is
 * over. Nothing is kept between calls. A failure leaves the parts appended before it in the form,
 * so after an error the form is incomplete.
 */
#include "infra/cloud_api/analysis_form.h"

#include <fmt/format.h>

#include "infra/cloud_api/content_types.h"
#include "infra/json/record.h"
#include "platform/files.h"
#include "platform/path_names.h"
#include "platform/utf8.h"

namespace vantro::infra::cloud_api {
namespace {

constexpr std::size_t kExtraProductImagesLookedAt = 3;
constexpr std::size_t kReferenceImagesLookedAt = 4;

// One image list of the reference builder: what it is called and how many of
// its entries are looked at.
struct ImageList {
    std::string_view part_name;
    std::string_view urls_part_name;
    std::string_view fallback_name;
    std::string_view read_text;
    std::size_t looked_at;
};

constexpr ImageList kExtraProductImages{"extraProductImage", "extraProductImageUrls", "extra-product.png",
                                        "failed to read extra product image file: {}", kExtraProductImagesLookedAt};
constexpr ImageList kReferenceImages{"referenceImage", "referenceImageUrls", "reference.png",
                                     "failed to read reference image file: {}", kReferenceImagesLookedAt};

// Walks the first entries of one list: files are appended, addresses returned.
Result<std::vector<std::string>> append_list_files(Form& form, const std::vector<std::string>& entries,
                                                   const ImageList& list) {
    std::vector<std::string> addresses;
    // The limit counts entries looked at, not images found: with a limit of 3, a blank, a folder
    // and two files give one part, since the second file stands at index 3.
    const std::size_t count = std::min(entries.size(), list.looked_at);
    for (std::size_t index = 0; index < count; ++index) {
        const std::string entry(platform::trim_white_space(entries[index]));
        if (entry.empty()) continue;
        if (is_http_url(entry)) {
            addresses.push_back(entry);
            continue;
        }
        // Tested before opening, because file_part would turn the same path into an error and end
        // the whole walk. A regular file that then cannot be opened does end it.
        if (!platform::is_regular_file_at(entry)) continue;
        form.push_back(TRY(file_part(std::string(list.part_name), entry, list.fallback_name, MediaKind::Image,
                                     list.read_text)));
    }
    return addresses;
}

}  // namespace

std::string part_file_name(std::string_view path, std::string_view fallback) {
    // A name that is not valid UTF-8 is replaced as a whole, not repaired, so the fallback's
    // extension then decides the content type in the callers.
    auto name = platform::file_name_of(path);
    if (name && platform::is_valid_utf8(*name)) return std::move(*name);
    return std::string(fallback);
}

Result<http::FormPart> file_part(std::string name, std::string_view path, std::string_view fallback_name,
                                 MediaKind kind, std::string_view read_text) {
    auto opened = platform::open_regular_file(std::string(path));
    // The text is chosen at run time, hence fmt::runtime; it may hold one placeholder, as a second
    // would find no argument and make fmt throw.
    if (!opened) return Error{fmt::format(fmt::runtime(read_text), opened.message())};
    http::FormPart part;
    part.name = std::move(name);
    part.file_name = part_file_name(path, fallback_name);
    // Derived from the part's final name and not from the path, so file_name must be set first.
    part.content_type = kind == MediaKind::Video ? video_mime_for_path(*part.file_name)
                                                 : image_mime_for_path(*part.file_name);
    part.content = std::move(opened).value();
    return part;
}

void append_text(Form& form, std::string name, std::string value) {
    // Filled by position: name, file name, content type, content. Having no file name and no
    // content type is what tells a text part from a file part here.
    form.push_back({std::move(name), std::nullopt, "", std::move(value)});
}

std::string flag_text(bool value) { return value ? "true" : "false"; }

void append_trimmed_text(Form& form, std::string name, const std::optional<std::string>& value) {
    // An absent value and a blank one both leave the part out, whereas append_text would add a
    // part with empty content.
    if (!value) return;
    const std::string_view trimmed = platform::trim_white_space(*value);
    if (trimmed.empty()) return;
    append_text(form, std::move(name), std::string(trimmed));
}

std::string compact_json_list(const std::vector<std::string>& values) { return json::write_text(values); }

void append_json_list(Form& form, std::string name, const std::vector<std::string>& values) {
    append_text(form, std::move(name), compact_json_list(values));
}

Status append_reference_image_parts(Form& form, const std::vector<std::string>& extra_product_images,
                                    const std::vector<std::string>& reference_images) {
    // Both walks run before either address list is written, which gives the order extra files,
    // reference files, extra addresses, reference addresses.
    const auto extra_addresses = TRY(append_list_files(form, extra_product_images, kExtraProductImages));
    const auto reference_addresses = TRY(append_list_files(form, reference_images, kReferenceImages));
    if (!extra_addresses.empty()) append_json_list(form, std::string(kExtraProductImages.urls_part_name), extra_addresses);
    if (!reference_addresses.empty())
        append_json_list(form, std::string(kReferenceImages.urls_part_name), reference_addresses);
    return {};
}

Status append_extra_images(Form& form, const std::vector<std::string>& cleaned_extra_images, std::size_t cap) {
    std::vector<std::string> addresses;
    std::size_t taken = 0;
    // Only taken entries count towards the cap: with a cap of 2, a folder, an address and two
    // files give the address and the first file, and position 3 is not reached. A cap of 0 takes
    // nothing.
    for (std::size_t position = 0; position < cleaned_extra_images.size() && taken < cap; ++position) {
        const std::string& entry = cleaned_extra_images[position];
        if (is_http_url(entry)) {
            addresses.push_back(entry);
            ++taken;
            continue;
        }
        if (!platform::is_regular_file_at(entry)) continue;
        auto opened = platform::open_regular_file(entry);
        // The position includes skipped entries, so an unreadable file right after a folder at 0
        // is reported as image 1.
        if (!opened) return fail("failed to read extra image {}: {}", position, opened.message());
        http::FormPart part;
        part.name = "extraProductImage";
        part.file_name = part_file_name(entry, "extra.png");
        part.content_type = image_mime_for_path(*part.file_name);
        part.content = std::move(opened).value();
        form.push_back(std::move(part));
        ++taken;
    }
    if (!addresses.empty()) append_json_list(form, "extraProductImageUrls", addresses);
    return {};
}

std::vector<std::string> cleaned_list(const std::vector<std::string>& entries) {
    std::vector<std::string> cleaned;
    for (const auto& entry : entries) {
        // Dropping blanks shifts later entries: "a", " ", "b" becomes "a", "b". The position in an
        // append_extra_images error refers to this shorter list.
        const std::string_view trimmed = platform::trim_white_space(entry);
        if (!trimmed.empty()) cleaned.emplace_back(trimmed);
    }
    return cleaned;
}

}  // namespace vantro::infra::cloud_api
