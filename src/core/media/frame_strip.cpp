#include "core/media/frame_strip.h"

#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "core/image/image.h"
#include "core/media/file_naming.h"
#include "platform/files.h"
#include "platform/os_error.h"
#include "platform/owned_threads.h"
#include "platform/random_id.h"
#include "platform/utf8.h"

namespace vantro::core::media {
namespace {

namespace fs = std::filesystem;
using infra::json::field;
using vips::VError;
using vips::VImage;

constexpr double kStripMinSeconds = 1.999;
constexpr double kStripMaxSeconds = 15.001;
constexpr float kStripCellLongSide = 480.0F;

}  // namespace

const infra::json::RecordDescriptor<VideoFrameStripResult>& VideoFrameStripResult::descriptor() {
    static const infra::json::RecordDescriptor<VideoFrameStripResult> d{
        "VideoFrameStripResult",
        {field("compositeAbsolutePath", &VideoFrameStripResult::composite_absolute_path),
         field("durationSec", &VideoFrameStripResult::duration_sec),
         field("cellWidth", &VideoFrameStripResult::cell_width),
         field("cellHeight", &VideoFrameStripResult::cell_height),
         field("gridCols", &VideoFrameStripResult::grid_cols)}};
    return d;
}

fs::path frame_strip_output_dir(std::string_view output_dir_raw, const fs::path& video) {
    const std::string raw = trimmed_path_text(output_dir_raw);
    fs::path base = raw;
    if (raw == "0" || raw == "1") {
        const auto parent = parent_of(video.string());
        base = parent ? fs::path(*parent) : video;
    }
    return base / ".tmp";
}

std::vector<double> frame_strip_times(double duration) {
    std::vector<double> times;
    std::vector<std::string> texts;
    for (int step = 0;; ++step) {
        const double candidate = 0.5 * step;
        if (candidate > duration + 0.000001) break;
        const double time = std::round(std::min(candidate, duration) * 1000.0) / 1000.0;
        std::string text = seconds_text(time);
        if (std::find(texts.begin(), texts.end(), text) != texts.end()) continue;
        texts.push_back(std::move(text));
        times.push_back(time);
    }
    return times;
}

std::pair<std::uint32_t, std::uint32_t> frame_strip_cell_size(std::uint32_t width, std::uint32_t height) {
    const float scale = kStripCellLongSide / static_cast<float>(std::max(width, height));
    const auto side = [scale](std::uint32_t length) {
        return std::max<std::uint32_t>(static_cast<std::uint32_t>(std::round(static_cast<float>(length) * scale)), 1);
    };
    return {side(width), side(height)};
}

std::uint32_t frame_strip_grid_cols(std::uint32_t width, std::uint32_t height) {
    const auto w = static_cast<float>(width);
    const auto h = static_cast<float>(height);
    if (width == height) return 6;
    if (height > width) {
        const float ratio = h / w;
        if (ratio <= 1.3F) return 6;
        if (ratio <= 1.7F) return 7;
        return 8;
    }
    return w / h <= 1.7F ? 5 : 4;
}

namespace {

// One frame fitted into its cell, centred on opaque black, decoded into
// memory now, so a damaged frame is reported as that frame.
Result<VImage> fit_frame_into_cell(const fs::path& frame_path, int cell_w, int cell_h) {
    auto frame = image::open_image_by_content(frame_path);
    if (!frame) return fail("读取抽帧图片失败 {}: {}", frame_path.string(), frame.message());
    try {
        const float scale = std::min(static_cast<float>(cell_w) / static_cast<float>(frame->width()),
                                     static_cast<float>(cell_h) / static_cast<float>(frame->height()));
        const int scaled_w = std::clamp(static_cast<int>(std::round(static_cast<float>(frame->width()) * scale)), 1, cell_w);
        const int scaled_h = std::clamp(static_cast<int>(std::round(static_cast<float>(frame->height()) * scale)), 1, cell_h);
        VImage fitted = image::to_rgba8(image::resize_exact(*frame, scaled_w, scaled_h));
        // Blended by alpha onto the cell's opaque black.
        fitted = fitted.flatten(VImage::option()->set("background", std::vector<double>{0, 0, 0}));
        VImage cell = fitted.embed((cell_w - scaled_w) / 2, (cell_h - scaled_h) / 2, cell_w, cell_h,
                                   VImage::option()
                                       ->set("extend", VIPS_EXTEND_BACKGROUND)
                                       ->set("background", std::vector<double>{0, 0, 0}));
        return cell.copy_memory();
    } catch (const VError& error) {
        return fail("读取抽帧图片失败 {}: {}", frame_path.string(), image::vips_error_text(error));
    }
}

// The cells in reading order, the row after the last filled with black.
VImage join_cells(std::vector<VImage> cells, std::uint32_t columns, int cell_w, int cell_h) {
    const std::size_t rows = (cells.size() + columns - 1) / columns;
    const VImage black = VImage::black(cell_w, cell_h, VImage::option()->set("bands", 3)).cast(VIPS_FORMAT_UCHAR);
    while (cells.size() < rows * columns) cells.push_back(black);
    VImage strip = cells.size() == 1 ? cells.front()
                                     : VImage::arrayjoin(cells, VImage::option()->set("across", static_cast<int>(columns)));
    return strip.copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
}

}  // namespace

Result<VImage> compose_frame_strip(const std::vector<fs::path>& frames, std::uint32_t columns,
                                   std::uint32_t cell_width, std::uint32_t cell_height) {
    const int cell_w = static_cast<int>(cell_width);
    const int cell_h = static_cast<int>(cell_height);
    TRY(image::start_vips());
    std::vector<VImage> cells;
    cells.reserve(frames.size());
    for (const auto& frame_path : frames) cells.push_back(TRY(fit_frame_into_cell(frame_path, cell_w, cell_h)));
    try {
        return join_cells(std::move(cells), columns, cell_w, cell_h);
    } catch (const VError& error) {
        return fail("读取抽帧图片失败: {}", image::vips_error_text(error));
    }
}

VImage pad_strip_to_square(const VImage& image) {
    if (image.width() == image.height()) return image;
    const int side = std::max(image.width(), image.height());
    return image.embed((side - image.width()) / 2, 0, side, side,
                       VImage::option()
                           ->set("extend", VIPS_EXTEND_BACKGROUND)
                           ->set("background", std::vector<double>(static_cast<std::size_t>(image.bands()), 0)));
}

namespace {

// The times tried, latest first, when the very end of a video has no frame to
// decode at its exact time.
std::vector<double> last_frame_candidates(double duration) {
    std::vector<double> candidates;
    for (double back : {0.001, 0.04, 0.25, 0.5}) {
        const double candidate = std::max(duration - back, 0.0);
        if (!candidates.empty() && std::abs(candidate - candidates.back()) < 0.000001) continue;
        candidates.push_back(candidate);
    }
    return candidates;
}

// The seeks from the end of the video ("-sseof") tried after the candidates.
struct EndOffset {
    const char* argument;
    double seconds;
};
constexpr EndOffset kEndOffsets[] = {{"-0.5", 0.5}, {"-1.0", 1.0}, {"-3.0", 3.0}};

// The last frame when the grab at its own time found none: a little earlier,
// then seeking from the end, then the first frame of the reversed video.
Status grab_last_frame(const MediaTools& tools, const fs::path& video, const fs::path& frame, double duration) {
    for (double candidate : last_frame_candidates(duration)) {
        const std::string at = seconds_text(candidate);
        if (extract_frame(tools, video, frame, {}, {"-ss", at})) return ok();
        if (extract_frame(tools, video, frame, {"-ss", at}, {})) return ok();
    }
    for (const EndOffset& offset : kEndOffsets) {
        if (extract_frame(tools, video, frame, {"-sseof", offset.argument}, {})) return ok();
    }
    if (extract_frame(tools, video, frame, {}, {"-vf", "reverse"})) return ok();
    return fail("ffmpeg 未生成最后一帧图片（{}）。", frame.string());
}

Status missing_frame(double time, const fs::path& frame) {
    return fail("ffmpeg 未生成抽帧文件（t={}s）：{}", seconds_text(time), frame.string());
}

// Frame by frame, each grab decoding the video from its start.
Status grab_frames_one_by_one(const MediaTools& tools, const fs::path& video, const std::vector<fs::path>& frames,
                              const std::vector<double>& times, double duration) {
    for (std::size_t index = 0; index < frames.size(); ++index) {
        if (extract_frame(tools, video, frames[index], {}, {"-ss", seconds_text(times[index])})) continue;
        if (index + 1 < frames.size()) return missing_frame(times[index], frames[index]);
        return grab_last_frame(tools, video, frames.back(), duration);
    }
    return ok();
}

// A time as a seek given `seconds_text(time)` reads it: to the millisecond.
double as_seek_text_reads(double time) {
    const std::string text = seconds_text(time);
    double value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

// Every frame of the strip and every fallback of the last one come from one
// decoding of the video that scales only the frames it keeps, straight to the
// cell's size: a strip otherwise writes each frame at the video's full size
// and shrinks it afterwards. A seek before the input keeps the same frame as
// the exact seek to the same time, so each fallback comes down to a time, in
// the order they are tried: the candidates, then the offsets from the end
// (from the container's duration to the microsecond, as ffmpeg takes them;
// one before the start seeks nowhere and keeps the first frame, which is the
// first at or after 0). The pass answers them all at once; only the reversed
// video, for a video whose last three seconds hold no frame, is a run of its
// own.
std::vector<double> strip_pass_times(const std::vector<double>& times, double duration) {
    std::vector<double> wanted = times;
    for (double candidate : last_frame_candidates(duration)) wanted.push_back(as_seek_text_reads(candidate));
    for (const EndOffset& offset : kEndOffsets) wanted.push_back(std::max(duration - offset.seconds, 0.0));
    return wanted;
}

// The strip's frames as files of their own from what the pass answered;
// without an answer, one grab at a time.
Status take_strip_frames(const MediaTools& tools, const fs::path& video, const std::optional<FittedFrames>& fitted,
                         const std::vector<fs::path>& frames, const std::vector<double>& times, double duration) {
    if (!fitted) return grab_frames_one_by_one(tools, video, frames, times, duration);

    // A frame that answers several times is written once; each of the strip's
    // frames still gets a file of its own.
    const auto take = [&](std::size_t wanted_index, const fs::path& frame) {
        const auto& image = fitted->images[wanted_index];
        std::error_code error;
        return image && fs::copy_file(*image, frame, fs::copy_options::overwrite_existing, error) && !error;
    };
    for (std::size_t index = 0; index + 1 < frames.size(); ++index) {
        if (take(index, frames[index])) continue;
        if (!extract_frame(tools, video, frames[index], {}, {"-ss", seconds_text(times[index])}))
            return missing_frame(times[index], frames[index]);
    }
    for (std::size_t index = frames.size() - 1; index < fitted->images.size(); ++index) {
        if (take(index, frames.back())) return ok();
    }
    if (extract_frame(tools, video, frames.back(), {}, {"-vf", "reverse"})) return ok();
    return fail("ffmpeg 未生成最后一帧图片（{}）。", frames.back().string());
}

// The strip as it stands after the frames' files are composed, padded and
// given its alpha: what is saved.
VImage strip_as_saved(std::vector<VImage> cells, std::uint32_t columns, int cell_w, int cell_h) {
    return image::to_rgba8(pad_strip_to_square(join_cells(std::move(cells), columns, cell_w, cell_h)));
}

// Whether the PNG writer writes the same header for both: sides, bands and
// format, resolution, and every metadata item (a profile or a comment is
// written into the file).
bool same_png_header(const VImage& left, const VImage& right) {
    if (left.width() != right.width() || left.height() != right.height() || left.bands() != right.bands() ||
        left.format() != right.format() || left.coding() != right.coding() ||
        left.interpretation() != right.interpretation() || left.xres() != right.xres() || left.yres() != right.yres())
        return false;
    const auto names_of = [](const VImage& image) {
        std::vector<std::string> names;
        char** fields = vips_image_get_fields(image.get_image());
        // Each image made gets a name of its own; the file never holds it.
        for (char** field = fields; *field != nullptr; ++field)
            if (std::strcmp(*field, "filename") != 0) names.emplace_back(*field);
        g_strfreev(fields);
        std::sort(names.begin(), names.end());
        return names;
    };
    const auto names = names_of(left);
    if (names != names_of(right)) return false;
    for (const auto& name : names) {
        const GType type = vips_image_get_typeof(left.get_image(), name.c_str());
        if (type != vips_image_get_typeof(right.get_image(), name.c_str())) return false;
        if (type == VIPS_TYPE_BLOB) {
            const void* left_data = nullptr;
            const void* right_data = nullptr;
            std::size_t left_size = 0;
            std::size_t right_size = 0;
            if (vips_image_get_blob(left.get_image(), name.c_str(), &left_data, &left_size) != 0 ||
                vips_image_get_blob(right.get_image(), name.c_str(), &right_data, &right_size) != 0) {
                vips_error_clear();
                return false;
            }
            if (left_size != right_size || (left_size > 0 && std::memcmp(left_data, right_data, left_size) != 0)) return false;
            continue;
        }
        char* left_text = nullptr;
        char* right_text = nullptr;
        const bool read = vips_image_get_as_string(left.get_image(), name.c_str(), &left_text) == 0 &&
                          vips_image_get_as_string(right.get_image(), name.c_str(), &right_text) == 0;
        const bool same = read && std::strcmp(left_text, right_text) == 0;
        g_free(left_text);
        g_free(right_text);
        if (!read) vips_error_clear();
        if (!same) return false;
    }
    return true;
}

// The padded square strip as one plain RGBA buffer: opaque black, each cell
// copied in as its frame arrives. Rows are handed out from the top, each as
// soon as every cell above its end is in, so the PNG writer encodes the strip
// while the video is still being decoded.
class StripCanvas {
public:
    StripCanvas(std::size_t cells, std::uint32_t columns, int cell_w, int cell_h)
        : columns_(columns), cell_w_(cell_w), cell_h_(cell_h), rows_((cells + columns - 1) / columns),
          placed_(cells, false) {
        const int strip_w = static_cast<int>(columns) * cell_w;
        const int strip_h = static_cast<int>(rows_) * cell_h;
        side_ = std::max(strip_w, strip_h);
        left_ = (side_ - strip_w) / 2;
        pixels_.resize(static_cast<std::size_t>(side_) * static_cast<std::size_t>(side_) * 4, 0);
        for (std::size_t alpha = 3; alpha < pixels_.size(); alpha += 4) pixels_[alpha] = 255;
    }

    int side() const { return side_; }

    // `cell` holds the 3-band cell image `fit_frame_into_cell` gives.
    void place(std::size_t index, const VImage& cell) {
        const auto* source = static_cast<const unsigned char*>(cell.data());
        const int x = left_ + static_cast<int>(index % columns_) * cell_w_;
        const int y = static_cast<int>(index / columns_) * cell_h_;
        for (int row = 0; row < cell_h_; ++row) {
            unsigned char* target = pixel(x, y + row);
            const unsigned char* from = source + static_cast<std::size_t>(row) * static_cast<std::size_t>(cell_w_) * 3;
            for (int column = 0; column < cell_w_; ++column) {
                std::memcpy(target + column * 4, from + column * 3, 3);
            }
        }
        std::lock_guard lock(mutex_);
        placed_[index] = true;
        while (complete_rows_ < rows_ && row_is_placed(complete_rows_)) ++complete_rows_;
        ready_rows_ = complete_rows_ == rows_ ? side_ : static_cast<int>(complete_rows_) * cell_h_;
        ready_.notify_all();
    }

    // Wakes the writer for good: what it has not read yet never comes.
    void abandon() {
        std::lock_guard lock(mutex_);
        abandoned_ = true;
        ready_.notify_all();
    }

    // False when abandoned first.
    bool wait_for_rows(int end) {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return abandoned_ || ready_rows_ >= end; });
        return !abandoned_;
    }

    const unsigned char* ready_pixel(int x, int y) const {
        return pixels_.data() + (static_cast<std::size_t>(y) * static_cast<std::size_t>(side_) + static_cast<std::size_t>(x)) * 4;
    }

private:
    unsigned char* pixel(int x, int y) {
        return pixels_.data() + (static_cast<std::size_t>(y) * static_cast<std::size_t>(side_) + static_cast<std::size_t>(x)) * 4;
    }
    bool row_is_placed(std::size_t row) const {
        for (std::size_t index = row * columns_; index < std::min(placed_.size(), (row + 1) * columns_); ++index)
            if (!placed_[index]) return false;
        return true;
    }

    std::uint32_t columns_;
    int cell_w_;
    int cell_h_;
    std::size_t rows_;
    int side_ = 0;
    int left_ = 0;
    std::vector<unsigned char> pixels_;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::vector<bool> placed_;       // guarded by mutex_
    std::size_t complete_rows_ = 0;  // guarded by mutex_
    int ready_rows_ = 0;             // guarded by mutex_
    bool abandoned_ = false;         // guarded by mutex_
};

int copy_ready_rows(VipsRegion* out, void* /*sequence*/, void* canvas_pointer, void* /*unused*/, gboolean* /*stop*/) {
    auto& canvas = *static_cast<StripCanvas*>(canvas_pointer);
    const VipsRect& area = out->valid;
    if (!canvas.wait_for_rows(area.top + area.height)) {
        vips_error("frame strip", "%s", "the strip was abandoned");
        return -1;
    }
    for (int y = area.top; y < area.top + area.height; ++y)
        std::memcpy(VIPS_REGION_ADDR(out, area.left, y), canvas.ready_pixel(area.left, y), static_cast<std::size_t>(area.width) * 4);
    return 0;
}

// The canvas as an image with `header`'s header, its pixels read from the
// canvas as they become ready.
VImage canvas_image(StripCanvas& canvas, const VImage& header) {
    VipsImage* image = vips_image_new();
    VipsImage* inputs[] = {header.get_image(), nullptr};
    if (vips_image_pipeline_array(image, VIPS_DEMAND_STYLE_THINSTRIP, inputs) != 0 ||
        vips_image_generate(image, nullptr, copy_ready_rows, nullptr, &canvas, nullptr) != 0) {
        g_object_unref(image);
        throw VError();
    }
    return VImage(image);
}

// The strip composed and saved while ffmpeg decodes: each frame fitted into
// its cell as soon as its image is written, the PNG encoded row by row behind
// them. The same cell code and the same PNG writer as composing the frames'
// files afterwards, and the saved file is kept only when the pass went as the
// files say and the header is the one that composing would give: otherwise
// nothing is left and the frames' files are composed as before.
class StripWhileDecoding {
public:
    StripWhileDecoding(std::size_t cells, std::uint32_t columns, std::uint32_t cell_width, std::uint32_t cell_height,
                       std::optional<fs::path> target)
        : cells_(cells), columns_(columns), cell_w_(static_cast<int>(cell_width)), cell_h_(static_cast<int>(cell_height)),
          target_(std::move(target)), canvas_(cells, columns, cell_w_, cell_h_), composed_(cells) {
        if (!target_) failed_ = true;
    }
    ~StripWhileDecoding() {
        canvas_.abandon();
        writer_.close_and_join();
    }
    StripWhileDecoding(const StripWhileDecoding&) = delete;
    StripWhileDecoding& operator=(const StripWhileDecoding&) = delete;

    // An image of the pass and the indices of the times it answers: the
    // strip's own first, then the last frame's fallbacks.
    void written(const fs::path& image, const std::vector<std::size_t>& time_indices) {
        if (failed_) return;
        std::optional<VImage> cell;
        for (std::size_t index : time_indices) {
            if (index >= cells_) continue;
            if (!cell) cell = fitted_cell(image);
            if (!cell) {
                give_up();
                return;
            }
            composed_[index] = {image, *cell};
            if (index == 0 && !start_writer(*cell)) return;
            // The last cell waits for the end: the header is checked first.
            if (index + 1 < cells_) canvas_.place(index, *cell);
        }
    }

    // After the pass: true when the strip stands at the target.
    bool finish(const std::optional<FittedFrames>& pass) {
        if (failed_ || !pass || !pass->told_as_written || !writing_) return give_up();
        // The last cell's image: its own time's, else the first fallback's
        // that has one; the reversed video is a run of its own.
        const auto& images = pass->images;
        std::optional<fs::path> last;
        for (std::size_t index = cells_ - 1; index < images.size() && !last; ++index) last = images[index];
        if (!last) return give_up();
        if (!composed_[cells_ - 1] || composed_[cells_ - 1]->first != *last) {
            auto cell = fitted_cell(*last);
            if (!cell) return give_up();
            composed_[cells_ - 1] = {*last, *cell};
        }
        std::vector<VImage> cells;
        for (std::size_t index = 0; index < cells_; ++index) {
            if (!composed_[index] || (index + 1 < cells_ && composed_[index]->first != images[index])) return give_up();
            cells.push_back(composed_[index]->second);
        }
        try {
            if (!same_png_header(strip_as_saved(cells, columns_, cell_w_, cell_h_), header_)) return give_up();
        } catch (const VError& error) {
            (void)image::vips_error_text(error);
            return give_up();
        }
        canvas_.place(cells_ - 1, cells.back());
        writer_.close_and_join();
        if (!saved_) return give_up();
        return true;
    }

    const fs::path& target() const { return *target_; }

private:
    // The cell as the canvas takes it: three bytes a pixel, the cell's size.
    std::optional<VImage> fitted_cell(const fs::path& image) const {
        auto cell = fit_frame_into_cell(image, cell_w_, cell_h_);
        if (!cell || cell->bands() != 3 || cell->format() != VIPS_FORMAT_UCHAR || cell->width() != cell_w_ ||
            cell->height() != cell_h_)
            return std::nullopt;
        return *cell;
    }

    bool start_writer(const VImage& first_cell) {
        try {
            std::vector<VImage> cells(cells_, VImage::black(cell_w_, cell_h_, VImage::option()->set("bands", 3)).cast(VIPS_FORMAT_UCHAR));
            cells.front() = first_cell;
            header_ = strip_as_saved(std::move(cells), columns_, cell_w_, cell_h_);
            image_ = canvas_image(canvas_, header_);
        } catch (const VError& error) {
            (void)image::vips_error_text(error);
            give_up();
            return false;
        }
        writing_ = writer_.start("frame-strip-png", [this](std::stop_token) {
            saved_ = static_cast<bool>(image::save_image(image_, *target_, image::JpegAlpha::FlattenOntoWhite));
            vips_thread_shutdown();
        });
        if (!writing_) give_up();
        return writing_;
    }

    bool give_up() {
        failed_ = true;
        canvas_.abandon();
        writer_.close_and_join();
        return false;
    }

    std::size_t cells_;
    std::uint32_t columns_;
    int cell_w_;
    int cell_h_;
    std::optional<fs::path> target_;
    StripCanvas canvas_;
    std::vector<std::optional<std::pair<fs::path, VImage>>> composed_;
    VImage header_;
    VImage image_;
    bool failed_ = false;
    bool writing_ = false;
    bool saved_ = false;  // written by the writer, read once it has been joined
    platform::OwnedThreads writer_;
};

}  // namespace

Result<VideoFrameStripResult> build_video_frame_strip_png_blocking(const MediaTools& tools,
                                                                   std::string_view source_video_path,
                                                                   std::string_view output_dir_raw) {
    StripRoad taken = StripRoad::FromFiles;
    return build_video_frame_strip_png_blocking(tools, source_video_path, output_dir_raw, StripRoad::WhileDecoding, taken);
}

Result<VideoFrameStripResult> build_video_frame_strip_png_blocking(const MediaTools& tools,
                                                                   std::string_view source_video_path,
                                                                   std::string_view output_dir_raw, StripRoad wanted,
                                                                   StripRoad& taken) {
    taken = StripRoad::FromFiles;
    // Each of these waits on something else (a program's start, loading
    // libvips' modules), so they run side by side; what they answer is taken
    // in the order it always was.
    platform::OwnedThreads vips_start;
    vips_start.start("frame-strip-vips", [](std::stop_token) { (void)image::start_vips(); });
    const std::string video = trimmed_path_text(source_video_path);
    std::optional<Result<DurationAndSize>> early_probe;
    {
        platform::OwnedThreads probe;
        if (!video.empty() && platform::is_regular_file_at(video))
            probe.start("frame-strip-probe", [&](std::stop_token) { early_probe = probe_duration_and_size(tools, video); });
        const Status ensured = tools.ensure();
        probe.close_and_join();
        TRY(ensured);
    }
    if (video.empty()) return Error{"视频路径不能为空。"};
    if (!platform::is_regular_file_at(video)) return Error{"源视频不存在或不可读取。"};
    // A probe that failed beside the tools' check may have run before they
    // were ready.
    if (!early_probe || !*early_probe) early_probe = probe_duration_and_size(tools, video);
    DurationAndSize probed = TRY(std::move(*early_probe));
    const double duration = TRY(std::move(probed.duration));
    if (duration < kStripMinSeconds || duration > kStripMaxSeconds)
        return fail("视频时长须在 {}～{} 秒之间（当前约 {:.2f} 秒），任务未创建。", 2, 15, duration);
    const VideoSize size = TRY(std::move(probed.size));

    const std::uint32_t columns = frame_strip_grid_cols(size.width, size.height);
    const auto [cell_width, cell_height] = frame_strip_cell_size(size.width, size.height);
    const std::vector<double> times = frame_strip_times(duration);
    const fs::path out = frame_strip_output_dir(output_dir_raw, video);

    std::error_code error;
    fs::create_directories(out, error);
    if (error) return fail("创建逐帧输出目录失败: {}", platform::os_error_text(error));
    auto folder_id = platform::random_uuid_v4();
    if (!folder_id) return fail("创建抽帧临时目录失败: {}", folder_id.message());
    const fs::path temp_folder = out / (".strip_frames_" + *folder_id);
    fs::create_directories(temp_folder, error);
    if (error) return fail("创建抽帧临时目录失败: {}", platform::os_error_text(error));

    std::vector<fs::path> frames;
    frames.reserve(times.size());
    for (std::size_t index = 0; index < times.size(); ++index)
        frames.push_back(temp_folder / fmt::format("frame_{:04}.png", index));

    const auto strip_name = [&]() -> std::optional<fs::path> {
        auto file_id = platform::random_uuid_v4();
        if (!file_id) return std::nullopt;
        return out / (*file_id + ".png");
    };
    {
        StripWhileDecoding streamed(frames.size(), columns, cell_width, cell_height,
                                    wanted == StripRoad::WhileDecoding ? strip_name() : std::nullopt);
        const auto fitted = extract_fitted_frames_in_one_pass(
            tools, video, temp_folder, strip_pass_times(times, duration), cell_width, cell_height,
            [&](const fs::path& image, const std::vector<std::size_t>& indices) { streamed.written(image, indices); });
        if (streamed.finish(fitted)) {
            taken = StripRoad::WhileDecoding;
            fs::remove_all(temp_folder, error);
            return VideoFrameStripResult{path_text(streamed.target()), duration, cell_width, cell_height, columns};
        }
        TRY(take_strip_frames(tools, video, fitted, frames, times, duration));
    }
    VImage composite = TRY(compose_frame_strip(frames, columns, cell_width, cell_height));
    try {
        // Held in memory before the frames it reads are deleted.
        composite = image::to_rgba8(pad_strip_to_square(composite)).copy_memory();
    } catch (const VError& failure) {
        return fail("读取抽帧图片失败: {}", image::vips_error_text(failure));
    }
    fs::remove_all(temp_folder, error);

    auto file_id = platform::random_uuid_v4();
    if (!file_id) return fail("保存逐帧拼合图失败: {}", file_id.message());
    const fs::path composite_path = out / (*file_id + ".png");
    if (auto saved = image::save_image(composite, composite_path, image::JpegAlpha::FlattenOntoWhite); !saved)
        return fail("保存逐帧拼合图失败: failed to save output to {}: {}", composite_path.string(), saved.message());
    return VideoFrameStripResult{path_text(composite_path), duration, cell_width, cell_height, columns};
}

Result<VideoFrameStripResult> build_video_frame_strip_png_blocking(std::string_view source_video_path,
                                                                   std::string_view output_dir_raw) {
    return build_video_frame_strip_png_blocking(MediaTools::system(), source_video_path, output_dir_raw);
}

}  // namespace vantro::core::media
