// The one design behind the product tags and the asset tags: a flat list of
// user tags in creation order, and links between one owner (a product, an
// asset) and its tags. Each side is an instance with its own tables, owner
// column, width of the sort order and message for an unknown tag
// (product_tag_repository.h, asset_library_tag_repository.h).
//
// Every operation follows the repository protocol of database.h and holds the
// lock for all of its statements. Names are trimmed of Unicode white space
// and then compared exactly (letter case and inner spaces count), both by the
// name check and by the unique index on the stored, trimmed name.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "infra/db/database.h"
#include "infra/db/library_rows.h"
#include "platform/result.h"

namespace vantro::infra::db {

inline constexpr std::string_view kTagNameEmptyMessage = "标签名称不能为空。";
inline constexpr std::string_view kTagNameTakenMessage = "标签名称已存在。";
inline constexpr std::string_view kTagNotFoundMessage = "未找到该标签。";

// Where one side keeps its tags and links, and what it answers for a tag
// identifier that names no tag. Only these constants name tables in the
// statements; every outside value is bound as a parameter.
struct LibraryTagTables {
    std::string_view tag_table;
    std::string_view link_table;
    std::string_view owner_column;
    std::string_view invalid_tag_message;
};

// Tag identifiers checked per statement when an owner's tags are set: well
// below SQLite's limit on parameters (999 in older builds), however many the
// page sends.
inline constexpr std::size_t kTagIdCheckBatch = 500;

template <class Tag, class Assignment>
class LibraryTagRepository {
public:
    // Columns 0 id, 1 name (texts), 2 sort_order (an integer that must fit
    // the side's width), 3 created_at.
    static Result<Tag> map_tag_row(const Row& row);

    // By sort order, then creation time, then the order they were stored.
    Result<std::vector<Tag>> list_tags() const;

    // Trims the name; refuses an empty one and one that a stored tag already
    // has, also when another process stored it after the check. The new tag
    // goes to the end of the list: one above the greatest sort order (0 for
    // the first), kept at the side's largest value once that is reached.
    Result<Tag> create_tag(std::string_view name) const;

    // Removes the tag's links, then the tag; "未找到该标签。" when no tag had
    // the identifier (its links are gone even then).
    Status delete_tag(std::string_view tag_id) const;

    // Every link, oldest first; links of one time by owner, then by tag.
    Result<std::vector<Assignment>> list_assignments() const;

protected:
    LibraryTagRepository(Database database, const LibraryTagTables& tables);

    // Replaces the owner's whole tag set with the given identifiers, trimmed,
    // blanks dropped, each once, in ascending byte order, all with one
    // creation time. The check that every identifier names a tag, the removal
    // of the old links and the inserts are one transaction: an unknown tag or
    // a failing statement leaves the earlier links as they were.
    Status set_owner_tags(std::string_view owner_id, std::span<const std::string> tag_ids) const;

    // Every link of the owner; an owner without links is no error.
    Status delete_owner_assignments(std::string_view owner_id) const;

private:
    struct Statements {
        std::string list_tags;
        std::string count_name;
        std::string greatest_sort_order;
        std::string insert_tag;
        std::string delete_tag_links;
        std::string delete_tag;
        std::string list_links;
        std::string count_tag_ids;  // without its placeholders
        std::string delete_owner_links;
        std::string insert_link;
    };

    static Statements statements_for(const LibraryTagTables& tables);

    Database database_;
    std::string_view invalid_tag_message_;
    Statements sql_;
};

extern template class LibraryTagRepository<ProductTag, ProductTagAssignment>;
extern template class LibraryTagRepository<AssetLibraryTag, AssetLibraryTagAssignment>;

}  // namespace vantro::infra::db
