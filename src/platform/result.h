// Failures are values: every operation that can fail returns Result<T>, whose
// error is the text that callers pass on (and, at the command boundary, the
// text the page shows).
#pragma once

#include <cassert>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include <fmt/format.h>

namespace vantro {

// A type of its own rather than a bare string, so that a Result<std::string> can tell a failure
// from a value that is text.
struct Error {
    std::string message;
};

// Returns an Error, not a Result, so one call fits a function with any Result type: the implicit
// constructor converts it on return.
template <class... Args>
[[nodiscard]] Error fail(fmt::format_string<Args...> format, Args&&... args) {
    return Error{fmt::format(format, std::forward<Args>(args)...)};
}

// Holds either the value (index 0) or the error (index 1). The constructors choose the alternative
// by index, so the choice never depends on which conversions T allows. They are implicit, which
// lets a function simply return a T or an Error.
template <class T>
class [[nodiscard]] Result {
public:
    using value_type = T;

    Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
    Result(Error error) : state_(std::in_place_index<1>, std::move(error)) {}
    // Takes whatever T can be built from, such as a string literal for Result<std::string>. The
    // exclusions leave T, Error and Result itself to their own constructors; without them this
    // template could win over the copy of a non-const Result.
    template <class U>
        requires(std::is_constructible_v<T, U&&> && !std::is_same_v<std::remove_cvref_t<U>, T> &&
                 !std::is_same_v<std::remove_cvref_t<U>, Error> &&
                 !std::is_same_v<std::remove_cvref_t<U>, Result>)
    Result(U&& value) : state_(std::in_place_index<0>, T(std::forward<U>(value))) {}

    [[nodiscard]] bool has_value() const { return state_.index() == 0; }
    explicit operator bool() const { return has_value(); }

    // Check has_value() first. The assert reports misuse in debug builds; with asserts compiled
    // out, std::get throws std::bad_variant_access.
    T& value() & {
        assert(has_value() && "value() of a failed Result");
        return std::get<0>(state_);
    }
    const T& value() const& {
        assert(has_value() && "value() of a failed Result");
        return std::get<0>(state_);
    }
    // Moves the value out, which is how TRY hands on move-only types such as StagedFile. The
    // Result still counts as successful afterwards but holds a moved-from value.
    T&& value() && {
        assert(has_value() && "value() of a failed Result");
        return std::get<0>(std::move(state_));
    }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

    const Error& error() const& {
        assert(!has_value() && "error() of a successful Result");
        return std::get<1>(state_);
    }
    Error&& error() && {
        assert(!has_value() && "error() of a successful Result");
        return std::get<1>(std::move(state_));
    }
    const std::string& message() const { return error().message; }

private:
    std::variant<T, Error> state_;
};

// A variant cannot hold void, so success is just an unset flag, and a default-constructed Status
// is a success.
template <>
class [[nodiscard]] Result<void> {
public:
    using value_type = void;

    Result() = default;
    Result(Error error) : error_(std::move(error)), failed_(true) {}

    [[nodiscard]] bool has_value() const { return !failed_; }
    explicit operator bool() const { return has_value(); }
    // Yields nothing, but has to exist because TRY ends by calling value() on every kind of
    // Result.
    void value() const { assert(has_value() && "value() of a failed Result"); }

    const Error& error() const& {
        assert(failed_ && "error() of a successful Result");
        return error_;
    }
    Error&& error() && {
        assert(failed_ && "error() of a successful Result");
        return std::move(error_);
    }
    const std::string& message() const { return error().message; }

private:
    Error error_;
    bool failed_ = false;
};

using Status = Result<void>;

inline Status ok() { return {}; }

}  // namespace vantro

// Early return of the error; otherwise the expression's value.
#define TRY(expression)                                     \
    ({                                                      \
        auto&& try_result_ = (expression);                  \
        if (!try_result_) return std::move(try_result_).error(); \
        std::move(try_result_).value();                     \
    })
