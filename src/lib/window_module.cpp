#include "lib/window_module.h"

#include <dlfcn.h>

#include <cstdlib>

#include <fmt/format.h>

#include "platform/executable_path.h"

namespace vantro::lib {

std::string choose_webview_renderer() {
    if (const char* chosen = std::getenv("WEBKIT_DISABLE_DMABUF_RENDERER"); chosen != nullptr) {
        return fmt::format("web view renderer: WEBKIT_DISABLE_DMABUF_RENDERER={} as set by the user", chosen);
    }
    ::setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 1);
    return "web view renderer: DMA-BUF renderer disabled (WEBKIT_DISABLE_DMABUF_RENDERER=1)";
}

Result<WindowModule> load_window_module() {
    auto executable = platform::executable_path();
    if (!executable) return fail("the executable's own path is unknown");
    const auto path = executable->parent_path() / kWindowModuleFile;
    // RTLD_NOW: a symbol the module cannot find is reported here, not as a
    // crash in the middle of the window's life.
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) return fail("the window module {} cannot be loaded: {}", path.string(), ::dlerror());
    using Entry = const WindowModule* (*)();
    auto entry = reinterpret_cast<Entry>(::dlsym(handle, kWindowModuleEntry));
    if (entry == nullptr) return fail("the window module {} has no entry point", path.string());
    // The module stays loaded for the life of the process.
    return *entry();
}

}  // namespace vantro::lib
