/*
 * Stores a library's tags and the links between tags and their owners, with one body of code for
 * both the 32-bit and the 64-bit side. The constructor turns the side's table and column names
 * into finished SQL texts, and the operations run those texts with outside values bound as
 * parameters. Each operation first takes the database lock and keeps the session until it returns.
 * Replacing an owner's tags also opens a write transaction, so its check and its writes succeed or
 * fail together.
 */
#include "infra/db/library_tag_repository.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <type_traits>

#include "platform/clock.h"
#include "platform/random_id.h"
#include "platform/utf8.h"

namespace vantro::infra::db {
namespace {

// The tag's own field type picks the read at compile time, so the narrow side goes through the
// 32-bit reader and no unchecked cast is needed.
template <class SortOrder>
Result<SortOrder> sort_order_of(const Row& row, int column) {
    if constexpr (std::is_same_v<SortOrder, std::int32_t>) {
        return row.integer32(column);
    } else {
        return row.integer(column);
    }
}

// One above the greatest stored value, held at the largest value of the
// side's width: a tag made there still lists last, as ties go by creation
// time, and no stored value ever becomes unreadable.
template <class SortOrder>
SortOrder next_sort_order(std::int64_t greatest) {
    // Both limits are held as 64-bit values, so a 32-bit side is compared with the stored value
    // before anything is narrowed.
    constexpr std::int64_t kMin = std::numeric_limits<SortOrder>::min();
    constexpr std::int64_t kMax = std::numeric_limits<SortOrder>::max();
    // This test must come before the addition: at the 64-bit maximum, greatest + 1 would overflow.
    // On the 32-bit side, 2147483647 stays 2147483647.
    if (greatest >= kMax) return static_cast<SortOrder>(kMax);
    // An empty table reports -1 and so gives 0; a greatest value of 7 gives 8. The lower bound
    // matters only for a stored value below the side's range.
    return static_cast<SortOrder>(std::max(greatest + 1, kMin));
}

// Equal identifiers must be adjacent for unique to drop them, hence the sort first. For example "
// b", "a", "b " and a blank become "a", "b".
std::vector<std::string> distinct_trimmed(std::span<const std::string> tag_ids) {
    std::vector<std::string> ids;
    ids.reserve(tag_ids.size());
    for (const auto& tag_id : tag_ids) {
        std::string_view trimmed = platform::trim_white_space(tag_id);
        if (!trimmed.empty()) ids.emplace_back(trimmed);
    }
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    return ids;
}

// Three gives "?, ?, ?". The reserve of three characters for each mark is slightly more than the
// text needs.
std::string placeholders(std::size_t count) {
    std::string text;
    text.reserve(count * 3);
    for (std::size_t index = 0; index < count; ++index) text += index == 0 ? "?" : ", ?";
    return text;
}

Result<std::int64_t> count_name(Session& session, const std::string& sql, std::string_view name) {
    auto statement = TRY(session.prepare(sql));
    TRY(statement.bind_all(name));
    return statement.query_one([](const Row& row) { return row.integer(0); });
}

// Runs `work` inside BEGIN IMMEDIATE ... COMMIT: the write lock is taken
// before the first read, so another connection cannot change the tags between
// the check and the writes, and a failure rolls everything back.
template <class Work>
Status in_transaction(Session& session, Work&& work) {
    // This stands outside the lambda because a failed BEGIN has opened no transaction, so there is
    // nothing to roll back.
    TRY(session.connection().execute_batch("BEGIN IMMEDIATE"));
    // The lambda catches the early return of TRY, so a failure in the work or in COMMIT still
    // reaches the rollback below.
    Status outcome = [&]() -> Status {
        TRY(work());
        return session.connection().execute_batch("COMMIT");
    }();
    // The first failure is what the caller needs; a failing rollback leaves
    // the transaction to be undone when the connection closes.
    if (!outcome) (void)session.connection().execute_batch("ROLLBACK");
    return outcome;
}

}  // namespace

// The column order here is a contract with the readers: map_tag_row and list_assignments fetch by
// position. The -1 for an empty table makes the first tag's sort order 0, and count_tag_ids stops
// after IN because the number of marks varies by batch.
template <class Tag, class Assignment>
typename LibraryTagRepository<Tag, Assignment>::Statements LibraryTagRepository<Tag, Assignment>::statements_for(
    const LibraryTagTables& tables) {
    const auto tag = tables.tag_table;
    const auto link = tables.link_table;
    const auto owner = tables.owner_column;
    return {
        .list_tags = fmt::format(
            "SELECT id, name, sort_order, created_at FROM {} ORDER BY sort_order ASC, created_at ASC, rowid ASC", tag),
        .count_name = fmt::format("SELECT COUNT(*) FROM {} WHERE name = ?1", tag),
        .greatest_sort_order = fmt::format("SELECT COALESCE(MAX(sort_order), -1) FROM {}", tag),
        .insert_tag = fmt::format("INSERT INTO {} (id, name, sort_order, created_at) VALUES (?1, ?2, ?3, ?4)", tag),
        .delete_tag_links = fmt::format("DELETE FROM {} WHERE tag_id = ?1", link),
        .delete_tag = fmt::format("DELETE FROM {} WHERE id = ?1", tag),
        .list_links = fmt::format("SELECT {0}, tag_id FROM {1} ORDER BY created_at ASC, {0} ASC, tag_id ASC", owner,
                                  link),
        .count_tag_ids = fmt::format("SELECT COUNT(*) FROM {} WHERE id IN ", tag),
        .delete_owner_links = fmt::format("DELETE FROM {} WHERE {} = ?1", link, owner),
        .insert_link = fmt::format("INSERT INTO {} ({}, tag_id, created_at) VALUES (?1, ?2, ?3)", link, owner),
    };
}

// The SQL texts are owned copies, but the message stays a view, so the text it points to must
// outlive the repository.
template <class Tag, class Assignment>
LibraryTagRepository<Tag, Assignment>::LibraryTagRepository(Database database, const LibraryTagTables& tables)
    : database_(std::move(database)), invalid_tag_message_(tables.invalid_tag_message), sql_(statements_for(tables)) {}

template <class Tag, class Assignment>
Result<Tag> LibraryTagRepository<Tag, Assignment>::map_tag_row(const Row& row) {
    Tag tag;
    tag.id = TRY(row.text(0));
    tag.name = TRY(row.text(1));
    tag.sort_order = TRY(sort_order_of<decltype(tag.sort_order)>(row, 2));
    tag.created_at = TRY(row.integer(3));
    return tag;
}

template <class Tag, class Assignment>
Result<std::vector<Tag>> LibraryTagRepository<Tag, Assignment>::list_tags() const {
    auto session = TRY(database_.lock());
    auto statement = TRY(session.prepare(sql_.list_tags));
    return statement.query_all(&LibraryTagRepository::map_tag_row);
}

template <class Tag, class Assignment>
Result<Tag> LibraryTagRepository<Tag, Assignment>::create_tag(std::string_view name) const {
    auto session = TRY(database_.lock());
    std::string trimmed(platform::trim_white_space(name));
    if (trimmed.empty()) return fail("{}", kTagNameEmptyMessage);
    if (TRY(count_name(session, sql_.count_name, trimmed)) > 0) return fail("{}", kTagNameTakenMessage);

    Tag tag;
    tag.created_at = platform::unix_millis();
    // A failing read of the greatest sort order is not reported: the tag is
    // made at 0.
    auto greatest = [&]() -> Result<std::int64_t> {
        // Inside its own lambda, TRY ends only this read and not create_tag.
        auto statement = TRY(session.prepare(sql_.greatest_sort_order));
        return statement.query_one([](const Row& row) { return row.integer(0); });
    }();
    tag.sort_order = greatest ? next_sort_order<decltype(tag.sort_order)>(*greatest) : 0;
    tag.id = TRY(platform::random_uuid_v4());
    // The name is moved out here, so later steps must use tag.name and not trimmed.
    tag.name = std::move(trimmed);

    auto inserted = session.connection().execute(sql_.insert_tag, tag.id, tag.name, tag.sort_order, tag.created_at);
    if (!inserted) {
        // Another process may have stored the name after the check; the
        // unique index refused ours.
        auto count = count_name(session, sql_.count_name, tag.name);
        // If the recount itself fails or finds nothing, the insert's own error is returned
        // instead.
        if (count && *count > 0) return fail("{}", kTagNameTakenMessage);
        return std::move(inserted).error();
    }
    return tag;
}

template <class Tag, class Assignment>
Status LibraryTagRepository<Tag, Assignment>::delete_tag(std::string_view tag_id) const {
    auto session = TRY(database_.lock());
    TRY(session.connection().execute(sql_.delete_tag_links, tag_id));
    // Only this count decides whether the tag existed; the links' count would wrongly reject a tag
    // that no owner uses.
    auto deleted = TRY(session.connection().execute(sql_.delete_tag, tag_id));
    if (deleted == 0) return fail("{}", kTagNotFoundMessage);
    return ok();
}

template <class Tag, class Assignment>
Result<std::vector<Assignment>> LibraryTagRepository<Tag, Assignment>::list_assignments() const {
    auto session = TRY(database_.lock());
    auto statement = TRY(session.prepare(sql_.list_links));
    return statement.query_all([](const Row& row) -> Result<Assignment> {
        // Relies on the assignment types declaring the owner's identifier first and the tag's
        // second, as list_links selects them.
        return Assignment{TRY(row.text(0)), TRY(row.text(1))};
    });
}

template <class Tag, class Assignment>
Status LibraryTagRepository<Tag, Assignment>::set_owner_tags(std::string_view owner_id,
                                                             std::span<const std::string> tag_ids) const {
    auto session = TRY(database_.lock());
    // Read once, so every link of this call gets the same time and the listing falls back to owner
    // and tag order.
    const std::int64_t now = platform::unix_millis();
    const std::vector<std::string> ids = distinct_trimmed(tag_ids);

    // Comparing counts works only because the identifiers are distinct: IN counts a repeated one
    // once. With 1200 identifiers the batches are 500, 500 and 200. An empty list passes without a
    // query, and the transaction then just removes the old links.
    auto all_tags_exist = [&]() -> Result<bool> {
        for (std::size_t start = 0; start < ids.size(); start += kTagIdCheckBatch) {
            const std::size_t count = std::min(kTagIdCheckBatch, ids.size() - start);
            // The SQL text changes with the batch size, so the statement is prepared for a single
            // use.
            auto statement = TRY(session.prepare(sql_.count_tag_ids + "(" + placeholders(count) + ")", Reuse::Once));
            for (std::size_t index = 0; index < count; ++index)
                TRY(statement.bind(static_cast<int>(index + 1), ids[start + index]));
            auto found = TRY(statement.query_one([](const Row& row) { return row.integer(0); }));
            if (found != static_cast<std::int64_t>(count)) return false;
        }
        return true;
    };

    return in_transaction(session, [&]() -> Status {
        // Returning a failure, not just stopping, is what makes in_transaction roll back.
        if (!TRY(all_tags_exist())) return fail("{}", invalid_tag_message_);
        TRY(session.connection().execute(sql_.delete_owner_links, owner_id));
        for (const auto& tag_id : ids) TRY(session.connection().execute(sql_.insert_link, owner_id, tag_id, now));
        return ok();
    });
}

template <class Tag, class Assignment>
Status LibraryTagRepository<Tag, Assignment>::delete_owner_assignments(std::string_view owner_id) const {
    auto session = TRY(database_.lock());
    TRY(session.connection().execute(sql_.delete_owner_links, owner_id));
    return ok();
}

// The member templates are defined in this source file and the header declares these instances
// extern, so another tag and assignment pair needs a line in both places.
template class LibraryTagRepository<ProductTag, ProductTagAssignment>;
template class LibraryTagRepository<AssetLibraryTag, AssetLibraryTagAssignment>;

}  // namespace vantro::infra::db
