// A Python package index for the tests: the "simple" layout pip reads
// (`/simple/` and `/simple/<normalised name>/`, links with a sha256
// fragment to the wheel files under `/files/`), served on a loopback port
// over plain http, which pip takes for 127.0.0.1 without --trusted-host.
//
// The wheels are built by the tests: `<module>/__init__.py` with the test's
// own text (one that raises on import, say) and a `.dist-info` of METADATA,
// WHEEL and an empty RECORD, which is all pip needs to install one.
//
// A project can be held: its requests wait until the test releases them
// (for cancel tests, the index then looks like one that stalls), and the
// index records every request and each wheel file it sent.
//
// Not imitated: the JSON form of the simple API (pip falls back to HTML),
// source distributions, yanked files, requires-python and metadata files.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace httplib {
class Server;
}

namespace vantro::testing {

// The project name pip asks for: lower case, each run of "-", "_" and "." one "-".
std::string normalized_project_name(std::string_view name);

struct WheelSpec {
    std::string distribution;  // the name pip installs, e.g. "demo-pkg"
    std::string version;       // e.g. "1.0"
    std::string module;        // the package folder; empty: the distribution with "-" and "." as "_"
    std::string init_py;       // the text of <module>/__init__.py
};

// "<distribution with - and . as _>-<version>-py3-none-any.whl".
std::string wheel_file_name(const WheelSpec& spec);

// Writes the wheel into `folder` (created when missing); gives its path.
std::filesystem::path build_wheel(const std::filesystem::path& folder, const WheelSpec& spec);

// The first process whose parent is `parent` and whose command line (its
// arguments joined by blanks) holds `needle`, e.g. "-m pip install"; 0 when none.
pid_t find_child_process(std::string_view needle, pid_t parent = ::getpid());
// True once no process of the group is left (kill(-group, 0) fails with ESRCH).
bool process_group_gone(pid_t group);

class PackageIndex {
public:
    PackageIndex();
    ~PackageIndex();
    PackageIndex(const PackageIndex&) = delete;
    PackageIndex& operator=(const PackageIndex&) = delete;

    // Serves a wheel file under its own name and lists it on its project's
    // page; the project is read from the file name.
    void add_wheel(const std::filesystem::path& wheel);
    // Builds the wheel into `folder` and adds it; gives its path.
    std::filesystem::path add_package(const std::filesystem::path& folder, const WheelSpec& spec);

    // "http://127.0.0.1:PORT/simple", for --index-url.
    std::string index_url() const;
    // "127.0.0.1:PORT".
    std::string host() const;
    int port() const { return port_; }

    // From now on every request for the project's page or its files waits
    // until `release` (or the index goes away).
    void hold(std::string_view project);
    // Lets every held request and every later one through.
    void release();
    // Blocks until at least `count` requests have been held, or `limit`
    // passed; true when they have.
    bool wait_for_held_requests(std::size_t count = 1,
                                std::chrono::milliseconds limit = std::chrono::seconds(60)) const;

    // The paths asked for, in order.
    std::vector<std::string> requests() const;
    // The names of the wheel files sent, in order.
    std::vector<std::string> fetched_files() const;

private:
    struct File {
        std::string project;
        std::string body;
        std::string sha256;
    };
    void wait_if_held(const std::string& project);
    std::string project_page(const std::string& project) const;

    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = 0;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::map<std::string, File> files_;  // by file name
    std::set<std::string> held_projects_;
    std::size_t held_requests_ = 0;
    bool stopping_ = false;
    std::vector<std::string> requests_;
    std::vector<std::string> fetched_;
};

}  // namespace vantro::testing
