// Product preparation through the running application, for the tests and
// the benchmark: the executable in serve mode over a fresh data folder, its
// runtime tree installed with the ComfyUI stand-in as its server, its cloud,
// a file server, a package index for pip and repositories below its
// application root; and the catalog pieces of local products.
#pragma once

#include <signal.h>
#include <sodium.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "infra/config/app_config.h"
#include "infra/runtime/bootstrap.h"
#include "products/catalog_fixtures.h"
#include "support/cloud_double.h"
#include "support/file_contents.h"
#include "support/file_server.h"
#include "support/git_repos.h"
#include "support/package_index.h"
#include "support/runtime_fixture.h"
#include "support/serve_process.h"
#include "support/temp_folder.h"

namespace vantro::testing {

namespace preparation_fixture {
using nlohmann::json;
namespace fs = std::filesystem;

inline std::string random_bytes(std::size_t size, unsigned seed) {
    std::mt19937 generator(seed);
    std::string bytes(size, '\0');
    for (auto& byte : bytes) byte = static_cast<char>(generator() & 0xff);
    return bytes;
}

inline std::string sha256_hex(const std::string& bytes) {
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    for (unsigned char byte : digest) {
        text += kHex[byte >> 4];
        text += kHex[byte & 0xf];
    }
    return text;
}

// A custom node's __init__.py: imports `import_line` (when given) and
// registers `class_name`.
inline std::string node_init(const std::string& class_name, const std::string& import_line = {}) {
    return import_line + "\n" + "class " + class_name +
           ":\n"
           "    CATEGORY = 'road'\n"
           "    RETURN_TYPES = ()\n"
           "    FUNCTION = 'run'\n"
           "    @classmethod\n"
           "    def INPUT_TYPES(cls):\n"
           "        return {'required': {}}\n"
           "NODE_CLASS_MAPPINGS = {'" +
           class_name + "': " + class_name + "}\n";
}

inline json local_product(const std::string& product_type, const std::string& package_ref) {
    return json::parse(products::fixtures::product(product_type, {{"executionMode", "\"local\""},
                                                  {"productPackageRef", products::fixtures::quoted(package_ref)}}));
}

inline json package_of(const std::string& id, const std::string& product_type, const json& dependencies,
                const json& workflow, const json& env = json::object()) {
    return {{"id", id},
            {"version", "1.0.0"},
            {"productType", product_type},
            {"runtime", {{"kind", "comfyui"}, {"env", env}}},
            {"dependencies", dependencies},
            {"workflow", workflow},
            {"preparation", {{"strategy", "on_demand"}, {"allowBackgroundDownload", false}}}};
}

inline json dependencies(json models = json::array(), json nodes = json::array(), json python = json::array()) {
    return {{"models", std::move(models)}, {"customNodes", std::move(nodes)}, {"pythonPackages", std::move(python)}};
}

inline json direct(const std::string& url) { return {{"type", "direct"}, {"value", url}}; }

inline json pip_package(const std::string& id, const std::string& version, std::optional<std::string> module = std::nullopt) {
    json spec = {{"id", id}, {"installStrategy", "pip"}, {"version", version}};
    if (module) spec["moduleName"] = *module;
    return spec;
}

// The processes of this test that run pip or git: pip as a module of a
// Python, git and its helpers by their program name; found by their
// command line or working folder naming the test's folder or server.
inline std::vector<std::string> pip_and_git_processes(const fs::path& folder, const std::string& server_origin) {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string pid = entry.path().filename().string();
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        std::string raw = file_contents(entry.path() / "cmdline");
        std::vector<std::string> argv;
        for (std::size_t start = 0; start < raw.size();) {
            auto end = raw.find('\0', start);
            if (end == std::string::npos) end = raw.size();
            argv.push_back(raw.substr(start, end - start));
            start = end + 1;
        }
        if (argv.empty() || !process_alive(std::stoi(pid))) continue;
        std::error_code error;
        const std::string cwd = fs::read_symlink(entry.path() / "cwd", error).string();
        bool ours = cwd.starts_with(folder.string());
        for (const auto& token : argv) ours = ours || token.find(folder.string()) != std::string::npos ||
                                             token.find(server_origin) != std::string::npos;
        const std::string program = fs::path(argv[0]).filename().string();
        const bool pip = std::find(argv.begin(), argv.end(), "pip") != argv.end();
        if (ours && (pip || program.starts_with("git"))) found.push_back(pid + " " + argv[0]);
    }
    return found;
}

// The application in serve mode over a fresh data folder, with its runtime
// tree installed, its cloud, a file server, a package index and a folder of
// repositories below its application root.
class PreparationApp {
public:
    PreparationApp() {
        make_runtime_tree(runtime_root());
        // Installed as the bundle installer leaves it.
        auto runtime = infra::config::AppConfig::defaults().runtime;
        runtime.runtime_root = runtime_root().string();
        runtime.data_root = data_root().string();
        auto saved = infra::runtime::bootstrap::save_manifest(
            runtime, infra::runtime::bootstrap::new_manifest(runtime, infra::runtime::InstallMode::ManagedBundle, "x"));
        if (!saved) throw std::runtime_error("cannot write the runtime manifest: " + saved.message());
        json config = {{"comfyui_base_url", "http://127.0.0.1:" + std::to_string(port_)},
                       {"runtime",
                        {{"comfyui_port", port_},
                         {"startup_timeout_ms", 30000},
                         {"healthcheck_interval_ms", 100},
                         {"startup_retry_backoff_ms", 100},
                         {"restart_cooldown_ms", 0},
                         {"monitor_interval_ms", 1000}}},
                       {"installer", {{"pip_index_url", index_.index_url()}}}};
        write_text_file(app_root() / ".local/app_config.json", config.dump());
    }

    ~PreparationApp() {
        stop();
        // A crashed run leaves its server behind; nothing else would end it.
        for (const auto& run : standin_runs(runtime_root())) {
            const pid_t pid = run["pid"].get<pid_t>();
            if (process_alive(pid)) ::kill(pid, SIGKILL);
        }
    }

    void set_catalog(const std::vector<json>& products, const std::vector<json>& packages) {
        cloud_.set_catalog(json{{"products", products}, {"productPackages", packages}}.dump());
    }

    void start() {
        serve_.emplace(folder_, std::map<std::string, std::optional<std::string>>{
                                    {"CLOUD_API_BASE_URL", cloud_.base_url()}, {"PIP_DISABLE_PIP_VERSION_CHECK", "1"}});
        fs::create_directories(folder_ / "ws");
        ok("set_workspace_directory", {{"path", (folder_ / "ws").string()}});
        ok("sync_products_from_cloud", {{"payload", json::object()}});
    }
    // The orderly exit, as when the window closes.
    void stop() {
        if (!serve_) return;
        serve_->process().signal(SIGTERM);
        serve_->process().wait(std::chrono::seconds(120));
        serve_.reset();
    }
    void crash() {
        serve_->process().signal(SIGKILL);
        serve_->process().wait();
        serve_.reset();
    }

    std::pair<int, json> call(const std::string& command, const json& arguments) const {
        return serve_->call_json(command, arguments);
    }
    // The command's answer; a failure throws with the command and its answer.
    json ok(const std::string& command, const json& arguments = json::object()) const {
        auto [status, answer] = call(command, arguments);
        if (status != 200)
            throw std::runtime_error(command + " " + arguments.dump() + ": " + std::to_string(status) + " " + answer.dump());
        return answer;
    }
    static json payload(const std::string& product_type) { return {{"payload", {{"productType", product_type}}}}; }

    void prepare(const std::string& product_type) const {
        json answer = ok("prepare_product", payload(product_type));
        if (!answer.is_null()) throw std::runtime_error("prepare_product answered " + answer.dump());
    }
    json progress(const std::string& product_type) const {
        return ok("get_product_preparation_progress", payload(product_type));
    }
    json status(const std::string& product_type) const {
        return ok("get_product_preparation_status", payload(product_type));
    }
    json history(std::optional<std::string> product_type = std::nullopt) const {
        json arguments = {{"payload", json::object()}};
        if (product_type) arguments["payload"]["productType"] = *product_type;
        return ok("list_product_preparation_history", arguments);
    }
    // Polls the progress until `wanted` holds; the last record read.
    json progress_when(const std::string& product_type, const std::function<bool(const json&)>& wanted,
                       std::chrono::milliseconds limit = std::chrono::seconds(300)) const {
        json last;
        wait_until(
            [&] {
                last = progress(product_type);
                return last.is_object() && wanted(last);
            },
            limit);
        return last;
    }
    json closed(const std::string& product_type) const {
        return progress_when(product_type, [](const json& record) { return !record["running"].get<bool>(); });
    }
    json prepare_until_closed(const std::string& product_type) const {
        prepare(product_type);
        return closed(product_type);
    }
    void wait_for_runtime_ready() const {
        if (!wait_until([&] { return ok("get_runtime_status").value("state", "") == "ready"; }, std::chrono::seconds(120)))
            throw std::runtime_error("the runtime never came up: " + ok("get_runtime_status").dump());
    }
    // The node classes the running server lists.
    std::set<std::string> server_node_classes() const {
        httplib::Client client("127.0.0.1", port_);
        auto answer = client.Get("/object_info");
        std::set<std::string> classes;
        if (!answer || answer->status != 200) return classes;
        const json listed = json::parse(answer->body);
        for (const auto& [name, value] : listed.items()) classes.insert(name);
        return classes;
    }

    // A bare repository below the application root and the "git" source that names it.
    GitRepo repo(const std::string& name) const { return GitRepo(app_root() / ".local/repos", name); }
    json git_source(const GitRepo& repo, const std::string& ref_type, const std::string& ref) const {
        return {{"type", "git"},
                {"value", repo.bare().lexically_relative(app_root()).generic_string()},
                {"refType", ref_type},
                {"ref", ref}};
    }
    // A file served from disk under `path`; its bytes.
    std::string serve_bytes(const std::string& path, std::string bytes) {
        const fs::path file = folder_ / "served" / fs::path(path).relative_path();
        write_text_file(file, bytes);
        files_.serve_file(path, file);
        return bytes;
    }

    // The entries of the runtime root and every file under the server's
    // folder and the installed workflows, less what the server writes
    // itself: what a run that installed nothing must leave as it found it.
    std::set<std::string> installed_tree() const {
        std::set<std::string> entries;
        for (const auto& entry : fs::directory_iterator(runtime_root())) entries.insert(entry.path().filename().string());
        for (const fs::path& root : {runtime_root() / "comfyui", data_root() / "product-packages"}) {
            if (!fs::exists(root)) continue;
            for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
                const std::string name = it->path().filename().string();
                if (name == "__pycache__" || name.starts_with("standin-")) {
                    it.disable_recursion_pending();
                    continue;
                }
                // Folders made on the way to a file are not an installed part; what lies in them is.
                if (!it->is_directory()) entries.insert(it->path().lexically_relative(runtime_root().parent_path()).string());
            }
        }
        return entries;
    }
    std::vector<std::string> part_files() const {
        std::vector<std::string> parts;
        for (const auto& entry : fs::recursive_directory_iterator(app_root() / ".local")) {
            if (entry.path().extension() == ".part") parts.push_back(entry.path().string());
        }
        return parts;
    }
    // The serve process: the one whose working folder is the test's "work" folder.
    pid_t serve_pid() const {
        const fs::path work = fs::weakly_canonical(folder_ / "work");
        for (const auto& entry : fs::directory_iterator("/proc")) {
            const std::string name = entry.path().filename().string();
            if (name.find_first_not_of("0123456789") != std::string::npos) continue;
            std::error_code error;
            if (fs::read_symlink(entry.path() / "cwd", error) == work &&
                file_contents(entry.path() / "cmdline").find("--serve") != std::string::npos)
                return static_cast<pid_t>(std::stoi(name));
        }
        return -1;
    }
    // Its peak resident memory so far.
    long serve_peak_kib() const {
        std::istringstream status(file_contents("/proc/" + std::to_string(serve_pid()) + "/status"));
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
        }
        return 0;
    }
    std::vector<std::string> pip_and_git() const { return pip_and_git_processes(folder_.path(), files_.origin()); }

    fs::path app_root() const { return folder_ / "appdata/com.quorvel.ai"; }
    fs::path runtime_root() const { return app_root() / ".local/runtime"; }
    fs::path data_root() const { return app_root() / ".local/data"; }
    fs::path models() const { return runtime_root() / "comfyui/models"; }
    fs::path custom_nodes() const { return runtime_root() / "comfyui/custom_nodes"; }
    fs::path workflow_file(const std::string& source_entry) const {
        return data_root() / "product-packages" / source_entry / "workspace.json";
    }
    fs::path site_packages() const {
        return runtime_root() / "envs/comfyui-default/lib" / python_version_folder() / "site-packages";
    }
    const fs::path& folder() const { return folder_.path(); }

    // The delivery a test holds: the file server's path that stalls.
    std::string stalled_path;

    CloudDouble& cloud() { return cloud_; }
    FileServer& files() { return files_; }
    PackageIndex& index() { return index_; }

private:
    TempFolder folder_;
    CloudDouble cloud_;
    FileServer files_;
    PackageIndex index_;
    std::uint16_t port_ = free_tcp_port();
    std::optional<ServeProcess> serve_;
};


}  // namespace preparation_fixture

using preparation_fixture::PreparationApp;

}  // namespace vantro::testing
