/*
 * Looks a command name up in the table and hands its entry to the runtime as a job, by the road
 * its run kind names. The job owns the call and a copy of the shared state, so it needs nothing
 * local to `invoke`. An exception from a body ends in `run_entry` and becomes a failure reply.
 */
#include "lib/dispatcher.h"

#include <fmt/format.h>

namespace vantro::lib {
namespace {

// Runs one entry; whatever happens, the call is answered once: now, or by the
// completion of a handler that answers later.
void run_entry(const CommandEntry& entry, api::CommandCall& call, const api::SharedState& state) {
    try {
        api::Reply reply = entry.body(call, state);
        if (!reply.pending) call.reply.send(std::move(reply));
    } catch (...) {
        std::string what = api::describe_current_exception();
        if (entry.kind == RunKind::Blocking) {
            // The template is known only at run time, hence `fmt::runtime`; with the default text,
            // "boom" gives "background task join failed: boom".
            call.reply.send(api::Reply::failure(fmt::format(fmt::runtime(entry.join_failure), what)));
        } else {
            call.reply.send(api::Reply::failure(api::command_failed(entry.name, what)));
        }
    }
}

}  // namespace

std::string command_not_found(std::string_view name) { return fmt::format("Command {} not found", name); }

Dispatcher::Dispatcher(std::span<const CommandEntry> table, api::SharedState state, CommandRuntime& runtime)
    : state_(std::move(state)), runtime_(runtime) {
    // Keys and pointers refer into the table, which must outlive the dispatcher; of two equal
    // names the first stays.
    for (const auto& entry : table) entries_.emplace(entry.name, &entry);
}

const CommandEntry* Dispatcher::find(std::string_view name) const {
    auto found = entries_.find(name);
    return found == entries_.end() ? nullptr : found->second;
}

bool Dispatcher::invoke(api::CommandCall call) {
    const CommandEntry* entry = find(call.command);
    if (entry == nullptr) return false;
    // Must come before the next line, which moves `call` into the job.
    call.to_workers = [&runtime = runtime_](std::function<void()> work) { runtime.run_async_or_here(std::move(work)); };
    auto job = [entry, state = state_, call = std::move(call)]() mutable { run_entry(*entry, call, state); };
    switch (entry->kind) {
        case RunKind::Direct: runtime_.run_direct(std::move(job)); break;
        case RunKind::Async: runtime_.run_async(std::move(job)); break;
        case RunKind::Blocking: runtime_.run_blocking(std::move(job)); break;
    }
    return true;
}

}  // namespace vantro::lib
