/*
 * Works out which local files a cloud create request carries as parts, and rewrites the JSON input
 * that travels with them. select_upload_files reads the task's input, picks a reference and extra
 * pictures by product type, and may add a replacement picture that compose_replacement_image fits
 * to the size of the primary one. prepare_multipart_input then works on a copy of the input: web
 * addresses move to the keys for addresses, and the keys whose files went as parts are erased. The
 * default reference picture and the composites are written to the private temporary folder under
 * the local folder, and that disk state is all the calls share. The staging functions at the end
 * read keys starting with "__", so they need the task's input before strip_reserved_input_keys has
 * run on it.
 */
#include "core/executor/cloud_inputs.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <limits>

#include "core/image/image.h"
#include "infra/cloud_api/content_types.h"
#include "platform/files.h"
#include "platform/private_temp.h"
#include "platform/staged_file.h"
#include "platform/utf8.h"

namespace vantro::core::executor {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kDefaultReferenceName = "quorvel-ai-reference_default.png";

// 240 × 240, one bit per pixel, a palette of white alone, sRGB (relative
// colorimetric), 2835 pixels per metre.
constexpr char kDefaultReferencePng[] =
    "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\xf0\x00\x00\x00\xf0"
    "\x01\x03\x00\x00\x00\x04\x9b\x7b\xd1\x00\x00\x00\x01\x73\x52\x47\x42\x01\xd9\xc9\x2c\x7f\x00\x00"
    "\x00\x03\x50\x4c\x54\x45\xff\xff\xff\xa7\xc4\x1b\xc8\x00\x00\x00\x09\x70\x48\x59\x73\x00\x00\x0b"
    "\x13\x00\x00\x0b\x13\x01\x00\x9a\x9c\x18\x00\x00\x00\x1e\x49\x44\x41\x54\x78\xda\xed\xc1\x01\x0d"
    "\x00\x00\x00\xc2\xa0\xf7\x4f\x6d\x0f\x07\x14\x00\x00\x00\x00\x00\x00\xc0\xa7\x01\x1d\x10\x00\x01"
    "\x50\x9b\xef\x03\x00\x00\x00\x00\x49\x45\x4e\x44\xae\x42\x60\x82";

bool is_one_of(std::string_view product_type, std::initializer_list<std::string_view> types) {
    return std::find(types.begin(), types.end(), product_type) != types.end();
}

std::vector<fs::path> as_paths(const std::vector<std::string>& texts) {
    return {texts.begin(), texts.end()};
}

std::optional<fs::path> as_path(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    return fs::path(*text);
}

std::vector<std::string> cut_to(std::vector<std::string> texts, std::size_t count) {
    if (texts.size() > count) texts.resize(count);
    return texts;
}

// A list split into its first entry (the reference) and the rest (extra pictures).
struct ReferenceAndExtras {
    std::optional<std::string> reference;
    std::vector<std::string> extras;
};

// An empty list gives neither a reference nor extras; the early return is needed because front()
// and begin() + 1 are undefined on an empty vector. With [a, b, c] the reference is a and the
// extras are b and c.
ReferenceAndExtras split_first(std::vector<std::string> texts) {
    ReferenceAndExtras split;
    if (texts.empty()) return split;
    split.reference = texts.front();
    split.extras.assign(texts.begin() + 1, texts.end());
    return split;
}

// The paths of "reference_images", or the first of "reference_image" alone.
std::vector<std::string> reference_list(const JsonValue& input) {
    // The single key is read when no entry of the list is an existing file, so a list made up of
    // missing files falls back just as an absent one does.
    auto many = existing_files(input_member(input, "reference_images"));
    if (!many.empty()) return many;
    if (auto one = first_existing_file(input_member(input, "reference_image"))) return {*one};
    return {};
}

// A text passed in is returned without a look at the disk; the fallback key yields its first
// existing file or nothing.
std::optional<std::string> text_or(std::optional<std::string> text, const JsonValue& input, std::string_view key) {
    if (text) return text;
    return first_existing_file(input_member(input, key));
}

std::optional<std::string> path_text(const std::optional<fs::path>& path) {
    if (!path) return std::nullopt;
    return path->string();
}

// The parts chosen by the rule of the product type; the replacement picture
// and the primary part are the caller's.
ReferenceAndExtras choose_by_product(const Task& task, const std::optional<fs::path>& reference) {
    const JsonValue& input = task.input;
    const std::string& type = task.product_type;
    // The cap counts the reference too: five existing files under a cap of 3 give one reference
    // and two extras, and the last two files are not sent.
    if (is_one_of(type, {"cloud.image_free_edit", "cloud.image_text_edit"})) return split_first(cut_to(reference_list(input), 3));
    if (type == "cloud.video_product_replace_pre_analysis") return split_first(cut_to(reference_list(input), 4));
    if (type == "cloud.video_free_edit") return split_first(cut_to(reference_list(input), 9));
    if (type == "cloud.video_free_generate") {
        ReferenceAndExtras chosen;
        // The caller's reference is not consulted for this type, so without an existing
        // first_frame_image the request has no reference part.
        chosen.reference = first_existing_file(input_member(input, "first_frame_image"));
        // At most one storyboard is taken, storyboard_image before the first existing file of
        // storyboard_images. It goes ahead of the detail pictures, so the extras hold at most six
        // files.
        if (auto storyboard = text_or(first_existing_file(input_member(input, "storyboard_image")), input,
                                      "storyboard_images"))
            chosen.extras.push_back(*storyboard);
        for (auto& detail : cut_to(existing_files(input_member(input, "product_detail_images")), 5))
            chosen.extras.push_back(std::move(detail));
        return chosen;
    }
    if (type == "cloud.video_product_replace_precise_analysis") {
        ReferenceAndExtras chosen;
        auto references = existing_files(input_member(input, "reference_images"));
        chosen.reference = first_existing_file(input_member(input, "reference_image"));
        if (!chosen.reference && !references.empty()) chosen.reference = references.front();
        chosen.extras = cut_to(existing_files(input_member(input, "extra_product_images")), 4);
        // The fallback starts at the second entry because the first may already serve as the
        // reference: with no reference_image and no extra_product_images, [a, b, c] gives a as the
        // reference and b and c as extras.
        if (chosen.extras.empty() && references.size() > 1)
            chosen.extras = cut_to(std::vector<std::string>(references.begin() + 1, references.end()), 4);
        return chosen;
    }
    // No pictures are chosen here; select_upload_files adds this type's reference video as a part
    // of its own.
    if (type == "cloud.video_same_style") return {};
    if (type == "cloud.storyboard_to_video") return {text_or(path_text(reference), input, "scene_image"), {}};
    // The rule for the remaining types takes the first hit of first_frame_image, the caller's
    // reference and scene_image. The extras are not cut here.
    ReferenceAndExtras chosen;
    chosen.reference = first_existing_file(input_member(input, "first_frame_image"));
    if (!chosen.reference) chosen.reference = path_text(reference);
    chosen.reference = text_or(chosen.reference, input, "scene_image");
    chosen.extras = existing_files(input_member(input, "extra_product_images"));
    return chosen;
}

// This is a list of exclusions: a product type not named here, a new one included, takes the
// replacement picture.
bool takes_replacement_picture(std::string_view product_type) {
    return !is_one_of(product_type,
                      {"cloud.image_free_edit", "cloud.image_text_edit", "cloud.video_product_replace_pre_analysis",
                       "cloud.video_free_edit", "cloud.video_free_generate",
                       "cloud.video_product_replace_precise_analysis", "cloud.video_same_style"});
}

// The web addresses of the two keys, sorted, without repeats, at most `cap`.
std::vector<std::string> web_addresses(const JsonValue& input, std::string_view listed, std::string_view given,
                                       std::size_t cap) {
    std::vector<std::string> addresses;
    for (auto& text : text_list(input_member(input, listed)))
        if (infra::cloud_api::is_http_url(text)) addresses.push_back(std::move(text));
    for (auto& text : text_list(input_member(input, given)))
        if (infra::cloud_api::is_http_url(text)) addresses.push_back(std::move(text));
    // Sorting has to come first because std::unique drops only neighbouring repeats. The cut comes
    // last, so repeats do not use up the cap, and what survives is first in sort order, not in
    // input order: d, b, a, b, c with a cap of 3 gives a, b, c.
    std::sort(addresses.begin(), addresses.end());
    addresses.erase(std::unique(addresses.begin(), addresses.end()), addresses.end());
    return cut_to(std::move(addresses), cap);
}

// An empty result removes the key, so a list that held no web address does not stay behind in the
// input.
void set_or_remove_list(JsonValue& input, const std::string& key, const std::vector<std::string>& addresses) {
    if (addresses.empty()) input.erase(key);
    else input[key] = addresses;
}

// Moves a single web address from `key` to `url_key`.
void move_address(JsonValue& input, std::string_view key, const std::string& url_key) {
    const JsonValue* value = input_member(input, key);
    if (!value || !value->is_string() || !infra::cloud_api::is_http_url(value->get_ref<const std::string&>())) return;
    // The trimmed copy must be stored before the erase, because value points into the entry being
    // removed. An address already under url_key is overwritten.
    input[url_key] = platform::trimmed(value->get_ref<const std::string&>());
    input.erase(std::string(key));
}

// The cap applies to each of the two address lists separately: 8 allows up to eight reference
// addresses and another eight extra ones.
std::size_t reference_cap(std::string_view product_type) {
    if (product_type == "cloud.product_image_video") return 8;
    if (is_one_of(product_type,
                  {"cloud.video_product_replace_pre_analysis", "cloud.video_product_replace_precise_analysis"}))
        return 4;
    return 3;
}

// prepare_multipart_input erases these keys from the JSON. A key that select_upload_files starts
// to read must be added here as well, or its local path would still go out in the input. The views
// point at string literals, so they outlive this call.
std::vector<std::string_view> keys_sent_as_parts(std::string_view product_type) {
    std::vector<std::string_view> keys{"image",           "reference_image",      "reference_video", "reference_images",
                                       "replacement_image", "extra_product_images", "scene_image"};
    auto add = [&](std::initializer_list<std::string_view> more) { keys.insert(keys.end(), more.begin(), more.end()); };
    if (product_type == "cloud.video_free_generate")
        add({"first_frame_image", "storyboard_image", "storyboard_images", "product_detail_images"});
    else if (product_type == "cloud.product_image_video") add({"first_frame_image"});
    else if (product_type == "cloud.storyboard_to_video") add({"reference_short_video"});
    else if (product_type == "cloud.video_product_replace_precise_analysis")
        add({"source_reference_video_path", "video_storyboard_script_path", "strip_cell_width", "strip_cell_height",
             "strip_grid_cols"});
    else if (product_type == "cloud.video_product_replace_pre_analysis")
        add({"strip_cell_width", "strip_cell_height", "strip_grid_cols"});
    return keys;
}

bool is_composite_staging_product(std::string_view product_type) {
    return is_one_of(product_type,
                     {"cloud.video_product_replace_pre_analysis", "cloud.video_product_replace_precise_analysis"});
}

// The scaled size of one side: rounded, then kept within 1 and 2^32 - 1.
int scaled_side(int side, double scale) {
    double scaled = std::round(static_cast<double>(side) * scale);
    scaled = std::clamp(scaled, 0.0, 4294967295.0);
    // libvips takes an int; no real picture comes near that bound.
    scaled = std::min(scaled, static_cast<double>(std::numeric_limits<int>::max()));
    // The lower bound matters for very thin pictures: 1000 × 2 fitted into 100 × 100 has a scale
    // of 0.1, the height of 0.2 rounds to 0, and it is raised to 1.
    return std::max(1, static_cast<int>(scaled));
}

}  // namespace

// The pointer refers into input and must not be used after that entry is erased. A member holding
// JSON null gives a non-null pointer, so callers still have to test the type.
const JsonValue* input_member(const JsonValue& input, std::string_view key) {
    if (!input.is_object()) return nullptr;
    auto found = input.find(key);
    return found == input.end() ? nullptr : &*found;
}

// Accepts one string or an array and keeps the order. A null pointer or a value of another type
// gives an empty list, and array elements that are not strings or are blank after trimming are
// skipped.
std::vector<std::string> text_list(const JsonValue* value) {
    std::vector<std::string> texts;
    auto add = [&](const JsonValue& element) {
        if (!element.is_string()) return;
        std::string text = platform::trimmed(element.get_ref<const std::string&>());
        if (!text.empty()) texts.push_back(std::move(text));
    };
    if (!value) return texts;
    if (value->is_string()) add(*value);
    else if (value->is_array())
        for (const auto& element : *value) add(element);
    return texts;
}

std::vector<std::string> existing_files(const JsonValue* value) {
    auto texts = text_list(value);
    // Missing files are dropped without an error, so a later entry can move up: if a.png is gone,
    // [a.png, b.png] makes b.png the first existing file.
    std::erase_if(texts, [](const std::string& text) { return !platform::is_regular_file_at(text); });
    return texts;
}

std::optional<std::string> first_existing_file(const JsonValue* value) {
    auto files = existing_files(value);
    if (files.empty()) return std::nullopt;
    return std::move(files.front());
}

// The length is given explicitly because the picture contains zero bytes, at which a plain C
// string would end; the 1 taken off is the terminator the compiler adds to the literal.
std::string_view default_reference_png() { return {kDefaultReferencePng, sizeof(kDefaultReferencePng) - 1}; }

Result<fs::path> default_reference_image(const fs::path& local_folder) {
    auto folder = platform::private_temp_folder(local_folder);
    if (!folder) return fail("failed to write default reference image to temp: {}", folder.message());
    fs::path path = *folder / kDefaultReferenceName;
    // Checked on every run: the folder is temporary and the file may be
    // cleaned away while the process runs. Runs that race write the same
    // bytes, each through a staged file, so none reads half a picture.
    if (platform::is_regular_file_at(path)) return path;
    if (auto written = platform::write_file_replacing(path, default_reference_png()); !written)
        return fail("failed to write default reference image to temp: {}", written.message());
    return path;
}

std::optional<std::string> remote_video_url(const JsonValue& input) {
    for (std::string_view key : {"video_url", "image"}) {
        const JsonValue* value = input_member(input, key);
        if (value && value->is_string() && infra::cloud_api::is_http_url(value->get_ref<const std::string&>()))
            return platform::trimmed(value->get_ref<const std::string&>());
    }
    return std::nullopt;
}

Result<CloudUploadFiles> select_upload_files(const Task& task, const fs::path& primary,
                                             const std::optional<fs::path>& reference, const fs::path& local_folder) {
    const JsonValue& input = task.input;
    const bool video_product_replace = task.product_type == "cloud.video_product_replace";
    ReferenceAndExtras chosen = choose_by_product(task, reference);

    CloudUploadFiles files;
    files.image = primary;
    // The primary path is set aside for this type: with a remote video the caller passes the
    // reference picture as primary, which would otherwise go out a second time as the image part.
    if (video_product_replace) {
        // A remote video travels as an address in the input, not as a part.
        files.image = remote_video_url(input) ? std::nullopt : as_path(first_existing_file(input_member(input, "image")));
        // The caller's reference outranks first_frame_image here, the reverse of the general rule
        // in choose_by_product. A path that is not a regular file is then dropped, so the part is
        // left out.
        if (reference) chosen.reference = reference->string();
        if (chosen.reference && !platform::is_regular_file_at(*chosen.reference)) chosen.reference.reset();
    }
    files.reference_image = as_path(chosen.reference);
    files.extra_product_images = as_paths(chosen.extras);
    if (task.product_type == "cloud.video_same_style")
        files.reference_video = as_path(first_existing_file(input_member(input, "reference_video")));

    if (takes_replacement_picture(task.product_type)) {
        // The replacement goes after the chosen extras and is not counted in any cap. A key
        // without an existing file adds nothing, while a failed composition fails the whole
        // selection.
        if (auto replacement = first_existing_file(input_member(input, "replacement_image"))) {
            files.extra_product_images.push_back(
                TRY(compose_replacement_image(task, primary, fs::path(*replacement), local_folder)));
        }
    }
    return files;
}

// The result may be the replacement file itself or a new picture in the temporary folder, so a
// caller must not treat the returned path as a temporary file it can delete.
Result<fs::path> compose_replacement_image(const Task& task, const fs::path& base, const fs::path& replacement,
                                           const fs::path& local_folder) {
    // Returning before base is opened means that base need not be a readable picture for this
    // type.
    if (task.product_type == "cloud.video_product_replace") return replacement;
    struct stat metadata {};
    if (::stat(replacement.c_str(), &metadata) != 0) return fail("replacement image does not exist: {}", replacement.string());
    TRY(image::start_vips());

    auto base_image = image::open_image_by_content(base);
    if (!base_image) return fail("failed to read base image dimensions {}: {}", base.string(), base_image.message());
    const int width = base_image->width();
    const int height = base_image->height();
    auto picture = image::decode_image(replacement);
    if (!picture) return fail("failed to decode replacement image {}: {}", replacement.string(), picture.message());
    // With equal sizes the original file is sent as it stands, without being encoded again.
    if (picture->width() == width && picture->height() == height) return replacement;

    // The smaller ratio keeps the whole picture inside the canvas, enlarging it if needed. A 400 ×
    // 200 picture on a 1000 × 1000 base has ratios 2.5 and 5, so it becomes 1000 × 500 and is
    // placed at (0, 250), with equal borders above and below.
    const double scale = std::min(static_cast<double>(width) / picture->width(),
                                  static_cast<double>(height) / picture->height());
    const int scaled_width = scaled_side(picture->width(), scale);
    const int scaled_height = scaled_side(picture->height(), scale);
    // The libvips C++ calls report errors by throwing, and this block turns them into the Result
    // the callers expect.
    try {
        vips::VImage scaled = image::to_rgba8(image::resize_exact(*picture, scaled_width, scaled_height));
        // All four bands start at zero, so whatever the picture does not cover stays transparent.
        // The copy changes only the interpretation, not the pixels, and makes the fourth band
        // count as alpha beside the three sRGB ones.
        vips::VImage canvas = vips::VImage::black(width, height, vips::VImage::option()->set("bands", 4))
                                  .cast(VIPS_FORMAT_UCHAR)
                                  .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
        // Blending over a fully transparent canvas leaves each source pixel
        // as it is, so placing the picture is the blend, exactly.
        canvas = canvas.insert(scaled, (width - scaled_width) / 2, (height - scaled_height) / 2);

        auto folder = platform::private_temp_folder(local_folder);
        if (!folder) return fail("failed to save output to {}: {}", local_folder.string(), folder.message());
        // The task id keeps tasks from overwriting each other's composites, while a repeated run
        // of one task at the same size reuses the name instead of adding a file.
        fs::path target = *folder / fmt::format("quorvel-replacement-{}-{}x{}.png", task.id, width, height);
        if (auto saved = image::save_image(canvas, target, image::JpegAlpha::FlattenOntoWhite); !saved)
            return fail("failed to save output to {}: {}", target.string(), saved.message());
        return target;
    } catch (const vips::VError& error) {
        return fail("failed to decode replacement image {}: {}", replacement.string(), image::vips_error_text(error));
    }
}

void resolve_reference_images(JsonValue& input, std::size_t cap) {
    if (!input.is_object()) return;
    move_address(input, "reference_image", "reference_image_url");
    move_address(input, "first_frame_image", "first_frame_image_url");
    move_address(input, "image", "video_url");
    // Addresses found among the local paths are merged with those already given. The list keys
    // themselves stay in place here, so a caller that must not send local paths has to erase them
    // afterwards, as prepare_multipart_input does.
    set_or_remove_list(input, "reference_image_urls",
                       web_addresses(input, "reference_images", "reference_image_urls", cap));
    set_or_remove_list(input, "extra_product_image_urls",
                       web_addresses(input, "extra_product_images", "extra_product_image_urls", cap));
}

void prepare_multipart_input(std::string_view product_type, JsonValue& input) {
    if (!input.is_object()) return;
    // The addresses must be moved before the keys are erased, or they would be lost. If
    // reference_images holds one web address and one local file, the address lands in
    // reference_image_urls and the key then goes, taking the local path with it.
    resolve_reference_images(input, reference_cap(product_type));
    for (std::string_view key : keys_sent_as_parts(product_type)) input.erase(std::string(key));
}

// Only top-level keys are checked; names starting with "__" inside nested values are kept. The
// executor uses this for the debit as well as for both create routes, so a mark such as
// "__cloudPointsDebited" reaches none of them.
JsonValue strip_reserved_input_keys(const JsonValue& input) {
    if (!input.is_object()) return input;
    JsonValue stripped = JsonValue::object();
    for (const auto& [key, value] : input.items()) {
        if (!key.starts_with("__")) stripped[key] = value;
    }
    return stripped;
}

// The flag must be a JSON boolean: the text "true" does not count. The executor asks this only
// after the results were saved; its failure and cancel paths remove the staging file whatever the
// flag says.
bool keep_composite_staging(const Task& task) {
    if (task.product_type != "cloud.video_product_replace_pre_analysis") return false;
    const JsonValue* keep = input_member(task.input, "__keep_composite_staging");
    return keep && keep->is_boolean() && keep->get<bool>();
}

// The path comes from a reserved key, so a task whose input was already stripped would remove
// nothing. The result of the deletion is ignored, so a file that is already gone does not change
// the outcome of the run.
void remove_composite_staging(const Task& task) {
    if (!is_composite_staging_product(task.product_type)) return;
    const JsonValue* staging = input_member(task.input, "__composite_staging_path");
    if (!staging || !staging->is_string()) return;
    std::string path = platform::trimmed(staging->get_ref<const std::string&>());
    if (path.empty()) return;
    (void)platform::remove_regular_file(path);
}

}  // namespace vantro::core::executor
