// How a command's arguments are bound and its result answered. A command's
// handler is a plain function whose parameters say what it takes, in binding
// order:
//
//   Result<std::optional<Task>> get_task(GetTaskPayload payload, const AppState& state);
//   Result<std::string> set_app_locale(const AppState& state, Named<"locale", std::string> locale);
//
// A handler whose work ends later, on another thread (an HTTP transfer), takes
// a `Completion<T>` last, starts the work and returns `done.pending()`; the
// call is answered when the work resolves the completion. Its worker is free
// as soon as the handler returns.
//
//   Pending fetch_product_option(Payload payload, const AppState& state, Completion<Option> done);
//
// `bind_and_run<handler>` binds each parameter from the call (a described
// record from the key `payload`, `Named` values from their own key, the state
// from the native side), calls the handler and encodes its result.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>

#include "api/command_call.h"
#include "infra/json/record.h"
#include "platform/result.h"

namespace vantro::app_state {
class AppState;
}

namespace vantro::api {

template <std::size_t Length>
struct FixedString {
    constexpr FixedString(const char (&text)[Length]) { std::copy_n(text, Length, chars); }
    constexpr std::string_view view() const { return {chars, Length - 1}; }
    char chars[Length]{};
};

// A page-supplied argument under its own key (`locale`, `path`, `skipped`).
template <FixedString Key, class T>
struct Named {
    static constexpr std::string_view key = Key.view();
    T value;
};

using SharedState = std::shared_ptr<app_state::AppState>;

// "invalid args `{key}` for command `{command}`: {detail}"
std::string invalid_args(std::string_view key, std::string_view command, std::string_view detail);

// The value under `key` in the argument body, or the binding failure text.
Result<const infra::json::JsonNode*> find_argument(const CommandCall& call, std::string_view key);

template <class T>
Result<T> bind_argument(const CommandCall& call, std::string_view key) {
    const infra::json::JsonNode* node = TRY(find_argument(call, key));
    auto value = infra::json::read_value<T>(*node);
    if (!value) return Error{invalid_args(key, call.command, value.message())};
    return std::move(value).value();
}

// The same, moving the value's strings out of the call's body instead of
// copying them: a handler's parameters are bound once each, from keys of
// their own, and nothing reads the body after them.
template <class T>
Result<T> take_argument(CommandCall& call, std::string_view key) {
    // The call is not const, so neither is the node found in its body.
    auto* node = const_cast<infra::json::JsonNode*>(TRY(find_argument(call, key)));
    auto value = infra::json::take_value<T>(std::move(*node));
    if (!value) return Error{invalid_args(key, call.command, value.message())};
    return std::move(value).value();
}

template <class Parameter>
struct ParameterBinder;

template <infra::json::DescribedRecord Payload>
struct ParameterBinder<Payload> {
    static Result<Payload> bind(CommandCall& call, const SharedState&) { return take_argument<Payload>(call, "payload"); }
};

template <FixedString Key, class T>
struct ParameterBinder<Named<Key, T>> {
    static Result<Named<Key, T>> bind(CommandCall& call, const SharedState&) {
        return Named<Key, T>{TRY(take_argument<T>(call, Key.view()))};
    }
};

template <>
struct ParameterBinder<const app_state::AppState&> {
    static Result<std::reference_wrapper<const app_state::AppState>> bind(const CommandCall& call,
                                                                          const SharedState& state) {
        if (!state) return Error{fmt::format("state not managed for field `state` on command `{}`", call.command)};
        return std::cref(*state);
    }
};

// The text of the exception being handled, for "command {} failed: {}".
std::string describe_current_exception();

// "command {} failed: {}": the answer of a command whose work threw.
std::string command_failed(std::string_view command, std::string_view what);

// What a handler that answers later returns; only its completion makes one.
class Pending {
private:
    Pending() = default;
    template <class T>
    friend class Completion;
};

// The JSON text of a handler's value; commands without a value answer null.
template <class T>
std::string encode_result(const T& value) {
    return infra::json::write_text(value);
}

template <class Parameter>
using BinderFor = std::conditional_t<std::is_same_v<std::remove_cvref_t<Parameter>, app_state::AppState>,
                                     ParameterBinder<const app_state::AppState&>,
                                     ParameterBinder<std::remove_cvref_t<Parameter>>>;

template <class R>
Reply answer(R&& outcome) {
    using Value = std::remove_cvref_t<R>;
    if constexpr (std::is_same_v<Value, Pending>) {
        return Reply::later();
    } else if constexpr (std::is_same_v<Value, Status>) {
        if (!outcome) return Reply::failure(outcome.message());
        return Reply::ok("null");
    } else {
        if (!outcome) return Reply::failure(outcome.message());
        return Reply::ok(encode_result(outcome.value()));
    }
}

// The one answer of a call whose handler returned `pending()`. The first
// `resolve` answers; an exception while the result is made or encoded answers
// "command {} failed: {}" as the dispatcher does for a throwing handler; a
// completion dropped unresolved after `pending()` (its work abandoned)
// answers "command {} failed: no answer". Copies share one answer; any thread.
template <class T>
class Completion {
public:
    explicit Completion(const CommandCall& call)
        : state_(std::make_shared<State>(call.reply, call.command, call.to_workers)) {}

    void resolve(Result<T> outcome) const noexcept {
        resolve_with([&] { return std::move(outcome); });
    }
    // Runs `produce` (returning Result<T>) and answers with what it gives or throws.
    template <class Produce>
    void resolve_with(Produce&& produce) const noexcept {
        try {
            state_->reply.send(answer(produce()));
        } catch (...) {
            state_->reply.send(Reply::failure(command_failed(state_->command, describe_current_exception())));
        }
    }
    // The same, with `produce` run on the `async` workers (or here, when the
    // call came without them or they no longer take work).
    template <class Produce>
    void resolve_on_workers(Produce produce) const noexcept {
        if (!state_->to_workers) return resolve_with(std::move(produce));
        try {
            state_->to_workers([self = *this, produce = std::move(produce)]() mutable { self.resolve_with(produce); });
        } catch (...) {
            resolve_with(std::move(produce));
        }
    }
    // What the handler returns once the work has started.
    Pending pending() const {
        state_->armed = true;
        return Pending{};
    }

private:
    struct State {
        State(ReplyHandle reply_handle, std::string command_name, WorkerPost post)
            : reply(std::move(reply_handle)), command(std::move(command_name)), to_workers(std::move(post)) {}
        // A handler that threw before `pending()` is answered by the dispatcher instead.
        ~State() {
            if (armed) reply.send(Reply::failure(command_failed(command, "no answer")));
        }
        ReplyHandle reply;
        std::string command;
        WorkerPost to_workers;
        std::atomic<bool> armed{false};
    };
    std::shared_ptr<State> state_;
};

template <class T>
struct ParameterBinder<Completion<T>> {
    static Result<Completion<T>> bind(const CommandCall& call, const SharedState&) { return Completion<T>(call); }
};

template <class T>
struct IsCompletion : std::false_type {};
template <class T>
struct IsCompletion<Completion<T>> : std::true_type {};

template <class R, class... Parameters>
Reply bind_and_run_impl(R (*handler)(Parameters...), CommandCall& call, const SharedState& state) {
    // Bound last, so that a completion exists only when every argument was bound.
    constexpr std::size_t kCompletions = (std::size_t{0} + ... + IsCompletion<std::remove_cvref_t<Parameters>>::value);
    if constexpr (kCompletions > 0) {
        static_assert(kCompletions == 1 && std::is_same_v<R, Pending>,
                      "a handler that takes a Completion returns its pending()");
        static_assert(IsCompletion<std::remove_cvref_t<std::tuple_element_t<sizeof...(Parameters) - 1,
                                                                            std::tuple<Parameters...>>>>::value,
                      "the Completion is a handler's last parameter");
    }
    // Each binder takes its value out of the body, so no two may read the same key.
    constexpr std::size_t kPayloads =
        (std::size_t{0} + ... + std::size_t{infra::json::DescribedRecord<std::remove_cvref_t<Parameters>>});
    static_assert(kPayloads <= 1, "a handler binds the key `payload` once");
    std::optional<std::string> failure;
    auto bind_one = [&]<class Parameter>(std::type_identity<Parameter>) {
        using Binder = BinderFor<Parameter>;
        using Bound = std::decay_t<decltype(*Binder::bind(call, state))>;
        if (failure) return std::optional<Bound>{};
        auto bound = Binder::bind(call, state);
        if (!bound) {
            failure = bound.message();
            return std::optional<Bound>{};
        }
        return std::optional<Bound>{std::move(bound).value()};
    };
    // Braced initialisation binds strictly left to right.
    std::tuple<decltype(bind_one(std::type_identity<Parameters>{}))...> bound{bind_one(std::type_identity<Parameters>{})...};
    if (failure) return Reply::failure(*failure);
    return std::apply(
        [&](auto&... values) { return answer(handler(std::move(*values)...)); }, bound);
}

template <auto Handler>
Reply bind_and_run(CommandCall& call, const SharedState& state) {
    return bind_and_run_impl(Handler, call, state);
}

}  // namespace vantro::api
