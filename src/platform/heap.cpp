#include "platform/heap.h"

#include <malloc.h>

namespace vantro::platform {

namespace {
// Blocks below this come from the heap; larger ones (a body near the serve
// mode's limit) are still mapped on their own and returned when freed.
constexpr int kOwnMappingFromBytes = 32 * 1024 * 1024;
// Free memory at the heap's top beyond this is handed back.
constexpr int kTrimBeyondBytes = 64 * 1024 * 1024;
}  // namespace

void keep_freed_memory_for_reuse() {
    // Either setting also ends the allocator's own adjustment of both, which
    // maps a block again whenever one of the same size was just unmapped.
    mallopt(M_MMAP_THRESHOLD, kOwnMappingFromBytes);
    mallopt(M_TRIM_THRESHOLD, kTrimBeyondBytes);
}

}  // namespace vantro::platform
