/*
 * Lays down the JSON form of the requests that name files, folders, links and media to work on.
 * Each record has a constant table, built at the first descriptor() call, that pairs a key with a
 * member and carries the record's own name for error texts. A decoder walks the table to fill the
 * struct, by key for an object and by position for an array. Apart from the name template of the
 * video split, every field is required, so a handler receives a complete record, though its texts
 * may be empty or name nothing that exists.
 */
#include "api/payloads/file_payloads.h"

namespace vantro::api {

using infra::json::field;
using infra::json::Presence;
using infra::json::RecordDescriptor;

const RecordDescriptor<OpenDirectoryPayload>& OpenDirectoryPayload::descriptor() {
    static const RecordDescriptor<OpenDirectoryPayload> d{
        "OpenDirectoryPayload", {field("directoryPath", &OpenDirectoryPayload::directory_path)}};
    return d;
}

const RecordDescriptor<RevealPathPayload>& RevealPathPayload::descriptor() {
    // Key and layout match RemoveFileIfExistsPayload, so the JSON of one decodes as the other;
    // only the command it is sent with decides whether the file is shown or deleted.
    static const RecordDescriptor<RevealPathPayload> d{"RevealPathPayload",
                                                       {field("filePath", &RevealPathPayload::file_path)}};
    return d;
}

const RecordDescriptor<RemoveFileIfExistsPayload>& RemoveFileIfExistsPayload::descriptor() {
    static const RecordDescriptor<RemoveFileIfExistsPayload> d{
        "RemoveFileIfExistsPayload", {field("filePath", &RemoveFileIfExistsPayload::file_path)}};
    return d;
}

const RecordDescriptor<SaveBinaryFilePayload>& SaveBinaryFilePayload::descriptor() {
    // The path comes first in the array form, and the content is a nested array: ["/tmp/a.bin",
    // [1, 2, 255]] gives three bytes.
    static const RecordDescriptor<SaveBinaryFilePayload> d{
        "SaveBinaryFilePayload",
        {
            field("filePath", &SaveBinaryFilePayload::file_path),
            field("bytes", &SaveBinaryFilePayload::bytes),
        }};
    return d;
}

const RecordDescriptor<ResolveIncrementalFilePathPayload>& ResolveIncrementalFilePathPayload::descriptor() {
    static const RecordDescriptor<ResolveIncrementalFilePathPayload> d{
        "ResolveIncrementalFilePathPayload", {field("desiredPath", &ResolveIncrementalFilePathPayload::desired_path)}};
    return d;
}

const RecordDescriptor<OpenExternalUrlPayload>& OpenExternalUrlPayload::descriptor() {
    static const RecordDescriptor<OpenExternalUrlPayload> d{"OpenExternalUrlPayload",
                                                            {field("url", &OpenExternalUrlPayload::url)}};
    return d;
}

const RecordDescriptor<DownloadInspirationMediaPayload>& DownloadInspirationMediaPayload::descriptor() {
    // suggestedName is the second element here but the first in the allocation request below, so
    // an array cannot be passed from one command to the other.
    static const RecordDescriptor<DownloadInspirationMediaPayload> d{
        "DownloadInspirationMediaPayload",
        {
            field("url", &DownloadInspirationMediaPayload::url),
            field("suggestedName", &DownloadInspirationMediaPayload::suggested_name),
        }};
    return d;
}

const RecordDescriptor<AllocateInspirationCacheFilePayload>& AllocateInspirationCacheFilePayload::descriptor() {
    static const RecordDescriptor<AllocateInspirationCacheFilePayload> d{
        "AllocateInspirationCacheFilePayload",
        {field("suggestedName", &AllocateInspirationCacheFilePayload::suggested_name)}};
    return d;
}

const RecordDescriptor<RunWorkspacePpocrPayload>& RunWorkspacePpocrPayload::descriptor() {
    static const RecordDescriptor<RunWorkspacePpocrPayload> d{
        "RunWorkspacePpocrPayload", {field("imagePath", &RunWorkspacePpocrPayload::image_path)}};
    return d;
}

const RecordDescriptor<RunWorkspacePpocrCloudPayload>& RunWorkspacePpocrCloudPayload::descriptor() {
    // The token takes the first place, which moves imagePath to the second, unlike the record
    // above with its single element.
    static const RecordDescriptor<RunWorkspacePpocrCloudPayload> d{
        "RunWorkspacePpocrCloudPayload",
        {
            field("accessToken", &RunWorkspacePpocrCloudPayload::access_token),
            field("imagePath", &RunWorkspacePpocrCloudPayload::image_path),
        }};
    return d;
}

const RecordDescriptor<PrepareBrushEditSquareAssetsPayload>& PrepareBrushEditSquareAssetsPayload::descriptor() {
    // Three strings in a row: exchanging two of them compiles and leaves objects intact, but in
    // the array form the mask could be taken for the source image.
    static const RecordDescriptor<PrepareBrushEditSquareAssetsPayload> d{
        "PrepareBrushEditSquareAssetsPayload",
        {
            field("sourceImagePath", &PrepareBrushEditSquareAssetsPayload::source_image_path),
            field("maskPath", &PrepareBrushEditSquareAssetsPayload::mask_path),
            field("outputDir", &PrepareBrushEditSquareAssetsPayload::output_dir),
        }};
    return d;
}

const RecordDescriptor<CropImageFilePayload>& CropImageFilePayload::descriptor() {
    // The array form reads path, path, x, y, width, height, so [s, o, 10, 20, 300, 200] is a box
    // 300 wide and 200 high at (10, 20). The four numbers are 32-bit unsigned: a handler that adds
    // x and width in that type gets a wrapped sum when it passes 4294967295.
    static const RecordDescriptor<CropImageFilePayload> d{
        "CropImageFilePayload",
        {
            field("sourcePath", &CropImageFilePayload::source_path),
            field("outputPath", &CropImageFilePayload::output_path),
            field("x", &CropImageFilePayload::x),
            field("y", &CropImageFilePayload::y),
            field("width", &CropImageFilePayload::width),
            field("height", &CropImageFilePayload::height),
        }};
    return d;
}

const RecordDescriptor<BuildVideoFrameStripPngPayload>& BuildVideoFrameStripPngPayload::descriptor() {
    // Since the folder is required, the page asks for the video's own folder by sending "0" or
    // "1", not by leaving the key out.
    static const RecordDescriptor<BuildVideoFrameStripPngPayload> d{
        "BuildVideoFrameStripPngPayload",
        {
            field("sourceVideoPath", &BuildVideoFrameStripPngPayload::source_video_path),
            field("outputDirRaw", &BuildVideoFrameStripPngPayload::output_dir_raw),
        }};
    return d;
}

const RecordDescriptor<MergeImageFilesPayload>& MergeImageFilesPayload::descriptor() {
    // The first element is itself an array, as in [["a.png", "b.png"], "out.png", 800]. The order
    // within it is kept in the vector and decides which picture is on top. The 0 that the struct
    // gives target_width does not make the key optional.
    static const RecordDescriptor<MergeImageFilesPayload> d{
        "MergeImageFilesPayload",
        {
            field("sourcePaths", &MergeImageFilesPayload::source_paths),
            field("outputPath", &MergeImageFilesPayload::output_path),
            field("targetWidth", &MergeImageFilesPayload::target_width),
        }};
    return d;
}

const RecordDescriptor<SplitVideoInto15sSegmentsPayload>& SplitVideoInto15sSegmentsPayload::descriptor() {
    // Two elements are enough. Presence::Optional would instead demand a null in the third place
    // of an array without a template.
    static const RecordDescriptor<SplitVideoInto15sSegmentsPayload> d{
        "SplitVideoInto15sSegmentsPayload",
        {
            field("sourcePath", &SplitVideoInto15sSegmentsPayload::source_path),
            field("outputDir", &SplitVideoInto15sSegmentsPayload::output_dir),
            // May be left off the end of the array form as well as out of the object.
            field("segmentNameTemplate", &SplitVideoInto15sSegmentsPayload::segment_name_template,
                  Presence::Defaulted),
        }};
    return d;
}

}  // namespace vantro::api
