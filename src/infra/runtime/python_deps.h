// Keeps the numerical stack of the managed Python at pinned, working
// versions, pins the runtime-managed packages for every pip run, and installs
// a custom node's requirements without letting it move those packages.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "platform/child_process.h"
#include "platform/result.h"

namespace vantro::infra::config {
struct AppConfig;
}

namespace vantro::infra::runtime::python_deps {

// Where progress keys go: a product's preparation log. Preparation supplies
// the function (its manager and the product type behind it).
struct PreparationLogSink {
    std::function<void(std::string_view line)> append;
    // The run's stop: ends a running pip (SIGINT to its group, SIGKILL 10 s later).
    std::stop_token stop;
};

// The fixed content of pip-constraints-modern.txt (CR LF line ends).
std::string_view constraints_text();
std::filesystem::path constraints_path(const config::AppConfig& config);

// The Python program that checks numpy 1.x and a torch tensor.
std::string_view check_program();

Result<bool> validate_numpy_torch(const std::filesystem::path& python);

// True when the stack was repaired, false when it was left as it was.
Result<bool> ensure_numpy_torch_stack(const config::AppConfig& config,
                                      const std::optional<PreparationLogSink>& sink = std::nullopt);

// Restores the constraints file when it differs, then appends "-c" and its path.
Status write_pip_constraints(std::vector<std::string>& command_line, const config::AppConfig& config);

// What every pip install is given, in this order: the index arguments, the
// constraints file, then "--extra-index-url" with each extra index.
Status pip_source_arguments(std::vector<std::string>& command_line, const config::AppConfig& config);

// How long pip has between the SIGINT of a stop and the SIGKILL, to remove its temporary files.
inline constexpr std::chrono::seconds kPipStopGrace{10};
// The runtime's interpreter running pip: both outputs captured, away from the
// user's own site packages, in a process group of its own so that the stop
// (SIGINT, then SIGKILL once the grace has passed) ends whatever it started.
platform::ChildSpec pip_run(const std::filesystem::path& python, std::vector<std::string> arguments,
                            std::stop_token stop);

struct FilteredRequirements {
    std::string text;                  // the kept lines joined by line feeds
    std::vector<std::string> dropped;  // each trimmed
    bool installable = false;
};
FilteredRequirements filter_requirements(std::string_view requirements);

Status install_node_requirements(const config::AppConfig& config, const std::filesystem::path& requirements,
                                 const PreparationLogSink& sink);

bool can_import(const std::filesystem::path& python, std::string_view package, std::string_view module);

}  // namespace vantro::infra::runtime::python_deps
