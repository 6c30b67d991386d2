#include "lib/dispatcher.h"

#include <exception>

#include <fmt/format.h>

namespace vantro::lib {
namespace {

std::string describe_exception(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& exception) {
        return exception.what();
    } catch (...) {
        return "unknown exception";
    }
}

// Runs one entry; whatever happens, the call is answered once.
void run_entry(const CommandEntry& entry, const api::CommandCall& call, const api::SharedState& state) {
    try {
        call.reply.send(entry.body(call, state));
    } catch (...) {
        std::string what = describe_exception(std::current_exception());
        if (entry.kind == RunKind::Blocking) {
            call.reply.send(api::Reply::failure(fmt::format(fmt::runtime(entry.join_failure), what)));
        } else {
            call.reply.send(api::Reply::failure(fmt::format("command {} failed: {}", entry.name, what)));
        }
    }
}

}  // namespace

std::string command_not_found(std::string_view name) { return fmt::format("Command {} not found", name); }

Dispatcher::Dispatcher(std::span<const CommandEntry> table, api::SharedState state, CommandRuntime& runtime)
    : state_(std::move(state)), runtime_(runtime) {
    for (const auto& entry : table) entries_.emplace(entry.name, &entry);
}

const CommandEntry* Dispatcher::find(std::string_view name) const {
    auto found = entries_.find(name);
    return found == entries_.end() ? nullptr : found->second;
}

bool Dispatcher::invoke(api::CommandCall call) {
    const CommandEntry* entry = find(call.command);
    if (entry == nullptr) return false;
    auto job = [entry, state = state_, call = std::move(call)] { run_entry(*entry, call, state); };
    switch (entry->kind) {
        case RunKind::Direct: runtime_.run_direct(std::move(job)); break;
        case RunKind::Async: runtime_.run_async(std::move(job)); break;
        case RunKind::Blocking: runtime_.run_blocking(std::move(job)); break;
    }
    return true;
}

}  // namespace vantro::lib
