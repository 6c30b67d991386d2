/*
 * Covers the care of the Python packages in the managed runtime: filtering node requirements,
 * writing the pip constraints file, and checking and repairing the numpy and torch stack. The
 * repair and install tests run pip against indexes on loopback, so their outcome does not depend
 * on a public index. Progress is observed through a log sink that collects message keys, and a
 * stop token in the same sink ends a running install. The local index of small wheels is built
 * once and shared by the tests that need it.
 */
#include "infra/runtime/python_deps.h"

#include <thread>

#include <gtest/gtest.h>

#include "infra/config/app_config.h"
#include "support/package_index.h"
#include "support/runtime_fixture.h"
#include "support/temp_folder.h"

namespace vantro::infra::runtime::python_deps {
namespace {

namespace fs = std::filesystem;
using testing::TempFolder;

// Each case gives the input, the lines taken out, the text that stays, and whether that text still
// names something to install. Package names must match as a whole and without regard to case:
// Pillow with an extra is dropped, while pillow-simd and opencv-python stay.
TEST(PythonDeps, RequirementsLosePinnedPackagesOnly) {
    struct Case {
        std::string text;
        std::vector<std::string> dropped;
        std::string kept;
        bool installable;
    };
    // The rows also fix the handling of options and continuations. A line holding only comments or
    // an -r include is not installable by itself. Shortened forms such as --tru=a are dropped like
    // the full option. A backslash joins two lines into one, so the extra index goes together with
    // the trusted host that follows it, and the dropped entry is reported on one line. A comment
    // ending in a backslash does not swallow the next line, so --pre is kept.
    const Case cases[] = {
        {"torch>=2.0\nnumpy\nopencv-python\n# vision\n", {"torch>=2.0", "numpy"}, "opencv-python\n# vision\n", true},
        {"Pillow[extra] ; python_version > '3'  # imaging\r\npillow-simd\n", {"Pillow[extra] ; python_version > '3'  # imaging"},
         "pillow-simd\n", true},
        {"numpy~=1.26\nrapidocr_onnxruntime\n", {}, "numpy~=1.26\nrapidocr_onnxruntime\n", true},
        {"-r base.txt\n# only comments\n\nrembg==2.0\n", {"rembg==2.0"}, "-r base.txt\n# only comments\n\n", false},
        // Only the user's settings may switch off certificate checks for a host, in any form pip reads.
        {"--trusted-host evil.example\nrequests-toolbelt\n", {"--trusted-host evil.example"}, "requests-toolbelt\n", true},
        {"--trusted-host=evil.example  # mirror\n--trusted evil.example\n--tru=a\n",
         {"--trusted-host=evil.example  # mirror", "--trusted evil.example", "--tru=a"}, "", false},
        {"--extra-index-url https://x.example/simple \\\n  --trusted-host x.example\nsix\n",
         {"--extra-index-url https://x.example/simple \\ --trusted-host x.example"}, "six\n", true},
        {"--index-url https://x.example/simple\n# --trusted-host x.example \\\n--pre\nsix \\\n --hash=sha256:00\n",
         {}, "--index-url https://x.example/simple\n# --trusted-host x.example \\\n--pre\nsix \\\n --hash=sha256:00\n", true},
    };
    for (const auto& c : cases) {
        auto filtered = filter_requirements(c.text);
        // The case text is printed on failure because the loop gives no other hint of which row
        // broke.
        EXPECT_EQ(filtered.dropped, c.dropped) << c.text;
        EXPECT_EQ(filtered.text, c.kept) << c.text;
        EXPECT_EQ(filtered.installable, c.installable) << c.text;
    }
}

TEST(PythonDeps, ConstraintsFileHoldsItsFixedBytes) {
    TempFolder folder;
    auto config = testing::runtime_test_config(folder.path());
    // write_pip_constraints does two jobs: it writes the file and appends -c with its path to the
    // command it is given, leaving the earlier arguments in place.
    std::vector<std::string> command{"install"};
    ASSERT_TRUE(write_pip_constraints(command, config));
    const auto file = constraints_path(config);
    EXPECT_EQ(command, (std::vector<std::string>{"install", "-c", file.string()}));
    // The exact size pins the content, so a changed constraint or a different line ending shows up
    // here.
    EXPECT_EQ(fs::file_size(file), 391u);
    testing::write_text_file(file, "numpy==2.0\r\n");
    ASSERT_TRUE(write_pip_constraints(command, config));
    EXPECT_EQ(testing::file_contents(file), constraints_text()) << "a hand-edited file is restored";
}

// Wheels of tiny numpy and torch packages, built once with Debian's pip,
// setuptools and wheel, served as a simple package index on loopback.
class LocalIndex {
public:
    LocalIndex() {
        struct Package {
            std::string name, version, body;
        };
        const Package packages[] = {
            {"numpy", "1.26.4", "__version__ = '1.26.4'\n"},
            {"torch", "2.5.1", "__version__ = '2.5.1'\ndef tensor(values):\n    return list(values)\n"},
            {"torchvision", "0.20.1", "__version__ = '0.20.1'\n"},
            {"torchaudio", "2.5.1", "__version__ = '2.5.1'\n"},
        };
        // The sources are local folders, so --no-index and --no-deps keep pip off the network.
        // With no index to fetch build tools from, --no-build-isolation is needed to make pip use
        // the setuptools already installed.
        std::vector<std::string> arguments{"-m", "pip", "wheel", "--no-deps", "--no-build-isolation", "--no-index", "-w",
                                           (folder_ / "wheels").string()};
        for (const auto& package : packages) {
            // Each package gets its own source folder with a setup.py and one module, for example
            // src/numpy/setup.py and src/numpy/numpy/__init__.py. The folder path is what pip
            // wheel receives as its argument.
            const auto source = folder_ / "src" / package.name;
            testing::write_text_file(source / "setup.py", "from setuptools import setup\nsetup(name='" + package.name +
                                                              "', version='" + package.version + "', packages=['" +
                                                              package.name + "'])\n");
            testing::write_text_file(source / package.name / "__init__.py", package.body);
            arguments.push_back(source.string());
        }
        // pip reads PIP_FIND_LINKS as an additional place to look for packages. Clearing it for
        // this scope keeps wheels from the surrounding environment out of the result.
        testing::ScopedEnvironment no_links("PIP_FIND_LINKS", std::nullopt);
        auto built = testing::run_tool(testing::debian_python(), arguments);
        if (!built.status.success()) throw std::runtime_error("pip wheel failed: " + built.standard_error);
        for (const auto& package : packages) {
            // Pure Python wheels get predictable names, for instance
            // numpy-1.26.4-py3-none-any.whl. The name must match what pip wrote, since it is used
            // for the file on disk, the served path and the link.
            std::string wheel = package.name + "-" + package.version + "-py3-none-any.whl";
            server_.serve_file("/files/" + wheel, folder_ / "wheels" / wheel);
            // pip asks for /simple/<package>/ and follows the links on that page, so every package
            // needs an HTML page besides the wheel itself.
            testing::FixtureServer::Route page;
            page.content_type = "text/html";
            page.body = "<html><body><a href=\"/files/" + wheel + "\">" + wheel + "</a></body></html>";
            server_.route("/simple/" + package.name + "/", page);
        }
    }
    std::string url() const { return server_.url("/simple"); }
    testing::FixtureServer& server() { return server_; }

private:
    TempFolder folder_;
    testing::FixtureServer server_;
};

LocalIndex& local_index() {
    // The first call builds the wheels and later calls return the same object. It is held by
    // pointer and not deleted, so its server is not torn down among the other static objects at
    // exit.
    static LocalIndex* index = new LocalIndex();
    return *index;
}

TEST(PythonDeps, HealthyStackIsLeftAloneAndABrokenOneRepairedFromTheIndex) {
    testing::ScopedEnvironment no_links("PIP_FIND_LINKS", std::nullopt);
    TempFolder folder;
    auto config = testing::runtime_test_config(folder.path());
    // The index must be set before the repair, because that is where pip gets its replacement
    // wheels from.
    config.installer.pip_index_url = local_index().url();
    testing::make_runtime_tree(folder / "runtime");
    std::vector<std::string> log;
    PreparationLogSink sink{[&](std::string_view line) { log.emplace_back(line); }, {}};

    // The value says whether a repair was made. A healthy stack yields false and logs just the
    // check and its result, with no pip run announced.
    auto untouched = ensure_numpy_torch_stack(config, sink);
    ASSERT_TRUE(untouched) << untouched.message();
    EXPECT_FALSE(untouched.value());
    EXPECT_EQ(log, (std::vector<std::string>{"validatingTorchStack", "torchStackHealthy"}));

    // Numpy 2.1.0 in place of the fixture's default is enough to make the validation fail,
    // although the packages are still there.
    testing::make_runtime_tree(folder / "runtime", {.numpy_version = "2.1.0"});
    const auto python = folder / "runtime/envs/comfyui-default/bin/python3";
    EXPECT_FALSE(validate_numpy_torch(python).value());
    // The sink keeps appending to the same vector, so the lines of the first call have to go
    // before the second sequence is compared.
    log.clear();
    auto repaired = ensure_numpy_torch_stack(config, sink);
    ASSERT_TRUE(repaired) << repaired.message();
    EXPECT_TRUE(repaired.value());
    EXPECT_EQ(log, (std::vector<std::string>{"validatingTorchStack", "repairingTorchStack", "torchStackRepaired"}));
    EXPECT_TRUE(validate_numpy_torch(python).value());
    // A request for the torch wheel proves that the repair downloaded it from this index and did
    // not merely report success.
    auto requests = local_index().server().requests();
    EXPECT_NE(std::find(requests.begin(), requests.end(), "/files/torch-2.5.1-py3-none-any.whl"), requests.end());

    EXPECT_TRUE(can_import(python, "numpy", "numpy"));
    EXPECT_FALSE(can_import(python, "pillow", "numpy")) << "only the torch stack is asked about";
    // The text after the semicolon would be valid Python if it were pasted into an import
    // statement. The answer must be false even though numpy itself can be imported.
    EXPECT_FALSE(can_import(python, "numpy", "numpy; import os")) << "a module name is never run as a statement";
}

TEST(PythonDeps, RepairFailuresCarryTheirKeys) {
    testing::ScopedEnvironment no_links("PIP_FIND_LINKS", std::nullopt);
    TempFolder folder;
    auto config = testing::runtime_test_config(folder.path());
    // This server has no routes, so pip finds no candidate for any package and the repair has to
    // fail. The failure message starts with a key, followed by the details.
    testing::FixtureServer empty_index;
    config.installer.pip_index_url = empty_index.url("/simple");
    testing::make_runtime_tree(folder / "runtime", {.healthy_stack = false});
    auto failed = ensure_numpy_torch_stack(config);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.message().rfind("torchStackRepairFailed:", 0), 0u) << failed.message();

    // A missing interpreter is treated differently by the two calls: the stack check succeeds with
    // false, whereas installing node requirements fails and names the path it looked for.
    EXPECT_FALSE(ensure_numpy_torch_stack(testing::runtime_test_config(folder / "nothing")).value())
        << "without an interpreter the stack is left untouched";
    EXPECT_EQ(install_node_requirements(testing::runtime_test_config(folder / "nothing"), folder / "r.txt", {}).message(),
              "managed runtime python not found: " + (folder / "nothing/runtime/envs/comfyui-default/bin/python3").string());
}

TEST(PythonDeps, NodeRequirementsWithOnlyPinnedPackagesInstallNothing) {
    testing::ScopedEnvironment no_links("PIP_FIND_LINKS", std::nullopt);
    TempFolder folder;
    auto config = testing::runtime_test_config(folder.path());
    config.installer.pip_index_url = local_index().url();
    testing::make_runtime_tree(folder / "runtime");
    // Both packages are managed and the option is not allowed here, which leaves only the comment.
    // The file therefore holds nothing installable and pip has no work to do.
    testing::write_text_file(folder / "node/requirements.txt", "torch>=2.0\n--trusted-host evil.example\nnumpy\n# comment\n");
    std::vector<std::string> log;
    ASSERT_TRUE(install_node_requirements(config, folder / "node/requirements.txt",
                                          {[&](std::string_view line) { log.emplace_back(line); }, {}}));
    // The dropped lines are reported in file order, joined by a comma and a space, and include the
    // refused option as well as the packages.
    EXPECT_EQ(log, (std::vector<std::string>{"nodeRequirementsSkippedManaged:torch>=2.0, --trusted-host evil.example, numpy",
                                             "nodeRequirementsNoExtraDeps"}));
    // The filtered copy is written for pip to read, so it must not appear when there is nothing to
    // install.
    EXPECT_FALSE(fs::exists(folder / "data/runtime-config/node-requirements-filtered-requirements.txt"));
}

TEST(PythonDeps, TheRunsStopEndsTheRequirementsPipAndItsWholeGroup) {
    testing::ScopedEnvironment no_links("PIP_FIND_LINKS", std::nullopt);
    TempFolder folder;
    testing::PackageIndex index;
    index.add_package(folder / "wheels", {"slow-dep", "1.0", "", ""});
    // Holding the package's requests keeps pip waiting on the network, which gives the test a
    // steady moment at which to stop it.
    index.hold("slow-dep");
    auto config = testing::runtime_test_config(folder.path());
    config.installer.pip_index_url = index.index_url();
    testing::make_runtime_tree(folder / "runtime");
    testing::write_text_file(folder / "node/requirements.txt", "slow-dep==1.0\n");
    std::stop_source stop;
    Status outcome = ok();
    // The install blocks until pip ends, so it runs on its own thread while this one requests the
    // stop. The outcome is read after join(), which makes the access free of a race.
    std::thread install([&] {
        outcome = install_node_requirements(config, folder / "node/requirements.txt", {[](std::string_view) {}, stop.get_token()});
    });
    // The held request shows that pip is really under way. Stopping earlier could end the install
    // before pip was started, and there would be no process to look for.
    ASSERT_TRUE(index.wait_for_held_requests());
    const pid_t pip = testing::find_child_process("-m pip install -r");
    ASSERT_GT(pip, 0);
    stop.request_stop();
    install.join();
    EXPECT_EQ(outcome ? std::string("success") : outcome.message(), "pip was stopped");
    // The pid serves as the group id here, so helpers started by pip are covered as well as pip
    // itself.
    EXPECT_TRUE(testing::process_group_gone(pip));
    EXPECT_TRUE(index.fetched_files().empty());
}

}  // namespace
}  // namespace vantro::infra::runtime::python_deps
