// The file, media and text-recognition commands: each takes its request
// record and hands its fields to the utility that does the work.
#pragma once

#include <string>
#include <vector>

#include "api/binding.h"
#include "api/payloads/file_payloads.h"
#include "api/payloads/library_payloads.h"
#include "api/payloads/product_library_payloads.h"
#include "core/media/frame_strip.h"
#include "core/media/image_edits.h"
#include "core/media/text_recognition.h"
#include "core/media/video_segments.h"
#include "platform/result.h"

namespace vantro::api::file_commands {

// Handlers take their record by value: `bind_and_run` binds a new one for each call and moves it
// in, so the fields stay valid until the handler returns. A signature may hold one such record at
// most, as it is bound from the key `payload`.
Status open_directory(OpenDirectoryPayload payload);
Status reveal_path_in_file_manager(RevealPathPayload payload);
Status open_external_url(OpenExternalUrlPayload payload);
// The bytes must come as a field of the record; a call whose whole argument is a byte array has no
// keys to bind and fails.
Status save_binary_file(SaveBinaryFilePayload payload);
// Success does not tell whether a file was there.
Status remove_file_if_exists(RemoveFileIfExistsPayload payload);
Result<std::string> resolve_incremental_file_path(ResolveIncrementalFilePathPayload payload);
// Creates the folder it answers with, so calling it again with the same title gives another
// folder.
Result<std::string> allocate_product_library_directory(AllocateProductLibraryDirPayload payload,
                                                       const app_state::AppState& state);
Result<std::string> allocate_inspiration_cache_file(AllocateInspirationCacheFilePayload payload,
                                                    const app_state::AppState& state);
// Answers the path the media was stored under, whose name is the cleaned suggestion plus a time
// stamp.
Result<std::string> download_inspiration_media(DownloadInspirationMediaPayload payload,
                                               const app_state::AppState& state);
Status crop_image_file(CropImageFilePayload payload);
Result<core::media::BrushEditSquareAssets> prepare_brush_edit_square_assets(PrepareBrushEditSquareAssetsPayload payload);
Result<std::string> merge_image_files_vertical(MergeImageFilesPayload payload);
Result<std::string> extract_asset_library_video_poster(ExtractAssetLibraryVideoPosterPayload payload);
Result<core::media::VideoFrameStripResult> build_video_frame_strip_png(BuildVideoFrameStripPngPayload payload);
Result<std::vector<core::media::VideoSegmentItem>> split_video_into_15s_segments(SplitVideoInto15sSegmentsPayload payload);
// Holds its thread until recognition ends, unlike the cloud variant.
Result<core::media::WorkspacePpocrResult> run_workspace_ppocr(RunWorkspacePpocrPayload payload);
// Answered when the transfer ends, on the shared client's thread.
api::Pending run_workspace_ppocr_cloud(RunWorkspacePpocrCloudPayload payload, const app_state::AppState& state,
                                       api::Completion<core::media::WorkspacePpocrResult> done);

}  // namespace vantro::api::file_commands
