// The window host lives in a module of its own, loaded only when a window is
// to be shown: the GTK and WebKitGTK libraries take hundreds of milliseconds
// to load and relocate, which the serve mode must not pay at every start.
#pragma once

#include <string>

#include "lib/window_host.h"
#include "platform/result.h"

namespace vantro::lib {

inline constexpr const char* kWindowModuleFile = "libvantro_window.so";
inline constexpr const char* kWindowModuleEntry = "vantro_window_module";

// What the module offers; the entry point returns it.
struct WindowModule {
    bool (*start_gtk)(int& argc, char**& argv);
    void (*run_window)(const AppContext& context, Dispatcher& dispatcher, const WindowHooks& hooks);
};

// Loads the module that lies beside the executable.
Result<WindowModule> load_window_module();

}  // namespace vantro::lib
