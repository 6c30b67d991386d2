/*
 * Clears up what earlier runs left in ComfyUI: prompts still queued or running, and images saved
 * under a task's output prefix. Prompts are told apart by a client id made of a fixed prefix, the
 * session and the task id, so the ids sent with prompts and the session given to
 * end_abandoned_prompts must agree. Images are matched by the shape of their file names alone.
 */
#include "core/executor/run_leftovers.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include <fmt/format.h>

#include "core/executor/output_collection.h"
#include "core/executor/workflow_fill.h"
#include "infra/logging/logging.h"
#include "platform/contained_path.h"
#include "platform/os_error.h"
#include "platform/random_id.h"

namespace vantro::core::executor {
namespace fs = std::filesystem;
namespace {

// Marks a prompt as this application's. Prompts queued under a different prefix would no longer be
// recognised as abandoned.
constexpr std::string_view kClientIdPrefix = "quorvel-ai/";

const logging::Logger& run_leftovers_log() {
    static const logging::Logger logger = logging::target("quorvel_ai_lib::core::executor");
    return logger;
}

std::string new_session() {
    if (auto hex = platform::random_hex(8)) return std::move(hex).value();
    // Without the system's random generator the process id still tells this
    // process's prompts from those of the runs before it.
    return fmt::format("pid{}", ::getpid());
}

// A prompt without a client id, or with one lacking the application's prefix, belongs to someone
// else and is left alone.
bool is_abandoned(const infra::comfyui::QueuedPrompt& prompt, std::string_view own_prefix) {
    if (!prompt.client_id) return false;
    const std::string_view client_id = *prompt.client_id;
    return client_id.starts_with(kClientIdPrefix) && !client_id.starts_with(own_prefix);
}

// SaveImage's names under a prefix: "<base>_<counter>_.<extension>".
bool is_saved_under(std::string_view name, std::string_view base) {
    // With base "cat", "cat_00001_.png" passes: the digits go and "_.png" remains.
    // "cat_2_00001_.png" fails, as "_00001_.png" remains after the 2, so a task whose prefix
    // merely extends this one keeps its images.
    if (!name.starts_with(base) || name.size() <= base.size() || name[base.size()] != '_') return false;
    std::string_view rest = name.substr(base.size() + 1);
    const auto digits = std::find_if_not(rest.begin(), rest.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (digits == rest.begin()) return false;
    rest.remove_prefix(static_cast<std::size_t>(digits - rest.begin()));
    return rest.starts_with("_.") && rest.size() > 2;
}

void remove_saved_file(const fs::path& path) {
    struct stat status {};
    // Folders and symbolic links are passed over, and a file that is already gone causes no
    // warning.
    if (::lstat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return;
    if (::unlink(path.c_str()) != 0)
        run_leftovers_log()->warn("failed to remove ComfyUI output left by an earlier run {}: {}", path.string(),
                                  platform::os_error_text(errno));
}

}  // namespace

const std::string& this_process_session() {
    // Made once, on first use, and then the same for the whole process; a changing session would
    // make its own prompts look abandoned.
    static const std::string session = new_session();
    return session;
}

std::string prompt_client_id(std::string_view session, std::string_view task_id) {
    return fmt::format("{}{}/{}", kClientIdPrefix, session, task_id);
}

Result<EndedPrompts> end_abandoned_prompts(infra::comfyui::ComfyUiClient& client, std::string_view session) {
    // The closing slash keeps sessions apart when one begins with the other: "quorvel-ai/pid42/"
    // does not match "quorvel-ai/pid421/t7".
    const std::string own_prefix = fmt::format("{}{}/", kClientIdPrefix, session);
    const auto queue = TRY(client.queue());
    EndedPrompts ended;
    for (const auto& prompt : queue.pending) {
        if (is_abandoned(prompt, own_prefix)) ended.deleted.push_back(prompt.prompt_id);
    }
    // Deleted before the running one is interrupted, so the server does not
    // start the next abandoned prompt in its place.
    TRY(client.delete_queued(ended.deleted));
    for (const auto& prompt : queue.running) {
        if (!is_abandoned(prompt, own_prefix)) continue;
        TRY(client.interrupt(prompt.prompt_id));
        ended.interrupted.push_back(prompt.prompt_id);
    }
    return ended;
}

void remove_earlier_outputs(const infra::config::AppConfig& config, const task::Task& task) {
    // A prefix such as "sets/cat" is split into the sub-folder "sets", searched inside each
    // storage folder, and the base "cat", matched against file names.
    const fs::path prefix{output_prefix(task)};
    const std::string base = prefix.filename().string();
    for (const fs::path& storage : storage_folders(config, "output")) {
        auto folder = prefix.has_parent_path() ? platform::contained_path(storage, prefix.parent_path().string())
                                               : Result<fs::path>(storage);
        // A sub-folder that contained_path refuses is skipped for this storage folder, and the
        // others are still searched.
        if (!folder) continue;
        std::error_code error;
        // With the error code given, a folder that cannot be opened yields no entries instead of
        // throwing, so a storage folder that does not exist is simply passed over.
        for (const auto& entry : fs::directory_iterator(*folder, error)) {
            if (is_saved_under(entry.path().filename().string(), base)) remove_saved_file(entry.path());
        }
    }
}

}  // namespace vantro::core::executor
