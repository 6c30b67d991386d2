// The one design behind the model library and the scene library: a table of
// generated (or, for scenes, imported) items, each with the form input it was
// made from, its state, its image and the task that last made it. The two
// tables have the same nine columns; what differs between them is told by
// `LibraryTable<Item>` (model_library_repository.h, scene_library_repository.h).
//
// Every operation follows the repository protocol of database.h and holds the
// lock for its one statement. The updates and `remove` report success whether
// or not a row matched; look-ups give absent for an unknown id. Times are
// given by the caller; nothing here reads the clock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "infra/db/database.h"
#include "infra/db/library_rows.h"
#include "infra/json/json_writer.h"
#include "infra/json/record.h"
#include "platform/result.h"

namespace vantro::infra::db {

// What one library table is: its name, and the words of its status error.
// Specialised for ModelLibraryItem and SceneLibraryItem.
template <class Item>
struct LibraryTable;

template <class Item>
class LibraryItemRepository {
public:
    explicit LibraryItemRepository(Database database) : database_(std::move(database)) {}

    // One row of the nine columns in their order. The status must be one of
    // the three words exactly ("unknown {table} status: {}"), the form input
    // any JSON value.
    static Result<Item> map_row(const Row& row);

    // All nine columns as the record holds them; a taken id fails and the
    // stored row stays.
    Status insert(const Item& item) const;
    Result<std::optional<Item>> get(std::string_view id) const;
    // Every row, newest created first.
    Result<std::vector<Item>> list() const;
    // The first row the query yields with that last task.
    Result<std::optional<Item>> get_by_last_task_id(std::string_view task_id) const;

    // Success with its image; the error is cleared.
    Status mark_success(std::string_view id, std::string_view image_path, std::string_view task_id,
                        std::int64_t updated_at) const;
    // Failed with the error (NULL when absent); the image path stays.
    Status mark_failed(std::string_view id, std::string_view task_id, const std::optional<std::string>& error_message,
                       std::int64_t updated_at) const;
    // Generating again under a new name, form input and task: the image and
    // the error are cleared, the creation time stays.
    Status reset_for_regenerate(std::string_view id, std::string_view name, const JsonValue& form_input,
                                std::string_view task_id, std::int64_t updated_at) const;
    Status remove(std::string_view id) const;

private:
    template <class... Values>
    Status update(std::string_view assignments, const Values&... values) const;
    Result<std::optional<Item>> find_where(std::string_view column, std::string_view value) const;

    Database database_;
};

namespace library_item_detail {

// The columns in the order every select names them and map_row reads them.
inline constexpr std::string_view kColumns =
    "id, name, status, form_input_json, image_path, last_task_id, error_message, created_at, updated_at";

enum Column : int { kId, kName, kStatus, kFormInput, kImagePath, kLastTaskId, kErrorMessage, kCreatedAt, kUpdatedAt };

// Only what an imported scene carries beyond the stored columns.
inline void complete(ModelLibraryItem&) {}
inline void complete(SceneLibraryItem& item) { item.imported = is_imported_scene_form(item.form_input); }

}  // namespace library_item_detail

template <class Item>
Result<Item> LibraryItemRepository<Item>::map_row(const Row& row) {
    using namespace library_item_detail;
    const std::string status_word = TRY(row.text(kStatus));
    const std::string form_text = TRY(row.text(kFormInput));

    Item item;
    auto status = library_item_status_from_word(status_word);
    if (!status)
        return row.conversion_error(kStatus,
                                    fmt::format("unknown {} status: {}", LibraryTable<Item>::kWhat, status_word));
    item.status = *status;
    auto form_input = json::read_text<JsonValue>(form_text);
    if (!form_input) return row.conversion_error(kFormInput, form_input.message());
    item.form_input = std::move(form_input).value();
    complete(item);

    item.id = TRY(row.text(kId));
    item.name = TRY(row.text(kName));
    item.image_path = TRY(row.text(kImagePath));
    item.last_task_id = TRY(row.text(kLastTaskId));
    item.error_message = TRY(row.optional_text(kErrorMessage));
    item.created_at = TRY(row.integer(kCreatedAt));
    item.updated_at = TRY(row.integer(kUpdatedAt));
    return item;
}

template <class Item>
Status LibraryItemRepository<Item>::insert(const Item& item) const {
    const std::string form_json = json::write_value(item.form_input);
    auto session = TRY(database_.lock());
    auto statement = TRY(session.prepare(fmt::format(
        "INSERT INTO {} ({}) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)", LibraryTable<Item>::kTable,
        library_item_detail::kColumns)));
    TRY(statement.bind_all(item.id, item.name, to_word(item.status), form_json, item.image_path, item.last_task_id,
                           item.error_message, item.created_at, item.updated_at));
    TRY(statement.execute());
    return ok();
}

template <class Item>
Result<std::optional<Item>> LibraryItemRepository<Item>::find_where(std::string_view column,
                                                                    std::string_view value) const {
    auto session = TRY(database_.lock());
    auto statement = TRY(session.prepare(fmt::format("SELECT {} FROM {} WHERE {} = ?1", library_item_detail::kColumns,
                                                     LibraryTable<Item>::kTable, column)));
    TRY(statement.bind_all(value));
    return statement.query_optional(&LibraryItemRepository::map_row);
}

template <class Item>
Result<std::optional<Item>> LibraryItemRepository<Item>::get(std::string_view id) const {
    return find_where("id", id);
}

template <class Item>
Result<std::optional<Item>> LibraryItemRepository<Item>::get_by_last_task_id(std::string_view task_id) const {
    return find_where("last_task_id", task_id);
}

template <class Item>
Result<std::vector<Item>> LibraryItemRepository<Item>::list() const {
    auto session = TRY(database_.lock());
    auto statement = TRY(session.prepare(fmt::format("SELECT {} FROM {} ORDER BY created_at DESC",
                                                     library_item_detail::kColumns, LibraryTable<Item>::kTable)));
    return statement.query_all(&LibraryItemRepository::map_row);
}

template <class Item>
template <class... Values>
Status LibraryItemRepository<Item>::update(std::string_view assignments, const Values&... values) const {
    auto session = TRY(database_.lock());
    // The id is always the last parameter.
    auto statement = TRY(session.prepare(fmt::format("UPDATE {} SET {} WHERE id = ?{}", LibraryTable<Item>::kTable,
                                                     assignments, sizeof...(Values))));
    TRY(statement.bind_all(values...));
    TRY(statement.execute());
    return ok();
}

template <class Item>
Status LibraryItemRepository<Item>::mark_success(std::string_view id, std::string_view image_path,
                                                 std::string_view task_id, std::int64_t updated_at) const {
    return update("status = 'success', image_path = ?1, last_task_id = ?2, error_message = NULL, updated_at = ?3",
                  image_path, task_id, updated_at, id);
}

template <class Item>
Status LibraryItemRepository<Item>::mark_failed(std::string_view id, std::string_view task_id,
                                                const std::optional<std::string>& error_message,
                                                std::int64_t updated_at) const {
    return update("status = 'failed', last_task_id = ?1, error_message = ?2, updated_at = ?3", task_id, error_message,
                  updated_at, id);
}

template <class Item>
Status LibraryItemRepository<Item>::reset_for_regenerate(std::string_view id, std::string_view name,
                                                         const JsonValue& form_input, std::string_view task_id,
                                                         std::int64_t updated_at) const {
    const std::string form_json = json::write_value(form_input);
    return update(
        "name = ?1, status = 'generating', form_input_json = ?2, image_path = '', last_task_id = ?3, "
        "error_message = NULL, updated_at = ?4",
        name, form_json, task_id, updated_at, id);
}

template <class Item>
Status LibraryItemRepository<Item>::remove(std::string_view id) const {
    auto session = TRY(database_.lock());
    auto statement =
        TRY(session.prepare(fmt::format("DELETE FROM {} WHERE id = ?1", LibraryTable<Item>::kTable)));
    TRY(statement.bind_all(id));
    TRY(statement.execute());
    return ok();
}

}  // namespace vantro::infra::db
