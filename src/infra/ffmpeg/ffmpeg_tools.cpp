#include "infra/ffmpeg/ffmpeg_tools.h"

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <system_error>

#include "infra/config/paths.h"
#include "platform/child_process.h"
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

// The program as it stands: one found elsewhere, or replaced or rebuilt in
// place, has another stamp, so its earlier answer no longer counts.
struct FileStamp {
    fs::path path;
    platform::FileStamp file;
    bool operator==(const FileStamp&) const = default;
};

std::optional<FileStamp> stamp_of(const fs::path& path) {
    auto file = platform::file_stamp(path);
    if (!file) return std::nullopt;
    return FileStamp{path, *file};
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

// One program's `-version`, from its remembered answer or from a run started
// now. The memo stays locked until the answer is in: callers at the same
// moment share one run.
struct VersionCheck {
    std::string_view name;
    fs::path tool;
    std::optional<FileStamp> stamp;
    ProbeMemo* memo = nullptr;
    std::unique_lock<std::mutex> lock;
    std::optional<Result<platform::Child>> run;  // none when the memo answers
};

Result<VersionCheck> start_version_check(std::string_view name, const Folders& folders) {
    VersionCheck check;
    check.name = name;
    check.tool = TRY(resolve_tool(name, folders));
    check.stamp = stamp_of(check.tool);
    check.memo = &probe_memo(name);
    check.lock = std::unique_lock(check.memo->mutex);
    if (check.stamp && check.memo->stamp == check.stamp) return check;
    platform::ChildSpec version;
    version.program = check.tool;
    version.arguments = {"-version"};
    check.run = platform::Child::spawn(version);
    return check;
}

Status finish_version_check(VersionCheck& check) {
    if (!check.run) return check.memo->answer;
    if (!*check.run) return fail("无法运行 {}: {}", check.tool.string(), check.run->message());
    auto ended = (*check.run)->wait();
    if (!ended) return fail("无法运行 {}: {}", check.tool.string(), ended.message());
    check.memo->stamp = check.stamp;
    check.memo->answer = ended->success() ? ok() : Status{Error{not_found_text(check.name)}};
    return check.memo->answer;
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

// Both programs are started before either is waited for: on a busy machine
// each takes a good part of a second to load. ffmpeg's failure is still the
// one reported when both fail.
Status probe_tools(const Folders& folders) {
    auto ffmpeg = TRY(start_version_check("ffmpeg", folders));
    std::optional<Result<VersionCheck>> ffprobe;
    if (ffmpeg.run) ffprobe.emplace(start_version_check("ffprobe", folders));
    TRY(finish_version_check(ffmpeg));
    if (!ffprobe) ffprobe.emplace(start_version_check("ffprobe", folders));
    auto started = TRY(std::move(*ffprobe));
    return finish_version_check(started);
}

}  // namespace vantro::infra::ffmpeg
