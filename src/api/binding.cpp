/*
 * Builds the failure texts of command calls and finds a named argument in a call's body. Lookup
 * failures are worded through `invalid_args`, so they carry both the key and the command.
 */
#include "api/binding.h"

#include <exception>

namespace vantro::api {

std::string describe_current_exception() {
    try {
        // Rethrowing recovers the exception's type here, so this must run inside a catch handler;
        // with no exception in flight, `throw;` ends the program.
        throw;
    } catch (const std::exception& exception) {
        return exception.what();
    } catch (...) {
        return "unknown exception";
    }
}

std::string command_failed(std::string_view command, std::string_view what) {
    return fmt::format("command {} failed: {}", command, what);
}

std::string invalid_args(std::string_view key, std::string_view command, std::string_view detail) {
    return fmt::format("invalid args `{}` for command `{}`: {}", key, command, detail);
}

Result<const infra::json::JsonNode*> find_argument(const CommandCall& call, std::string_view key) {
    if (std::holds_alternative<std::string>(call.body)) {
        return Error{invalid_args(
            key, call.command,
            fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload", call.command, key))};
    }
    const auto& body = std::get<infra::json::JsonNode>(call.body);
    // A body that is not an object counts as a missing key.
    const infra::json::JsonNode* value = body.kind == infra::json::NodeKind::Object ? body.find(key) : nullptr;
    if (value == nullptr) {
        return Error{invalid_args(key, call.command, fmt::format("command {} missing required key {}", call.command, key))};
    }
    return value;
}

}  // namespace vantro::api
