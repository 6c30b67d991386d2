#include "core/executor/local_executor.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/executor/output_collection.h"
#include "core/executor/workflow_fill.h"
#include "platform/random_id.h"

namespace vantro::core::executor {
namespace fs = std::filesystem;
namespace {

using infra::comfyui::ComfyUiClient;

// The task's input image path, once it names something that exists.
Result<fs::path> checked_input_image(const Task& task) {
    const JsonValue* image = nullptr;
    if (task.input.is_object()) {
        if (auto found = task.input.find("image"); found != task.input.end() && found->is_string()) image = &*found;
    }
    if (!image) return fail("task input.image is missing");
    const std::string& text = image->get_ref<const std::string&>();
    struct stat status {};
    // A NUL byte would cut the path short and name another file.
    if (text.find('\0') != std::string::npos || ::stat(text.c_str(), &status) != 0)
        return fail("input image does not exist: {}", text);
    return fs::path(text);
}

Status check_custom_nodes(ComfyUiClient& client, const LocalPackage& package) {
    if (package.custom_node_classes.empty()) return ok();
    const JsonValue loaded = TRY(client.object_info());
    std::vector<std::string> missing;
    for (const auto& classes : package.custom_node_classes) {
        for (const auto& name : classes) {
            if (!loaded.contains(name)) missing.push_back(name);
        }
    }
    if (missing.empty()) return ok();
    std::sort(missing.begin(), missing.end());
    missing.erase(std::unique(missing.begin(), missing.end()), missing.end());
    return fail(
        "ComfyUI 未加载所需自定义节点: {}。请重新执行该产品的「本地准备」，并查看 runtime 日志 comfyui.stderr.log 中的导入错误。",
        fmt::join(missing, ", "));
}

// Tasks on other workers often share an input image (a batch over one
// product photo): under its bare name in ComfyUI's one input folder, one
// task's upload would overwrite another's while it is read, and one task's
// cleanup would delete the file another's queued prompt still loads. The task
// id in front keeps each task's upload its own.
std::string upload_name(const Task& task, const fs::path& input_image) {
    return fmt::format("{}_{}", task.id, input_image.filename().string());
}

// ComfyUI answers a prompt it has run before from its cache: no node runs and
// the history names the earlier files again, which an earlier run of this
// task already collected and removed. A new name for the upload changes the
// input of the prompt's first node, so every node runs again.
Result<std::string> fresh_upload_name(const Task& task, const fs::path& input_image) {
    return fmt::format("{}_{}_{}", task.id, TRY(platform::random_hex(4)), input_image.filename().string());
}

std::string image_reference(const infra::comfyui::UploadImageResponse& upload) {
    if (upload.subfolder.empty()) return upload.name;
    return fmt::format("{}/{}", upload.subfolder, upload.name);
}

// The road itself; a stop requested between two steps ends it at the next check.
class LocalRun {
public:
    LocalRun(LocalTaskExecutor& executor, TaskProgress& progress, const Task& task, std::stop_token stop)
        : executor_(executor), progress_(progress), task_(task), stop_(std::move(stop)) {}

    LocalRunOutcome run() {
        auto output = steps();
        if (output) return LocalRunOutcome::completed(std::move(output).value());
        // A run that got as far as its output keeps it; one cut short by the
        // stop is run again from the start next time.
        if (stop_.stop_requested()) return LocalRunOutcome::interrupted();
        return LocalRunOutcome::failed(output.message());
    }

private:
    Status step_done(float progress) {
        TRY(progress_.set_running(task_.id, progress));
        if (stop_.stop_requested()) return fail("stopped");
        return ok();
    }

    Result<JsonValue> steps() {
        const auto& config = executor_.config();
        const auto& catalog = executor_.catalog();
        ComfyUiClient& client = executor_.client();

        const fs::path input_image = TRY(checked_input_image(task_));
        TRY(step_done(kProgressInputChecked));
        TRY(client.system_stats());
        const auto found = TRY(find_local_package(catalog, task_.product_type));
        TRY(check_custom_nodes(client, found.package));

        PublishedOutputs published(task_.input, [this](const JsonValue& record) {
            return progress_.store_published(task_.id, record);
        });
        published.remove_staged_leftovers();
        // A run that should save images ends a success only with some saved.
        auto nothing_saved = [&](const PromptRun& run) {
            return run.saved.empty() && !run.images.empty() && saves_outputs(task_);
        };
        auto prompt_run = TRY(run_prompt(input_image, upload_name(task_, input_image), published));
        if (nothing_saved(prompt_run)) {
            const std::string fresh_name = TRY(fresh_upload_name(task_, input_image));
            prompt_run = TRY(run_prompt(input_image, fresh_name, published));
        }
        if (nothing_saved(prompt_run))
            return fail("ComfyUI prompt finished but none of its output files could be found: {}",
                        prompt_run.accepted.prompt_id);
        const auto& [accepted, images, saved] = prompt_run;
        const auto current = TRY(find_local_package(catalog, task_.product_type));
        const auto assets = select_outputs(config.comfyui_base_url, images, current.package.workflow.output_mapping);
        if (assets.empty())
            return fail("ComfyUI prompt finished but no image outputs were found: {}", accepted.prompt_id);
        return local_task_output(saved, assets, images.size());
    }

    struct PromptRun {
        infra::comfyui::PromptResponse accepted;
        std::vector<HistoryOutputImage> images;
        std::vector<fs::path> saved;
    };

    // One upload, prompt and collection of its images into the output folder.
    Result<PromptRun> run_prompt(const fs::path& input_image, const std::string& name, PublishedOutputs& published) {
        const auto& config = executor_.config();
        ComfyUiClient& client = executor_.client();
        const auto upload = TRY(client.upload_image(input_image, name));
        TRY(step_done(kProgressUploaded));
        const JsonValue prompt = TRY(build_workflow_prompt(executor_.catalog(), config, task_, image_reference(upload)));
        const std::string client_id = prompt_client_id(executor_.session(), task_.id);
        auto accepted = TRY(client.submit_prompt(prompt, client_id));
        TRY(step_done(kProgressSubmitted));
        auto images = TRY(client.wait_for_history(accepted.prompt_id, config.comfyui_timeout_ms,
                                                  config.comfyui_poll_interval_ms, stop_, client_id));
        TRY(step_done(kProgressOutputsListed));
        auto saved = TRY(copy_outputs(config, executor_.catalog(), task_, images, published));
        cleanup_comfyui_artifacts(config, upload, images);
        remove_earlier_outputs(config, task_);
        return PromptRun{std::move(accepted), std::move(images), std::move(saved)};
    }

    LocalTaskExecutor& executor_;
    TaskProgress& progress_;
    const Task& task_;
    std::stop_token stop_;
};

}  // namespace

Result<LocalTaskExecutor> LocalTaskExecutor::create(infra::config::AppConfig config,
                                                    std::shared_ptr<const LocalCatalog> catalog, std::string session) {
    auto client = TRY(ComfyUiClient::create(config.comfyui_base_url));
    return LocalTaskExecutor(std::move(config), std::move(catalog), std::move(client), std::move(session));
}

LocalTaskExecutor::LocalTaskExecutor(infra::config::AppConfig config, std::shared_ptr<const LocalCatalog> catalog,
                                     ComfyUiClient client, std::string session)
    : config_(std::move(config)), catalog_(std::move(catalog)), client_(std::move(client)),
      session_(std::move(session)) {}

LocalRunOutcome run_local_task(LocalTaskExecutor& executor, TaskProgress& progress, const Task& task,
                               std::stop_token stop) {
    return LocalRun(executor, progress, task, std::move(stop)).run();
}

}  // namespace vantro::core::executor
