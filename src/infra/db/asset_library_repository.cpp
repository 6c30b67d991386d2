#include "infra/db/asset_library_repository.h"

#include <algorithm>
#include <string>

#include "platform/utf8.h"

namespace vantro::infra::db {
namespace {

std::string lenient_word(std::string_view stored) {
    std::string word(platform::trim_white_space(stored));
    std::transform(word.begin(), word.end(), word.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; });
    return word;
}

}  // namespace

Result<AssetLibraryItem> AssetLibraryRepository::map_row(const Row& row) {
    AssetLibraryItem item;
    item.id = TRY(row.text(0));
    item.name = TRY(row.text(1));
    item.media_type = lenient_word(TRY(row.text(2))) == "video" ? LibraryMediaType::Video : LibraryMediaType::Image;
    item.file_path = TRY(row.text(3));
    item.prompt_status = prompt_status_from_word(lenient_word(TRY(row.text(4)))).value_or(PromptStatus::Pending);
    item.reuse_prompt = TRY(row.text(5));
    item.prompt_error = TRY(row.optional_text(6));
    item.created_at = TRY(row.integer(7));
    item.updated_at = TRY(row.integer(8));
    return item;
}

Result<std::optional<AssetLibraryItem>> AssetLibraryRepository::get(std::string_view id) const {
    auto session = TRY(database_.lock());
    auto statement = TRY(session.prepare("SELECT id, name, media_type, file_path, prompt_status, reuse_prompt, "
                                         "prompt_error, created_at, updated_at FROM asset_library WHERE id = ?1"));
    TRY(statement.bind_all(id));
    return statement.query_optional(&AssetLibraryRepository::map_row);
}

}  // namespace vantro::infra::db
