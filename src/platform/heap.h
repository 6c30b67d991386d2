// How the process's heap treats memory it has freed.
#pragma once

namespace vantro::platform {

// Keeps freed blocks of up to tens of MiB in the heap for the next
// allocation instead of handing them back to the kernel. A command body of
// megabytes, the text decoded from it and SQLite's copy of that text are
// each allocated and freed once a call; under the allocator's default rules
// each came back from the kernel as fresh pages (a block of their size is
// mapped on its own, and the heap's top is trimmed past a few MiB), so every
// such call paid a page fault and a cleared page for every 4 KiB of each.
// Called once at start, before any other thread runs.
void keep_freed_memory_for_reuse();

}  // namespace vantro::platform
