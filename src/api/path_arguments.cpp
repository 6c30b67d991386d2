/*
 * Converts each path text only to learn whether that works, and drops the resulting path.
 */
#include "api/path_arguments.h"

#include "platform/path_from_text.h"

namespace vantro::api {

Status refuse_nul_path(std::string_view text, std::string_view failure_text) {
    if (auto path = platform::path_from_text(text, failure_text); !path) return std::move(path).error();
    return ok();
}

// Stops at the first refused text; an empty list passes.
Status refuse_nul_paths(std::span<const std::string> texts, std::string_view failure_text) {
    for (const auto& text : texts) TRY(refuse_nul_path(text, failure_text));
    return ok();
}

}  // namespace vantro::api
