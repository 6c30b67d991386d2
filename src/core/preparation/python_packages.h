// The Python packages of a package: which import, which are to be installed
// (onnxruntime before rembg), and their installation with pip, one package
// per run, into the managed runtime's Python.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/preparation/manager.h"
#include "infra/config/app_config.h"
#include "platform/result.h"
#include "products/product_package.h"

namespace vantro::core::preparation {

using products::PythonPackageDependency;

// `config::resolve_python_path`, else `config::python_executable`.
std::filesystem::path managed_python(const infra::config::AppConfig& config);

// One import run over the specs: package id → whether its module imported;
// empty when the run fails or prints anything but a JSON object of booleans.
std::map<std::string, bool> python_import_script(const std::filesystem::path& python,
                                                 const std::vector<PythonPackageDependency>& specs);
// Ids of the specs that do not import, in order (all when the Python is missing).
std::vector<std::string> missing_python_packages(const infra::config::AppConfig& config,
                                                 const std::vector<PythonPackageDependency>& specs);
// The ids to install, in order, with onnxruntime in front of rembg when rembg is wanted.
std::vector<std::string> prefer_onnxruntime_for_rembg(const infra::config::AppConfig& config,
                                                      const products::ProductPackageManifest& package);

// The pip command line of one package, from the Python on.
Result<std::vector<std::string>> pip_install_arguments(const infra::config::AppConfig& config,
                                                       const std::filesystem::path& python,
                                                       std::string_view requirement);

Status pip_install_package(const RunContext& run, const std::filesystem::path& python,
                           const PythonPackageDependency& spec);
Status install_python_packages(const RunContext& run, const products::ProductPackageManifest& package);
Status check_python_packages(const RunContext& run, const products::ProductPackageManifest& package,
                             const std::vector<std::string>& ids);

}  // namespace vantro::core::preparation
