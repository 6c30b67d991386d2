// The process's spine: start-up in its fixed order, the event loop, and the
// orderly exit.
#pragma once

namespace vantro::lib {

// Exit status of a start-up that could not complete.
inline constexpr int kStartupFailureStatus = 101;
// Exit status of a command line that cannot be read.
inline constexpr int kUsageStatus = 2;

// Runs the application until it is asked to stop; returns the exit status.
int run(int argc, char** argv);

}  // namespace vantro::lib
