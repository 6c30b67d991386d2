// The body of one preparation run: what of the package is missing (the
// plan), then the installation step by step, with progress, log keys and
// cancel checks. True when the runtime must be restarted before the run
// can close; otherwise the run is closed here.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/preparation/manager.h"
#include "platform/result.h"
#include "products/product_package.h"

namespace vantro::core::preparation {

struct PackageInstallPlan {
    std::string product_type;
    products::ProductPackageManifest package;
    bool workflow_missing = false;
    std::vector<std::string> missing_python_packages;
    std::vector<std::string> missing_models;
    std::vector<std::string> missing_custom_nodes;
    std::uint32_t step_count = 0;
    bool install_python_alone = false;
    bool install_python_before_nodes = false;
};

// The counted steps and the two Python flags, from the missing parts.
void count_steps(PackageInstallPlan& plan);

Result<bool> prepare_product(const RunContext& run);
Result<bool> install_product_package(const RunContext& run, const PackageInstallPlan& plan);

// Runs that stop the runtime take turns: from the step that stops it until
// the run closes, one run at a time works on the stopped and restarted
// server, so one run's stop never lands in another's restart and node
// check. Taken on the run's own thread (nothing happens when it holds the
// turn already) and given back by `end_runtime_turn` or when the thread
// ends; a stop of the run ends the wait with the run's text.
Status take_runtime_turn(const RunContext& run);
void end_runtime_turn();

}  // namespace vantro::core::preparation
