// The one road by which the page reaches native code: a command name is
// matched exactly against the command table, and the command's entry binds
// its arguments, runs its handler where its run kind says and answers once.
#pragma once

#include <span>
#include <string_view>
#include <unordered_map>

#include "api/binding.h"
#include "api/command_call.h"
#include "lib/command_runtime.h"

namespace vantro::lib {

enum class RunKind { Direct, Async, Blocking };

// The body may take the call's arguments out of it while binding them.
using CommandBody = api::Reply (*)(api::CommandCall&, const api::SharedState&);

struct CommandEntry {
    std::string_view name;
    RunKind kind;
    CommandBody body;
    // The answer of a `blocking` command whose work ended without a result;
    // {} is what happened to it.
    std::string_view join_failure = "background task join failed: {}";
};

// "Command {} not found": what the host answers for a name the table lacks.
std::string command_not_found(std::string_view name);

class Dispatcher {
public:
    Dispatcher(std::span<const CommandEntry> table, api::SharedState state, CommandRuntime& runtime);

    // True when the name is a command: its entry then owns the call and
    // answers it. False otherwise; the call is left unanswered for the host.
    bool invoke(api::CommandCall call);

    const CommandEntry* find(std::string_view name) const;

private:
    std::unordered_map<std::string_view, const CommandEntry*> entries_;
    api::SharedState state_;
    CommandRuntime& runtime_;
};

}  // namespace vantro::lib
