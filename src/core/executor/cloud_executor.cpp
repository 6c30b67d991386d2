#include "core/executor/cloud_executor.h"

#include <sys/stat.h>

#include <algorithm>
#include <optional>
#include <string>

#include "core/cloud_artifacts/save_artifacts.h"
#include "core/cloud_points/cloud_points.h"
#include "core/cloud_sync/task_claims.h"
#include "core/cloud_sync/task_output.h"
#include "core/executor/cloud_inputs.h"
#include "core/task/input_tokens.h"
#include "infra/cloud_api/cloud_tasks.h"
#include "infra/logging/logging.h"
#include "platform/files.h"
#include "platform/utf8.h"

namespace vantro::core::executor {
namespace fs = std::filesystem;
namespace {

using infra::cloud_api::CloudTaskResponse;

const logging::Logger& cloud_executor_log() {
    static const logging::Logger logger = logging::target("quorvel_ai_lib::core::executor");
    return logger;
}

bool is_generate_product(std::string_view product_type) {
    return product_type == "cloud.model_generate" || product_type == "cloud.scene_generate";
}

std::optional<std::string> text_member(const JsonValue& value, std::string_view key) {
    const JsonValue* member = input_member(value, key);
    if (!member || !member->is_string()) return std::nullopt;
    return member->get<std::string>();
}

bool can_read_metadata(const std::string& path) {
    struct stat metadata {};
    // A NUL byte would cut the path short and name another file.
    return path.find('\0') == std::string::npos && ::stat(path.c_str(), &metadata) == 0;
}

// A progress write of the run: it only lands while the task is still running,
// and a task someone else ended (a cancel that came first) ends the run.
Status cloud_progress_written(std::string_view task_id, const Result<bool>& written) {
    if (!written) return written.error();
    if (!*written) return fail("task {} is no longer running", task_id);
    return ok();
}

// What a multipart create sends besides the common fields.
struct Upload {
    JsonValue input;
    CloudUploadFiles files;
};

// One run over one task, after its claim was taken.
class CloudRun {
public:
    CloudRun(const CloudRoadContext& context, task::Task task, std::string token)
        : context_(context), task_(std::move(task)), token_(std::move(token)) {}

    ExecutionOutcome run(const std::stop_token& stop) {
        // Before anything is charged: a task that is no longer running is never debited.
        if (auto started = cloud_progress_written(
                task_.id, task::set_running_progress(context_.tasks, task_.id, kCloudProgressStarted));
            !started)
            return ExecutionOutcome::failed(started.message());
        if (auto cloud_task_id = resumed_cloud_task_id()) return resume(*cloud_task_id);
        return submit(stop);
    }

private:
    // Points this run must give back if it goes no further.
    enum class Charge { None, Outstanding, Settled };

    std::optional<std::string> resumed_cloud_task_id() const {
        if (!task_.output) return std::nullopt;
        return text_member(*task_.output, "cloudTaskId");
    }

    ExecutionOutcome resume(const std::string& cloud_task_id) {
        // Charged by the run that created the cloud task.
        const JsonValue* debited = input_member(task_.input, "__cloudPointsDebited");
        if (debited && debited->is_boolean() && debited->get<bool>()) charge_ = Charge::Outstanding;
        auto response = infra::cloud_api::poll_task(context_.config, token_, cloud_task_id);
        if (!response) {
            // The cloud task may well still run: the synchronisation keeps
            // asking for it and settles it, refund included.
            cloud_executor_log()->warn("cloud task poll failed in executor for task {} (cloud {}): {}; left to the cloud sync",
                        task_.id, cloud_task_id, response.message());
            return ExecutionOutcome::released();
        }
        return act_on_status(*response);
    }

    ExecutionOutcome submit(const std::stop_token& stop) {
        auto product = context_.catalog->find_cloud_product(task_.product_type);
        if (!product) return ExecutionOutcome::failed(fmt::format("product not found: {}", task_.product_type));
        // Everything the upload needs is made before any point is charged,
        // so a failing composite costs nothing.
        auto prepared = prepare_upload(*product);
        if (!prepared) return ExecutionOutcome::failed(prepared.message());
        const std::optional<Upload>& upload = prepared.value();
        if (stop.stop_requested()) return ExecutionOutcome::interrupted();

        if (auto debited = debit(); !debited) return end_failed(debited.message());
        auto created = upload ? infra::cloud_api::create_task_multipart(context_.config, token_, task_.product_type,
                                                                        task_.id, upload->input, upload->files)
                              : infra::cloud_api::create_task(context_.config, token_, task_.product_type, task_.id,
                                                              strip_reserved_input_keys(task_.input));
        if (!created) return end_failed(created.message());

        JsonValue output = cloud_sync::build_task_output(task_, *created);
        if (auto written = cloud_progress_written(
                task_.id, task::set_running_progress_output(context_.tasks, task_.id, kCloudProgressCreated, output));
            !written)
            return end_failed(written.message());
        return act_on_status(*created);
    }

    // None for the JSON route; the multipart input part and files otherwise.
    Result<std::optional<Upload>> prepare_upload(const task::CloudProduct& product) {
        const JsonValue& input = task_.input;
        std::optional<fs::path> reference;
        if (auto first = first_existing_file(input_member(input, "reference_image"))) reference = fs::path(*first);
        if (!reference && is_generate_product(task_.product_type))
            reference = TRY(default_reference_image(context_.local_folder));
        if (!is_generate_product(task_.product_type) && !product.is_multipart) return std::optional<Upload>();

        const fs::path primary = TRY(primary_file(reference));
        Upload upload;
        upload.files = TRY(select_upload_files(task_, primary, reference, context_.local_folder));
        upload.input = strip_reserved_input_keys(input);
        prepare_multipart_input(task_.product_type, upload.input);
        return std::optional<Upload>(std::move(upload));
    }

    Result<fs::path> primary_file(const std::optional<fs::path>& reference) const {
        const bool remote_video =
            task_.product_type == "cloud.video_product_replace" && remote_video_url(task_.input).has_value();
        if (remote_video) {
            if (!reference) return fail("cloud.video_product_replace requires reference_image when using remote video_url");
            if (!platform::is_regular_file_at(*reference)) return fail("reference image does not exist: {}", reference->string());
            return *reference;
        }
        std::optional<std::string> primary = text_member(task_.input, "image");
        if (!primary && reference) primary = reference->string();
        if (!primary) return fail("{} requires input.image or reference_image path", task_.product_type);
        if (!can_read_metadata(*primary)) return fail("input image does not exist: {}", *primary);
        return fs::path(*primary);
    }

    Status debit() {
        std::string model_key;
        if (auto key = text_member(task_.input, "model_key")) model_key = platform::trimmed(*key);
        auto attempt = cloud_points::debit_points(context_.config, token_, task_.id, task_.product_type, model_key,
                                                  strip_reserved_input_keys(task_.input),
                                                  cloud_points::ledger_cycle_of(task_.input));
        if (!attempt.result) {
            if (attempt.possibly_charged) {
                charge_ = Charge::Outstanding;
            } else {
                // Nothing was charged: the task shows no points spent rather
                // than the estimate made when it was created.
                (void)context_.tasks.set_points_spent(task_.id, 0);
            }
            return std::move(attempt.result).error();
        }
        charge_ = Charge::Outstanding;
        (void)context_.tasks.set_points_spent(task_.id, std::max(attempt.result->cost, 0));
        TRY(context_.tasks.merge_input(task_.id, JsonValue{{"__cloudPointsDebited", true}}));
        return ok();
    }

    ExecutionOutcome act_on_status(const CloudTaskResponse& response) {
        const std::string& status = response.status;
        if (status == "success") return save_results(response);
        if (status == "failed" || status == "canceled") {
            if (auto refunded = refund_task_points(); !refunded) return ExecutionOutcome::failed(refunded.message());
            remove_composite_staging(task_);
            if (status == "canceled") return ExecutionOutcome::canceled();
            return ExecutionOutcome::failed(response.error_message.value_or("cloud task failed"));
        }
        const float progress = status == "running" ? kCloudProgressRunning : kCloudProgressWaiting;
        JsonValue output = cloud_sync::build_task_output(task_, response);
        if (auto written = cloud_progress_written(
                task_.id, task::set_running_progress_output(context_.tasks, task_.id, progress, output));
            !written)
            return end_failed(written.message());
        return ExecutionOutcome::released();
    }

    ExecutionOutcome save_results(const CloudTaskResponse& response) {
        if (auto written = cloud_progress_written(
                task_.id, task::set_running_progress(context_.tasks, task_.id, kCloudProgressSaving));
            !written)
            return end_failed(written.message());
        JsonValue output = cloud_sync::build_task_output(task_, response);
        if (auto saved = cloud_artifacts::save_task_artifacts(context_.tasks, *context_.catalog, task_, response, output);
            !saved) {
            // Ended as the synchronisation ends a task whose files cannot be
            // saved: refunded and failed, not a success the merchant cannot use.
            cloud_executor_log()->warn("cloud materialize failed in executor for task {} (cloud {}): {}", task_.id, response.id,
                        saved.message());
            if (auto refunded = refund_task_points(); !refunded)
                cloud_executor_log()->warn("refund after materialize failure for {}: {}", task_.id, refunded.message());
            remove_composite_staging(task_);
            return ExecutionOutcome::failed(saved.message());
        }
        if (!keep_composite_staging(task_)) remove_composite_staging(task_);
        return ExecutionOutcome::completed(std::move(output));
    }

    // The refund with the task's own stored token, which also marks the
    // points refunded when the service takes it.
    Status refund_task_points() {
        charge_ = Charge::Settled;
        return cloud_points::refund_task_points(context_.tasks, context_.config, context_.token_key_folder, task_.id);
    }

    // Fails the run, giving back points it charged (or may have charged)
    // first: request, "__cloudPointsDebited" false, points spent 0, whatever
    // the refund answers, so the task never ends failed and charged.
    ExecutionOutcome end_failed(std::string error) {
        if (charge_ == Charge::Outstanding) {
            charge_ = Charge::Settled;
            (void)cloud_points::request_refund(context_.config, token_, task_.id,
                                               cloud_points::ledger_cycle_of(task_.input));
            (void)context_.tasks.merge_input(task_.id, JsonValue{{"__cloudPointsDebited", false}});
            (void)context_.tasks.set_points_spent(task_.id, 0);
            remove_composite_staging(task_);
        }
        return ExecutionOutcome::failed(std::move(error));
    }

    const CloudRoadContext& context_;
    task::Task task_;
    std::string token_;
    Charge charge_ = Charge::None;
};

}  // namespace

ExecutionOutcome run_cloud_task(const CloudRoadContext& context, const task::Task& task, std::stop_token stop) {
    auto claim = cloud_sync::TaskClaim::try_claim(task.id);
    // The synchronisation acts on the task now; what it decides stands.
    if (!claim) return ExecutionOutcome::released();
    auto hold = std::make_shared<const cloud_sync::TaskClaim>(std::move(*claim));

    // Read again under the claim: a pass may have finished the task since
    // the worker loaded it.
    auto current = task::get_task(context.tasks, task.id);
    if (!current) return ExecutionOutcome::failed(current.message()).holding(hold);
    if (!current.value() || task::is_finished(current.value()->status))
        return ExecutionOutcome::released().holding(hold);
    const task::Task& fresh = *current.value();

    // A stored token that cannot be unprotected is no token.
    auto token = cloud_points::access_token_of(fresh.input, context.token_key_folder);
    if (!token) return ExecutionOutcome::failed("cloud task is missing access token").holding(hold);
    // The input goes to the cloud as the page wrote it, its own token in the clear.
    task::Task opened = fresh;
    opened.input = task::with_clear_input_token(std::move(opened.input), context.token_key_folder);
    return CloudRun(context, std::move(opened), std::move(*token)).run(stop).holding(hold);
}

}  // namespace vantro::core::executor
