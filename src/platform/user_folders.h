// The per-user folder of the application, where the per-user `.env` and the
// token key live.
#pragma once

#include <filesystem>
#include <string_view>

namespace vantro::platform {

inline constexpr std::string_view kUserFolderName = "com.quorvel.ai";

// `com.quorvel.ai` under `APPDATA` when that variable is set and valid UTF-8;
// else under `XDG_DATA_HOME` when it is set, non-empty and absolute; else under
// `$HOME/.local/share`; with no usable HOME either, relative to the working
// folder. The folder is not created here.
std::filesystem::path user_folder();

}  // namespace vantro::platform
