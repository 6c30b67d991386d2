/*
 * Runs the Python package step of a preparation with a real interpreter and pip, a package index
 * that serves wheels made by the tests, and shell scripts in the interpreter's place where exact
 * output matters. PreparationRun builds the runtime and opens one run, whose context is handed to
 * the functions under test. Their effect is read from the returned status, the run's log lines,
 * the index's requests and the state of the runtime. The tests go from building pip's arguments
 * and probing imports, through the install order, to whole installs and their cancellation.
 */
#include "core/preparation/python_packages.h"

#include <sys/stat.h>
#include <unistd.h>

#include <iterator>
#include <set>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "infra/db/database.h"
#include "infra/runtime/bootstrap.h"
#include "infra/runtime/python_deps.h"
#include "infra/runtime/runtime_manager.h"
#include "products/catalog_service.h"
#include "support/file_contents.h"
#include "support/package_index.h"
#include "support/runtime_fixture.h"
#include "support/temp_folder.h"

namespace vantro::core::preparation {
namespace {

namespace fs = std::filesystem;
using testing::PackageIndex;
using testing::ScopedEnvironment;
using testing::TempFolder;
using testing::WheelSpec;
using Lines = std::vector<std::string>;

// Both the opened run and the manifests from package_of use this key.
constexpr std::string_view kPackagesProductType = "demo.local";

// Without a module the import name is derived from the id, as present-pkg is imported as
// present_pkg. A module is given where the two differ, as for other-pkg and other_module.
PythonPackageDependency pip_spec(std::string id, std::string version, std::optional<std::string> module = std::nullopt) {
    return PythonPackageDependency{std::move(id), "pip", std::move(module), std::move(version)};
}

// Custom nodes get nothing but an id, because the rule that puts onnxruntime in front looks for
// rembg in node names as well as in package ids.
products::ProductPackageManifest package_of(std::vector<PythonPackageDependency> specs,
                                            std::vector<std::string> node_ids = {}) {
    products::ProductPackageManifest package;
    package.id = "demo";
    package.version = "1.0.0";
    package.product_type = std::string(kPackagesProductType);
    package.dependencies.python_packages = std::move(specs);
    for (auto& id : node_ids) {
        products::CustomNodeDependency node;
        node.id = std::move(id);
        package.dependencies.custom_nodes.push_back(std::move(node));
    }
    return package;
}

// A run of one product type over a runtime built from the fixture (an
// interpreter that sees Debian's pip) and a package index of the test's wheels.
class PreparationRun {
public:
    // Set-up failures throw because gtest's ASSERT macros return from the function and cannot be
    // used in a constructor. Without an interpreter the runtime tree and its manifest are left
    // out, so python() names a path where nothing exists.
    explicit PreparationRun(bool with_interpreter = true) {
        config_ = testing::runtime_test_config(folder_.path());
        // Set before the runtime and the manager are built from config_, so that pip is directed
        // to the test's own index.
        config_.installer.pip_index_url = index_.index_url();
        if (with_interpreter) {
            testing::make_runtime_tree(folder_ / "runtime");
            namespace runtime = infra::runtime;
            auto manifest = runtime::bootstrap::new_manifest(config_.runtime, runtime::InstallMode::ManagedBundle, "test");
            if (!runtime::bootstrap::save_manifest(config_.runtime, manifest)) throw std::runtime_error("no manifest");
        }
        // Shared with the manager, so a test sees through runtime() the same process and the same
        // hold that the install step changes.
        runtime_ = std::make_shared<infra::runtime::RuntimeManager>(
            config_, infra::runtime::build_health_client().value(), platform::Environment{});
        auto database = infra::db::Database::open(folder_ / "app.db");
        if (!database) throw std::runtime_error(database.message());
        manager_.emplace(PreparationManager::create(products::ProductCatalogService::create(config_), config_,
                                                    std::move(database).value(), runtime_));
        // The line logged here is the one that logs() leaves out.
        manager_->open_run(kPackagesProductType, "started");
    }

    // Takes the stop token at the time of the call. After a cancel the context is stopped from the
    // start, and a context made earlier is stopped by a later cancel.
    RunContext context() const {
        return RunContext{*manager_, std::string(kPackagesProductType), manager_->run_stop_token(kPackagesProductType)};
    }
    const PreparationManager& manager() const { return *manager_; }
    infra::runtime::RuntimeManager& runtime() const { return *runtime_; }
    // The run's log lines after the one that opened it.
    Lines logs() const {
        auto progress = manager_->get_progress(kPackagesProductType);
        // The check for an empty log comes first because begin() + 1 needs at least one line.
        if (!progress || progress->logs.empty()) return {};
        return {progress->logs.begin() + 1, progress->logs.end()};
    }

    const infra::config::AppConfig& config() const { return config_; }
    PackageIndex& index() { return index_; }
    fs::path python() const { return folder_ / "runtime/envs/comfyui-default/bin/python3"; }
    fs::path site_packages() const {
        return folder_ / "runtime/envs/comfyui-default/lib" / testing::python_version_folder() / "site-packages";
    }
    fs::path wheels() const { return folder_ / "wheels"; }
    const TempFolder& folder() const { return folder_; }

    void add_wheel(const std::string& distribution, const std::string& version, const std::string& init_py = "",
                   const std::string& module = "") {
        index_.add_package(wheels(), WheelSpec{distribution, version, module, init_py});
    }
    // A module importable in the runtime without pip knowing of it.
    void place_module(const std::string& module, const std::string& init_py = "") {
        testing::write_text_file(site_packages() / module / "__init__.py", init_py);
    }

private:
    // The machine's pip settings would add a folder of wheels to every run.
    ScopedEnvironment no_find_links_{"PIP_FIND_LINKS", std::nullopt};
    // Declared before the index, the runtime and the manager, so it is destroyed after them and
    // the folder outlives what works in it.
    TempFolder folder_;
    PackageIndex index_;
    infra::config::AppConfig config_;
    std::shared_ptr<infra::runtime::RuntimeManager> runtime_;
    std::optional<PreparationManager> manager_;
};

// The file is started directly as a program, so it needs the execute bits as well as its "#!"
// line.
void write_program(const fs::path& path, const std::string& text) {
    testing::write_text_file(path, text);
    ::chmod(path.c_str(), 0755);
}

TEST(PythonPackagesPip, ArgumentsGoIndexThenConstraintsThenExtrasThenTheRequirement) {
    TempFolder folder;
    auto base = testing::runtime_test_config(folder.path());
    // Worked out from the same config as the call under test, since the path depends on that
    // config's folders.
    const std::string constraints = infra::runtime::python_deps::constraints_path(base).string();
    const std::string builtin(infra::config::kBuiltinPipIndexUrl);
    struct Case {
        const char* name;
        // An unset optional removes the variable for the case, while "true" sets it. With "true"
        // and no configured index, no --index-url is passed at all.
        std::optional<std::string> i18n_flag;
        std::optional<std::string> index;
        std::vector<std::string> hosts;
        std::vector<std::string> extras;
        // What follows "install"; the interpreter, "-m", "pip" and "install" are the same in each
        // case and are added in the loop.
        Lines after_install;
    };
    // Hosts and extra indexes are treated differently: of " mirror.example ", "", "  " and
    // "second.example" two trimmed hosts remain, while the blank extra index " " is passed on
    // unchanged. In the last case the configured host is dropped together with the index, but the
    // extra index stays.
    const Case cases[] = {
        {"configured index, no hosts", std::nullopt, "http://127.0.0.1:9/simple", {}, {},
         {"--index-url", "http://127.0.0.1:9/simple", "-c", constraints, "demo==1.0"}},
        {"built-in index trusts no host of its own", std::nullopt, std::nullopt, {}, {},
         {"--index-url", builtin, "-c", constraints, "demo==1.0"}},
        {"configured hosts, trimmed, blanks skipped, and extras unfiltered", std::nullopt, " https://mirror.example/simple ",
         {" mirror.example ", "", "  ", "second.example"}, {"https://extra.example/simple", " "},
         {"--index-url", "https://mirror.example/simple", "--trusted-host", "mirror.example", "--trusted-host",
          "second.example", "-c", constraints, "--extra-index-url", "https://extra.example/simple", "--extra-index-url",
          " ", "demo==1.0"}},
        {"no index applies: no host is trusted either", "true", std::nullopt, {"mirror.example"},
         {"https://extra.example/simple"},
         {"-c", constraints, "--extra-index-url", "https://extra.example/simple", "demo==1.0"}},
    };
    for (const auto& c : cases) {
        // Cleared so that APP_I18N_ENABLED alone decides the case. Both settings last for one
        // round and are undone before the next.
        ScopedEnvironment vite("VITE_APP_I18N_ENABLED", std::nullopt);
        ScopedEnvironment flag("APP_I18N_ENABLED", c.i18n_flag);
        auto config = base;
        config.installer.pip_index_url = c.index;
        config.installer.pip_trusted_hosts = c.hosts;
        config.installer.pip_extra_index_urls = c.extras;
        auto arguments = pip_install_arguments(config, "/env/bin/python3", "demo==1.0");
        ASSERT_TRUE(arguments) << arguments.message();
        Lines expected{"/env/bin/python3", "-m", "pip", "install"};
        expected.insert(expected.end(), c.after_install.begin(), c.after_install.end());
        EXPECT_EQ(*arguments, expected) << c.name;
    }
    // Building the arguments must also leave the constraints file in place, since pip reads the
    // file named after "-c".
    EXPECT_EQ(testing::file_contents(constraints), infra::runtime::python_deps::constraints_text());

    auto unwritable = base;
    // The data root is a regular file, so no folder can be created under it, whatever rights the
    // test runs with.
    unwritable.runtime.data_root = (folder / "a-file").string();
    testing::write_text_file(folder / "a-file", "");
    auto refused = pip_install_arguments(unwritable, "/env/bin/python3", "demo==1.0");
    ASSERT_FALSE(refused);
    // rfind with position 0 tests for a prefix; the rest of the message is left open.
    EXPECT_EQ(refused.message().rfind("failed to create runtime-config dir: ", 0), 0u) << refused.message();
}

TEST(PythonPackagesPip, SpecsThatNeedNoPipOrCannotUseItNeverReachTheIndex) {
    PreparationRun prepared;
    struct Case {
        PythonPackageDependency spec;
        std::string error;  // empty: success
        Lines logs;
    };
    // "Pip" is refused like "conda", so the strategy is compared with its case. A version of
    // blanks counts as none. numpy succeeds without pip because the runtime brings it along, and
    // the log line is the sign of that skip.
    const Case cases[] = {
        {{"demo", "conda", std::nullopt, "1.0"}, "unsupported python package install strategy for demo: conda", {}},
        {{"demo", "Pip", std::nullopt, "1.0"}, "unsupported python package install strategy for demo: Pip", {}},
        {pip_spec("demo", " \t "), "python package demo is missing required version", {}},
        {pip_spec("numpy", "1.26.4"), "", {"runtimeBundledPythonSkip:numpy"}},
    };
    for (const auto& c : cases) {
        // The cases share one run whose log keeps growing, so each compares the lines added since
        // this point.
        const auto before = prepared.logs().size();
        auto installed = pip_install_package(prepared.context(), prepared.python(), c.spec);
        EXPECT_EQ(installed ? std::string() : installed.message(), c.error) << c.spec.id;
        auto logs = prepared.logs();
        EXPECT_EQ(Lines(logs.begin() + static_cast<std::ptrdiff_t>(before), logs.end()), c.logs) << c.spec.id;
    }
    // Checked once after the loop, so it covers the refused specs and the skipped one alike.
    EXPECT_TRUE(prepared.index().requests().empty());
}

TEST(PythonPackagesPip, FailuresCarryStandardErrorAndAVisibleStandardOutputOnly) {
    PreparationRun prepared;
    // The index has no such package, so this failure comes from a real pip and shows that its own
    // words reach the caller.
    auto missing = pip_install_package(prepared.context(), prepared.python(), pip_spec("ghost-pkg", "1.0"));
    ASSERT_FALSE(missing);
    const std::string& text = missing.message();
    EXPECT_EQ(text.rfind("pip install failed for ghost-pkg: ", 0), 0u) << text;
    EXPECT_NE(text.find("No matching distribution found for ghost-pkg==1.0"), std::string::npos) << text;
    EXPECT_NE(text.find("\nstdout: Looking in indexes: " + prepared.index().index_url()), std::string::npos) << text;
    // The line is logged before pip's result is known, so it stays after a failure.
    EXPECT_EQ(prepared.logs(), (Lines{"installingPythonPackage:ghost-pkg==1.0"}));

    // Interpreters of the test's own, to fix exactly what pip writes.
    struct Case {
        const char* script;
        std::string error;
    };
    // In the first case standard output is blanks and a newline, so its section is left out, while
    // standard error keeps its newline. In the second, "broken" and "half done\n" are joined by
    // "\nstdout: ". In the third pip wrote nothing, and the message ends after the colon and
    // space.
    const Case cases[] = {
        {"printf 'broken\\n' >&2; printf '  \\n'; exit 1", "pip install failed for demo: broken\n"},
        {"printf 'broken' >&2; printf 'half done\\n'; exit 2", "pip install failed for demo: broken\nstdout: half done\n"},
        {"exit 1", "pip install failed for demo: "},
    };
    for (const auto& c : cases) {
        // The same path is rewritten for each case; the script ignores the pip arguments it is
        // started with.
        const fs::path fake = prepared.folder() / "fake-python";
        write_program(fake, std::string("#!/bin/sh\n") + c.script + "\n");
        auto failed = pip_install_package(prepared.context(), fake, pip_spec("demo", "1.0"));
        ASSERT_FALSE(failed) << c.script;
        EXPECT_EQ(failed.message(), c.error);
    }
    auto not_started =
        pip_install_package(prepared.context(), prepared.folder() / "no-such-python", pip_spec("demo", "1.0"));
    // An interpreter that cannot be started gives "failed to execute", a different message from a
    // pip that ran and exited with an error.
    ASSERT_FALSE(not_started);
    EXPECT_EQ(not_started.message().rfind("failed to execute pip install for demo: ", 0), 0u) << not_started.message();
}

TEST(PythonPackagesImport, OneRunReadsOnlyAJsonObjectOfBooleans) {
    PreparationRun prepared;
    prepared.place_module("present_pkg");
    // Prints through sys.stdout and also writes to descriptor 1 directly. Redirecting sys.stdout
    // alone would let the raw bytes through, yet the package must still count as importable and
    // the answer stay readable.
    prepared.place_module("chatty", "import os, sys\nprint('hello from chatty')\nos.write(1, b'raw bytes\\n')\n");
    prepared.place_module("raising", "raise RuntimeError('no backend')\n");
    // SystemExit does not derive from Exception, so a handler for Exception alone would miss it
    // and the probe would end with this import.
    prepared.place_module("exiting", "raise SystemExit(4)\n");
    // Counts the interpreter's starts: the import lines of a .pth file run at every start.
    const fs::path startup = prepared.site_packages() / "startup.pth";
    // Dumping the path as JSON quotes and escapes it, and the result is used as a Python string
    // literal in the .pth line.
    const std::string starts = nlohmann::json((prepared.folder() / "starts").string()).dump();
    testing::write_text_file(startup, "import os; os.write(os.open(" + starts +
                                          ", os.O_CREAT | os.O_WRONLY | os.O_APPEND), b'%d\\n' % os.getpid())\n");
    // Distinct process ids are counted, so a process that handles the .pth file twice still counts
    // once. The file is never emptied, so the expected numbers are running totals: 1, then 2, then
    // 8.
    const auto processes_started = [&] {
        std::istringstream lines(testing::file_contents(prepared.folder() / "starts"));
        std::set<std::string> pids{std::istream_iterator<std::string>(lines), std::istream_iterator<std::string>()};
        return pids.size();
    };
    const std::vector<PythonPackageDependency> specs = {
        pip_spec("present-pkg", "1"),         // imported as present_pkg
        pip_spec("chatty", "1"),              // prints while it imports
        pip_spec("raising", "1"),             // raises
        pip_spec("exiting", "1"),             // raises SystemExit
        pip_spec("absent", "1"),              // not there
        pip_spec("aliased", "1", "present_pkg"),
    };
    // The result is keyed by package id, not by module: present-pkg and aliased both import
    // present_pkg and each has its own entry.
    EXPECT_EQ(python_import_script(prepared.python(), specs),
              (std::map<std::string, bool>{{"present-pkg", true}, {"chatty", true}, {"raising", false},
                                           {"exiting", false}, {"absent", false}, {"aliased", true}}));
    EXPECT_EQ(processes_started(), 1u);
    // Turns the same probe into a list of the ids that did not import, in declared order.
    EXPECT_EQ(missing_python_packages(prepared.config(), specs), (Lines{"raising", "exiting", "absent"}));
    EXPECT_EQ(processes_started(), 2u) << "the readiness check runs one process";
    // Gives the same answer by another way, with an interpreter for each package: six specs raise
    // the total from 2 to 8.
    EXPECT_EQ(collect_unimportable_packages(prepared.python(), specs), (Lines{"raising", "exiting", "absent"}));
    EXPECT_EQ(processes_started(), 8u) << "one process per package";

    // Output before the program runs makes the answer unreadable: everything counts as missing.
    testing::write_text_file(startup, "import os; os.write(1, b'garbage ')\n");
    // The garbage stands in front of the JSON, so the output as a whole does not parse. The result
    // is an empty map, not a guess from the part that could be read.
    EXPECT_TRUE(python_import_script(prepared.python(), specs).empty());
    // No answer is taken as missing for each package, including those that imported a moment ago,
    // so an unreadable probe leads to an install and not to a false "ready".
    EXPECT_EQ(missing_python_packages(prepared.config(), specs),
              (Lines{"present-pkg", "chatty", "raising", "exiting", "absent", "aliased"}));
    // Ends the interpreter with status 3 during its start, before the probe's program runs.
    testing::write_text_file(startup, "import os; os._exit(3)\n");
    EXPECT_TRUE(python_import_script(prepared.python(), specs).empty()) << "an interpreter that fails answers nothing";

    PreparationRun without(false);
    EXPECT_EQ(missing_python_packages(without.config(), {pip_spec("a", "1"), pip_spec("b", "1")}), (Lines{"a", "b"}));
    EXPECT_TRUE(python_import_script(without.python(), specs).empty());
}

TEST(PythonPackagesOrder, OnnxruntimeGoesInFrontOfRembgWhenRembgIsWanted) {
    struct Case {
        const char* name;
        std::vector<std::string> declared;  // ids, all pip 1.0
        std::vector<std::string> nodes;
        std::vector<std::string> importable;  // modules placed in the runtime
        Lines expected;
    };
    // When rembg is itself to be installed, onnxruntime goes directly before it. When rembg
    // already imports, or only a node name asks for it, there is no such place and onnxruntime
    // goes to the front. The match in node names is case-sensitive: "comfyui-rembg-node" counts,
    // "ComfyUI-Rembg" does not. Packages that import already are left out, so the last case gives
    // an empty list.
    const Case cases[] = {
        {"rembg alone", {"rembg"}, {}, {}, {"onnxruntime", "rembg"}},
        {"right before rembg", {"pillow-x", "rembg", "tail"}, {}, {}, {"pillow-x", "onnxruntime", "rembg", "tail"}},
        {"rembg imports already: onnxruntime at the front", {"pillow-x", "rembg"}, {}, {"rembg"},
         {"onnxruntime", "pillow-x"}},
        {"declared after rembg keeps the declared order", {"rembg", "onnxruntime"}, {}, {}, {"rembg", "onnxruntime"}},
        {"a node named after rembg wants it too", {"pillow-x"}, {"comfyui-rembg-node"}, {}, {"onnxruntime", "pillow-x"}},
        {"node names are case-sensitive", {"pillow-x"}, {"ComfyUI-Rembg"}, {}, {"pillow-x"}},
        {"onnxruntime importable: unchanged", {"rembg"}, {}, {"onnxruntime"}, {"rembg"}},
        {"no rembg: unchanged", {"pillow-x"}, {}, {}, {"pillow-x"}},
        {"everything imports", {"rembg"}, {}, {"rembg", "onnxruntime"}, {}},
    };
    PreparationRun prepared;
    for (const auto& c : cases) {
        std::vector<PythonPackageDependency> specs;
        for (const auto& id : c.declared) specs.push_back(pip_spec(id, "1.0"));
        for (const auto& module : c.importable) prepared.place_module(module);
        EXPECT_EQ(prefer_onnxruntime_for_rembg(prepared.config(), package_of(specs, c.nodes)), c.expected) << c.name;
        // The cases share one runtime, so a module left here would count as importable in the next
        // case and change its order.
        for (const auto& module : c.importable) fs::remove_all(prepared.site_packages() / module);
    }
}

TEST(PythonPackagesInstall, InstallsEachMissingPackageInOrderWithTheRuntimeStoppedAndHeld) {
    PreparationRun prepared;
    prepared.add_wheel("demo-pkg", "1.0", "VALUE = 1\n");
    prepared.add_wheel("other-pkg", "2.0", "VALUE = 2\n", "other_module");
    const auto package = package_of({pip_spec("demo-pkg", "1.0"), pip_spec("other-pkg", "2.0", "other_module")});
    // The runtime is started first so that the stop can be observed: a managed process exists now
    // and must be gone after the install.
    auto started = prepared.runtime().ensure_started();
    ASSERT_TRUE(started) << started.message();
    ASSERT_TRUE(prepared.runtime().managed_pid());
    EXPECT_EQ(missing_python_packages(prepared.config(), package.dependencies.python_packages),
              (Lines{"demo-pkg", "other-pkg"}));

    // Kept for the whole test because the hold the install takes is given back later through this
    // same context.
    const RunContext run = prepared.context();
    auto installed = install_python_packages(run, package);
    ASSERT_TRUE(installed) << installed.message();
    // The order is the contract: the runtime is stopped before pip touches its packages, and the
    // packages go in as announced. The numerical stack is checked after the last pip run and again
    // at the end of the step. The escaped bytes are the UTF-8 form of an arrow.
    EXPECT_EQ(prepared.logs(), (Lines{"shuttingDownComfyuiForPython", "installingPythonOrdered:demo-pkg \xE2\x86\x92 other-pkg",
                                      "installingPythonPackage:demo-pkg==1.0", "installingPythonPackage:other-pkg==2.0",
                                      "validatingTorchStack", "torchStackHealthy",
                                      "pythonPackagesInstalled:demo-pkg, other-pkg", "validatingTorchStack",
                                      "torchStackHealthy"}));
    // One wheel for each package, in install order, so nothing was fetched twice.
    EXPECT_EQ(prepared.index().fetched_files(),
              (Lines{"demo_pkg-1.0-py3-none-any.whl", "other_pkg-2.0-py3-none-any.whl"}));
    EXPECT_FALSE(prepared.runtime().managed_pid()) << "the runtime is left stopped";
    EXPECT_TRUE(prepared.runtime().held_for_installing()) << "and nothing may start it again on its own";
    EXPECT_TRUE(missing_python_packages(prepared.config(), package.dependencies.python_packages).empty());
    // Asks pip's own records, which differ from the import check: a package can be known to pip
    // and still fail to import.
    EXPECT_TRUE(pip_show(prepared.python(), "demo-pkg"));
    EXPECT_FALSE(pip_show(prepared.python(), "never-installed"));

    // Everything imports now: only the numerical stack is checked, the runtime is not touched.
    run.release_runtime();
    // The first install's hold has just been released, so finding none after the second call shows
    // that a step with nothing to install takes no hold.
    const auto before = prepared.logs().size();
    ASSERT_TRUE(install_python_packages(prepared.context(), package));
    auto logs = prepared.logs();
    EXPECT_EQ(Lines(logs.begin() + static_cast<std::ptrdiff_t>(before), logs.end()),
              (Lines{"validatingTorchStack", "torchStackHealthy"}));
    EXPECT_FALSE(prepared.runtime().held_for_installing());
    // Still the two wheels of the first install.
    EXPECT_EQ(prepared.index().fetched_files().size(), 2u);
}

TEST(PythonPackagesInstall, RembgGetsTheDefaultOnnxruntimeInstalledFirst) {
    PreparationRun prepared;
    // The package below declares rembg alone, so this version has to come from the step's own
    // default. A wheel of another version would not satisfy the requirement onnxruntime==1.23.2.
    prepared.add_wheel("onnxruntime", "1.23.2");
    // Importing it needs onnxruntime, so the import check after pip passes only if both were
    // installed.
    prepared.add_wheel("rembg", "2.0.67", "import onnxruntime\n");
    auto installed = install_python_packages(prepared.context(), package_of({pip_spec("rembg", "2.0.67")}));
    ASSERT_TRUE(installed) << installed.message();
    const Lines logs = prepared.logs();
    // Guards the iterator arithmetic below, which needs at least five lines.
    ASSERT_GE(logs.size(), 5u);
    EXPECT_EQ(Lines(logs.begin(), logs.begin() + 5),
              (Lines{"shuttingDownComfyuiForPython", "onnxruntimeDefaultForRembg",
                     "installingPythonOrdered:onnxruntime \xE2\x86\x92 rembg", "installingPythonPackage:onnxruntime==1.23.2",
                     "installingPythonPackage:rembg==2.0.67"}));
    EXPECT_EQ(prepared.index().fetched_files(),
              (Lines{"onnxruntime-1.23.2-py3-none-any.whl", "rembg-2.0.67-py3-none-any.whl"}));
}

// Sets apart two states that look alike to pip: a package whose own code cannot be imported, which
// fails the step, and one that only lacks a package declared before it, which the check repairs.
TEST(PythonPackagesInstall, ImportFailuresAfterPipAndInstalledPackagesThatNeedTheirDeclaredPredecessors) {
    PreparationRun prepared;
    // pip installs this wheel without complaint; the failure shows only when the module is
    // imported afterwards.
    prepared.add_wheel("broken-pkg", "1.0", "raise ImportError('missing native library')\n");
    prepared.add_wheel("helper-pkg", "1.0");
    // Cannot be imported until helper-pkg is there, which makes the order of declaration matter.
    prepared.add_wheel("needs-helper", "1.0", "import helper_pkg\n");

    auto broken = install_python_packages(prepared.context(), package_of({pip_spec("broken-pkg", "1.0")}));
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.message(), "pythonImportFailedAfterPip:broken-pkg");

    // Installed by hand without what it imports: pip knows it, Python cannot import it.
    auto by_hand = testing::run_tool(prepared.python(), {"-m", "pip", "install", "--index-url",
                                                         prepared.index().index_url(), "needs-helper==1.0"});
    ASSERT_TRUE(by_hand.status.success()) << by_hand.standard_error;
    const auto package = package_of({pip_spec("helper-pkg", "1.0"), pip_spec("needs-helper", "1.0")});
    const auto before = prepared.logs().size();
    // Only needs-helper is asked for. The check finds that pip knows it but Python cannot import
    // it, installs helper-pkg because it is declared earlier, and tries the import again.
    // needs-helper itself is not installed a second time, as the log lines show.
    auto fixed = check_python_packages(prepared.context(), package, {"needs-helper"});
    ASSERT_TRUE(fixed) << fixed.message();
    auto logs = prepared.logs();
    EXPECT_EQ(Lines(logs.begin() + static_cast<std::ptrdiff_t>(before), logs.end()),
              (Lines{"pythonInstalledButNotImportable:needs-helper", "installingPythonPackage:helper-pkg==1.0",
                     "pythonDepsFixed:needs-helper", "validatingTorchStack", "torchStackHealthy"}));

    // An id the package does not declare is an error, not something to pass over.
    auto undeclared = check_python_packages(prepared.context(), package, {"ghost"});
    EXPECT_EQ(undeclared.message(), "python package spec not found: ghost");
}

TEST(PythonPackagesInstall, WithoutAnInterpreterNothingIsInstalled) {
    PreparationRun prepared(false);
    // The expected path is still well defined, because it follows from the folder layout and not
    // from what exists on disk.
    const std::string python = prepared.python().string();
    auto installed = install_python_packages(prepared.context(), package_of({pip_spec("demo-pkg", "1.0")}));
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.message(), "managed runtime python not found: " + python);
    // The stop and the order are logged before the interpreter is looked for, so these two lines
    // appear although the step then fails.
    EXPECT_EQ(prepared.logs(), (Lines{"shuttingDownComfyuiForPython", "installingPythonOrdered:demo-pkg"}));
    // The interpreter is required even with no package to check, so an empty list does not succeed
    // by default.
    EXPECT_EQ(check_python_packages(prepared.context(), package_of({}), {}).message(),
              "managed runtime python not found: " + python);
    EXPECT_TRUE(prepared.index().requests().empty());
}

TEST(PythonPackagesCancel, ACancelOrTheExitEndsPipWaitingOnAStalledIndexWithItsGroup) {
    struct Case {
        const char* name;
        // A pointer to member function lets both ways of stopping a run go through the same test
        // body; they differ in the error they must produce.
        void (PreparationManager::*stop)(std::string_view) const;
        std::string_view error;
    };
    const Case cases[] = {
        {"cancel", &PreparationManager::cancel, kPreparationCanceled},
        {"exit", &PreparationManager::stop_run_for_exit, kApplicationExiting},
    };
    for (const auto& c : cases) {
        PreparationRun prepared;
        prepared.add_wheel("slow-pkg", "1.0");
        // The index keeps the request for this package unanswered, so pip is caught in the middle
        // of its work and cannot finish by itself.
        prepared.index().hold("slow-pkg");
        const auto package = package_of({pip_spec("slow-pkg", "1.0")});
        // Written by the preparation thread and read here only after join(), which makes the plain
        // variable enough.
        Status outcome = ok();
        std::thread preparation([&] { outcome = install_python_packages(prepared.context(), package); });
        ASSERT_TRUE(prepared.index().wait_for_held_requests()) << c.name;
        // Searched for once the index has seen the request, so pip is surely running by then.
        const pid_t pip = testing::find_child_process("-m pip install");
        ASSERT_GT(pip, 0) << c.name;
        // With a group of its own, pip can be ended together with the processes it started, and
        // without touching the test's own group.
        EXPECT_EQ(::getpgid(pip), pip) << "pip leads a process group of its own";

        (prepared.manager().*c.stop)(kPackagesProductType);
        // The index is still holding the request, so the join can return only because the stop
        // ended pip, not because pip got its answer.
        preparation.join();
        EXPECT_EQ(outcome ? std::string("success") : outcome.message(), c.error) << c.name;
        EXPECT_TRUE(testing::process_group_gone(pip)) << c.name << ": no process of pip's group is left";
        // Released only now; earlier, pip could have completed the install and hidden a stop that
        // did not work.
        prepared.index().release();
        // The stopped install leaves the package missing and no wheel fetched, so the next run
        // starts from the same state.
        EXPECT_EQ(missing_python_packages(prepared.config(), package.dependencies.python_packages), (Lines{"slow-pkg"}));
        EXPECT_TRUE(prepared.index().fetched_files().empty());
    }
}

TEST(PythonPackagesCancel, ACanceledRunNeitherStopsTheRuntimeNorRunsPip) {
    PreparationRun prepared;
    prepared.add_wheel("demo-pkg", "1.0");
    // Canceled before the context is made, so the step gets a token that is already stopped and
    // must notice it before its first action.
    prepared.manager().cancel(kPackagesProductType);
    // Taken after the cancel, so a line logged by the cancel itself would not be mistaken for work
    // of the steps.
    const Lines logged = prepared.logs();
    const RunContext run = prepared.context();
    EXPECT_EQ(install_python_packages(run, package_of({pip_spec("demo-pkg", "1.0")})).message(), kPreparationCanceled);
    EXPECT_EQ(check_python_packages(run, package_of({pip_spec("demo-pkg", "1.0")}), {"demo-pkg"}).message(),
              kPreparationCanceled);
    // No hold was taken: a canceled step that kept one would leave the runtime unable to start
    // again on its own.
    EXPECT_FALSE(prepared.runtime().held_for_installing());
    EXPECT_EQ(prepared.logs(), logged);
    EXPECT_TRUE(prepared.index().requests().empty());
}

}  // namespace
}  // namespace vantro::core::preparation
