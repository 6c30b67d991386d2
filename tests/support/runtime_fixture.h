// A runtime that behaves like the real one, built by the tests: an
// environment whose interpreter is a copy of Debian's python3 (a virtual
// environment made with copies, so the process's executable lies under the
// runtime root as a bundled interpreter does) that sees Debian's pip and no
// other package of the machine's, small numpy and torch packages
// that pass the stack check, and the ComfyUI stand-in as comfyui/main.py.
// Also the archives of such a tree, and a loopback HTTP server to serve them.
#pragma once

#include <sys/wait.h>

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "infra/config/app_config.h"
#include "platform/child_process.h"
#include "support/file_contents.h"

namespace vantro::testing {

namespace fs = std::filesystem;

inline void write_text_file(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << text;
}

inline platform::ChildRun run_tool(const fs::path& program, std::vector<std::string> arguments,
                                   const std::optional<fs::path>& working_dir = std::nullopt) {
    platform::ChildSpec spec = platform::capturing_output(program, std::move(arguments));
    spec.working_folder = working_dir;
    auto finished = platform::run_child(spec);
    if (!finished) throw std::runtime_error("cannot run " + program.string() + ": " + finished.message());
    return std::move(finished).value();
}

inline const fs::path& debian_python() {
    static const fs::path path = fs::canonical("/usr/bin/python3");
    return path;
}

// "python3.11": the folder name of the interpreter's library.
inline const std::string& python_version_folder() {
    static const std::string name = [] {
        auto finished = run_tool(debian_python(), {"-c", "import sys; print('python%d.%d' % sys.version_info[:2])"});
        std::string text = finished.standard_output;
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        return text;
    }();
    return name;
}

// A .pth line that lets an environment import Debian's pip, and nothing else
// of Debian's packages: a finder that answers for the name "pip" alone (pip's
// own modules are then found below it). A link to pip would not do: a bundle
// packed from the tree refuses links that leave it.
inline constexpr std::string_view kDebianPipOnly =
    "import sys, importlib.machinery; sys.meta_path.append(type('DebianPipOnly', (), {'find_spec': staticmethod("
    "lambda name, path=None, target=None, finder=importlib.machinery.PathFinder: "
    "finder.find_spec(name, ['/usr/lib/python3/dist-packages']) if name == 'pip' else None)}))";

inline fs::path standin_main_py() { return fs::path(VANTRO_TEST_SUPPORT_DIR) / "comfyui_standin" / "main.py"; }

struct RuntimeTreeOptions {
    std::string env_name = "comfyui-default";
    bool healthy_stack = true;        // numpy 1.26.4 and a torch that makes a tensor
    std::string numpy_version = "1.26.4";
    std::uintmax_t padding_bytes = 0;  // an incompressible file to make the bundle large
};

// `<root>/envs/<env>/bin/python3` and `<root>/comfyui/main.py`, as a bundle holds them.
inline void make_runtime_tree(const fs::path& root, const RuntimeTreeOptions& options = {}) {
    const fs::path env = root / "envs" / options.env_name;
    fs::create_directories(env / "bin");
    fs::copy_file(debian_python(), env / "bin" / "python3", fs::copy_options::overwrite_existing);
    // The machine's own packages stay out of sight (a numpy or torch Debian
    // installed would pass for the environment's), and so does the user's site.
    write_text_file(env / "pyvenv.cfg", "home = " + debian_python().parent_path().string() +
                                            "\ninclude-system-site-packages = false\nversion = 3\n");
    const fs::path site = env / "lib" / python_version_folder() / "site-packages";
    fs::create_directories(site);
    write_text_file(site / "debian-pip.pth", std::string(kDebianPipOnly) + "\n");
    if (options.healthy_stack) {
        write_text_file(site / "numpy" / "__init__.py", "__version__ = '" + options.numpy_version + "'\n");
        write_text_file(site / "torch" / "__init__.py", "__version__ = '2.5.1'\ndef tensor(values):\n    return list(values)\n");
    }
    fs::create_directories(root / "comfyui");
    fs::copy_file(standin_main_py(), root / "comfyui" / "main.py", fs::copy_options::overwrite_existing);
    if (options.padding_bytes > 0) {
        std::ifstream random("/dev/urandom", std::ios::binary);
        std::ofstream padding(root / "comfyui" / "models.bin", std::ios::binary);
        std::vector<char> block(1 << 20);
        for (std::uintmax_t left = options.padding_bytes; left > 0;) {
            auto size = static_cast<std::size_t>(std::min<std::uintmax_t>(left, block.size()));
            random.read(block.data(), static_cast<std::streamsize>(size));
            padding.write(block.data(), static_cast<std::streamsize>(size));
            left -= size;
        }
    }
}

inline void set_standin_behaviour(const fs::path& runtime_root, const nlohmann::json& behaviour) {
    write_text_file(runtime_root / "comfyui" / "standin-behaviour.json", behaviour.dump());
}

// The starts the stand-in recorded, oldest first.
inline std::vector<nlohmann::json> standin_runs(const fs::path& runtime_root) {
    std::vector<nlohmann::json> runs;
    std::istringstream lines(file_contents(runtime_root / "comfyui" / "standin-runs.jsonl"));
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.empty()) runs.push_back(nlohmann::json::parse(line));
    }
    return runs;
}

inline bool process_alive(pid_t pid) {
    if (::kill(pid, 0) != 0) return false;
    // A zombie counts as gone: it no longer runs.
    std::string stat = file_contents("/proc/" + std::to_string(pid) + "/stat");
    auto close = stat.rfind(')');
    return close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] != 'Z';
}

// Whether the process has ended and its parent can now collect it; nothing is
// collected. A process whose first thread has ended shows as a zombie while
// its other threads are still torn down, and its parent cannot collect it yet.
inline bool collectable(pid_t pid) {
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

inline bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return condition();
}

// A TCP port that nothing listened on a moment ago.
inline std::uint16_t free_tcp_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

// A configuration whose runtime lives under `folder`, on a free port, with
// short waits so failures show quickly.
inline infra::config::AppConfig runtime_test_config(const fs::path& folder) {
    auto config = infra::config::AppConfig::defaults();
    config.runtime.runtime_root = (folder / "runtime").string();
    config.runtime.data_root = (folder / "data").string();
    config.runtime.comfyui_port = free_tcp_port();
    config.comfyui_base_url = "http://127.0.0.1:" + std::to_string(config.runtime.comfyui_port);
    config.runtime.startup_timeout_ms = 20000;
    config.runtime.healthcheck_interval_ms = 100;
    config.runtime.startup_retry_backoff_ms = 100;
    config.runtime.restart_cooldown_ms = 0;
    return config;
}

inline void pack_7z(const fs::path& tree, const fs::path& archive) {
    fs::remove(archive);
    auto finished = run_tool("/usr/bin/7zz", {"a", "-snl", "-mx=1", archive.string(), "."}, tree);
    if (!finished.status.success()) throw std::runtime_error("7zz a failed: " + finished.standard_error);
}

// The application's executable linked (else copied) into `folder`, with the
// ffmpeg archive that ships beside it packed from Debian's ffmpeg and
// ffprobe: a machine without ffmpeg installs the tools from it. Returns the
// executable's path there.
inline fs::path application_shipping_ffmpeg(const fs::path& folder) {
    fs::create_directories(folder / "binaries");
    std::error_code linked;
    fs::create_hard_link(VANTRO_EXECUTABLE_PATH, folder / "vantro", linked);
    if (linked) fs::copy_file(VANTRO_EXECUTABLE_PATH, folder / "vantro");
    const fs::path tree = folder / "ffmpeg-tree";
    fs::create_directories(tree / "bin");
    fs::copy_file("/usr/bin/ffmpeg", tree / "bin/ffmpeg");
    fs::copy_file("/usr/bin/ffprobe", tree / "bin/ffprobe");
    pack_7z(tree, folder / "binaries/ffmpeg-x86_64-unknown-linux-gnu.7z");
    return folder / "vantro";
}

inline void pack_zip(const fs::path& tree, const fs::path& archive) {
    fs::remove(archive);
    auto finished = run_tool("/usr/bin/7zz", {"a", "-tzip", "-mx=1", archive.string(), "."}, tree);
    if (!finished.status.success()) throw std::runtime_error("7zz a -tzip failed: " + finished.standard_error);
}

// A ZIP with the given entries written as named, "../" and absolute names included.
inline void write_zip_entries(const fs::path& archive, const std::map<std::string, std::string>& entries) {
    nlohmann::json listing = entries;
    auto finished = run_tool(debian_python(),
                             {"-c",
                              "import json, sys, zipfile\n"
                              "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                              "    for name, data in json.loads(sys.argv[2]).items():\n"
                              "        z.writestr(name, data)\n",
                              archive.string(), listing.dump()});
    if (!finished.status.success()) throw std::runtime_error("zip fixture failed: " + finished.standard_error);
}

// A loopback HTTP server of the tests: files by path, each with how it is sent.
class FixtureServer {
public:
    enum class Delivery { WithLength, WithoutLength, Truncated };
    struct Route {
        std::string body;
        Delivery delivery = Delivery::WithLength;
        int status = 200;
        std::string content_type = "application/octet-stream";
        std::string redirect_to;
    };

    FixtureServer() {
        server_.Get(".*", [this](const httplib::Request& request, httplib::Response& response) { answer(request, response); });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ~FixtureServer() {
        server_.stop();
        thread_.join();
    }

    void route(const std::string& path, Route route) {
        std::lock_guard lock(mutex_);
        routes_[path] = std::move(route);
    }
    void serve_file(const std::string& path, const fs::path& file, Delivery delivery = Delivery::WithLength) {
        Route served;
        served.body = file_contents(file);
        served.delivery = delivery;
        route(path, std::move(served));
    }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
    int port() const { return port_; }
    std::vector<std::string> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    // The User-Agent header of each request, in the order of requests().
    std::vector<std::string> user_agents() const {
        std::lock_guard lock(mutex_);
        return user_agents_;
    }

private:
    void answer(const httplib::Request& request, httplib::Response& response) {
        Route route;
        {
            std::lock_guard lock(mutex_);
            requests_.push_back(request.path);
            user_agents_.push_back(request.get_header_value("User-Agent"));
            auto found = routes_.find(request.path);
            if (found == routes_.end()) {
                response.status = 404;
                response.set_content("not found", "text/plain");
                return;
            }
            route = found->second;
        }
        if (!route.redirect_to.empty()) {
            response.set_redirect(route.redirect_to);
            return;
        }
        response.status = route.status;
        auto body = std::make_shared<std::string>(std::move(route.body));
        switch (route.delivery) {
            case Delivery::WithLength:
                response.set_content(*body, route.content_type);
                break;
            case Delivery::WithoutLength:
                response.set_chunked_content_provider(route.content_type, [body](std::size_t offset, httplib::DataSink& sink) {
                    if (offset >= body->size()) {
                        sink.done();
                        return true;
                    }
                    std::size_t size = std::min<std::size_t>(64 * 1024, body->size() - offset);
                    sink.write(body->data() + offset, size);
                    return true;
                });
                break;
            case Delivery::Truncated:
                // Promises the whole body, sends half, then drops the connection.
                response.set_content_provider(body->size(), route.content_type,
                                              [body](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                                  std::size_t half = body->size() / 2;
                                                  if (offset >= half) return false;
                                                  sink.write(body->data() + offset, half - offset);
                                                  return true;
                                              });
                break;
        }
    }

    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
    mutable std::mutex mutex_;
    std::map<std::string, Route> routes_;
    std::vector<std::string> requests_;
    std::vector<std::string> user_agents_;
};

}  // namespace vantro::testing
