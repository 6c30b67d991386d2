// The one way a test reads a whole file: its bytes, or empty when it cannot
// be opened (tests compare the result, so a missing file shows as a
// difference rather than an exception).
#pragma once

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

namespace vantro::testing {

inline std::string file_contents(const std::filesystem::path& path) {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!file) return {};
    std::string bytes;
    char buffer[65536];
    std::size_t count = 0;
    while ((count = std::fread(buffer, 1, sizeof buffer, file.get())) > 0) bytes.append(buffer, count);
    return bytes;
}

}  // namespace vantro::testing
