/*
 * Brings the managed Python to the point where a product's declared packages import. An import
 * check picks the ids, the runtime is held and shut down, and each id is then checked, repaired or
 * installed with pip, and checked again, before the numpy/torch stack is verified. Success is
 * judged by importing, not by what pip reports. Because a stop also ends the child processes, a
 * failed check may only mean the run was stopped, so the run's cancel state is consulted before
 * such a result is acted on.
 */
#include "core/preparation/python_packages.h"

#include <algorithm>

#include <fmt/ranges.h>

#include "infra/config/paths.h"
#include "infra/json/map_codec.h"
#include "infra/json/record.h"
#include "infra/logging/logging.h"
#include "infra/runtime/python_deps.h"
#include "platform/child_process.h"
#include "platform/files.h"
#include "platform/utf8.h"

namespace vantro::core::preparation {
namespace fs = std::filesystem;
namespace python_deps = infra::runtime::python_deps;

namespace {

const logging::Logger& python_packages_log() {
    static const logging::Logger logger = logging::target("quorvel_ai_lib::core::preparation");
    return logger;
}

// Imports each [package id, module] of argv[1] and prints {id: imported}.
// A module may print while it is imported: the program's own output goes to
// a copy of the original standard output, and standard output (the Python
// object and descriptor 1) points at standard error while modules import.
constexpr std::string_view kImportProgram =
    "import importlib, json, os, sys\n"
    "wanted = json.loads(sys.argv[1])\n"
    "sys.stdout.flush()\n"
    "answer = os.fdopen(os.dup(1), 'w')\n"
    "os.dup2(2, 1)\n"
    "sys.stdout = sys.stderr\n"
    "result = {}\n"
    "for package, module in wanted:\n"
    "    try:\n"
    "        importlib.import_module(module)\n"
    "        result[package] = True\n"
    "    except BaseException:\n"
    "        result[package] = False\n"
    "answer.write(json.dumps(result))\n"
    "answer.flush()\n";

// Without a declared module name, hyphens become underscores, since a Python module name in an
// import statement cannot hold a hyphen: id "my-pkg" is tried as "my_pkg".
std::string import_module_name(const PythonPackageDependency& spec) {
    if (spec.module_name) return *spec.module_name;
    std::string module = spec.id;
    std::replace(module.begin(), module.end(), '-', '_');
    return module;
}

bool contains(const std::vector<std::string>& items, std::string_view item) {
    return std::find(items.begin(), items.end(), item) != items.end();
}

// The managed Python in its own process group, so that a stop ends whatever it started.
platform::ChildSpec python_child(const fs::path& python, std::vector<std::string> arguments, std::stop_token stop) {
    platform::ChildSpec spec;
    spec.program = python;
    spec.arguments = std::move(arguments);
    spec.own_process_group = true;
    spec.stop = std::move(stop);
    return spec;
}

// Tries the runtime's own check first, with the id unchanged as the default module name, then the
// import script, which uses the underscore form. False can also mean that the child was stopped or
// did not start, so callers check for a cancel before treating the package as missing.
bool importable(const fs::path& python, const PythonPackageDependency& spec, std::stop_token stop) {
    if (python_deps::can_import(python, spec.id, spec.module_name.value_or(spec.id))) return true;
    auto outcome = python_import_script(python, {spec}, std::move(stop));
    auto found = outcome.find(spec.id);
    return found != outcome.end() && found->second;
}

// A declared package must be named exactly "rembg", while a custom node counts when its id merely
// contains it, so a product can want rembg without listing the package.
bool rembg_wanted(const products::ProductPackageManifest& package) {
    for (const auto& spec : package.dependencies.python_packages) {
        if (spec.id == "rembg") return true;
    }
    for (const auto& node : package.dependencies.custom_nodes) {
        if (node.id.find("rembg") != std::string::npos) return true;
    }
    return false;
}

bool declares(const products::ProductPackageManifest& package, std::string_view package_id) {
    const auto& specs = package.dependencies.python_packages;
    return std::any_of(specs.begin(), specs.end(), [&](const auto& spec) { return spec.id == package_id; });
}

// Installed but not importable: most often a declared package it needs is
// missing, so those declared before it are installed first.
Status repair_installed_package(const RunContext& run, const fs::path& python,
                                const products::ProductPackageManifest& package,
                                const PythonPackageDependency& spec) {
    run.log("pythonInstalledButNotImportable:" + spec.id);
    for (const auto& earlier : package.dependencies.python_packages) {
        // Declaration order serves as dependency order here: for a list A, B, C with C broken, A
        // and B are checked and C itself is left to the caller.
        if (earlier.id == spec.id) break;
        if (!importable(python, earlier, run.stop)) TRY(pip_install_package(run, python, earlier));
    }
    // The loop above misses onnxruntime when it is declared after rembg or not at all, so rembg
    // gets it here.
    if (spec.id == "rembg" && !onnxruntime_importable(python, run.stop)) {
        auto onnxruntime = find_python_package_spec(package.dependencies.python_packages, "onnxruntime");
        // The lookup always has a value for this id, because it falls back to the default spec;
        // that makes the dereference valid.
        TRY(pip_install_package(run, python, *onnxruntime));
    }
    return ok();
}

// Ensures one package in rising order of effort: import it, repair what it depends on if pip
// already knows it, then install it. Each stage ends with another import check, and only the last
// one turns a failed import into an error.
Status ensure_python_package(const RunContext& run, const fs::path& python,
                             const products::ProductPackageManifest& package, std::string_view package_id) {
    TRY(run.ensure_not_canceled());
    auto spec = find_python_package_spec(package.dependencies.python_packages, package_id);
    if (!spec) return fail("python package spec not found: {}", package_id);
    if (importable(python, *spec, run.stop)) return ok();
    // A stop makes the import check above answer false; without this line a canceled run would go
    // on to pip.
    TRY(run.ensure_not_canceled());
    if (pip_show(python, spec->id, run.stop)) {
        TRY(repair_installed_package(run, python, package, *spec));
        if (importable(python, *spec, run.stop)) {
            run.log("pythonDepsFixed:" + spec->id);
            return ok();
        }
    }
    // Reached both when pip does not know the package and when the repair did not help. The
    // install skips pip if the runtime's own check can already import the package.
    TRY(pip_install_package(run, python, *spec));
    if (importable(python, *spec, run.stop)) return ok();
    TRY(run.ensure_not_canceled());
    return fail("pythonImportFailedAfterPip:{}", spec->id);
}

// The numpy/torch check, whose pip a stop ends too: a stopped run reads as the run's own stop.
Status ensure_torch_stack(const RunContext& run) {
    auto checked = python_deps::ensure_numpy_torch_stack(run.config(), run.log_sink());
    if (!checked) {
        // The run's stop text takes precedence over the check's own error, which may be no more
        // than a result of the stop.
        TRY(run.ensure_not_canceled());
        return std::move(checked).error();
    }
    return ok();
}

}  // namespace

// Used when a product needs onnxruntime without declaring it. The version must be set, as the pip
// step refuses a blank one; the requirement becomes "onnxruntime==1.23.2".
PythonPackageDependency default_onnxruntime_spec() {
    return PythonPackageDependency{"onnxruntime", "pip", std::string("onnxruntime"), "1.23.2"};
}

// The fallback path is not checked for existence, so callers that need a real interpreter test for
// a regular file first.
fs::path managed_python(const infra::config::AppConfig& config) {
    return infra::config::resolve_python_path(config.runtime).value_or(infra::config::python_executable(config.runtime));
}

// Tests all specs in one child process and returns imported or not by package id. The map is empty
// when the child fails to start, is stopped, exits with an error or prints unreadable JSON, so an
// absent id must be read as not importable. A module that kills the interpreter therefore loses
// the answers for the whole batch.
std::map<std::string, bool> python_import_script(const fs::path& python,
                                                 const std::vector<PythonPackageDependency>& specs,
                                                 std::stop_token stop) {
    std::vector<std::vector<std::string>> wanted;
    for (const auto& spec : specs) wanted.push_back({spec.id, import_module_name(spec)});
    platform::ChildSpec child =
        python_child(python, {"-c", std::string(kImportProgram), infra::json::write_text(wanted)}, std::move(stop));
    child.standard_output = platform::ChildOutput::capture();
    // Keeps the user's own site-packages off the import path, so a package installed there does
    // not pass for one in the managed Python.
    child.environment = {{"PYTHONNOUSERSITE", "1"}};
    auto finished = platform::run_child(child);
    if (!finished || finished->stopped || !finished->status.success()) return {};
    auto outcome = infra::json::read_text<std::map<std::string, bool>>(finished->standard_output);
    if (!outcome) return {};
    return std::move(outcome).value();
}

// pip exits with an error for a package it does not know. A stop or a failed start also gives
// false, so false does not prove that the package is absent.
bool pip_show(const fs::path& python, std::string_view package_id, std::stop_token stop) {
    auto finished =
        platform::run_child(python_child(python, {"-m", "pip", "show", std::string(package_id)}, std::move(stop)));
    return finished && !finished->stopped && finished->status.success();
}

bool onnxruntime_importable(const fs::path& python, std::stop_token stop) {
    auto outcome = python_import_script(python, {default_onnxruntime_spec()}, std::move(stop));
    auto found = outcome.find("onnxruntime");
    return found != outcome.end() && found->second;
}

// Checks each spec separately, so a module that brings down its interpreter does not affect the
// answers for the others. The ids keep the order of declaration, which later becomes the install
// order.
std::vector<std::string> collect_unimportable_packages(const fs::path& python,
                                                       const std::vector<PythonPackageDependency>& specs,
                                                       std::stop_token stop) {
    std::vector<std::string> ids;
    for (const auto& spec : specs) {
        if (!importable(python, spec, stop)) ids.push_back(spec.id);
    }
    return ids;
}

// A cheaper check than `collect_unimportable_packages`: one script run covers every spec, and
// nothing is installed or stopped.
std::vector<std::string> missing_python_packages(const infra::config::AppConfig& config,
                                                 const std::vector<PythonPackageDependency>& specs) {
    const fs::path python = managed_python(config);
    std::vector<std::string> ids;
    if (!platform::is_regular_file_at(python)) {
        // With no interpreter nothing can be imported, so every declared id is reported.
        for (const auto& spec : specs) ids.push_back(spec.id);
        return ids;
    }
    auto outcome = python_import_script(python, specs);
    for (const auto& spec : specs) {
        auto found = outcome.find(spec.id);
        if (found == outcome.end() || !found->second) ids.push_back(spec.id);
    }
    return ids;
}

// A declared spec wins, so a product can choose its own onnxruntime version; the default applies
// only when none is declared.
std::optional<PythonPackageDependency> find_python_package_spec(const std::vector<PythonPackageDependency>& specs,
                                                                std::string_view package_id) {
    for (const auto& spec : specs) {
        if (spec.id == package_id) return spec;
    }
    if (package_id == "onnxruntime") return default_onnxruntime_spec();
    return std::nullopt;
}

// Lists what to install, with onnxruntime placed ahead of rembg when rembg is wanted and
// onnxruntime does not import. If onnxruntime is already in the list, the declared order is kept.
std::vector<std::string> prefer_onnxruntime_for_rembg(const infra::config::AppConfig& config,
                                                      const products::ProductPackageManifest& package,
                                                      std::stop_token stop) {
    const fs::path python = managed_python(config);
    std::vector<std::string> ids = collect_unimportable_packages(python, package.dependencies.python_packages, stop);
    if (onnxruntime_importable(python, stop) || !rembg_wanted(package) || contains(ids, "onnxruntime")) return ids;
    auto rembg = std::find(ids.begin(), ids.end(), "rembg");
    // For example, "numpy, rembg" becomes "numpy, onnxruntime, rembg". When only a custom node
    // wants rembg, or rembg already imports, onnxruntime goes to the front.
    ids.insert(rembg == ids.end() ? ids.begin() : rembg, "onnxruntime");
    return ids;
}

// Element 0 is the interpreter itself, which the caller must drop if it passes the program
// separately. The configured source options go in before the requirement.
Result<std::vector<std::string>> pip_install_arguments(const infra::config::AppConfig& config, const fs::path& python,
                                                       std::string_view requirement) {
    std::vector<std::string> command_line{python.string(), "-m", "pip", "install"};
    TRY(python_deps::pip_source_arguments(command_line, config));
    command_line.emplace_back(requirement);
    return command_line;
}

Status pip_install_package(const RunContext& run, const fs::path& python, const PythonPackageDependency& spec) {
    if (spec.install_strategy != "pip")
        return fail("unsupported python package install strategy for {}: {}", spec.id, spec.install_strategy);
    // The requirement pins an exact version as "id==version", so a blank version could not form a
    // valid one.
    if (platform::trim_white_space(spec.version).empty())
        return fail("python package {} is missing required version", spec.id);
    // Only importability counts here: a package that already imports is kept even if its version
    // differs from the declared one.
    if (python_deps::can_import(python, spec.id, spec.module_name.value_or(spec.id))) {
        run.log("runtimeBundledPythonSkip:" + spec.id);
        return ok();
    }
    const std::string requirement = spec.id + "==" + spec.version;
    run.log("installingPythonPackage:" + requirement);
    python_packages_log()->info("pip install product python dependency: {} via {}", requirement, python.string());

    auto command_line = TRY(pip_install_arguments(run.config(), python, requirement));
    // The first element is skipped because `pip_run` receives the interpreter as its own argument.
    auto finished = platform::run_child(python_deps::pip_run(python, {command_line.begin() + 1, command_line.end()}, run.stop));
    // A cancel ends pip: whatever it left behind, the run reads as canceled.
    TRY(run.ensure_not_canceled());
    if (!finished) return fail("failed to execute pip install for {}: {}", spec.id, finished.message());
    if (finished->status.success()) return ok();
    // pip's output need not be valid UTF-8, so it is converted before it goes into the error text.
    // Standard output is added only when it holds more than white space.
    const std::string output = platform::to_utf8_lossy(finished->standard_output);
    const std::string suffix = platform::trim_white_space(output).empty() ? "" : "\nstdout: " + output;
    return fail("pip install failed for {}: {}{}", spec.id, platform::to_utf8_lossy(finished->standard_error), suffix);
}

// With nothing to install, only the numpy/torch check runs and the runtime is not shut down by
// this step. Otherwise the ids are installed in order, and the first failure ends the step with
// the earlier packages left installed.
Status install_python_packages(const RunContext& run, const products::ProductPackageManifest& package) {
    const std::vector<std::string> ids = prefer_onnxruntime_for_rembg(run.config(), package, run.stop);
    if (ids.empty()) return ensure_torch_stack(run);
    // A stop ends the import checks too, and then everything reads as missing.
    TRY(run.ensure_not_canceled());

    run.log("shuttingDownComfyuiForPython");
    // Taken before the shutdown, so that nothing restarts the runtime between the two while pip
    // changes its packages. The hold is not released here; it stays with the run for the steps
    // that follow.
    run.hold_runtime();
    TRY(run.manager.runtime().shutdown());

    // This only logs that the default onnxruntime spec will be used; the choice itself is made
    // later by `find_python_package_spec`.
    if (!onnxruntime_importable(managed_python(run.config()), run.stop) && rembg_wanted(package) &&
        !declares(package, "onnxruntime"))
        run.log("onnxruntimeDefaultForRembg");
    run.log(fmt::format("installingPythonOrdered:{}", fmt::join(ids, " \xE2\x86\x92 ")));

    const fs::path python = managed_python(run.config());
    if (!platform::is_regular_file_at(python)) return fail("managed runtime python not found: {}", python.string());
    // Each id is checked again when its turn comes, so one that an earlier install or repair has
    // already made importable is passed over.
    for (const auto& id : ids) TRY(ensure_python_package(run, python, package, id));
    TRY(ensure_torch_stack(run));
    run.log(fmt::format("pythonPackagesInstalled:{}", fmt::join(ids, ", ")));
    return ensure_torch_stack(run);
}

// Takes the same path as the install step for the given ids, so a package that does not import is
// repaired or installed, not just reported. It does not shut down or hold the runtime itself. An
// empty list leaves only the interpreter and numpy/torch checks.
Status check_python_packages(const RunContext& run, const products::ProductPackageManifest& package,
                             const std::vector<std::string>& ids) {
    const fs::path python = managed_python(run.config());
    if (!platform::is_regular_file_at(python)) return fail("managed runtime python not found: {}", python.string());
    for (const auto& id : ids) TRY(ensure_python_package(run, python, package, id));
    return ensure_torch_stack(run);
}

}  // namespace vantro::core::preparation
