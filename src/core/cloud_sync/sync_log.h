// The log target of the cloud task synchronisation; its lines are warnings.
#pragma once

#include "infra/logging/logging.h"

namespace vantro::core::cloud_sync {

inline const logging::Logger& sync_log() {
    static const logging::Logger logger = logging::target("quorvel_ai_lib::core::cloud_sync");
    return logger;
}

}  // namespace vantro::core::cloud_sync
