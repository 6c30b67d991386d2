// The desktop's own handlers: a folder or a web link opened by the program
// the user chose for it, a file shown selected in the file manager. The
// address always travels as one whole argument; no shell ever reads it.
#pragma once

#include <filesystem>
#include <string_view>

#include "platform/result.h"

namespace vantro::platform {

// Opens `uri` with the desktop's default handler (GIO), falling back to
// `xdg-open` started with the address as its only argument. Returns once the
// handler has been started; the error is the handler's text.
Status open_uri(std::string_view uri);

// Opens the folder in the file manager (its file:// address).
Status open_folder(const std::filesystem::path& folder);

// Shows the file or folder selected in the file manager through the
// org.freedesktop.FileManager1 D-Bus interface; without that interface, opens
// the folder that holds it.
Status reveal_in_file_manager(const std::filesystem::path& path);

}  // namespace vantro::platform
