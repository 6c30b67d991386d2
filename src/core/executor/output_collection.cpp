/*
 * Brings the images of a finished ComfyUI prompt into the task's output folder, removes the
 * server's own files and describes the result as JSON. copy_outputs plans the destination, finds
 * every reported file in the possible storage folders and writes it through a staged file;
 * PublishedOutputs, owned by the caller, carries what is known of earlier writes.
 * cleanup_comfyui_artifacts must come after it, because it deletes the files that are copied from.
 * The JSON side works from the reported images alone: select_outputs gives them roles, and
 * local_task_output joins them with the saved paths.
 */
#include "core/executor/output_collection.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <set>
#include <system_error>

#include <fmt/format.h>

#include "core/cloud_artifacts/output_base_name.h"
#include "core/image/image.h"
#include "infra/config/paths.h"
#include "infra/logging/logging.h"
#include "platform/contained_path.h"
#include "platform/files.h"
#include "platform/os_error.h"
#include "platform/text.h"
#include "platform/unique_fd.h"
#include "platform/utf8.h"

namespace vantro::core::executor {
namespace fs = std::filesystem;
namespace {

using infra::config::AppConfig;

const logging::Logger& output_collection_log() {
    static const logging::Logger logger = logging::target("quorvel_ai_lib::core::executor");
    return logger;
}

// Accepted values of "target_format", in lower case and without a dot. Another value is passed
// over, not refused.
constexpr std::array<std::string_view, 4> kTargetFormats{"png", "jpg", "jpeg", "webp"};

// The pointer leads into `input` itself, so it holds only while that value lives unchanged. A
// missing key, a value that is not a string and an input that is not an object all give nullptr.
const std::string* input_text(const JsonValue& input, std::string_view key) {
    if (!input.is_object()) return nullptr;
    auto found = input.find(key);
    if (found == input.end() || !found->is_string()) return nullptr;
    return &found->get_ref<const std::string&>();
}

// "photo.PNG" gives "png"; both "photo" and "photo." give an empty text.
std::string lowered_extension(const fs::path& path) {
    std::string extension = path.extension().string();
    if (!extension.empty()) extension.erase(0, 1);
    return platform::to_lower_ascii(extension);
}

// The last part of a name that may carry folder parts.
std::string_view last_part(std::string_view name) {
    // Either kind of slash ends a folder part, so "a\b/c.png" gives "c.png".
    auto slash = name.find_last_of("/\\");
    return slash == std::string_view::npos ? name : name.substr(slash + 1);
}

// Links are followed, so a link to nothing does not exist here. A folder counts as existing too.
bool path_exists(const fs::path& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0;
}

// Where the images go, when the task asks for them to be saved.
struct OutputPlan {
    fs::path folder;
    // Lets the first image take the place of the input image; later ones still go into `folder`.
    bool overwrite_input = false;
    // Set in every mode when the input names an image, because its extension is a fallback for the
    // outputs' extension.
    std::optional<fs::path> input_image;
};

// Tells three cases apart: an error, an empty optional when nothing is to be saved, and a plan.
// "0" and "1" are modes that use the input image's folder, and any other text is the folder
// itself. With "1" and the image "/a/b.jpg" the folder is "/a" and the input is overwritten.
Result<std::optional<OutputPlan>> plan_output(const Task& task) {
    const std::string* output_dir = input_text(task.input, "output_dir");
    if (!output_dir) return std::optional<OutputPlan>{};
    const std::string_view folder = platform::trim_white_space(*output_dir);
    if (folder.empty()) return std::optional<OutputPlan>{};

    OutputPlan plan;
    if (const std::string* image = input_text(task.input, "image")) plan.input_image = fs::path(*image);
    if (folder == "0" || folder == "1") {
        // A bare name such as "b.jpg" has an empty parent path and so gives no folder to save
        // into.
        if (!plan.input_image || plan.input_image->parent_path().empty())
            return fail("output_dir mode requires input.image parent directory");
        plan.folder = plan.input_image->parent_path();
        plan.overwrite_input = folder == "1";
        return std::optional<OutputPlan>(std::move(plan));
    }
    plan.folder = fs::path(std::string(folder));
    return std::optional<OutputPlan>(std::move(plan));
}

// Missing parents are created as well, and a failure comes back as a message instead of an
// exception.
Status ensure_folder(const fs::path& folder) {
    if (path_exists(folder)) return ok();
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) return fail("failed to create output directory {}: {}", folder.string(), platform::os_error_text(error));
    return ok();
}

// The first usable source wins: the requested format, the input image's extension, the reported
// file's extension, then "png". " JPG " gives "jpg", while "gif" with the input "a.webp" gives
// "webp".
std::string chosen_extension(const Task& task, const std::optional<fs::path>& input_image,
                             const HistoryOutputImage& image) {
    if (const std::string* wanted = input_text(task.input, "target_format")) {
        std::string format = platform::to_lower_ascii(platform::trim_white_space(*wanted));
        for (std::string_view known : kTargetFormats) {
            if (format == known) return format;
        }
    }
    if (input_image) {
        std::string extension = lowered_extension(*input_image);
        if (!platform::trim_white_space(extension).empty()) return extension;
    }
    std::string extension = lowered_extension(fs::path(image.image.filename));
    if (!platform::trim_white_space(extension).empty()) return extension;
    return "png";
}

// The rule every name that ComfyUI reports must pass before it names a file
// of ours: relative, no "..", no root.
Status check_reported_names(const infra::comfyui::OutputImageDescriptor& image) {
    // The type is checked like a path because storage_folders uses it as a folder name.
    TRY(platform::check_relative_path_text(image.type));
    TRY(platform::check_relative_path_text(image.filename));
    // An empty subfolder means the file lies directly in the storage folder, so there is no path
    // part to check.
    if (!image.subfolder.empty()) TRY(platform::check_relative_path_text(image.subfolder));
    return ok();
}

// For messages only; the file itself is looked for by find_output_file.
std::string reported_path(const infra::comfyui::OutputImageDescriptor& image) {
    if (image.subfolder.empty()) return image.filename;
    return image.subfolder + "/" + image.filename;
}

// A PNG copied as it is: its header is read first, so that a file that is
// not an image is not passed on as one.
Status stage_png_copy(const fs::path& source, const fs::path& target, platform::StagedFile& staged) {
    if (auto header = image::check_png_header(source); !header)
        return fail("failed to decode ComfyUI output {}: {}", source.string(), header.message());
    platform::UniqueFd input(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    // A failed open and a failed copy share one status, so both end in the same message below.
    Status copied = input ? staged.copy_from(input.get()) : Status(Error{platform::os_error_text(errno)});
    if (!copied)
        return fail("failed to copy output {} to {}: {}", source.string(), target.string(), copied.message());
    return ok();
}

// Used whenever source and target are not both PNG. The target's extension picks the format,
// whatever the source was.
Status stage_encoded(const fs::path& source, const fs::path& target, platform::StagedFile& staged) {
    auto decoded = image::decode_image(source);
    if (!decoded) return fail("failed to decode ComfyUI output {}: {}", source.string(), decoded.message());
    const auto format = image::format_for_path(target);
    // The extension may come from the input image or the reported file, so it is not limited to
    // kTargetFormats.
    if (!format)
        return fail("failed to save output to {}: the image format `{}` cannot be written", target.string(),
                    lowered_extension(target));
    // JPEG has no transparency, so transparent areas are laid over white.
    if (auto encoded = image::encode_image(*decoded, *format, image::JpegAlpha::FlattenOntoWhite, staged.fd()); !encoded)
        return fail("failed to save output to {}: {}", target.string(), encoded.message());
    return ok();
}

// Whether an output takes the place of the task's input image.
enum class ReplaceInput { Yes, No };

// Writes one image complete beside its target and then gives it its name.
Result<fs::path> write_output(const fs::path& source, const OutputPlan& plan, std::string_view name,
                              ReplaceInput replace_input, PublishedOutputs& published) {
    // When replacing, `name` is ignored and the input's own path decides the format. plan_output
    // sets the overwrite mode only after it has found an input image, which makes the dereference
    // valid.
    const fs::path target = replace_input == ReplaceInput::Yes ? *plan.input_image : plan.folder / std::string(name);
    // Only PNG to PNG keeps the bytes; even "jpg" to "jpg" is decoded and encoded again.
    const bool copy_bytes = lowered_extension(source) == "png" && lowered_extension(target) == "png";
    auto write_failure = [&](const std::string& detail) {
        if (copy_bytes) return fail("failed to copy output {} to {}: {}", source.string(), target.string(), detail);
        return fail("failed to save output to {}: {}", target.string(), detail);
    };

    // Announced before the staged file is created, so no staged file exists for a target that
    // `published` has not heard of.
    published.will_write(target);
    auto staged = platform::StagedFile::create_beside(target);
    if (!staged) return write_failure(staged.message());
    // The staged file must be complete before it gets its name. A failure here returns with the
    // target untouched.
    TRY(copy_bytes ? stage_png_copy(source, target, *staged) : stage_encoded(source, target, *staged));
    if (replace_input == ReplaceInput::Yes) {
        if (auto replaced = staged->replace(target); !replaced) return write_failure(replaced.message());
        return target;
    }
    // The path that publish reports is returned, not `target`, so callers record the name the file
    // really got.
    auto named = published.publish(*staged, plan.folder, name);
    if (!named) return write_failure(named.message());
    return std::move(named).value();
}

// A path that cannot be resolved is kept as it is, so a saved file is still listed.
fs::path canonical_or_same(const fs::path& path) {
    std::error_code error;
    fs::path canonical = fs::canonical(path, error);
    return error ? path : canonical;
}

// lstat does not follow links, so a link or a folder is left alone. A missing file passes
// silently, which the cleanup relies on when it tries several folders; a failed removal is only
// logged.
void remove_artifact(const fs::path& path, std::string_view kind) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return;
    if (::unlink(path.c_str()) != 0)
        output_collection_log()->warn("failed to remove ComfyUI {} artifact {}: {}", kind, path.string(), platform::os_error_text(errno));
}

// File names may hold arbitrary bytes while JSON text must be UTF-8, so for such a name the text
// can differ from the name on disk.
std::string output_path_text(const fs::path& path) { return platform::to_utf8_lossy(path.string()); }

// A selector without an index takes every image of its node. The index is compared with the
// image's own, not with its position in the list.
bool selector_matches(const OutputSelector& selector, const HistoryOutputImage& image) {
    return image.node_id == selector.node_id && (!selector.image_index || *selector.image_index == image.index);
}

// Identifies an image while select_outputs avoids repeats: node "9", index 0, no subfolder and
// "a.png" give "9:0::a.png".
std::string image_key(const HistoryOutputImage& image) {
    return fmt::format("{}:{}:{}:{}", image.node_id, image.index, image.image.subfolder, image.image.filename);
}

}  // namespace

// A plan that fails counts as not saving. The local run asks this to tell whether an empty list of
// saved files means that files were not found. Nothing on disk is touched.
bool saves_outputs(const Task& task) {
    auto plan = plan_output(task);
    return plan && plan->has_value();
}

// The order matters, since find_output_file takes the first hit: data root, the runtime's
// "comfyui" folder, then the runtime root. A type that contained_path refuses adds no folder, so
// the list can be empty.
std::vector<fs::path> storage_folders(const AppConfig& config, std::string_view type) {
    const fs::path data_root = infra::config::resolve_data_root(config.runtime);
    const fs::path runtime_root = infra::config::resolve_runtime_root(config.runtime);
    std::vector<fs::path> folders;
    for (const fs::path& base : {data_root, runtime_root / "comfyui", runtime_root}) {
        if (auto folder = platform::contained_path(base, type)) folders.push_back(std::move(folder).value());
    }
    return folders;
}

// Tries the fullest name first. Subfolder "a" and filename "b/c.png" give "a/b/c.png", "a/c.png",
// "b/c.png" and "c.png".
std::optional<fs::path> find_output_file(std::span<const fs::path> folders, std::string_view subfolder,
                                         std::string_view filename) {
    const std::string_view bare = last_part(filename);
    std::vector<std::string> candidates;
    if (!subfolder.empty()) {
        candidates.push_back(fmt::format("{}/{}", subfolder, filename));
        candidates.push_back(fmt::format("{}/{}", subfolder, bare));
    }
    candidates.emplace_back(filename);
    candidates.emplace_back(bare);
    // All candidates are tried in one folder before the next, so a bare name in an earlier folder
    // beats a full path in a later one.
    for (const fs::path& folder : folders) {
        for (const std::string& candidate : candidates) {
            auto path = platform::contained_path(folder, candidate);
            if (path && path_exists(*path)) return std::move(path).value();
        }
    }
    return std::nullopt;
}

// Attempt 0 keeps the name; attempt 2 turns "photo.png" into "photo_2.png".
std::string numbered_output_name(std::string_view name, std::uint64_t attempt) {
    if (attempt == 0) return std::string(name);
    const fs::path path{std::string(name)};
    std::string stem = path.stem().string();
    if (platform::trim_white_space(stem).empty()) stem = "output";
    const std::string extension = path.extension().string();
    // The extension of "photo." is a lone dot, which is dropped: attempt 1 gives "photo_1".
    if (extension.size() <= 1) return fmt::format("{}_{}", stem, attempt);
    return fmt::format("{}_{}{}", stem, attempt, extension);
}

// The saved paths come back in image order, but there can be fewer than images, because files that
// are not found are skipped. Other failures end the call, and images already written stay in
// place.
Result<std::vector<fs::path>> copy_outputs(const AppConfig& config, const LocalCatalog& catalog, const Task& task,
                                           std::span<const HistoryOutputImage> images, PublishedOutputs& published) {
    std::vector<fs::path> saved;
    const auto plan = TRY(plan_output(task));
    if (!plan || images.empty()) return saved;
    TRY(ensure_folder(plan->folder));

    // An unknown product is no error; the names are then made without a template.
    const auto product = catalog.find_product(task.product_type);
    const std::optional<std::string> file_name_template = product ? product->file_name_template : std::nullopt;

    for (std::size_t position = 0; position < images.size(); ++position) {
        const HistoryOutputImage& image = images[position];
        // Comes before a path is built from the reported names. A bad name fails the run here,
        // while the cleanup only logs it.
        if (auto names = check_reported_names(image.image); !names)
            return fail("failed to copy output {} to {}: {}", reported_path(image.image), plan->folder.string(),
                        names.message());
        const std::string extension = chosen_extension(task, plan->input_image, image);
        const std::string name = cloud_artifacts::output_base_name(task, file_name_template, position, extension);
        const ReplaceInput replace_input =
            plan->overwrite_input && position == 0 ? ReplaceInput::Yes : ReplaceInput::No;
        // An earlier run of this task that was cut off after giving this
        // image its name already saved it: a second copy beside it is no use.
        if (replace_input == ReplaceInput::No) {
            // Asked before the source is looked for, so an image saved earlier counts even when
            // ComfyUI's own file is gone.
            if (auto earlier = published.earlier(plan->folder / name)) {
                saved.push_back(canonical_or_same(*earlier));
                continue;
            }
        }
        const auto folders = storage_folders(config, image.image.type);
        const auto source = find_output_file(folders, image.image.subfolder, image.image.filename);
        // Skipped, not failed. If nothing at all is saved, the local run submits the prompt once
        // more under a fresh upload name.
        if (!source) {
            output_collection_log()->warn("skip copy: output file not found (filename={}, subfolder={}, storage_type={})",
                        image.image.filename, image.image.subfolder, image.image.type);
            continue;
        }
        const fs::path written = TRY(write_output(*source, *plan, name, replace_input, published));
        saved.push_back(canonical_or_same(written));
    }
    return saved;
}

// Nothing here fails the run; problems are logged and the next file is tried.
void cleanup_comfyui_artifacts(const AppConfig& config, const UploadImageResponse& upload,
                               std::span<const HistoryOutputImage> images) {
    std::string relative = upload.name;
    if (std::string_view subfolder = platform::trim_white_space(upload.subfolder); !subfolder.empty()) {
        while (!subfolder.empty() && subfolder.front() == '/') subfolder.remove_prefix(1);
        while (!subfolder.empty() && subfolder.back() == '/') subfolder.remove_suffix(1);
        // Outer slashes are gone by now: "/a/b/" with "x.png" gives "a/b/x.png", and a subfolder
        // of only slashes leaves the bare name.
        if (!subfolder.empty()) relative = fmt::format("{}/{}", subfolder, upload.name);
    }
    const fs::path runtime_root = infra::config::resolve_runtime_root(config.runtime);
    const fs::path data_root = infra::config::resolve_data_root(config.runtime);
    // The upload may lie under either root, so both are tried.
    for (const fs::path& base : {runtime_root / "comfyui" / "input", data_root / "comfyui" / "input"}) {
        auto path = platform::contained_path(base, relative);
        if (!path) {
            output_collection_log()->warn("failed to remove ComfyUI input artifact {}: {}", (base / relative).string(), path.message());
            continue;
        }
        remove_artifact(*path, "input");
    }

    for (const HistoryOutputImage& image : images) {
        // Checked again because copy_outputs returns before its own check when the task saves
        // nothing.
        if (auto names = check_reported_names(image.image); !names) {
            output_collection_log()->warn("failed to remove ComfyUI output artifact {}: {}", reported_path(image.image), names.message());
            continue;
        }
        // The same search as in copy_outputs, so the file removed is the one the copy would read.
        const auto folders = storage_folders(config, image.image.type);
        if (auto found = find_output_file(folders, image.image.subfolder, image.image.filename))
            remove_artifact(*found, "output");
    }
}

// Trailing slashes of the base address are dropped so that "/view" follows exactly one.
JsonValue output_asset(std::string_view base_url, const HistoryOutputImage& image, std::string_view role) {
    while (!base_url.empty() && base_url.back() == '/') base_url.remove_suffix(1);
    return JsonValue{
        {"type", "image"},
        {"role", role},
        {"nodeId", image.node_id},
        {"imageIndex", image.index},
        {"url", fmt::format("{}/view?filename={}&subfolder={}&type={}", base_url, image.image.filename,
                            image.image.subfolder, image.image.type)},
        {"filename", image.image.filename},
        {"subfolder", image.image.subfolder},
        {"storageType", image.image.type},
    };
}

std::vector<JsonValue> outputs_with_roles(std::string_view base_url, std::span<const HistoryOutputImage> images) {
    std::vector<JsonValue> assets;
    assets.reserve(images.size());
    for (std::size_t position = 0; position < images.size(); ++position)
        assets.push_back(output_asset(base_url, images[position], position == 0 ? "primary" : "additional"));
    return assets;
}

// The mapping's primary selector comes first, then the additional ones in their order. With two
// images of node "9" and both selectors naming that node without an index, the first image becomes
// primary and the second additional. Any non-empty image list gives a non-empty result.
std::vector<JsonValue> select_outputs(std::string_view base_url, std::span<const HistoryOutputImage> images,
                                      const OutputMapping& mapping) {
    if (images.empty()) return {};
    if (!mapping.primary && mapping.additional.empty()) return outputs_with_roles(base_url, images);

    std::set<std::string> used;
    std::vector<JsonValue> assets;
    if (mapping.primary) {
        for (const HistoryOutputImage& image : images) {
            if (!selector_matches(*mapping.primary, image)) continue;
            assets.push_back(output_asset(base_url, image, mapping.primary->role.value_or("primary")));
            used.insert(image_key(image));
            // A primary selector without an index can match several images; only the first is
            // taken.
            break;
        }
    }
    for (const OutputSelector& selector : mapping.additional) {
        for (const HistoryOutputImage& image : images) {
            // The key is inserted only after a match, so an image passed over by one selector
            // stays free for the next.
            if (!selector_matches(selector, image) || !used.insert(image_key(image)).second) continue;
            assets.push_back(output_asset(base_url, image, selector.role.value_or("additional")));
        }
    }
    // A mapping that matches nothing falls back to all images, as if there were no mapping.
    if (assets.empty()) return outputs_with_roles(base_url, images);
    const bool has_primary = std::any_of(assets.begin(), assets.end(),
                                         [](const JsonValue& asset) { return asset["role"] == "primary"; });
    // Reached when only additional selectors matched or the mapping gave other roles; the first
    // asset's role then gives way to "primary".
    if (!has_primary) assets.front()["role"] = "primary";
    return assets;
}

// `asset_count` is the caller's number, not the size of `assets`: the local run passes all
// reported images, so four images with one selected give 4. "primaryPath" follows the order of
// saving, while "primaryAsset" follows the mapping.
JsonValue local_task_output(std::span<const fs::path> saved_paths, const std::vector<JsonValue>& assets,
                            std::size_t asset_count) {
    // Starts as an array so that no saved files give an empty list and not null.
    JsonValue saved = JsonValue::array();
    for (const fs::path& path : saved_paths) saved.push_back(output_path_text(path));
    return JsonValue{
        {"primaryPath", saved_paths.empty() ? JsonValue(nullptr) : JsonValue(output_path_text(saved_paths.front()))},
        {"savedPaths", std::move(saved)},
        {"primaryAsset", assets.empty() ? JsonValue(nullptr) : assets.front()},
        {"assets", assets},
        {"assetCount", asset_count},
    };
}

}  // namespace vantro::core::executor
