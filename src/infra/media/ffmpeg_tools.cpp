/*
 * Locates ffmpeg and ffprobe and proves that both start before a media job relies on them. Control
 * runs from ensure_tools through check_both, which resolves one program at a time and then runs it
 * with -version. Resolving asks a process-wide map first and searches folders only when that map
 * has no usable answer. The map is the one piece of shared state, and its mutex is held around the
 * lookup and the store but not during the search.
 */
#include "infra/media/ffmpeg_tools.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <mutex>

#include <fmt/format.h>

#include "infra/config/paths.h"
#include "platform/child_process.h"
#include "platform/executable_path.h"

namespace vantro::infra::media::ffmpeg_tools {
namespace {

// stat follows symbolic links, so a link to a binary counts. The regular-file test is needed
// because folders usually carry the execute bit as well and would pass access alone.
bool is_executable_file(const std::filesystem::path& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::vector<std::filesystem::path> path_folders() {
    std::vector<std::filesystem::path> folders;
    const char* value = std::getenv("PATH");
    if (value == nullptr) return folders;
    std::string_view rest(value);
    while (true) {
        const auto colon = rest.find(':');
        // When no colon is left, find gives npos and substr takes the whole rest, so the last
        // entry is kept before the loop ends. "/usr/bin::/bin" yields /usr/bin and /bin, as the
        // empty middle entry is skipped.
        std::string_view entry = rest.substr(0, colon);
        if (!entry.empty()) folders.emplace_back(std::string(entry));
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    return folders;
}

std::vector<std::filesystem::path> installed_folders() {
    std::vector<std::filesystem::path> folders{config::app_root() / ".local" / "ffmpeg-bin"};
    if (auto executable = platform::executable_path()) folders.push_back(executable->parent_path());
    return folders;
}

std::mutex remembered_mutex;
std::map<std::string, std::filesystem::path, std::less<>> remembered;

}  // namespace

std::string tool_not_found_text(std::string_view program) {
    return fmt::format("未找到内置 {}。请重新打开应用并完成「视频解码器」安装，或联系技术支持。", program);
}

Result<std::filesystem::path> find_tool(std::string_view program, const std::vector<std::filesystem::path>& folders) {
    for (const auto& folder : folders) {
        auto candidate = folder / program;
        if (is_executable_file(candidate)) return candidate;
    }
    for (const auto& folder : path_folders()) {
        auto candidate = folder / program;
        if (is_executable_file(candidate)) return candidate;
    }
    return Error{tool_not_found_text(program)};
}

Result<std::filesystem::path> resolve_tool(std::string_view program) {
    {
        std::lock_guard lock(remembered_mutex);
        auto found = remembered.find(program);
        // The file is tested again on each use because a tool may be removed or replaced while the
        // process runs. A stale entry falls through to a new search, whose result overwrites it
        // below.
        if (found != remembered.end() && is_executable_file(found->second)) return found->second;
    }
    auto path = TRY(find_tool(program, installed_folders()));
    std::lock_guard lock(remembered_mutex);
    remembered.insert_or_assign(std::string(program), path);
    return path;
}

Status check_tool(const std::filesystem::path& program_path, std::string_view program) {
    platform::ChildSpec spec;
    spec.program = program_path;
    spec.arguments = {"-version"};
    auto run = platform::run_child(spec);
    if (!run) return fail("无法运行 {}: {}", program_path.string(), run.message());
    if (!run->status.success()) return Error{tool_not_found_text(program)};
    return ok();
}

namespace {

Status check_both() {
    for (std::string_view program : {"ffmpeg", "ffprobe"}) {
        auto path = TRY(resolve_tool(program));
        TRY(check_tool(path, program));
    }
    return ok();
}

}  // namespace

Status ensure_tools(const std::function<Status()>& install) {
    auto checked = check_both();
    // A failed check is final when the caller gave no install step. Otherwise the second
    // check_both decides, so an install that reports success but leaves no working tool still ends
    // in an error.
    if (checked || !install) return checked;
    TRY(install());
    return check_both();
}

}  // namespace vantro::infra::media::ffmpeg_tools
