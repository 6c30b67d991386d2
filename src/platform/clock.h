// Readings of the system clock as the rest of the system stores them.
#pragma once

#include <cstdint>
#include <optional>

namespace vantro::platform {

// Whole Unix seconds; 0 when the clock reads earlier than 1970.
std::int64_t unix_seconds();

// Unix milliseconds (whole seconds * 1000 + nanoseconds / 1,000,000); absent
// when the clock reads earlier than 1970, so callers choose 0 or a fault.
std::optional<std::int64_t> unix_millis_checked();

// Unix milliseconds, 0 when the clock reads earlier than 1970.
std::int64_t unix_millis();

// Unix nanoseconds for identifiers made from the clock ("task-{}", "prod-{}").
// Never returns the same value twice in one process, even when the clock
// stands still or steps back: each value is at least the previous one plus 1.
std::int64_t unique_unix_nanos();

}  // namespace vantro::platform
