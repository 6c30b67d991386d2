// The rows of `asset_library`: the reference images and videos of the asset
// library and the state of each one's reuse prompt. Callers choose the
// identifiers and every time stamp; the repository reads no clock.
//
// The two stored words are read leniently, since older clients wrote them
// in other letter cases: the media type is "video" or else an image, the
// prompt status one of the four words or else pending.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "infra/db/database.h"
#include "infra/db/library_rows.h"
#include "platform/result.h"

namespace vantro::infra::db {

// The nine columns in table order, as every query selects them and map_row reads them.
inline constexpr std::string_view kAssetLibraryColumns =
    "id, name, media_type, file_path, prompt_status, reuse_prompt, prompt_error, created_at, updated_at";

// Trimmed and lower-cased: "video" is a video, any other text an image.
LibraryMediaType lenient_media_type(std::string_view stored);
// Trimmed and lower-cased: one of the four words, else pending.
PromptStatus lenient_prompt_status(std::string_view stored);

class AssetLibraryRepository {
public:
    explicit AssetLibraryRepository(Database database) : database_(std::move(database)) {}

    static Result<AssetLibraryItem> map_row(const Row& row);

    // Every row, newest first; equal times in insertion order.
    Result<std::vector<AssetLibraryItem>> list() const;
    Result<std::optional<AssetLibraryItem>> get(std::string_view id) const;
    // A plain insert: an identifier already stored fails and the stored row stays.
    Status insert(const AssetLibraryItem& item) const;
    // The row goes; its tag links are the tag repository's.
    Status remove(std::string_view id) const;

    // The prompt's state. An identifier without a row changes nothing and
    // still succeeds (the row may be deleted while its prompt is made).
    // Generating and success clear the error; failed keeps the prompt text.
    Status mark_prompt_generating(std::string_view id, std::int64_t updated_at) const;
    Status mark_prompt_success(std::string_view id, std::string_view reuse_prompt, std::int64_t updated_at) const;
    Status mark_prompt_failed(std::string_view id, std::string_view prompt_error, std::int64_t updated_at) const;

private:
    Status update(std::string_view sql, const auto&... values) const;

    Database database_;
};

}  // namespace vantro::infra::db
