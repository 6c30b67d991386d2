// Where ffmpeg and ffprobe are found, and the check that they run before a
// media job. The installed copy under `.local/ffmpeg-bin` comes first, then
// the executable's own folder, then the system's (PATH; Debian's `ffmpeg`).
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace vantro::infra::media::ffmpeg_tools {

// "未找到内置 {}。请重新打开应用并完成「视频解码器」安装，或联系技术支持。"
std::string tool_not_found_text(std::string_view program);

// The first executable regular file named `program` in `folders`, then in
// the folders of PATH.
Result<std::filesystem::path> find_tool(std::string_view program, const std::vector<std::filesystem::path>& folders);

// The path of "ffmpeg" or "ffprobe". The path found last time is remembered
// per program and reused while it still names a regular file.
Result<std::filesystem::path> resolve_tool(std::string_view program);

// Runs `program -version` once: "无法运行 {}: {}" when it cannot be started,
// the not-found text when it exits with another code than 0.
Status check_tool(const std::filesystem::path& program_path, std::string_view program);

// Makes ffmpeg and ffprobe usable before a media job: both are located and
// checked; when the check fails and an `install` step is given, it runs and
// the check is made again. Result: success, the install's text or the check's.
Status ensure_tools(const std::function<Status()>& install = {});

}  // namespace vantro::infra::media::ffmpeg_tools
