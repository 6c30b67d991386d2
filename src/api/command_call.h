// One call of a named command: what the page sent, and the one-shot handle
// through which it is answered.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <variant>

#include "infra/json/json_node.h"

namespace vantro::api {

// The arguments: normally the JSON object of named arguments; raw bytes when
// the page sent a byte array as the whole argument.
using ArgumentBody = std::variant<infra::json::JsonNode, std::string>;

struct Reply {
    bool success = false;
    // Success: the result as compact JSON text. Failure: the failure text
    // (not yet encoded; the host sends it as one JSON string).
    std::string text;
    // The handler handed back a pending answer: the call is answered when its
    // work completes, not with this reply.
    bool pending = false;

    static Reply ok(std::string json) { return {true, std::move(json)}; }
    static Reply failure(std::string message) { return {false, std::move(message)}; }
    static Reply later() { return {false, {}, true}; }
};

// Answers a call once; later answers are ignored, so a call can never be
// answered twice whatever path its job takes.
class ReplyHandle {
public:
    ReplyHandle() = default;
    explicit ReplyHandle(std::function<void(Reply)> deliver)
        : state_(std::make_shared<State>(std::move(deliver))) {}

    void send(Reply reply) const {
        if (!state_ || state_->spent.exchange(true)) return;
        state_->deliver(std::move(reply));
    }
    bool spent() const { return state_ && state_->spent.load(); }

private:
    struct State {
        explicit State(std::function<void(Reply)> deliver_to) : deliver(std::move(deliver_to)) {}
        std::function<void(Reply)> deliver;
        std::atomic<bool> spent{false};
    };
    std::shared_ptr<State> state_;
};

// Runs a piece of a command's work on the `async` workers. A call made
// without one (a test calling a handler) runs the work where it is asked for.
using WorkerPost = std::function<void(std::function<void()>)>;

struct CommandCall {
    std::string command;
    ArgumentBody body;
    ReplyHandle reply;
    WorkerPost to_workers;
};

}  // namespace vantro::api
