// The model step: each missing model from the first of its sources that
// works, through its `.part` file, renamed only when whole and, when the
// catalog gives one, when its digest matches.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "core/preparation/manager.h"
#include "platform/result.h"
#include "products/product_package.h"

namespace vantro::core::preparation {

// True when the model file cannot be examined (links followed), or when its
// path leaves the models folder.
bool is_model_missing(const std::filesystem::path& runtime_root, const products::ModelDependency& model);

// Installs the models of `ids`, in order; the first that fails ends the step
// with "failed to install model {}: {}".
Status install_models(const RunContext& run, const products::ProductPackageManifest& package,
                      const std::vector<std::string>& ids);

}  // namespace vantro::core::preparation
