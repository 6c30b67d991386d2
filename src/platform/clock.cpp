/*
 * Takes one nanosecond reading of the system clock per call and cuts it down to the unit asked
 * for.
 */
#include "platform/clock.h"

#include <atomic>
#include <chrono>

namespace vantro::platform {
namespace {

std::chrono::nanoseconds since_epoch() {
    return std::chrono::system_clock::now().time_since_epoch();
}

}  // namespace

std::int64_t unix_seconds() {
    auto elapsed = since_epoch();
    if (elapsed.count() < 0) return 0;
    return std::chrono::duration_cast<std::chrono::seconds>(elapsed).count();
}

std::optional<std::int64_t> unix_millis_checked() {
    auto elapsed = since_epoch();
    // Tested before the cast, which truncates toward zero: half a millisecond before 1970 would
    // otherwise come out as a valid 0.
    if (elapsed.count() < 0) return std::nullopt;
    return std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
}

std::int64_t unix_millis() { return unix_millis_checked().value_or(0); }

std::int64_t unique_unix_nanos() {
    static std::atomic<std::int64_t> last{0};
    std::int64_t now = std::max<std::int64_t>(since_epoch().count(), 0);
    std::int64_t previous = last.load(std::memory_order_relaxed);
    std::int64_t next = 0;
    do {
        // With `last` at 100, a reading of 90 or 100 gives 101. A failed exchange reloads
        // `previous`, so the retry counts from the other thread's value.
        next = now > previous ? now : previous + 1;
    } while (!last.compare_exchange_weak(previous, next, std::memory_order_relaxed));
    return next;
}

}  // namespace vantro::platform
