/*
 * Checks the repository behind the model and scene libraries against a real database file: what a
 * row holds after each write, how rows are found and ordered, and which error text comes back for
 * an unreadable row or a poisoned lock. The typed tests run once per item type, each on a fresh
 * file that SetUp opens in a temporary folder. Writes go through the repository and are read back
 * through it, while a second connection on the same path looks at the stored columns and plants
 * rows the repository would not write itself. One last test, for scenes alone, covers a flag
 * worked out on reading.
 */
#include "infra/db/library_item_repository.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>

#include "db_test_support.h"
#include "infra/db/model_library_repository.h"
#include "infra/db/scene_library_repository.h"

namespace vantro::infra::db {
namespace {

using ::testing::ElementsAre;
using testing::RawDb;
using testing::TempDir;

// Both libraries are one design; every test runs against each of them.
template <class Item>
class LibraryItemRepositoryTest : public ::testing::Test {
protected:
    using Repository = LibraryItemRepository<Item>;
    // Table name and label come from the item type's traits, so one test body builds the SQL and
    // the expected messages for either library. The name is spliced into the SQL as text because
    // SQLite cannot bind a table name as a parameter.
    static constexpr std::string_view kTable = LibraryTable<Item>::kTable;
    static constexpr std::string_view kWhat = LibraryTable<Item>::kWhat;

    // A fatal failure here keeps the test body from running, so every body may dereference
    // database_ without checking it.
    void SetUp() override {
        auto opened = Database::open(path_);
        ASSERT_TRUE(opened) << opened.message();
        database_ = std::move(*opened);
    }

    Repository repository() const { return Repository(*database_); }

    // Both times start equal, and the task id follows from the id: item("old", 100) has
    // last_task_id "task-old", which the lookups by task rely on.
    static Item item(std::string id, std::int64_t created_at) {
        Item made;
        made.id = std::move(id);
        made.name = "Anna";
        made.status = LibraryItemStatus::Generating;
        made.form_input = JsonValue::parse(R"({"model_name":"Anna","custom_base_name":"Anna"})");
        // Reads made.id because the parameter id has already been moved from.
        made.last_task_id = "task-" + made.id;
        made.created_at = created_at;
        made.updated_at = created_at;
        return made;
    }

    // The fatal assertion leaves only this helper; the calling test is marked failed but carries
    // on.
    void insert(const Item& made) {
        auto inserted = repository().insert(made);
        ASSERT_TRUE(inserted) << inserted.message();
    }

    // Uses EXPECT because a fatal assertion needs a function returning void. On an error or an
    // absent row the test fails and goes on with a default item.
    Item get(std::string_view id) {
        auto found = repository().get(id);
        EXPECT_TRUE(found && found->has_value()) << (found ? "absent" : found.message());
        return found && found->has_value() ? **found : Item{};
    }

    // A row written by another connection, as an older program or a damaged
    // file may have left it.
    void insert_raw(std::string_view id, std::string_view status, std::string_view form_input_json,
                    std::string_view name = "'x'", std::string_view created_at = "1") {
        // name and created_at go in as raw SQL, so a caller can pass NULL, x'41' or 1.5. The other
        // values are quoted here and must not contain a single quote. last_task_id is stored
        // empty, so a lookup by the empty task id reaches this row.
        RawDb(path_).exec(fmt::format(
            "INSERT INTO {} (id, name, status, form_input_json, image_path, last_task_id, created_at, updated_at) "
            "VALUES ('{}', {}, '{}', '{}', '', '', {}, 1)",
            kTable, id, name, status, form_input_json, created_at));
    }

    // Keeps the order list() returned; a failed list fails the test and gives an empty vector.
    std::vector<std::string> ids() {
        auto listed = repository().list();
        EXPECT_TRUE(listed) << listed.message();
        std::vector<std::string> result;
        if (listed)
            for (const auto& row : *listed) result.push_back(row.id);
        return result;
    }

    // The order of these members matters: path_ is computed from root_, and destruction runs in
    // reverse, so the database goes before its folder is removed.
    TempDir root_;
    std::filesystem::path path_ = database_path(root_.path());
    std::optional<Database> database_;
};

using LibraryItems = ::testing::Types<ModelLibraryItem, SceneLibraryItem>;
TYPED_TEST_SUITE(LibraryItemRepositoryTest, LibraryItems);

TYPED_TEST(LibraryItemRepositoryTest, InsertKeepsEveryColumnAndStoresTheFormInputCompactWithKeysAscending) {
    // The largest 64-bit value, which a detour through a double could not keep exactly.
    auto made = this->item("a", std::numeric_limits<std::int64_t>::max());
    made.status = LibraryItemStatus::Failed;
    // The inner object has its keys as b, a and the text has blanks, so the stored form must
    // differ from the input: {"a":null,"b":true} without spaces.
    made.form_input = JsonValue::parse(R"({"z": [1, {"b": true, "a": null}], "模特": "名字"})");
    made.image_path = "/ws/模特库/Anna.png";
    made.error_message = "cloud said no";
    made.updated_at = -5;
    this->insert(made);

    auto read = this->get("a");
    EXPECT_EQ(infra::json::write_text(read), infra::json::write_text(made));
    EXPECT_THAT(RawDb(this->path_).rows(fmt::format(
                    "SELECT status, form_input_json, image_path, error_message, created_at, updated_at FROM {}",
                    this->kTable)),
                ElementsAre(ElementsAre("failed", R"({"z":[1,{"a":null,"b":true}],"模特":"名字"})",
                                        "/ws/模特库/Anna.png", "cloud said no", "9223372036854775807", "-5")));

    // A missing error message must be stored as NULL, not as an empty string. The copy needs a new
    // id because "a" is taken.
    made.error_message.reset();
    made.id = "b";
    this->insert(made);
    EXPECT_EQ(RawDb(this->path_).scalar(fmt::format("SELECT error_message FROM {} WHERE id = 'b'", this->kTable)),
              "<null>");
    EXPECT_EQ(this->get("b").error_message, std::nullopt);
}

TYPED_TEST(LibraryItemRepositoryTest, ATakenIdIsRefusedAndTheStoredRowStays) {
    this->insert(this->item("a", 10));
    auto second = this->item("a", 20);
    second.name = "Other";
    // Calls the repository directly, since the fixture's insert would treat the refusal as a
    // failure.
    auto inserted = this->repository().insert(second);
    ASSERT_FALSE(inserted);
    EXPECT_THAT(inserted.message(), ::testing::HasSubstr("UNIQUE constraint failed"));
    EXPECT_EQ(this->get("a").name, "Anna");
    EXPECT_EQ(this->get("a").created_at, 10);
}

TYPED_TEST(LibraryItemRepositoryTest, LooksUpByIdAndByLastTaskAndListsNewestFirst) {
    EXPECT_THAT(this->ids(), ElementsAre());
    this->insert(this->item("old", 100));
    // Times go in as 100, 300, 200, so neither insertion order nor id order, forwards or
    // backwards, gives the expected new, middle, old.
    this->insert(this->item("new", 300));
    auto without_task = this->item("middle", 200);
    without_task.last_task_id.clear();
    this->insert(without_task);

    EXPECT_THAT(this->ids(), ElementsAre("new", "middle", "old"));
    // No match is a successful result holding nullopt, distinct from a failed read.
    EXPECT_EQ(this->repository().get("nobody").value(), std::nullopt);
    // An id containing a quote is compared as plain text: it matches nothing, and the lookups
    // below still find their rows.
    EXPECT_EQ(this->repository().get("x'); DROP TABLE model_library;--").value(), std::nullopt);

    auto by_task = this->repository().get_by_last_task_id("task-old");
    ASSERT_TRUE(by_task && by_task->has_value());
    EXPECT_EQ((*by_task)->id, "old");
    EXPECT_EQ(this->repository().get_by_last_task_id("task-none").value(), std::nullopt);
    auto by_empty = this->repository().get_by_last_task_id("");
    ASSERT_TRUE(by_empty && by_empty->has_value()) << "only an empty task id finds the item without a task";
    EXPECT_EQ((*by_empty)->id, "middle");
}

TYPED_TEST(LibraryItemRepositoryTest, StatusWritesChangeTheirColumnsOnlyAndAnUnknownIdIsNoError) {
    auto made = this->item("a", 100);
    made.image_path = "/old.png";
    made.error_message = "earlier failure";
    this->insert(made);
    // Binding the returned temporary to a const reference keeps it alive to the end of the test.
    const auto& repository = this->repository();

    // Passing no message must clear "earlier failure" rather than leave it standing.
    ASSERT_TRUE(repository.mark_failed("a", "task-2", std::nullopt, 200));
    auto failed = this->get("a");
    EXPECT_EQ(failed.status, LibraryItemStatus::Failed);
    EXPECT_EQ(failed.last_task_id, "task-2");
    EXPECT_EQ(failed.error_message, std::nullopt);
    EXPECT_EQ(failed.image_path, "/old.png") << "a failure keeps the image";
    EXPECT_EQ(failed.updated_at, 200);

    ASSERT_TRUE(repository.mark_success("a", "/new.png", "task-3", 300));
    auto succeeded = this->get("a");
    EXPECT_EQ(succeeded.status, LibraryItemStatus::Success);
    EXPECT_EQ(succeeded.image_path, "/new.png");
    EXPECT_EQ(succeeded.last_task_id, "task-3");
    EXPECT_EQ(succeeded.error_message, std::nullopt);

    // Puts an error message back so that the reset has one to clear, just as it has "/new.png" to
    // empty.
    ASSERT_TRUE(repository.mark_failed("a", "task-4", std::string("boom"), 350));
    ASSERT_TRUE(repository.reset_for_regenerate("a", "Bella", JsonValue::parse(R"({"b":1,"a":2})"), "task-5", 400));
    auto reset = this->get("a");
    EXPECT_EQ(reset.name, "Bella");
    EXPECT_EQ(reset.status, LibraryItemStatus::Generating);
    EXPECT_EQ(reset.form_input, JsonValue::parse(R"({"a":2,"b":1})"));
    EXPECT_EQ(reset.image_path, "");
    EXPECT_EQ(reset.last_task_id, "task-5");
    EXPECT_EQ(reset.error_message, std::nullopt);
    EXPECT_EQ(reset.created_at, 100);
    EXPECT_EQ(reset.updated_at, 400);

    RawDb raw(this->path_);
    // A snapshot of the whole table: the four calls with an unknown id must succeed and leave the
    // row "a" exactly as it was.
    const auto before = raw.rows(fmt::format("SELECT * FROM {}", this->kTable));
    EXPECT_TRUE(repository.mark_success("nobody", "/x.png", "t", 1));
    EXPECT_TRUE(repository.mark_failed("nobody", "t", std::string("e"), 1));
    EXPECT_TRUE(repository.reset_for_regenerate("nobody", "n", JsonValue::object(), "t", 1));
    EXPECT_TRUE(repository.remove("nobody"));
    EXPECT_EQ(raw.rows(fmt::format("SELECT * FROM {}", this->kTable)), before);

    ASSERT_TRUE(repository.remove("a"));
    EXPECT_EQ(repository.get("a").value(), std::nullopt);
}

TYPED_TEST(LibraryItemRepositoryTest, AStoredStatusIsReadExactlyAndAnUnknownWordFailsTheRowAndTheList) {
    this->insert(this->item("good", 1));
    // Several of these differ from "success" only in case or a blank, so a reader that trimmed or
    // folded case would accept them.
    const std::string words[] = {"Success", "pending", " success", "success ", ""};
    for (const auto& word : words) {
        SCOPED_TRACE("'" + word + "'");
        // Frees the id for the next word; on the first pass it deletes nothing.
        RawDb(this->path_).exec(fmt::format("DELETE FROM {} WHERE id = 'bad'", this->kTable));
        this->insert_raw("bad", word, "{}");
        // Columns count from zero, so id is 0, name 1 and status 2. For "pending" the message ends
        // in "status: pending".
        const std::string expected =
            fmt::format("Conversion error from type Text at index: 2, unknown {} status: {}", this->kWhat, word);
        EXPECT_EQ(testing::error_text(this->repository().get("bad")), expected);
        EXPECT_EQ(testing::error_text(this->repository().list()), expected);
        // The planted row has an empty task id while "good" has "task-good", so this lookup lands
        // on the bad row.
        EXPECT_EQ(testing::error_text(this->repository().get_by_last_task_id("")), expected);
        EXPECT_TRUE(this->repository().get("good")) << "rows with a known word still read";
    }
    // The two rows are "good" and the "bad" one from the last pass.
    EXPECT_EQ(RawDb(this->path_).scalar(fmt::format("SELECT COUNT(*) FROM {}", this->kTable)), "2")
        << "a failed read changes nothing";
}

TYPED_TEST(LibraryItemRepositoryTest, OtherUnreadableColumnsFailTheWholeList) {
    this->insert(this->item("good", 1));
    // name and created_at are SQL literals, quotes included; message is the start of the expected
    // error, as the rest of a JSON error is the parser's own wording.
    struct Case {
        std::string form_input_json;
        std::string name;
        std::string created_at;
        std::string message;
    };
    const Case cases[] = {
        {"{\"a\":", "'x'", "1", "Conversion error from type Text at index: 3, "},
        {"", "'x'", "1", "Conversion error from type Text at index: 3, "},
        {"{}", "NULL", "1", "Invalid column type Null at index: 1, name: name"},
        {"{}", "x'41'", "1", "Invalid column type Blob at index: 1, name: name"},
        {"{}", "'x'", "'yesterday'", "Invalid column type Text at index: 7, name: created_at"},
        {"{}", "'x'", "1.5", "Invalid column type Real at index: 7, name: created_at"},
    };
    RawDb raw(this->path_);
    // NOT NULL would keep the NULL name out; a damaged file need not have kept it.
    raw.exec(fmt::format("CREATE TABLE loose AS SELECT * FROM {}", this->kTable));
    // CREATE TABLE AS copied the rows but no constraints. The original has to go before the copy
    // can take its name.
    raw.exec(fmt::format("DROP TABLE {}", this->kTable));
    raw.exec(fmt::format("ALTER TABLE loose RENAME TO {}", this->kTable));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.form_input_json + " / " + c.name + " / " + c.created_at);
        raw.exec(fmt::format("DELETE FROM {} WHERE id = 'bad'", this->kTable));
        // The status is a known word, so the error comes from the column the case spoils.
        this->insert_raw("bad", "success", c.form_input_json, c.name, c.created_at);
        EXPECT_THAT(testing::error_text(this->repository().list()), ::testing::StartsWith(c.message));
    }
}

TYPED_TEST(LibraryItemRepositoryTest, APoisonedLockIsReportedByEveryOperation) {
    this->insert(this->item("a", 1));
    // The exception leaves the block while the session is held, and that poisons the lock. The row
    // had to be inserted before this, since later inserts are refused.
    EXPECT_THROW(
        {
            auto session = this->database_->lock();
            ASSERT_TRUE(session);
            throw std::runtime_error("fault inside an operation");
        },
        std::runtime_error);
    const auto& repository = this->repository();
    const std::string poisoned = "database mutex poisoned";
    EXPECT_EQ(testing::error_text(repository.insert(this->item("b", 2))), poisoned);
    EXPECT_EQ(testing::error_text(repository.get("a")), poisoned);
    EXPECT_EQ(testing::error_text(repository.list()), poisoned);
    EXPECT_EQ(testing::error_text(repository.get_by_last_task_id("task-a")), poisoned);
    EXPECT_EQ(testing::error_text(repository.mark_success("a", "/x", "t", 1)), poisoned);
    EXPECT_EQ(testing::error_text(repository.mark_failed("a", "t", std::nullopt, 1)), poisoned);
    EXPECT_EQ(testing::error_text(repository.reset_for_regenerate("a", "n", JsonValue::object(), "t", 1)), poisoned);
    EXPECT_EQ(testing::error_text(repository.remove("a")), poisoned);
    // Counts over a separate connection, as the repository can no longer read. One row means that
    // "b" was not added and "a" was not removed.
    EXPECT_EQ(RawDb(this->path_).scalar(fmt::format("SELECT COUNT(*) FROM {}", this->kTable)), "1");
}

// `imported` has no column: whatever the record said when it was written,
// the reader takes it from the stored form input (the rule itself is
// is_imported_scene_form's).
TEST(SceneLibraryRepository, ImportedIsReadFromTheStoredFormInputNeverFromTheRecord) {
    // Declared before the database so that it is destroyed after it.
    TempDir root;
    auto database = Database::open(database_path(root.path()));
    ASSERT_TRUE(database) << database.message();
    SceneLibraryRepository scenes(*database);
    // Only the JSON value true counts as imported; the string "true" does not.
    const std::pair<std::string, bool> cases[] = {
        {R"({"__sceneLibraryImported":true,"scene_name":"Beach"})", true},
        {R"({"__sceneLibraryImported":"true"})", false},
    };
    for (const auto& [form_input, imported] : cases) {
        SceneLibraryItem scene;
        // The flag prints as 1 or 0, giving "scene-1" and "scene-0". The ids stay distinct only
        // while no two cases expect the same flag.
        scene.id = "scene-" + std::to_string(imported);
        scene.form_input = JsonValue::parse(form_input);
        // Set to the opposite of the expected value, so a reader that echoed the record's flag
        // would fail.
        scene.imported = !imported;
        ASSERT_TRUE(scenes.insert(scene));
        auto read = scenes.get(scene.id);
        ASSERT_TRUE(read && read->has_value()) << form_input;
        EXPECT_EQ((*read)->imported, imported) << form_input;
        EXPECT_EQ((*read)->form_input, JsonValue::parse(form_input)) << "the form input comes back unchanged";
        auto listed = scenes.list();
        ASSERT_TRUE(listed) << listed.message();
        for (const auto& row : *listed) {
            // By the second pass the table also holds the first scene, which expects the other
            // flag.
            if (row.id != scene.id) continue;
            EXPECT_EQ(row.imported, imported) << "the list reads it the same way";
        }
    }
}

}  // namespace
}  // namespace vantro::infra::db
