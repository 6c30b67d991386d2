/*
 * Unpacks the request records of page commands and passes their fields to the services that do the
 * work. The media and recognition handlers first refuse paths that hold a NUL, each with a text
 * suited to that path. Handlers that need the workspace settings or the HTTP client also take the
 * application state. All but the cloud recognition return their result directly; that one answers
 * through a completion.
 */
#include "api/file_commands.h"

#include "api/file_operations.h"
#include "app_state/app_state.h"
#include "api/inspiration_cache.h"
#include "api/path_arguments.h"
#include "api/shell_commands.h"
#include "core/media/video_probe.h"

namespace vantro::api::file_commands {

Status open_directory(OpenDirectoryPayload payload) { return shell_commands::open_directory(payload.directory_path); }

Status reveal_path_in_file_manager(RevealPathPayload payload) {
    return shell_commands::reveal_path_in_file_manager(payload.file_path);
}

Status open_external_url(OpenExternalUrlPayload payload) { return shell_commands::open_external_url(payload.url); }

// Has no path check of its own: the service trims the path and refuses a blank one or one with a
// NUL.
Status save_binary_file(SaveBinaryFilePayload payload) {
    return file_operations::save_binary_file(payload.file_path, payload.bytes);
}

Status remove_file_if_exists(RemoveFileIfExistsPayload payload) {
    return file_operations::remove_file_if_exists(payload.file_path);
}

Result<std::string> resolve_incremental_file_path(ResolveIncrementalFilePathPayload payload) {
    return file_operations::resolve_incremental_file_path(payload.desired_path);
}

Result<std::string> allocate_product_library_directory(AllocateProductLibraryDirPayload payload,
                                                       const app_state::AppState& state) {
    return file_operations::allocate_product_library_directory(state, payload.product_title);
}

Result<std::string> allocate_inspiration_cache_file(AllocateInspirationCacheFilePayload payload,
                                                    const app_state::AppState& state) {
    return inspiration_cache::allocate_inspiration_cache_file(state, payload.suggested_name);
}

// The transfer has ended, well or badly, by the time this returns, so the thread running the
// handler is held meanwhile.
Result<std::string> download_inspiration_media(DownloadInspirationMediaPayload payload,
                                               const app_state::AppState& state) {
    return inspiration_cache::download_inspiration_media(state, payload.url, payload.suggested_name);
}

Status crop_image_file(CropImageFilePayload payload) {
    // C file calls stop at a NUL, so a path with one inside could name a different file than its
    // full text says. The checks therefore come before any image work, and the first that fails
    // decides the text the page gets.
    TRY(refuse_nul_path(payload.source_path, "源图片不存在或不可读取。"));
    TRY(refuse_nul_path(payload.output_path, kPathInvalidCharacters));
    return core::media::crop_image_file(payload.source_path, payload.output_path, payload.x, payload.y, payload.width,
                                   payload.height);
}

Result<core::media::BrushEditSquareAssets> prepare_brush_edit_square_assets(PrepareBrushEditSquareAssetsPayload payload) {
    TRY(refuse_nul_path(payload.source_image_path, "源图片不存在或不可读取。"));
    TRY(refuse_nul_path(payload.mask_path, "mask 图片不存在或不可读取。"));
    TRY(refuse_nul_path(payload.output_dir, kPathInvalidCharacters));
    return core::media::prepare_brush_edit_square_assets(payload.source_image_path, payload.mask_path, payload.output_dir);
}

Result<std::string> merge_image_files_vertical(MergeImageFilesPayload payload) {
    // The failure text of a missing source holds its path; a NUL is not echoed.
    TRY(refuse_nul_paths(payload.source_paths, kPathInvalidCharacters));
    TRY(refuse_nul_path(payload.output_path, kPathInvalidCharacters));
    return core::media::merge_image_files_vertical_blocking(payload.source_paths, payload.output_path, payload.target_width);
}

Result<std::string> extract_asset_library_video_poster(ExtractAssetLibraryVideoPosterPayload payload) {
    TRY(refuse_nul_path(payload.video_path, "视频文件不存在。"));
    return core::media::extract_asset_library_video_poster_blocking(payload.video_path);
}

Result<core::media::VideoFrameStripResult> build_video_frame_strip_png(BuildVideoFrameStripPngPayload payload) {
    TRY(refuse_nul_path(payload.source_video_path, "源视频不存在或不可读取。"));
    TRY(refuse_nul_path(payload.output_dir_raw, kPathInvalidCharacters));
    return core::media::build_video_frame_strip_png_blocking(payload.source_video_path, payload.output_dir_raw);
}

Result<std::vector<core::media::VideoSegmentItem>> split_video_into_15s_segments(SplitVideoInto15sSegmentsPayload payload) {
    TRY(refuse_nul_path(payload.source_path, "源视频不存在或不可读取。"));
    TRY(refuse_nul_path(payload.output_dir, "商品目录不存在或不可写入。"));
    // The view points into the payload's own string, which lives until this handler returns.
    // Without a template it stays empty as an optional, so the media call can tell "none given"
    // from a blank one.
    std::optional<std::string_view> name_template;
    if (payload.segment_name_template) name_template = *payload.segment_name_template;
    return core::media::split_video_into_15s_segments_blocking(payload.source_path, payload.output_dir, name_template);
}

Result<core::media::WorkspacePpocrResult> run_workspace_ppocr(RunWorkspacePpocrPayload payload) {
    TRY(refuse_nul_path(payload.image_path, "源图片不存在或不可读取。"));
    return core::media::run_workspace_ppocr_blocking(payload.image_path);
}

api::Pending run_workspace_ppocr_cloud(RunWorkspacePpocrCloudPayload payload, const app_state::AppState& state,
                                       api::Completion<core::media::WorkspacePpocrResult> done) {
    // An early failure still has to return a `Pending`, which only the completion can make.
    // `resolve` has already sent the answer by then, so the "no answer" reply that `pending()`
    // arms finds the handle spent and is ignored.
    if (auto usable = refuse_nul_path(payload.image_path, "源图片不存在或不可读取。"); !usable) {
        done.resolve(std::move(usable).error());
        return done.pending();
    }
    // Loaded on every call, not taken from the start: a cloud address saved
    // while the application runs is the one this call goes to.
    auto config = infra::config::AppConfig::load();
    if (!config) {
        done.resolve(std::move(config).error());
        return done.pending();
    }
    // Built before the transfer starts, so a request that cannot be made is answered without
    // touching the network.
    auto request = core::media::workspace_ppocr_cloud_request(*config, payload.access_token, payload.image_path);
    if (!request) {
        done.resolve(std::move(request).error());
        return done.pending();
    }
    // The worker is free at once; the answer goes when the transfer ends.
    state.http().start(std::move(request).value(), [done](infra::http::Outcome outcome) {
        // The callback copies `done` and takes nothing from the payload, config or state, since
        // the handler may have returned long before it runs. The inner lambda may hold `outcome`
        // by reference only because `resolve_with` runs it at once; `resolve_on_workers` would
        // need it by value. Reading the outcome inside `resolve_with` turns a throw into a failure
        // answer.
        done.resolve_with([&] { return core::media::workspace_ppocr_cloud_result(outcome); });
    });
    // The transfer may already have been answered when this line runs; arming then has no effect,
    // because the handle answers once.
    return done.pending();
}

}  // namespace vantro::api::file_commands
