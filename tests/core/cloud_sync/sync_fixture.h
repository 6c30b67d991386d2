// A real database under a fresh folder with the repositories a
// synchronisation pass works with, and the rows the tests start from.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "core/cloud_sync/sync_context.h"
#include "infra/db/database.h"
#include "infra/db/db_test_support.h"
#include "support/task_builder.h"

namespace vantro::core::cloud_sync::testing {

using infra::db::JsonValue;
using infra::db::LibraryItemStatus;
using infra::db::Task;
using infra::db::TaskStatus;

// Knows every product as a plain one: JSON upload, no file name template.
class PlainCloudCatalog final : public task::CloudCatalog {
public:
    // Answers for whatever type it is asked about, so no test can fail because a product type is
    // absent from a catalogue.
    std::optional<task::CloudProduct> find_cloud_product(std::string_view product_type) const override {
        return task::CloudProduct{std::string(product_type), false, std::nullopt};
    }
};

class SyncFixture : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp makes GoogleTest skip the test body, so the helpers may
        // dereference database_ without checking it.
        auto opened = infra::db::Database::open(infra::db::database_path(root_.path()));
        ASSERT_TRUE(opened) << opened.message();
        database_ = std::move(*opened);
    }

    // Builds a new context on each call, with a default configuration and every repository over
    // the one database_. The key folder lies under the test's own root and is the same for each of
    // these contexts, which lets a token sealed through one be opened through another.
    SyncContext context() const {
        return SyncContext{infra::db::TaskRepository(*database_),
                           infra::db::SettingsRepository(*database_),
                           infra::db::ProductLibraryRepository(*database_),
                           infra::db::ProductWorkspaceSnapshotRepository(*database_),
                           infra::db::ModelLibraryRepository(*database_),
                           infra::db::SceneLibraryRepository(*database_),
                           infra::config::AppConfig{},
                           std::make_shared<PlainCloudCatalog>(),
                           root_.path() / "keys"};
    }
    infra::db::TaskRepository tasks() const { return infra::db::TaskRepository(*database_); }
    infra::db::ModelLibraryRepository models() const { return infra::db::ModelLibraryRepository(*database_); }
    infra::db::SceneLibraryRepository scenes() const { return infra::db::SceneLibraryRepository(*database_); }
    infra::db::ProductWorkspaceSnapshotRepository snapshots() const {
        return infra::db::ProductWorkspaceSnapshotRepository(*database_);
    }

    // ASSERT_TRUE leaves only this helper: after a failed insert the calling test runs on without
    // the row.
    void insert(const Task& task) {
        auto inserted = tasks().insert(task);
        ASSERT_TRUE(inserted) << inserted.message();
    }
    // Reads the row afresh from the database. A read error and an absent row both mark the test as
    // failed and give a default Task, so the comparisons that follow still have something to work
    // on.
    Task stored(std::string_view id) {
        auto found = tasks().get(id);
        EXPECT_TRUE(found && found->has_value()) << id;
        return found && found->has_value() ? **found : Task{};
    }

    // Model and scene items share these fields, so one template fills both. last_task_id ties the
    // item to the task whose outcome it is to show; the status stays at the type's default.
    template <class Item>
    static Item library_item(std::string id, std::string last_task_id) {
        Item item;
        item.id = std::move(id);
        item.name = "Ada";
        item.form_input = JsonValue::object();
        item.last_task_id = std::move(last_task_id);
        item.created_at = 1;
        item.updated_at = 1;
        return item;
    }
    void insert_model(const std::string& id, const std::string& task_id) {
        auto inserted = models().insert(library_item<infra::db::ModelLibraryItem>(id, task_id));
        ASSERT_TRUE(inserted) << inserted.message();
    }
    void insert_scene(const std::string& id, const std::string& task_id) {
        auto inserted = scenes().insert(library_item<infra::db::SceneLibraryItem>(id, task_id));
        ASSERT_TRUE(inserted) << inserted.message();
    }
    infra::db::ModelLibraryItem model(const std::string& id) {
        auto found = models().get(id);
        EXPECT_TRUE(found && found->has_value()) << id;
        return found && found->has_value() ? **found : infra::db::ModelLibraryItem{};
    }
    infra::db::SceneLibraryItem scene(const std::string& id) {
        auto found = scenes().get(id);
        EXPECT_TRUE(found && found->has_value()) << id;
        return found && found->has_value() ? **found : infra::db::SceneLibraryItem{};
    }

    // Keeps two outcomes apart: a failed read marks the test as failed, while a product without a
    // snapshot is a plain nullopt that the test may expect.
    std::optional<std::string> snapshot(std::string_view product_id) {
        auto found = snapshots().get(product_id);
        EXPECT_TRUE(found) << found.message();
        return found ? *found : std::nullopt;
    }

    // Opens the same database file a second time, for SQL that goes past the repositories, such as
    // setting created_at or adding a trigger.
    infra::db::testing::RawDb raw() { return infra::db::testing::RawDb(infra::db::database_path(root_.path())); }

    // Declared before database_ so that it is destroyed after it: the database goes first, then
    // the folder that holds its file.
    infra::db::testing::TempDir root_;
    std::optional<infra::db::Database> database_;
};

}  // namespace vantro::core::cloud_sync::testing
