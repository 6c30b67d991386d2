// vantro_test_doubles: the cloud doubles as a process of their own, for the
// browser tests, which cannot host C++ doubles in-process. It prints one JSON
// line of its addresses when every server listens, then serves until SIGTERM
// or SIGINT.
//
//   vantro_test_doubles [--runtime-bundle] [--comfyui <folder>]
//
// With --comfyui the ComfyUI double serves too, over <folder>; give it the
// application's `<per-user folder>/.local/runtime/comfyui` so a local run's
// outputs land where the application collects them.
#include <signal.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>

#include "support/cloud_double_control.h"

namespace {

constexpr const char* kUsage = "usage: vantro_test_doubles [--runtime-bundle] [--comfyui <folder>]\n";

}  // namespace

int main(int argc, char** argv) {
    vantro::testing::TestDoublesOptions options;
    for (int index = 1; index < argc; ++index) {
        if (std::strcmp(argv[index], "--runtime-bundle") == 0) {
            options.runtime_bundle = true;
            continue;
        }
        if (std::strcmp(argv[index], "--comfyui") == 0 && index + 1 < argc && argv[index + 1][0] != '\0') {
            options.comfyui_root = std::filesystem::path(argv[++index]);
            continue;
        }
        std::cerr << kUsage;
        return 2;
    }

    // Blocked before any server thread starts, so only the wait below takes them.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    try {
        vantro::testing::TestDoubles doubles(options);
        std::cout << doubles.addresses().dump() << std::endl;
        int received = 0;
        sigwait(&stop_signals, &received);
    } catch (const std::exception& error) {
        std::cerr << "vantro_test_doubles: " << error.what() << "\n";
        return 1;
    }
    return 0;
}
