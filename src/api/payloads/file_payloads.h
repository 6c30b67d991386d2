// Request records of the file, shell, inspiration-cache and text-recognition
// commands, and of the commands that work on image and video files. Texts are
// kept exactly as the page sent them; trimming and every check of a path, an
// address or a size belong to the handlers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "infra/json/record.h"

namespace vantro::api {

// open_directory
struct OpenDirectoryPayload {
    std::string directory_path;

    bool operator==(const OpenDirectoryPayload&) const = default;
    static const infra::json::RecordDescriptor<OpenDirectoryPayload>& descriptor();
};

// reveal_path_in_file_manager; the same layout as RemoveFileIfExistsPayload,
// kept apart because each names itself in decoding errors.
struct RevealPathPayload {
    std::string file_path;

    bool operator==(const RevealPathPayload&) const = default;
    static const infra::json::RecordDescriptor<RevealPathPayload>& descriptor();
};

// remove_file_if_exists
struct RemoveFileIfExistsPayload {
    std::string file_path;

    bool operator==(const RemoveFileIfExistsPayload&) const = default;
    static const infra::json::RecordDescriptor<RemoveFileIfExistsPayload>& descriptor();
};

// save_binary_file; the page sends the content as an array of numbers 0 to 255.
struct SaveBinaryFilePayload {
    std::string file_path;
    std::vector<std::uint8_t> bytes;

    bool operator==(const SaveBinaryFilePayload&) const = default;
    static const infra::json::RecordDescriptor<SaveBinaryFilePayload>& descriptor();
};

// resolve_incremental_file_path
struct ResolveIncrementalFilePathPayload {
    std::string desired_path;

    bool operator==(const ResolveIncrementalFilePathPayload&) const = default;
    static const infra::json::RecordDescriptor<ResolveIncrementalFilePathPayload>& descriptor();
};

// open_external_url
struct OpenExternalUrlPayload {
    std::string url;

    bool operator==(const OpenExternalUrlPayload&) const = default;
    static const infra::json::RecordDescriptor<OpenExternalUrlPayload>& descriptor();
};

// download_inspiration_media
struct DownloadInspirationMediaPayload {
    std::string url;
    std::string suggested_name;

    bool operator==(const DownloadInspirationMediaPayload&) const = default;
    static const infra::json::RecordDescriptor<DownloadInspirationMediaPayload>& descriptor();
};

// allocate_inspiration_cache_file
struct AllocateInspirationCacheFilePayload {
    std::string suggested_name;

    bool operator==(const AllocateInspirationCacheFilePayload&) const = default;
    static const infra::json::RecordDescriptor<AllocateInspirationCacheFilePayload>& descriptor();
};

// run_workspace_ppocr
struct RunWorkspacePpocrPayload {
    std::string image_path;

    bool operator==(const RunWorkspacePpocrPayload&) const = default;
    static const infra::json::RecordDescriptor<RunWorkspacePpocrPayload>& descriptor();
};

// run_workspace_ppocr_cloud
struct RunWorkspacePpocrCloudPayload {
    std::string access_token;
    std::string image_path;

    bool operator==(const RunWorkspacePpocrCloudPayload&) const = default;
    static const infra::json::RecordDescriptor<RunWorkspacePpocrCloudPayload>& descriptor();
};

// prepare_brush_edit_square_assets
struct PrepareBrushEditSquareAssetsPayload {
    std::string source_image_path;
    std::string mask_path;
    std::string output_dir;

    bool operator==(const PrepareBrushEditSquareAssetsPayload&) const = default;
    static const infra::json::RecordDescriptor<PrepareBrushEditSquareAssetsPayload>& descriptor();
};

// crop_image_file; the rectangle in pixels of the source image.
struct CropImageFilePayload {
    std::string source_path;
    std::string output_path;
    std::uint32_t x = 0;
    std::uint32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;

    bool operator==(const CropImageFilePayload&) const = default;
    static const infra::json::RecordDescriptor<CropImageFilePayload>& descriptor();
};

// build_video_frame_strip_png
struct BuildVideoFrameStripPngPayload {
    std::string source_video_path;
    std::string output_dir_raw;  // as the page holds it; "0" and "1" mean the video's own folder

    bool operator==(const BuildVideoFrameStripPngPayload&) const = default;
    static const infra::json::RecordDescriptor<BuildVideoFrameStripPngPayload>& descriptor();
};

// merge_image_files_vertical
struct MergeImageFilesPayload {
    std::vector<std::string> source_paths;  // top first
    std::string output_path;
    std::uint32_t target_width = 0;

    bool operator==(const MergeImageFilesPayload&) const = default;
    static const infra::json::RecordDescriptor<MergeImageFilesPayload>& descriptor();
};

// split_video_into_15s_segments
struct SplitVideoInto15sSegmentsPayload {
    std::string source_path;
    std::string output_dir;
    std::optional<std::string> segment_name_template;  // none: the command's own pattern

    bool operator==(const SplitVideoInto15sSegmentsPayload&) const = default;
    static const infra::json::RecordDescriptor<SplitVideoInto15sSegmentsPayload>& descriptor();
};

}  // namespace vantro::api
