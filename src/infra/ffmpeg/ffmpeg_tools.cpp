#include "infra/ffmpeg/ffmpeg_tools.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <system_error>

#include "infra/config/paths.h"
#include "platform/executable_path.h"
#include "platform/files.h"

namespace vantro::infra::ffmpeg {
namespace fs = std::filesystem;

namespace {

std::string not_found_text(std::string_view name) {
    return fmt::format("未找到内置 {}。请重新打开应用并完成「视频解码器」安装，或联系技术支持。", name);
}

struct Remembered {
    std::mutex mutex;
    std::optional<fs::path> path;
};
Remembered& remembered(std::string_view name) {
    static Remembered ffmpeg, ffprobe;
    return name == "ffprobe" ? ffprobe : ffmpeg;
}

std::optional<fs::path> in_search_path(std::string_view name) {
    const char* path = std::getenv("PATH");
    if (path == nullptr) return std::nullopt;
    std::string_view rest(path);
    while (true) {
        auto colon = rest.find(':');
        std::string_view folder = rest.substr(0, colon);
        if (!folder.empty()) {
            fs::path candidate = fs::path(std::string(folder)) / name;
            if (platform::is_regular_file_at(candidate) && ::access(candidate.c_str(), X_OK) == 0) return candidate;
        }
        if (colon == std::string_view::npos) return std::nullopt;
        rest.remove_prefix(colon + 1);
    }
}

// The file as it stands: a program replaced or rebuilt in place gets a new
// inode or modification time, so its earlier answer no longer counts.
struct FileStamp {
    fs::path path;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    std::int64_t modified_ns = 0;
    bool operator==(const FileStamp&) const = default;
};

std::optional<FileStamp> stamp_of(const fs::path& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) return std::nullopt;
    return FileStamp{path, status.st_dev, status.st_ino, status.st_size,
                     std::int64_t{status.st_mtim.tv_sec} * 1'000'000'000 + status.st_mtim.tv_nsec};
}

// `-version` takes hundreds of milliseconds and the setup screen asks for it
// on every poll: its answer is kept per program until the file changes. A
// program that could not be started is asked again next time.
struct ProbeMemo {
    std::mutex mutex;
    std::optional<FileStamp> stamp;
    Status answer = ok();
};
ProbeMemo& probe_memo(std::string_view name) {
    static ProbeMemo ffmpeg, ffprobe;
    return name == "ffprobe" ? ffprobe : ffmpeg;
}

Status probe_tool(std::string_view name, const Folders& folders) {
    const fs::path tool = TRY(resolve_tool(name, folders));
    const auto stamp = stamp_of(tool);
    auto& memo = probe_memo(name);
    // Held while the program runs: callers at the same moment share one run.
    std::lock_guard lock(memo.mutex);
    if (stamp && memo.stamp == stamp) return memo.answer;
    platform::ChildSpec version;
    version.program = tool;
    version.arguments = {"-version"};
    auto finished = platform::run_child(version);
    if (!finished) return fail("无法运行 {}: {}", tool.string(), finished.message());
    memo.stamp = stamp;
    memo.answer = finished->status.success() ? ok() : Status{Error{not_found_text(name)}};
    return memo.answer;
}

}  // namespace

std::optional<fs::path> executable_folder() {
    auto executable = platform::executable_path();
    if (!executable || !executable->has_parent_path()) return std::nullopt;
    return executable->parent_path();
}

Folders Folders::of_application() { return {config::local_folder(config::app_root())}; }

std::optional<fs::path> tool_in_dir(std::string_view name, const fs::path& folder) {
    fs::path candidate = folder / name;
    if (platform::is_regular_file_at(candidate)) return candidate;
    return std::nullopt;
}

// The system's own ffmpeg (Debian's package) counts as well: there is then
// nothing to install.
bool is_ready(const Folders& folders) {
    if (tool_in_dir("ffmpeg", folders.install_dir())) return true;
    auto folder = executable_folder();
    if (folder && platform::is_regular_file_at(*folder / "ffmpeg")) return true;
    return in_search_path("ffmpeg").has_value();
}

Result<fs::path> resolve_tool(std::string_view name, const Folders& folders) {
    auto& slot = remembered(name);
    std::lock_guard lock(slot.mutex);
    if (slot.path && platform::is_regular_file_at(*slot.path)) return *slot.path;
    std::optional<fs::path> found = tool_in_dir(name, folders.install_dir());
    if (!found) {
        if (auto folder = executable_folder()) found = tool_in_dir(name, *folder);
    }
    if (!found) found = in_search_path(name);
    if (!found) return Error{not_found_text(name)};
    slot.path = found;
    return *found;
}

Result<platform::ChildSpec> ffmpeg_command(const Folders& folders) {
    platform::ChildSpec spec;
    spec.program = TRY(resolve_tool("ffmpeg", folders));
    return spec;
}

Result<platform::ChildSpec> ffprobe_command(const Folders& folders) {
    platform::ChildSpec spec;
    spec.program = TRY(resolve_tool("ffprobe", folders));
    return spec;
}

Status probe_tools(const Folders& folders) {
    for (std::string_view name : {"ffmpeg", "ffprobe"}) TRY(probe_tool(name, folders));
    return ok();
}

}  // namespace vantro::infra::ffmpeg
