// After a restart: do the product's custom nodes register their classes on
// the running server, and if not, reinstall them and their Python packages.
#pragma once

#include <string>
#include <string_view>

#include "core/preparation/manager.h"
#include "platform/result.h"

namespace vantro::core::preparation {

// "customNodeLoadFailed:{id}|{missing classes}|{log path}|{diagnosis}".
std::string custom_node_load_failed_key(std::string_view node_id, std::string_view missing_classes,
                                        std::string_view log_path, std::string_view diagnosis);

Status verify_custom_nodes(const RunContext& run);
// True when nodes were repaired and the runtime must be restarted.
Result<bool> repair_missing_nodes(const RunContext& run);

}  // namespace vantro::core::preparation
