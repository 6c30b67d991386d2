/*
 * Stores and reads the asset library's rows through SQL on a shared database. Each call takes the
 * database lock for its own duration, so two calls in a row are not one atomic step. Reads select
 * one fixed column list and pass each row through the same mapping, while writes go through one
 * helper that prepares, binds and runs the text. Errors from the lock, from SQLite or from the
 * mapping are returned to the caller unchanged.
 */
#include "infra/db/asset_library_repository.h"

#include <fmt/format.h>

#include "platform/text.h"
#include "platform/utf8.h"

namespace vantro::infra::db {
namespace {

// Positions in kAssetLibraryColumns, counted from 0, whereas bound parameters count from 1. A new
// or moved column must change that list, this enum, map_row and the placeholders and values of
// insert together, or values land in the wrong fields.
enum Column { kId, kName, kMediaType, kFilePath, kPromptStatus, kReusePrompt, kPromptError, kCreatedAt, kUpdatedAt };

std::string lenient_word(std::string_view stored) { return platform::to_lower_ascii(platform::trim_white_space(stored)); }

}  // namespace

LibraryMediaType lenient_media_type(std::string_view stored) {
    return lenient_word(stored) == to_word(LibraryMediaType::Video) ? LibraryMediaType::Video : LibraryMediaType::Image;
}

PromptStatus lenient_prompt_status(std::string_view stored) {
    // An unknown word becomes pending here instead of failing the row, and with it the whole list.
    return prompt_status_from_word(lenient_word(stored)).value_or(PromptStatus::Pending);
}

// Only the words are lenient. A NULL or a value of another storage class fails the mapping, except
// that prompt_error may be NULL.
Result<AssetLibraryItem> AssetLibraryRepository::map_row(const Row& row) {
    AssetLibraryItem item;
    item.id = TRY(row.text(kId));
    item.name = TRY(row.text(kName));
    item.media_type = lenient_media_type(TRY(row.text(kMediaType)));
    item.file_path = TRY(row.text(kFilePath));
    item.prompt_status = lenient_prompt_status(TRY(row.text(kPromptStatus)));
    item.reuse_prompt = TRY(row.text(kReusePrompt));
    item.prompt_error = TRY(row.optional_text(kPromptError));
    item.created_at = TRY(row.integer(kCreatedAt));
    item.updated_at = TRY(row.integer(kUpdatedAt));
    return item;
}

Result<std::vector<AssetLibraryItem>> AssetLibraryRepository::list() const {
    auto session = TRY(database_.lock());
    auto statement =
        TRY(session.prepare(fmt::format("SELECT {} FROM asset_library ORDER BY created_at DESC, rowid", kAssetLibraryColumns)));
    // The rows are copied out before the statement and then the session are destroyed, in reverse
    // order of declaration, so the statement returns to the cache while the lock is still held.
    return statement.query_all(&AssetLibraryRepository::map_row);
}

Result<std::optional<AssetLibraryItem>> AssetLibraryRepository::get(std::string_view id) const {
    auto session = TRY(database_.lock());
    auto statement = TRY(session.prepare(fmt::format("SELECT {} FROM asset_library WHERE id = ?1", kAssetLibraryColumns)));
    TRY(statement.bind_all(id));
    return statement.query_optional(&AssetLibraryRepository::map_row);
}

Status AssetLibraryRepository::insert(const AssetLibraryItem& item) const {
    // The values follow the column order, so ?1 is the id and ?9 is updated_at; an absent
    // prompt_error is stored as NULL.
    return update(fmt::format("INSERT INTO asset_library ({}) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)",
                              kAssetLibraryColumns),
                  item.id, item.name, to_word(item.media_type), item.file_path, to_word(item.prompt_status),
                  item.reuse_prompt, item.prompt_error, item.created_at, item.updated_at);
}

Status AssetLibraryRepository::remove(std::string_view id) const {
    return update("DELETE FROM asset_library WHERE id = ?1", id);
}

Status AssetLibraryRepository::mark_prompt_generating(std::string_view id, std::int64_t updated_at) const {
    return update("UPDATE asset_library SET prompt_status = 'generating', prompt_error = NULL, updated_at = ?1 "
                  "WHERE id = ?2",
                  updated_at, id);
}

Status AssetLibraryRepository::mark_prompt_success(std::string_view id, std::string_view reuse_prompt,
                                                   std::int64_t updated_at) const {
    return update("UPDATE asset_library SET prompt_status = 'success', reuse_prompt = ?1, prompt_error = NULL, "
                  "updated_at = ?2 WHERE id = ?3",
                  reuse_prompt, updated_at, id);
}

Status AssetLibraryRepository::mark_prompt_failed(std::string_view id, std::string_view prompt_error,
                                                  std::int64_t updated_at) const {
    return update("UPDATE asset_library SET prompt_status = 'failed', prompt_error = ?1, updated_at = ?2 WHERE id = ?3",
                  prompt_error, updated_at, id);
}

// The number of changed rows is dropped, which is why an unknown id succeeds. This template can be
// defined here because its callers are all in this file.
Status AssetLibraryRepository::update(std::string_view sql, const auto&... values) const {
    auto session = TRY(database_.lock());
    TRY(session.connection().execute(sql, values...));
    return ok();
}

}  // namespace vantro::infra::db
