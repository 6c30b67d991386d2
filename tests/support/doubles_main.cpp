// vantro_test_doubles: the cloud doubles as a process of their own, for the
// browser tests, which cannot host C++ doubles in-process. It prints one JSON
// line of its addresses when every server listens, then serves until SIGTERM
// or SIGINT.
//
//   vantro_test_doubles [--runtime-bundle]
#include <signal.h>

#include <cstdio>
#include <cstring>
#include <iostream>

#include "support/cloud_double_control.h"

int main(int argc, char** argv) {
    vantro::testing::TestDoublesOptions options;
    for (int index = 1; index < argc; ++index) {
        if (std::strcmp(argv[index], "--runtime-bundle") == 0) {
            options.runtime_bundle = true;
            continue;
        }
        std::cerr << "usage: vantro_test_doubles [--runtime-bundle]\n";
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
