// Where ffmpeg and ffprobe are found for the rest of the system: the install
// folder of the shipped archive, the executable's folder, then PATH. A found
// program is remembered until its file goes away.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "platform/child_process.h"
#include "platform/result.h"

namespace vantro::infra::ffmpeg {

// The folders the tools are installed in; `local_folder` is the application's `.local`.
struct Folders {
    std::filesystem::path local_folder;
    std::filesystem::path install_dir() const { return local_folder / "ffmpeg-bin"; }
    std::filesystem::path staging_dir() const { return local_folder / "ffmpeg-bundle-staging"; }
    static Folders of_application();
};

// The executable's folder: searched for the tools, and where older versions installed them.
std::optional<std::filesystem::path> executable_folder();
std::optional<std::filesystem::path> tool_in_dir(std::string_view name, const std::filesystem::path& folder);
// ffmpeg lies in the install folder, beside the executable or on PATH.
bool is_ready(const Folders& folders);
Result<std::filesystem::path> resolve_tool(std::string_view name, const Folders& folders);
Result<platform::ChildSpec> ffmpeg_command(const Folders& folders = Folders::of_application());
Result<platform::ChildSpec> ffprobe_command(const Folders& folders = Folders::of_application());
// Both tools are found and answer `-version`. Each program's answer is kept
// until the program found changes: another path, file or modification time.
Status probe_tools(const Folders& folders);

}  // namespace vantro::infra::ffmpeg
