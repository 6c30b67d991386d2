// Tasks for tests, built field by field from a plain pending local task.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "infra/db/task_record.h"

namespace vantro::testing {

// Setters write straight into the one task held here and return the builder itself, so calls
// chain; where two set the same field, the later call wins. The task is copied out at the end, so
// one builder can yield several tasks that differ by a call or two.
class TaskBuilder {
public:
    // Status, role and executor stay as a fresh Task has them. No setter touches updated_at, so it
    // keeps the creation time in every task built here.
    TaskBuilder(std::string id, std::int64_t created_at) {
        task_.id = std::move(id);
        task_.product_type = "local.upscale";
        task_.product_version = "1.0.0";
        task_.product_name = "Upscale";
        task_.input = infra::db::JsonValue::object();
        task_.progress = 0.0f;
        task_.created_at = created_at;
        task_.updated_at = created_at;
    }

    TaskBuilder& status(infra::db::TaskStatus status) {
        task_.status = status;
        return *this;
    }
    TaskBuilder& role(infra::db::TaskRole role) {
        task_.task_role = role;
        return *this;
    }
    // Sets the Child role along with the parent's id, so the two agree; a later role() would
    // overwrite that half.
    TaskBuilder& parent(std::string parent_id) {
        task_.parent_id = std::move(parent_id);
        task_.task_role = infra::db::TaskRole::Child;
        return *this;
    }
    TaskBuilder& cloud() {
        task_.executor_type = infra::db::ExecutorType::Cloud;
        return *this;
    }
    TaskBuilder& file_path(std::string path) {
        task_.file_path = std::move(path);
        return *this;
    }
    TaskBuilder& product_name(std::string name) {
        task_.product_name = std::move(name);
        return *this;
    }
    TaskBuilder& input(infra::db::JsonValue input) {
        task_.input = std::move(input);
        return *this;
    }
    TaskBuilder& points(std::int32_t points) {
        task_.points_spent = points;
        return *this;
    }
    // An empty optional replaces the constructor's 0, so a task can have no progress at all.
    TaskBuilder& progress(std::optional<float> progress) {
        task_.progress = progress;
        return *this;
    }
    TaskBuilder& error(std::string error) {
        task_.error = std::move(error);
        return *this;
    }
    TaskBuilder& output(infra::db::JsonValue output) {
        task_.output = std::move(output);
        return *this;
    }
    TaskBuilder& cloud_result(infra::db::JsonValue cloud_result) {
        task_.cloud_result = std::move(cloud_result);
        return *this;
    }

    infra::db::Task build() const { return task_; }
    // Not explicit, so a finished chain can be passed where a Task is expected.
    operator infra::db::Task() const { return task_; }

private:
    infra::db::Task task_;
};

}  // namespace vantro::testing
