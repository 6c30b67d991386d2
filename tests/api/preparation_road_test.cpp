// Preparing local products through the running application, as the page
// does it: the real executable in serve mode with a fresh data folder, its
// catalog from the cloud double, the runtime tree with the ComfyUI stand-in
// as its server (started, stopped and restarted by the runtime manager),
// files served from disk on loopback, a package index for Debian's pip, bare
// repositories cloned by Debian's git, and 7zz for the archives.
#include <signal.h>
#include <sodium.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "infra/db/database.h"
#include "infra/db/db_test_support.h"
#include "products/catalog_fixtures.h"
#include "support/cloud_double.h"
#include "support/file_contents.h"
#include "support/file_server.h"
#include "support/git_repos.h"
#include "support/package_index.h"
#include "support/runtime_fixture.h"
#include "support/serve_process.h"
#include "support/temp_folder.h"

namespace vantro::api {
namespace {

namespace fs = std::filesystem;
namespace fx = products::fixtures;
using namespace std::chrono_literals;
using infra::db::testing::RawDb;
using nlohmann::json;
using testing::CloudDouble;
using testing::FileServer;
using testing::GitRepo;
using testing::PackageIndex;
using testing::ServeProcess;
using testing::TempFolder;
using testing::WheelSpec;
using ::testing::Contains;
using ::testing::HasSubstr;

constexpr std::string_view kInterruptedMessage = "应用上次关闭时准备任务中断";
constexpr std::string_view kInterruptedError = "preparation interrupted by application shutdown";

std::string random_bytes(std::size_t size, unsigned seed) {
    std::mt19937 generator(seed);
    std::string bytes(size, '\0');
    for (auto& byte : bytes) byte = static_cast<char>(generator() & 0xff);
    return bytes;
}

std::string sha256_hex(const std::string& bytes) {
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
std::string node_init(const std::string& class_name, const std::string& import_line = {}) {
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

json local_product(const std::string& product_type, const std::string& package_ref) {
    return json::parse(fx::product(product_type, {{"executionMode", "\"local\""},
                                                  {"productPackageRef", fx::quoted(package_ref)}}));
}

json package_of(const std::string& id, const std::string& product_type, const json& dependencies,
                const json& workflow, const json& env = json::object()) {
    return {{"id", id},
            {"version", "1.0.0"},
            {"productType", product_type},
            {"runtime", {{"kind", "comfyui"}, {"env", env}}},
            {"dependencies", dependencies},
            {"workflow", workflow},
            {"preparation", {{"strategy", "on_demand"}, {"allowBackgroundDownload", false}}}};
}

json dependencies(json models = json::array(), json nodes = json::array(), json python = json::array()) {
    return {{"models", std::move(models)}, {"customNodes", std::move(nodes)}, {"pythonPackages", std::move(python)}};
}

json direct(const std::string& url) { return {{"type", "direct"}, {"value", url}}; }

json pip_package(const std::string& id, const std::string& version, std::optional<std::string> module = std::nullopt) {
    json spec = {{"id", id}, {"installStrategy", "pip"}, {"version", version}};
    if (module) spec["moduleName"] = *module;
    return spec;
}

// The processes of this test that run pip or git: pip as a module of a
// Python, git and its helpers by their program name; found by their
// command line or working folder naming the test's folder or server.
std::vector<std::string> pip_and_git_processes(const fs::path& folder, const std::string& server_origin) {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string pid = entry.path().filename().string();
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        std::string raw = testing::file_contents(entry.path() / "cmdline");
        std::vector<std::string> argv;
        for (std::size_t start = 0; start < raw.size();) {
            auto end = raw.find('\0', start);
            if (end == std::string::npos) end = raw.size();
            argv.push_back(raw.substr(start, end - start));
            start = end + 1;
        }
        if (argv.empty() || !testing::process_alive(std::stoi(pid))) continue;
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
        testing::make_runtime_tree(runtime_root());
        json config = {{"comfyui_base_url", "http://127.0.0.1:" + std::to_string(port_)},
                       {"runtime",
                        {{"comfyui_port", port_},
                         {"startup_timeout_ms", 30000},
                         {"healthcheck_interval_ms", 100},
                         {"startup_retry_backoff_ms", 100},
                         {"restart_cooldown_ms", 0},
                         {"monitor_interval_ms", 1000}}},
                       {"installer", {{"pip_index_url", index_.index_url()}}}};
        testing::write_text_file(app_root() / ".local/app_config.json", config.dump());
    }

    ~PreparationApp() {
        stop();
        // A crashed run leaves its server behind; nothing else would end it.
        for (const auto& run : testing::standin_runs(runtime_root())) {
            const pid_t pid = run["pid"].get<pid_t>();
            if (testing::process_alive(pid)) ::kill(pid, SIGKILL);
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
        serve_->process().wait(120s);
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
    json ok(const std::string& command, const json& arguments = json::object()) const {
        auto [status, answer] = call(command, arguments);
        EXPECT_EQ(status, 200) << command << " " << arguments.dump() << ": " << answer.dump();
        return answer;
    }
    static json payload(const std::string& product_type) { return {{"payload", {{"productType", product_type}}}}; }

    void prepare(const std::string& product_type) const {
        EXPECT_TRUE(ok("prepare_product", payload(product_type)).is_null());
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
                       std::chrono::milliseconds limit = 300s) const {
        json last;
        testing::wait_until(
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
        EXPECT_TRUE(testing::wait_until([&] { return ok("get_runtime_status").value("state", "") == "ready"; }, 120s))
            << "the runtime never came up";
    }
    // The node classes the running server lists.
    std::set<std::string> server_node_classes() const {
        httplib::Client client("127.0.0.1", port_);
        auto answer = client.Get("/object_info");
        std::set<std::string> classes;
        if (!answer || answer->status != 200) return classes;
        for (const auto& [name, value] : json::parse(answer->body).items()) classes.insert(name);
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
        testing::write_text_file(file, bytes);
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
        return runtime_root() / "envs/comfyui-default/lib" / testing::python_version_folder() / "site-packages";
    }
    RawDb raw() const { return RawDb(infra::db::database_path(app_root())); }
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
    std::uint16_t port_ = testing::free_tcp_port();
    std::optional<ServeProcess> serve_;
};

bool completed(const json& record) {
    return record["phase"] == "completed" && record["completedSteps"] == record["totalSteps"] &&
           !record["running"].get<bool>();
}

// The whole road of a new user: a package with a zipped workflow in a
// wrapper folder, two models (one in a sub-folder, one with its digest),
// Python packages with rembg (whose onnxruntime only the index has), two
// git nodes (one on a branch with requirements, one on a tag importing a
// package of the product), and a runtime environment.
TEST(PreparationRoad, ANewUserPreparesAProductAndTheRestartedServerLoadsItsNodes) {
    PreparationApp app;
    const fs::path wheels = app.folder() / "wheels";
    app.index().add_package(wheels, {"onnxruntime", "1.23.2", "", "__version__ = '1.23.2'\n"});
    app.index().add_package(wheels, {"rembg", "2.0.0", "", "import onnxruntime\n"});
    app.index().add_package(wheels, {"road-extra", "1.0", "road_extra", "VALUE = 7\n"});
    app.index().add_package(wheels, {"nodedep", "1.0", "", "VALUE = 3\n"});

    const json workflow = {{"prompt", {{"1", {{"class_type", "RoadBranchNode"}, {"inputs", json::object()}}}}}};
    const fs::path zip_tree = app.folder() / "zip-tree";
    testing::write_text_file(zip_tree / "road-wrapper/workspace.json", workflow.dump());
    testing::write_text_file(zip_tree / "road-wrapper/notes.txt", "kept beside the workflow");
    testing::pack_zip(zip_tree, app.folder() / "served/workflow.zip");
    app.files().serve_file("/workflow.zip", app.folder() / "served/workflow.zip");
    const std::string sub_model = app.serve_bytes("/models/sub.safetensors", random_bytes(3 << 20, 1));
    const std::string digest_model = app.serve_bytes("/models/digest.bin", random_bytes(1 << 20, 2));

    GitRepo branch_repo = app.repo("road-branch");
    branch_repo.commit({{"__init__.py", "raise ImportError('main is not the pinned branch')\n"}});
    branch_repo.branch("stable");
    const std::string branch_commit =
        branch_repo.commit({{"__init__.py", node_init("RoadBranchNode", "import nodedep")},
                            {"requirements.txt", "nodedep==1.0\n"}});
    GitRepo tag_repo = app.repo("road-tag");
    tag_repo.commit({{"__init__.py", node_init("RoadTagNode", "import road_extra")}});
    tag_repo.tag("v1.0");
    const std::string tag_commit = tag_repo.head();
    tag_repo.commit({{"__init__.py", "raise ImportError('after the tag')\n"}});

    json models = json::array(
        {{{"id", "m-sub"}, {"path", "checkpoints/road/sub.safetensors"}, {"sources", {direct(app.files().url("/models/sub.safetensors"))}}},
         {{"id", "m-digest"},
          {"path", "vae/digest.bin"},
          {"sources", {{{"type", "direct"}, {"value", app.files().url("/models/digest.bin")}, {"sha256", sha256_hex(digest_model)}}}}}});
    json nodes = json::array(
        {{{"id", "road-branch"}, {"targetDirName", "RoadBranch"}, {"nodeClasses", {"RoadBranchNode"}},
          {"sources", {app.git_source(branch_repo, "branch", "stable")}}},
         {{"id", "road-tag"}, {"nodeClasses", {"RoadTagNode"}}, {"sources", {app.git_source(tag_repo, "tag", "v1.0")}}}});
    json python = json::array({pip_package("rembg", "2.0.0"), pip_package("road-extra", "1.0", "road_extra")});
    app.set_catalog({local_product("local.road", "pkg-road@1.0.0")},
                    {package_of("pkg-road", "local.road", dependencies(models, nodes, python),
                                {{"id", "wf-road"}, {"sourceEntry", "pkg-road"}, {"sources", {direct(app.files().url("/workflow.zip"))}}},
                                {{"ROAD_CACHE", "${dataRoot}/road-cache"}})});
    app.start();
    app.wait_for_runtime_ready();
    const auto runs_before = testing::standin_runs(app.runtime_root()).size();
    EXPECT_EQ(app.status("local.road")["status"], "not_ready");

    app.prepare("local.road");
    const json done = app.closed("local.road");
    ASSERT_TRUE(completed(done)) << done.dump();
    EXPECT_EQ(done["totalSteps"], 4) << "workflow, Python, models, nodes";
    EXPECT_EQ(done["message"], "pluginInstalled");
    EXPECT_TRUE(done["error"].is_null());
    for (const std::string line : {"checkingMissingResources", "workflowInstalled:wf-road", "modelsInstalled:m-sub, m-digest",
                                   "shuttingDownComfyuiForNodes", "nodesInstalled:road-branch, road-tag",
                                   "runtimeEnvApplied:ROAD_CACHE", "nodeVerified:road-branch|RoadBranchNode",
                                   "nodeVerified:road-tag|RoadTagNode"})
        EXPECT_THAT(done["logs"], Contains(line)) << done.dump();

    EXPECT_EQ(testing::file_contents(app.workflow_file("pkg-road")), workflow.dump()) << "the wrapper folder is gone";
    EXPECT_EQ(testing::file_contents(app.models() / "checkpoints/road/sub.safetensors"), sub_model);
    EXPECT_EQ(testing::file_contents(app.models() / "vae/digest.bin"), digest_model);
    EXPECT_EQ(testing::checked_out_commit(app.custom_nodes() / "RoadBranch"), branch_commit);
    EXPECT_EQ(testing::checked_out_commit(app.custom_nodes() / "road-tag"), tag_commit);
    for (const std::string module : {"onnxruntime", "rembg", "road_extra", "nodedep"})
        EXPECT_TRUE(fs::exists(app.site_packages() / module / "__init__.py")) << module;
    EXPECT_THAT(app.part_files(), ::testing::IsEmpty());

    const auto runs = testing::standin_runs(app.runtime_root());
    ASSERT_GT(runs.size(), runs_before) << "the server was restarted";
    EXPECT_EQ(runs.back()["env"].value("ROAD_CACHE", ""), (app.data_root() / "road-cache").string());
    auto classes = app.server_node_classes();
    EXPECT_TRUE(classes.contains("RoadBranchNode") && classes.contains("RoadTagNode")) << ::testing::PrintToString(classes);

    const json status = app.status("local.road");
    EXPECT_EQ(status["status"], "ready") << status.dump();
    EXPECT_EQ(status["message"], "localReady");
    const json history = app.history("local.road");
    ASSERT_EQ(history.size(), 1u) << history.dump();
    EXPECT_EQ(history[0]["runId"], done["runId"]);
    EXPECT_EQ(history[0]["phase"], "completed");
    EXPECT_EQ(app.history()[0]["runId"], done["runId"]) << "the history of all products holds it too";

    // Nothing is missing any more: a second run installs nothing and completes.
    const json again = app.prepare_until_closed("local.road");
    EXPECT_TRUE(completed(again)) << again.dump();
    EXPECT_NE(again["runId"], done["runId"]);
    EXPECT_EQ(app.history("local.road").size(), 2u);
}

TEST(PreparationRoad, BadPayloadsAndUnknownProductsGetTheirTexts) {
    PreparationApp app;
    app.set_catalog({json::parse(fx::product("cloud.only"))}, {});
    app.start();

    struct PayloadCase {
        std::string command;
        json arguments;
        std::string answer;
    };
    const std::vector<PayloadCase> cases = {
        {"prepare_product", {{"payload", json::object()}},
         "invalid args `payload` for command `prepare_product`: missing field `productType`"},
        {"prepare_product", {{"payload", {{"productType", 5}}}},
         "invalid args `payload` for command `prepare_product`: invalid type: integer `5`, expected a string"},
        {"get_product_preparation_status", {{"payload", {{"productType", "cloud.only"}, {"lightweight", "true"}}}},
         "invalid args `payload` for command `get_product_preparation_status`: invalid type: string \"true\", expected a boolean"},
        {"get_product_preparation_status", PreparationApp::payload("nope"), "product not found: nope"},
    };
    for (const auto& payload_case : cases) {
        auto [status, answer] = app.call(payload_case.command, payload_case.arguments);
        EXPECT_EQ(status, 400) << payload_case.arguments.dump();
        EXPECT_EQ(answer, payload_case.answer) << payload_case.arguments.dump();
    }
    EXPECT_TRUE(app.progress("nope").is_null()) << "never prepared";

    const json unknown = app.prepare_until_closed("nope");
    EXPECT_EQ(unknown["phase"], "failed") << unknown.dump();
    EXPECT_EQ(unknown["error"], "product not found: nope");
    EXPECT_EQ(unknown["logs"].back(), "preparationFailedLog:product not found: nope");

    const json cloud = app.prepare_until_closed("cloud.only");
    EXPECT_TRUE(completed(cloud)) << "a cloud product's run closes at once: " << cloud.dump();
    EXPECT_TRUE(app.ok("cancel_prepare_product", PreparationApp::payload("cloud.only")).is_null());
    EXPECT_EQ(app.progress("cloud.only"), cloud) << "a cancel without a running run changes nothing";
    EXPECT_EQ(app.history().size(), 2u);
}

// How a cancel is set up: the product to prepare with one of its deliveries
// held, and how to tell that the run is inside it.
struct CancelCase {
    std::string name;
    std::function<void(PreparationApp&)> arrange;
    std::function<void(PreparationApp&)> wait_inside;
};

constexpr std::string_view kCancelProduct = "local.cancel";

void catalog_of_one(PreparationApp& app, const json& dependencies_json, const json& env = json::object()) {
    app.set_catalog({local_product(std::string(kCancelProduct), "pkg-cancel@1.0.0")},
                    {package_of("pkg-cancel", std::string(kCancelProduct), dependencies_json,
                                {{"id", "wf-cancel"}, {"sourceEntry", "pkg-cancel"}, {"sources", json::array()}}, env)});
    testing::write_text_file(app.workflow_file("pkg-cancel"), "{}");
}

// A model served from disk whose body stalls after its first MiB.
void stalled_model(PreparationApp& app, const std::string& name, const std::string& bytes) {
    app.stalled_path = "/" + name;
    app.serve_bytes(app.stalled_path, bytes);
    app.files().stall_after(app.stalled_path, 1 << 20);
    catalog_of_one(app, dependencies(json::array({{{"id", name}, {"path", "checkpoints/" + name},
                                                   {"sources", {direct(app.files().url(app.stalled_path))}}}})));
}

// A node whose repository is served over git's plain http protocol, from
// its files, with the pack stalling after its first bytes.
void stalled_clone(PreparationApp& app, const std::string& name, const std::string& class_name, const std::string& blob) {
    GitRepo repo = app.repo(name);
    repo.commit({{"__init__.py", node_init(class_name)}, {"blob.bin", blob}});
    testing::run_git({"-C", repo.bare().string(), "repack", "-a", "-d", "--quiet"});
    testing::run_git({"-C", repo.bare().string(), "update-server-info"});
    const std::string prefix = "/git/" + name + ".git";
    for (const auto& entry : fs::recursive_directory_iterator(repo.bare())) {
        if (!entry.is_regular_file()) continue;
        const std::string path = prefix + "/" + entry.path().lexically_relative(repo.bare()).generic_string();
        app.files().serve_file(path, entry.path());
        if (entry.path().extension() == ".pack") app.stalled_path = path;
    }
    app.files().stall_after(app.stalled_path, 64);
    json source = {{"type", "git"}, {"value", app.files().url(prefix)}, {"refType", "branch"}, {"ref", "main"}};
    catalog_of_one(app, dependencies(json::array(), json::array({{{"id", name}, {"nodeClasses", {class_name}},
                                                                  {"sources", {source}}}})));
}

void wait_for_stalled_delivery(PreparationApp& app) { ASSERT_TRUE(app.files().wait_for_stall(app.stalled_path)); }

std::vector<CancelCase> cancel_cases() {
    return {
        {"DuringAModelDownload", [](PreparationApp& app) { stalled_model(app, "big.bin", random_bytes(4 << 20, 3)); },
         wait_for_stalled_delivery},
        {"DuringPip",
         [](PreparationApp& app) {
             app.index().add_package(app.folder() / "wheels", {"slow-pkg", "1.0", "slow_pkg", "VALUE = 1\n"});
             app.index().hold("slow-pkg");
             catalog_of_one(app, dependencies(json::array(), json::array(),
                                              json::array({pip_package("slow-pkg", "1.0", "slow_pkg")})));
         },
         [](PreparationApp& app) { ASSERT_TRUE(app.index().wait_for_held_requests()); }},
        {"DuringASlowClone",
         [](PreparationApp& app) { stalled_clone(app, "slow-node", "SlowNode", random_bytes(1 << 20, 4)); },
         wait_for_stalled_delivery},
        {"BetweenTheThreadsOwnSteps",
         [](PreparationApp& app) {
             // Only a runtime environment: the installation ends at once and
             // the thread restarts the server, whose start is slow.
             catalog_of_one(app, dependencies(), {{"CANCEL_ENV", "1"}});
             testing::set_standin_behaviour(app.runtime_root(), {{"start_delay_ms", 4000}});
         },
         [](PreparationApp& app) {
             (void)app.progress_when(std::string(kCancelProduct),
                                     [](const json& record) { return record["message"] == "waitingRestart"; });
         }},
    };
}

// Lets every held delivery through and the server start quickly again.
void release_everything(PreparationApp& app) {
    if (!app.stalled_path.empty()) app.files().release(app.stalled_path);
    app.index().release();
    testing::set_standin_behaviour(app.runtime_root(), json::object());
}

class PreparationCancel : public ::testing::TestWithParam<CancelCase> {};

TEST_P(PreparationCancel, EndsCanceledWithNothingLeftAndTheNextRunCompletes) {
    const CancelCase& cancel_case = GetParam();
    PreparationApp app;
    cancel_case.arrange(app);
    app.start();
    app.wait_for_runtime_ready();
    const auto tree_before = app.installed_tree();
    const std::string product(kCancelProduct);

    app.prepare(product);
    cancel_case.wait_inside(app);
    EXPECT_TRUE(app.ok("cancel_prepare_product", PreparationApp::payload(product)).is_null());
    const json canceled = app.closed(product);
    EXPECT_EQ(canceled["phase"], "canceled") << canceled.dump();
    EXPECT_EQ(canceled["message"], "canceled");
    EXPECT_TRUE(canceled["error"].is_null()) << canceled.dump();
    EXPECT_THAT(canceled["logs"], Contains("cancelRequestedShort"));
    EXPECT_EQ(canceled["logs"].back(), "preparationCanceledLog");
    EXPECT_THAT(app.pip_and_git(), ::testing::IsEmpty()) << "the run's child processes end with it";
    EXPECT_THAT(app.part_files(), ::testing::IsEmpty());
    EXPECT_EQ(app.installed_tree(), tree_before) << "nothing is left under a final name or in staging";

    release_everything(app);
    const json next = app.prepare_until_closed(product);
    EXPECT_TRUE(completed(next)) << next.dump();
    EXPECT_NE(next["runId"], canceled["runId"]);
    const json history = app.history(product);
    ASSERT_EQ(history.size(), 2u) << history.dump();
    EXPECT_EQ(history[1]["phase"], "canceled");
}

INSTANTIATE_TEST_SUITE_P(Cases, PreparationCancel, ::testing::ValuesIn(cancel_cases()),
                         [](const auto& info) { return info.param.name; });

TEST(PreparationRoad, TenSimultaneousStartsJoinOneRun) {
    PreparationApp app;
    const std::string bytes = random_bytes(2 << 20, 5);
    stalled_model(app, "one.bin", bytes);
    app.start();
    const std::string product(kCancelProduct);

    std::vector<std::future<std::pair<int, json>>> calls;
    for (int caller = 0; caller < 10; ++caller)
        calls.push_back(std::async(std::launch::async, [&] { return app.call("prepare_product", PreparationApp::payload(product)); }));
    for (auto& call : calls) {
        auto [status, answer] = call.get();
        EXPECT_EQ(status, 200) << answer.dump();
        EXPECT_TRUE(answer.is_null()) << answer.dump();
    }
    wait_for_stalled_delivery(app);
    const std::string run_id = app.progress(product)["runId"];
    release_everything(app);
    const json done = app.closed(product);
    EXPECT_TRUE(completed(done)) << done.dump();
    EXPECT_EQ(done["runId"], run_id);
    EXPECT_EQ(app.history(product).size(), 1u) << "one run, one history row";
    EXPECT_EQ(app.files().requests_to("/one.bin"), 1) << "one download";
    EXPECT_EQ(testing::file_contents(app.models() / "checkpoints/one.bin"), bytes);
}

TEST(PreparationRoad, TwoProductsSharingAModelAndANodePreparedAtOnceBothComplete) {
    PreparationApp app;
    const std::string model = app.serve_bytes("/shared.bin", random_bytes(2 << 20, 6));
    GitRepo repo = app.repo("shared-node");
    const std::string commit = repo.commit({{"__init__.py", node_init("SharedNode")}, {"data.txt", "whole"}});
    const json shared_model = {{"id", "shared"}, {"path", "checkpoints/shared.bin"}, {"sources", {direct(app.files().url("/shared.bin"))}}};
    const json shared_node = {{"id", "shared-node"}, {"targetDirName", "SharedNode"}, {"nodeClasses", {"SharedNode"}},
                              {"sources", {app.git_source(repo, "branch", "main")}}};
    std::vector<json> products;
    std::vector<json> packages;
    for (const std::string name : {"first", "second"}) {
        products.push_back(local_product("local." + name, "pkg-" + name + "@1.0.0"));
        packages.push_back(package_of("pkg-" + name, "local." + name,
                                      dependencies(json::array({shared_model}), json::array({shared_node})),
                                      {{"id", "wf-" + name}, {"sourceEntry", "pkg-" + name}, {"sources", json::array()}}));
        testing::write_text_file(app.workflow_file("pkg-" + name), "{}");
    }
    app.set_catalog(products, packages);
    app.start();
    app.wait_for_runtime_ready();

    app.prepare("local.first");
    app.prepare("local.second");
    for (const std::string product : {"local.first", "local.second"}) {
        const json done = app.closed(product);
        EXPECT_TRUE(completed(done)) << product << ": " << done.dump();
    }
    EXPECT_EQ(testing::file_contents(app.models() / "checkpoints/shared.bin"), model);
    EXPECT_EQ(testing::checked_out_commit(app.custom_nodes() / "SharedNode"), commit);
    EXPECT_EQ(testing::file_contents(app.custom_nodes() / "SharedNode/data.txt"), "whole");
    EXPECT_THAT(app.part_files(), ::testing::IsEmpty());
    EXPECT_TRUE(app.server_node_classes().contains("SharedNode"));
}

// The application killed in the middle of a run: after the next start the
// run reads failed as interrupted, in memory and in both tables, and a new
// run installs what the killed one left unfinished.
struct CrashCase {
    std::string name;
    std::function<void(PreparationApp&)> arrange;
    std::function<void(const PreparationApp&)> check_installed;
};

std::vector<CrashCase> crash_cases() {
    return {
        {"DuringADownload", [](PreparationApp& app) { stalled_model(app, "crash.bin", random_bytes(3 << 20, 7)); },
         [](const PreparationApp& app) {
             EXPECT_EQ(testing::file_contents(app.models() / "checkpoints/crash.bin"), random_bytes(3 << 20, 7));
         }},
        {"DuringAClone", [](PreparationApp& app) { stalled_clone(app, "crash-node", "CrashNode", random_bytes(1 << 20, 8)); },
         [](const PreparationApp& app) {
             EXPECT_EQ(testing::file_contents(app.custom_nodes() / "crash-node/blob.bin"), random_bytes(1 << 20, 8));
             EXPECT_TRUE(app.server_node_classes().contains("CrashNode"));
         }},
    };
}

class PreparationCrash : public ::testing::TestWithParam<CrashCase> {};

TEST_P(PreparationCrash, TheNextStartReadsTheRunInterruptedAndTheNextRunInstallsCleanly) {
    const CrashCase& crash_case = GetParam();
    PreparationApp app;
    crash_case.arrange(app);
    app.start();
    app.wait_for_runtime_ready();
    const std::string product(kCancelProduct);
    app.prepare(product);
    wait_for_stalled_delivery(app);
    const std::string run_id = app.progress(product)["runId"];

    app.crash();
    // What the killed application ran on its own ends with it, as at a
    // reboot; left running it would go on writing into its staging folder.
    for (const auto& process : app.pip_and_git()) ::kill(std::stoi(process), SIGKILL);
    app.start();

    const json interrupted = app.progress(product);
    EXPECT_EQ(interrupted["runId"], run_id);
    EXPECT_FALSE(interrupted["running"].get<bool>());
    EXPECT_EQ(interrupted["phase"], "failed");
    EXPECT_EQ(interrupted["message"], kInterruptedMessage);
    EXPECT_EQ(interrupted["error"], kInterruptedError);
    EXPECT_EQ(interrupted["logs"], json::array({kInterruptedMessage}));
    {
        RawDb raw = app.raw();
        EXPECT_EQ(raw.rows("SELECT running, phase, message, error FROM preparation_jobs WHERE product_type = '" + product + "'"),
                  (RawDb::Rows{{"0", "failed", std::string(kInterruptedMessage), std::string(kInterruptedError)}}));
        EXPECT_EQ(raw.rows("SELECT running, phase, error FROM preparation_job_runs WHERE run_id = '" + run_id + "'"),
                  (RawDb::Rows{{"0", "failed", std::string(kInterruptedError)}}));
    }

    release_everything(app);
    const json next = app.prepare_until_closed(product);
    EXPECT_TRUE(completed(next)) << next.dump();
    EXPECT_THAT(app.part_files(), ::testing::IsEmpty());
    crash_case.check_installed(app);
}

INSTANTIATE_TEST_SUITE_P(Cases, PreparationCrash, ::testing::ValuesIn(crash_cases()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace vantro::api
