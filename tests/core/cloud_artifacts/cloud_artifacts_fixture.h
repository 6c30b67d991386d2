// What the tests of result saving share: a catalog view with the products a
// test declares, result files made with libvips and served by the cloud
// double, tasks and cloud reports built field by field, and a look at the
// folder for staged files left behind.
#pragma once

#include <atomic>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <glib.h>
#include <gtest/gtest.h>
#include <vips/vips8>

#include "core/task/cloud_product.h"
#include "core/task/task_model.h"
#include "infra/cloud_api/cloud_tasks.h"
#include "infra/db/database.h"
#include "support/cloud_double.h"
#include "support/image_fixtures.h"
#include "support/temp_folder.h"

namespace vantro::testing {

class FakeCloudCatalog final : public core::task::CloudCatalog {
public:
    FakeCloudCatalog& add(std::string product_type, std::optional<std::string> file_name_template = std::nullopt) {
        products_[product_type] = core::task::CloudProduct{product_type, false, std::move(file_name_template)};
        return *this;
    }
    std::optional<core::task::CloudProduct> find_cloud_product(std::string_view product_type) const override {
        auto found = products_.find(std::string(product_type));
        if (found == products_.end()) return std::nullopt;
        return found->second;
    }

private:
    std::map<std::string, core::task::CloudProduct> products_;
};

// The encoded bytes of an image; `suffix` names the format (".png", ".jpg").
inline std::string encoded(const vips::VImage& image, const char* suffix = ".png") {
    void* buffer = nullptr;
    std::size_t size = 0;
    image.write_to_buffer(suffix, &buffer, &size);
    std::string bytes(static_cast<const char*>(buffer), size);
    g_free(buffer);
    return bytes;
}

inline std::string png_of(int width, int height, const std::vector<double>& pixel) {
    return encoded(solid_image(width, height, pixel));
}

// Every file name in the folder that a staged write leaves while it runs.
inline std::vector<std::string> staged_leftovers(const std::filesystem::path& folder) {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.find(".part") != std::string::npos || name.find("tmp_mux") != std::string::npos) found.push_back(name);
    }
    return found;
}

inline std::vector<std::string> file_names(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.is_regular_file()) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

inline infra::cloud_api::CloudTaskResponse succeeded_with(infra::json::JsonValue artifacts) {
    infra::cloud_api::CloudTaskResponse response;
    response.id = "cloud-1";
    response.provider = "fal";
    response.provider_task_id = "provider-1";
    response.status = "success";
    response.output = infra::json::JsonValue{{"artifacts", std::move(artifacts)}};
    return response;
}

// A task id no other test of this process uses: saves are remembered by id
// for the life of the process.
inline std::string fresh_task_id() {
    static std::atomic<int> next{0};
    return "task-artifacts-" + std::to_string(++next);
}

class CloudArtifactsTest : public ::testing::Test {
protected:
    void SetUp() override {
        require_vips();
        auto opened = infra::db::Database::open(infra::db::database_path(folder_ / "data"));
        ASSERT_TRUE(opened) << opened.message();
        database_ = std::move(*opened);
        catalog_.add("cloud.product_set", "{baseName}-hd")
            .add("cloud.plain")
            .add("cloud.content_erase")
            .add("cloud.product_detail_image")
            .add("cloud.video_product_replace_precise_analysis");
    }

    core::task::TaskRepository tasks() const { return core::task::TaskRepository(*database_); }

    // Serves `bytes` at {base}/files/{name} and returns the address.
    std::string serve(const std::string& name, std::string bytes, std::string content_type = "image/png") {
        cloud_.route("GET", "/files/" + name, [bytes = std::move(bytes), content_type](const RecordedRequest&) {
            CloudAnswer answer;
            answer.body = bytes;
            answer.content_type = content_type;
            return answer;
        });
        return url(name);
    }
    std::string url(const std::string& name) const { return cloud_.base_url() + "/files/" + name; }
    std::size_t downloads_of(const std::string& name) const { return cloud_.requests_to("GET", "/files/" + name).size(); }

    core::task::Task cloud_task(std::string product_type, infra::json::JsonValue input, std::string file_path = {}) const {
        core::task::Task task;
        task.id = fresh_task_id();
        task.product_type = std::move(product_type);
        task.executor_type = core::task::ExecutorType::Cloud;
        task.status = core::task::TaskStatus::Running;
        task.file_path = std::move(file_path);
        task.input = std::move(input);
        return task;
    }

    TempFolder folder_;
    CloudDouble cloud_;
    FakeCloudCatalog catalog_;
    std::optional<infra::db::Database> database_;
};

}  // namespace vantro::testing
