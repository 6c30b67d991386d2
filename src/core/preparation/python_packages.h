// The Python packages of a package: which import, which are to be installed
// (onnxruntime before rembg), and their installation with pip, one package
// per run, into the managed runtime's Python.
//
// Every child here (the import test, pip show, pip install) can be ended by
// a stop token: pip gets SIGINT to its process group and SIGKILL ten seconds
// later, so that it can clean up its temporary files first.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/preparation/manager.h"
#include "infra/config/app_config.h"
#include "platform/result.h"
#include "products/product_package.h"

namespace vantro::core::preparation {

using products::PythonPackageDependency;

// What stands in for "onnxruntime" when a package does not declare it: rembg needs it.
PythonPackageDependency default_onnxruntime_spec();

// `config::resolve_python_path`, else `config::python_executable`.
std::filesystem::path managed_python(const infra::config::AppConfig& config);

// One import run over the specs: package id → whether its module imported;
// empty when the run fails, is stopped or prints anything but a JSON object
// of booleans.
std::map<std::string, bool> python_import_script(const std::filesystem::path& python,
                                                 const std::vector<PythonPackageDependency>& specs,
                                                 std::stop_token stop = {});
// Whether pip knows the package (installed, importable or not).
bool pip_show(const std::filesystem::path& python, std::string_view package_id, std::stop_token stop = {});
bool onnxruntime_importable(const std::filesystem::path& python, std::stop_token stop = {});
// Ids of the specs that do not import, in order; one import run per spec.
std::vector<std::string> collect_unimportable_packages(const std::filesystem::path& python,
                                                       const std::vector<PythonPackageDependency>& specs,
                                                       std::stop_token stop = {});
// Ids of the specs that do not import, in order, from one import run (all
// when the Python is missing).
std::vector<std::string> missing_python_packages(const infra::config::AppConfig& config,
                                                 const std::vector<PythonPackageDependency>& specs);
// The first declared spec of that id; for "onnxruntime" the default when undeclared.
std::optional<PythonPackageDependency> find_python_package_spec(const std::vector<PythonPackageDependency>& specs,
                                                                std::string_view package_id);
// The ids to install, in order, with onnxruntime in front of rembg when rembg is wanted.
std::vector<std::string> prefer_onnxruntime_for_rembg(const infra::config::AppConfig& config,
                                                      const products::ProductPackageManifest& package,
                                                      std::stop_token stop = {});

// The pip command line of one package, from the Python on: index, then
// constraints (the file is written here), then extra indexes, then the
// requirement.
Result<std::vector<std::string>> pip_install_arguments(const infra::config::AppConfig& config,
                                                       const std::filesystem::path& python,
                                                       std::string_view requirement);

Status pip_install_package(const RunContext& run, const std::filesystem::path& python,
                           const PythonPackageDependency& spec);
// Stops the runtime (held for installing from then on) when anything is to
// be installed, and leaves it stopped.
Status install_python_packages(const RunContext& run, const products::ProductPackageManifest& package);
Status check_python_packages(const RunContext& run, const products::ProductPackageManifest& package,
                             const std::vector<std::string>& ids);

}  // namespace vantro::core::preparation
