/*
 * Saves the results of a finished cloud task to local files and writes what was saved, or only the
 * remote links, into the task's output JSON. A save holds a lock for its task id, returns an
 * earlier result when there is one, and otherwise plans the folder, then downloads, processes and
 * names each entry. Files are staged first and named once complete, and a result meant to replace
 * the input image waits until the other entries have succeeded. The output records are written
 * last, so a failed save leaves the output JSON as it was. Tasks that name no output folder skip
 * the download and get links only.
 */
#include "core/cloud_artifacts/save_artifacts.h"

#include <sys/stat.h>

#include <array>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>

#include <fmt/format.h>

#include "core/cloud_artifacts/artifact_download.h"
#include "core/cloud_artifacts/artifact_names.h"
#include "core/cloud_artifacts/output_base_name.h"
#include "core/cloud_artifacts/post_processing.h"
#include "core/executor/output_collection.h"
#include "core/image/image.h"
#include "infra/logging/logging.h"
#include "platform/os_error.h"
#include "platform/staged_file.h"
#include "platform/text.h"
#include "platform/utf8.h"

namespace vantro::core::cloud_artifacts {
namespace fs = std::filesystem;
namespace {

namespace http = infra::http;
using task::Task;
using vips::VError;
using vips::VImage;

constexpr std::string_view kLinkOnlyMessage = "云端已完成；已同步远程结果（若未写入本地目录可从链接查看）。";
constexpr std::string_view kStitchProduct = "cloud.product_detail_image";
// The keys that copy_saved_keys carries over when a task is asked for again. They match what
// write_saved_records sets and snapshot_of reads; a key added to one of them has to be added to
// all three, or a repeated call returns less than the first.
constexpr std::array<std::string_view, 5> kSavedKeys{"primaryAsset", "assets", "assetCount", "primaryPath",
                                                     "savedPaths"};

const logging::Logger& save_artifacts_log() {
    static const logging::Logger logger = logging::target("quorvel_ai_lib::core::cloud_artifacts");
    return logger;
}

// Where the results go, when the task asks for them to be saved.
struct OutputPlan {
    fs::path folder;
    // "1": the first result (or the stitched image) takes the input image's place.
    bool overwrite_input = false;
    // Set for both "0" and "1". Save dereferences it without a check when overwrite_input is true,
    // so that flag must not be set without an image.
    std::optional<fs::path> input_image;
};

// Turns "output_dir" into a plan: absent means links only, "0" means beside the input image, "1"
// means in its place, and any other text is taken as a folder path. Only "0" and "1" need an input
// image, and they fail without one.
Result<std::optional<OutputPlan>> plan_output(const Task& task) {
    const auto output_dir = input_text(task.input, "output_dir");
    if (!output_dir) return std::optional<OutputPlan>{};
    if (*output_dir != "0" && *output_dir != "1") return std::optional<OutputPlan>(OutputPlan{fs::path(*output_dir), false, std::nullopt});
    auto image = input_image_path(task);
    if (!image) return Error{"output_dir 模式需要有效的输入图片路径（product_image / image）。"};
    // A bare file name such as "a.png" has an empty parent, which is refused below instead of
    // falling back to the process's working directory.
    fs::path folder = image->parent_path();
    if (folder.empty()) return Error{"无法解析输入图片所在目录。"};
    // Pictures prepared for upload lie in a hidden work folder beside the
    // merchant's own; results belong beside the originals.
    if (folder.filename() == ".tmp" && !folder.parent_path().empty()) folder = folder.parent_path();
    // For an input of /shop/.tmp/a.png the folder is now /shop. The comparison gives
    // overwrite_input: true for "1", false for "0".
    return std::optional<OutputPlan>(OutputPlan{std::move(folder), *output_dir == "1", std::move(image)});
}

// Creation is tried only when stat fails. Missing parent folders are created too, and a failure
// reaches the caller as text, not as an exception.
Status ensure_folder(const fs::path& folder) {
    struct stat status {};
    if (::stat(folder.c_str(), &status) == 0) return ok();
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) return fail("failed to create output directory {}: {}", folder.string(), platform::os_error_text(error));
    return ok();
}

// A path is raw bytes while JSON text has to be UTF-8, so this form is for the records; the code
// keeps using the fs::path for file access.
std::string path_text(const fs::path& path) { return platform::to_utf8_lossy(path.string()); }

// Either field is enough: an entry of kind "image" with contentType "video/mp4" still counts as a
// video. Letter case does not matter in either.
bool is_video(const JsonValue& entry) {
    if (const std::string* kind = entry_text(entry, "kind"); kind != nullptr && kind->size() == 5 &&
                                                           platform::equals_ignore_ascii_case(*kind, "video"))
        return true;
    const std::string* content_type = entry_text(entry, "contentType");
    return content_type != nullptr && platform::to_lower_ascii(*content_type).find("video") != std::string::npos;
}

// Keeps only webm, mp4 and mov. Whatever else extension_for yields, such as "bin", becomes mp4, so
// a video never gets an image's extension.
std::string video_extension(const JsonValue& entry, std::string_view address) {
    std::string extension = extension_for(entry, address);
    if (extension == "webm" || extension == "mp4" || extension == "mov") return extension;
    return "mp4";
}

// The requested format, else the input image's extension, else `fallback`.
template <typename Fallback>
std::string image_extension(const Task& task, Fallback fallback) {
    // `fallback` is a callable, so its work is done only when neither the task's format nor the
    // input image supplies an extension.
    if (auto format = target_format(task)) return *format;
    if (auto extension = input_image_extension(task)) return *extension;
    return fallback();
}

std::string default_role(std::size_t index) { return index == 0 ? "primary" : "additional"; }

// "url" is where the result can be found now, a local path after a save or the address for a link,
// while "sourceUrl" keeps the remote address. write_saved_records relies on this to tell saved
// files from links.
JsonValue asset_record(std::string_view type, std::string url, std::string role, std::string source_url) {
    return JsonValue{{"type", type}, {"url", std::move(url)}, {"role", std::move(role)}, {"sourceUrl", std::move(source_url)}};
}

// Everything one save needs while it goes through the entries.
struct Save {
    // The reference members here and below borrow from save_artifacts and its caller, so a Save
    // must not outlive that call.
    const Task& task;
    const OutputPlan& plan;
    std::optional<std::string> file_name_template;
    std::optional<SquarePad> square_pad;
    std::optional<ImageSize> expected_size;
    const http::Client& client;
    const std::stop_token& stop;
    // Decides the final names in the output folder and knows what an earlier run of the task
    // already published there.
    executor::PublishedOutputs& published;
    // The result that takes the input image's place, given that name only
    // after every other entry was saved.
    std::optional<platform::StagedFile> replacement;

    // The index is the entry's position in the list, not a count of saved results. If entry 0 has
    // no address to fetch, nothing takes the input image's place and entry 1 still goes to the
    // folder.
    bool replaces_input(std::size_t index) const { return plan.overwrite_input && index == 0; }

    // Where the result of position `index` with this name goes at first.
    fs::path destination(std::size_t index, const std::string& name) const {
        // In the overwriting case `name` is ignored, so the file keeps the input image's own
        // extension. As encode_beside picks the format from that extension, a requested target
        // format has no effect there.
        return replaces_input(index) ? *plan.input_image : plan.folder / name;
    }

    // Gives a complete file its name: the first free variant of `name`, or,
    // for the input image's place, held back until the end.
    Result<fs::path> place(platform::StagedFile file, std::size_t index, const std::string& name) {
        // The path returned is already the final one, although the file gets there only in
        // replace_input_image. Records built from it become true once that step has succeeded.
        if (replaces_input(index)) {
            replacement.emplace(std::move(file));
            return *plan.input_image;
        }
        return published.publish(file, plan.folder, name);
    }

    // The file an earlier run of this task saved for this place and name
    // before it was cut off; the input image's place is never one.
    std::optional<fs::path> earlier(std::size_t index, const std::string& name) const {
        if (replaces_input(index)) return std::nullopt;
        return published.earlier(plan.folder / name);
    }

    Result<platform::StagedFile> download(const std::string& url, const fs::path& destination) const {
        // The destination is announced before the download can stage anything for it. The file
        // encode_beside later stages for the same destination is covered by this call too.
        published.will_write(destination);
        return download_with_retry(client, url, destination, stop);
    }
};

Result<VImage> open_downloaded(const platform::StagedFile& part) { return image::open_image_by_content(part.path()); }

// Encodes the image into a staged file beside `destination`.
Result<platform::StagedFile> encode_beside(const VImage& image, const fs::path& destination) {
    // Checked before anything is staged, so an unknown extension leaves no partial file behind.
    const auto format = image::format_for_path(destination);
    if (!format)
        return fail("failed to save output to {}: the image format could not be determined from the extension of {}",
                    destination.string(), destination.string());
    auto staged = platform::StagedFile::create_beside(destination);
    if (!staged) return fail("failed to save output to {}: {}", destination.string(), staged.message());
    // JPEG has no transparency, so transparent areas are laid on white. libvips may put off
    // computing pixels until they are written, so a damaged source can first show up as an error
    // here.
    if (auto encoded = image::encode_image(image, *format, image::JpegAlpha::FlattenOntoWhite, staged->fd()); !encoded)
        return fail("failed to save output to {}: {}", destination.string(), encoded.message());
    return std::move(staged).value();
}

// Decodes the download, cuts and resizes it, and encodes the result into a second staged file,
// which is the one that gets the name. `part` is only borrowed: the caller must keep it alive
// until encoding is done, since libvips may still read from it.
Result<fs::path> save_image_entry(Save& save, const platform::StagedFile& part, std::size_t index,
                                  const fs::path& destination, const std::string& name) {
    auto opened = open_downloaded(part);
    if (!opened)
        return fail("failed to decode downloaded cloud image for {}: {}", destination.string(), opened.message());
    VImage processed;
    // The vips C++ binding reports errors by throwing, while the callers here expect a Result, so
    // the exception is turned into an error at this point.
    try {
        processed = cut_back_and_resize(*opened, save.task, save.square_pad, save.expected_size);
    } catch (const VError& error) {
        return fail("failed to decode downloaded cloud image for {}: {}", destination.string(),
                    image::vips_error_text(error));
    }
    auto encoded = TRY(encode_beside(processed, destination));
    return save.place(std::move(encoded), index, name);
}

// Takes ownership of `part`, because without a mix the downloaded file itself is what gets
// published, with no re-encoding.
Result<fs::path> save_video_entry(Save& save, platform::StagedFile part, std::size_t index,
                                  const fs::path& destination, const std::string& name) {
    if (auto reference = reference_video_of(save.task)) {
        auto mixed = mix_reference_audio(part.path(), destination, *reference);
        if (!mixed) {
            save_artifacts_log()->warn("mux reference audio into precise replace output failed for task {}: {}", save.task.id,
                        mixed.message());
            // A failed mix fails the save; the video is not published without the sound that was
            // asked for.
            return mixed.error();
        }
        // Two layers: `mixed` holds success or error, and the optional inside is empty when the
        // reference has no audio. In that case control falls through to publishing the download
        // unchanged.
        if (*mixed) {
            auto placed = save.place(std::move(**mixed), index, name);
            if (!placed) return fail("替换混音后视频失败 {}: {}", destination.string(), placed.message());
            return placed;
        }
    }
    auto placed = save.place(std::move(part), index, name);
    if (!placed) return fail("failed to write cloud video artifact to {}: {}", destination.string(), placed.message());
    return placed;
}

// One entry downloaded, processed and named; none when it has no address to fetch.
Result<std::optional<JsonValue>> save_entry(Save& save, const JsonValue& entry, std::size_t index) {
    const std::string* url = entry_text(entry, "url");
    // A missing or non-HTTP address is no error: the entry is skipped and the save goes on with
    // the next one.
    if (url == nullptr || !has_http_prefix(*url)) return std::optional<JsonValue>{};
    std::string role = default_role(index);
    // A role of blanks only counts as absent, so the default by position stays.
    if (const std::string* own = entry_text(entry, "role"); own != nullptr && !platform::trimmed(*own).empty())
        role = platform::trimmed(*own);

    const bool video = is_video(entry);
    const std::string extension = video ? video_extension(entry, *url) : image_extension(save.task, [&] {
        return extension_for(entry, *url);
    });
    // The name is worked out before the download, from the entry and task alone, so that a resumed
    // run arrives at the same name and can find its earlier file.
    const std::string name = output_base_name(save.task, save.file_name_template, index, extension);
    const fs::path destination = save.destination(index, name);
    // Skips both download and processing. The record has the same shape as for a fresh save, so a
    // resumed run reports the complete set of results.
    if (auto earlier = save.earlier(index, name))
        return std::optional<JsonValue>(asset_record(video ? "video" : "image", path_text(*earlier), role, *url));

    auto part = save.download(*url, destination);
    if (!part) {
        std::string text = fmt::format("cloud artifact download failed for task {} url {}: {}", save.task.id, *url,
                                       part.message());
        save_artifacts_log()->warn("{}", text);
        return Error{std::move(text)};
    }
    // A video hands its staged file over for publishing, whereas an image only lends it and
    // publishes a newly encoded one.
    const fs::path saved = video ? TRY(save_video_entry(save, std::move(part).value(), index, destination, name))
                                 : TRY(save_image_entry(save, *part, index, destination, name));
    return std::optional<JsonValue>(asset_record(video ? "video" : "image", path_text(saved), role, *url));
}

// The flag must be a JSON boolean: the string "true" or the number 1 does not ask for stitching. A
// single entry has nothing to be joined to and is saved the ordinary way.
bool stitch_asked(const Task& task, const std::vector<JsonValue>& entries) {
    if (task.product_type != kStitchProduct || entries.size() < 2 || !task.input.is_object()) return false;
    auto found = task.input.find("detail_vertical_stitch");
    return found != task.input.end() && found->is_boolean() && found->get<bool>();
}

// The entries stitched into one image; none when an entry has no address
// (then they are saved one by one).
Result<std::optional<JsonValue>> save_stitched(Save& save, const std::vector<JsonValue>& entries) {
    // Uses position 0 throughout, so the stitched image gets the name the first result would have
    // had, and with "1" it replaces the input image. Its "sourceUrl" can hold only one address,
    // that of the first entry.
    const std::string extension = image_extension(save.task, [] { return std::string("png"); });
    const std::string name = output_base_name(save.task, save.file_name_template, 0, extension);
    const fs::path destination = save.destination(0, name);
    const std::string* first_url = entry_text(entries.front(), "url");
    const std::string source_url = first_url != nullptr ? *first_url : std::string();
    if (auto earlier = save.earlier(0, name))
        return std::optional<JsonValue>(asset_record("image", path_text(*earlier), "primary", source_url));

    // Keeps the downloads alive until the stitched image is encoded, as libvips may read pixels
    // only then. Declared before `images` so that it is destroyed after them.
    std::vector<platform::StagedFile> parts;
    std::vector<VImage> images;
    for (const auto& entry : entries) {
        const std::string* url = entry_text(entry, "url");
        if (url == nullptr || !has_http_prefix(*url)) continue;
        parts.push_back(TRY(save.download(*url, destination)));
        auto opened = open_downloaded(parts.back());
        if (!opened) return fail("failed to decode cloud image for stitch: {}", opened.message());
        images.push_back(std::move(opened).value());
    }
    // With three entries of which one has no address, two images face three entries and the result
    // is none, so the caller saves entries singly. A failed download or decode is different: it
    // ends the save with an error.
    if (images.size() != entries.size()) return std::optional<JsonValue>{};

    auto stitched = stitch_vertically(images);
    if (!stitched) return fail("failed to save output to {}: {}", destination.string(), stitched.message());
    auto encoded = TRY(encode_beside(*stitched, destination));
    const fs::path saved = TRY(save.place(std::move(encoded), 0, name));
    return std::optional<JsonValue>(asset_record("image", path_text(saved), "primary", source_url));
}

// Does nothing unless place() held a file back. Must run after the entries are done, as it is the
// step that gives up the user's original image.
Status replace_input_image(Save& save) {
    if (!save.replacement) return ok();
    const fs::path& input = *save.plan.input_image;
    if (auto replaced = save.replacement->replace(input); !replaced)
        return fail("failed to save output to {}: {}", input.string(), replaced.message());
    save.replacement.reset();
    return ok();
}

// With no records the output is left untouched, including any keys it already has.
void write_saved_records(JsonValue& output, std::vector<JsonValue> records) {
    if (records.empty() || !output.is_object()) return;
    JsonValue saved_paths = JsonValue::array();
    for (const auto& record : records) {
        // get_ref throws if "url" is not a string; asset_record guarantees that it is one.
        const std::string& url = record["url"].get_ref<const std::string&>();
        if (!has_http_prefix(url)) saved_paths.push_back(url);
    }
    output["primaryAsset"] = records.front();
    output["assetCount"] = records.size();
    // Read before saved_paths is moved from on the next line; `records` is likewise moved only
    // after its front and size have been used. For /out/a.png and /out/b.png this gives
    // primaryPath /out/a.png and assetCount 2.
    output["primaryPath"] = saved_paths.empty() ? JsonValue(nullptr) : saved_paths.front();
    output["savedPaths"] = std::move(saved_paths);
    output["assets"] = std::move(records);
}

// The process's memory of the tasks whose results were saved, and the lock
// that keeps two saves of one task apart.
struct SaveRegistry {
    // Guards the map alone and is held just for the lookup. The mutex inside the map is the one
    // held for a whole save, so saves of different tasks do not wait for each other.
    std::mutex locks_mutex;
    std::map<std::string, std::shared_ptr<std::mutex>, std::less<>> locks;
    std::mutex saved_mutex;
    std::map<std::string, JsonValue, std::less<>> saved;

    std::shared_ptr<std::mutex> lock_of(std::string_view task_id) {
        std::lock_guard hold(locks_mutex);
        auto& lock = locks[std::string(task_id)];
        if (!lock) lock = std::make_shared<std::mutex>();
        // A shared pointer, so the caller can lock the mutex after locks_mutex has been released.
        return lock;
    }
    std::optional<JsonValue> saved_of(std::string_view task_id) {
        std::lock_guard hold(saved_mutex);
        auto found = saved.find(task_id);
        if (found == saved.end()) return std::nullopt;
        // Returns a copy, because another thread may change the map as soon as saved_mutex is
        // released.
        return found->second;
    }
    void remember(std::string_view task_id, JsonValue snapshot) {
        std::lock_guard hold(saved_mutex);
        saved[std::string(task_id)] = std::move(snapshot);
    }
};

SaveRegistry& registry() {
    // One registry per process; C++ guarantees that concurrent first calls construct it once.
    static SaveRegistry instance;
    return instance;
}

// Copies the saved keys that `from` holds into `to`, when both are objects.
void copy_saved_keys(const JsonValue& from, JsonValue& to) {
    // Keys missing from `from` leave the values in `to` as they are, so a stored output without
    // them erases nothing.
    if (!from.is_object() || !to.is_object()) return;
    for (std::string_view key : kSavedKeys) {
        if (auto found = from.find(key); found != from.end()) to[std::string(key)] = *found;
    }
}

// Fills in a default for each missing key, so a remembered result always has all five. After a
// links-only save, for example, primaryPath is null and savedPaths is an empty array.
JsonValue snapshot_of(const JsonValue& output) {
    auto value_or = [&](std::string_view key, JsonValue fallback) {
        if (!output.is_object()) return fallback;
        auto found = output.find(key);
        return found == output.end() ? fallback : *found;
    };
    return JsonValue{{"primaryAsset", value_or("primaryAsset", nullptr)},
                     {"assets", value_or("assets", JsonValue::array())},
                     {"assetCount", value_or("assetCount", 0)},
                     {"primaryPath", value_or("primaryPath", nullptr)},
                     {"savedPaths", value_or("savedPaths", JsonValue::array())}};
}

}  // namespace

// An unknown product type fails even when only links would be recorded. If an entry fails, files
// already published stay where they are, and Save::earlier lets a later run take them up instead
// of fetching them again.
Status save_artifacts(const task::CloudCatalog& catalog, const Task& task, JsonValue& output,
                      const std::vector<JsonValue>& entries, executor::PublishedOutputs& published,
                      const std::stop_token& stop) {
    const auto product = catalog.find_cloud_product(task.product_type);
    if (!product) return fail("product not found: {}", task.product_type);
    const auto plan = TRY(plan_output(task));
    if (!plan) {
        record_remote_artifacts(output, entries);
        return ok();
    }
    TRY(ensure_folder(plan->folder));
    const http::Client client(download_client_options());
    const auto square_pad = read_square_pad(task);
    // Initialized by position, so the order must match the members of Save. The expected size may
    // come from the input image's header, so it is read here, before that image can be replaced.
    Save save{task,   *plan, product->file_name_template, square_pad, expected_size(task, square_pad),
              client, stop,  published,                   std::nullopt};

    std::vector<JsonValue> records;
    if (stitch_asked(task, entries)) {
        if (auto stitched = TRY(save_stitched(save, entries))) records.push_back(std::move(*stitched));
    }
    // Reached with no records either because no stitching was asked for or because save_stitched
    // gave none; both cases save entry by entry.
    if (records.empty()) {
        for (std::size_t index = 0; index < entries.size(); ++index) {
            if (auto record = TRY(save_entry(save, entries[index], index))) records.push_back(std::move(*record));
        }
    }
    // An error in any entry above returns before this line, so the input image is replaced only
    // when the rest has succeeded.
    TRY(replace_input_image(save));
    write_saved_records(output, std::move(records));
    return ok();
}

// Fetches nothing: "url" and "sourceUrl" both hold the trimmed address. primaryPath and savedPaths
// are not set, as there is no local file, and without a usable address the output stays unchanged.
void record_remote_artifacts(JsonValue& output, const std::vector<JsonValue>& entries) {
    std::vector<JsonValue> records;
    for (std::size_t index = 0; index < entries.size(); ++index) {
        const std::string* url = entry_text(entries[index], "url");
        if (url == nullptr) continue;
        const std::string address = platform::trimmed(*url);
        if (!has_http_prefix(address)) continue;
        const std::string* kind = entry_text(entries[index], "kind");
        const bool video = kind != nullptr && platform::equals_ignore_ascii_case(platform::trimmed(*kind), "video");
        records.push_back(asset_record(video ? "video" : "image", address, default_role(index), address));
    }
    if (records.empty() || !output.is_object()) return;
    output["primaryAsset"] = records.front();
    output["assetCount"] = records.size();
    output["assets"] = std::move(records);
    output["message"] = kLinkOnlyMessage;
}

// Neither takes the task's lock nor remembers anything, so a later save_task_artifacts for the
// same task still does the real save.
void record_remote_task_artifacts(JsonValue& output, const infra::cloud_api::CloudTaskResponse& response) {
    auto entries = artifacts_of(response.output);
    if (entries.empty()) return;
    record_remote_artifacts(output, dedupe_artifacts(std::move(entries)));
}

Status save_task_artifacts(const task::TaskRepository& tasks, const task::CloudCatalog& catalog, const Task& task,
                           const infra::cloud_api::CloudTaskResponse& response, JsonValue& output,
                           const std::stop_token& stop) {
    auto entries = artifacts_of(response.output);
    // An empty response is not remembered, so a later one that does have results is still saved.
    if (entries.empty()) return ok();
    SaveRegistry& saves = registry();
    // The pointer is declared before the guard and so destroyed after it, which keeps the mutex
    // alive until it is unlocked.
    const std::shared_ptr<std::mutex> lock = saves.lock_of(task.id);
    std::lock_guard hold(*lock);

    // Checked under the lock: a second caller that waited for the first finds the finished result
    // here and does not download again.
    if (auto remembered = saves.saved_of(task.id)) {
        copy_saved_keys(*remembered, output);
        return ok();
    }
    // After a restart the stored task says whether its results were saved.
    if (auto stored = task::get_task(tasks, task.id); stored && *stored && (*stored)->status == task::TaskStatus::Success) {
        // A stored success is trusted even without an output, and nothing is saved again. If the
        // stored task cannot be read or has another status, the save goes ahead.
        if ((*stored)->output) copy_saved_keys(*(*stored)->output, output);
        return ok();
    }
    // Each record of published files is merged into the stored task's input through this callback.
    // That is how a run after a restart, given that input, can recognize files already saved.
    executor::PublishedOutputs published(task.input, [&](const JsonValue& record) {
        return tasks.merge_input(task.id, JsonValue{{std::string(executor::kPublishedOutputsKey), record}});
    });
    // Done under the task's lock and before this run stages anything, so no file still being
    // written by this process for the task can be taken for a leftover.
    published.remove_staged_leftovers();
    TRY(save_artifacts(catalog, task, output, dedupe_artifacts(std::move(entries)), published, stop));
    // Reached only after success. A failed save returns on the line before and is not remembered,
    // so the next call tries again.
    saves.remember(task.id, snapshot_of(output));
    return ok();
}

}  // namespace vantro::core::cloud_artifacts
