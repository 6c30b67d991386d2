// ZIP archives made by the tests with entries that tools refuse to write:
// Unix links (to anywhere), files with modes, and entries that need a password.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/runtime_fixture.h"

namespace vantro::testing {

struct ZipEntry {
    std::string name;
    std::string data;          // a link's target for a link
    unsigned mode = 0100644;   // 0120777 makes a link
};

// The entries in the given order, each with its Unix mode, as a Unix zip tool writes them.
inline void write_zip_with_modes(const std::filesystem::path& archive, const std::vector<ZipEntry>& entries) {
    nlohmann::json listing = nlohmann::json::array();
    for (const auto& entry : entries) listing.push_back({entry.name, entry.data, entry.mode});
    auto finished = run_tool(debian_python(),
                             {"-c",
                              "import json, sys, zipfile\n"
                              "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                              "    for name, data, mode in json.loads(sys.argv[2]):\n"
                              "        info = zipfile.ZipInfo(name)\n"
                              "        info.create_system = 3\n"
                              "        info.external_attr = mode << 16\n"
                              "        z.writestr(info, data)\n",
                              archive.string(), listing.dump()});
    if (!finished.status.success()) throw std::runtime_error("zip fixture failed: " + finished.standard_error);
}

// A ZIP of one file entry encrypted with `password` (7-Zip's ZipCrypto);
// the file is packed from a folder made beside the archive.
inline void write_zip_with_password(const std::filesystem::path& archive, const std::string& entry_name,
                                    const std::string& data, const std::string& password) {
    const std::filesystem::path tree = archive.string() + ".tree";
    write_text_file(tree / entry_name, data);
    std::filesystem::remove(archive);
    auto finished = run_tool("/usr/bin/7zz", {"a", "-tzip", "-p" + password, archive.string(), entry_name}, tree);
    std::filesystem::remove_all(tree);
    if (!finished.status.success()) throw std::runtime_error("7zz a -p failed: " + finished.standard_error);
}

}  // namespace vantro::testing
