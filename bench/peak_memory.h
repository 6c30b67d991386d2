// Wall time and the resident memory that a piece of in-process work added at
// its peak, for the benchmarks that print both beside a baseline.
#pragma once

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <string>

namespace vantro::bench {

struct Measure {
    double seconds = 0;
    long peak_kib = 0;  // resident memory added at the peak
};

inline long status_kib(const char* field) {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::string(field).size()));
    }
    return 0;
}

// In-process work; the kernel's peak counter is reset first.
inline Measure measure_here(const std::function<void()>& work) {
    std::ofstream("/proc/self/clear_refs") << "5";
    const long before = status_kib("VmRSS:");
    const auto start = std::chrono::steady_clock::now();
    work();
    Measure measure;
    measure.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    measure.peak_kib = std::max(0L, status_kib("VmHWM:") - before);
    return measure;
}

}  // namespace vantro::bench
