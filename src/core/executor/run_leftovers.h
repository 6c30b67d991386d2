// What local runs cut off by an exit leave with ComfyUI: prompts still queued
// or running that no run waits for any more (they keep the server busy and
// write files nobody collects), and the files such prompts wrote under a
// task's name in ComfyUI's output folder.
//
// A prompt is known as ours by the client id it was posted with, which names
// this process's session and the task. Only a run of the current process
// waits for a prompt, so a prompt of ours from another session is waited for
// by nobody; a prompt without our client id belongs to someone else and is
// never touched.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/task/task_model.h"
#include "infra/comfyui/comfyui_client.h"
#include "infra/config/app_config.h"
#include "platform/result.h"

namespace vantro::core::executor {

// Drawn once per process.
const std::string& this_process_session();

// "quorvel-ai/<session>/<task id>", posted with each of the task's prompts.
std::string prompt_client_id(std::string_view session, std::string_view task_id);

// The prompts of ours from other sessions that were taken out of the queue
// and the one that was interrupted while it ran.
struct EndedPrompts {
    std::vector<std::string> deleted;
    std::vector<std::string> interrupted;
};

// Reads ComfyUI's queue, deletes the waiting prompts of ours from sessions
// other than `session` and interrupts such a prompt if it is the one running.
Result<EndedPrompts> end_abandoned_prompts(infra::comfyui::ComfyUiClient& client, std::string_view session);

// Removes from ComfyUI's output folders the files saved under the task's
// prefix ("<prefix>_00001_.png", ...) that are still there. Called once the
// run has collected its own images: ComfyUI runs one prompt at a time in the
// order they came, so by then every earlier prompt of the task has ended and
// whatever of theirs is left would stay for good. Never fails: a file that
// cannot be removed is a warning.
void remove_earlier_outputs(const infra::config::AppConfig& config, const task::Task& task);

}  // namespace vantro::core::executor
