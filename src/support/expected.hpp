// A small stand-in for C++23 std::expected: failures are values, never exceptions.
#pragma once

#include <type_traits>
#include <utility>
#include <optional>
#include <variant>

#include "support/check.hpp"

namespace support {

// Wraps a failure value so that an expected is built in its error state.
template <class E>
class unexpected {
public:
    // Explicit, so a bare E never turns into a failure by accident.
    explicit unexpected(E error) : error_(std::move(error)) {}
    E& error() & { return error_; }
    E&& error() && { return std::move(error_); }
    const E& error() const& { return error_; }

private:
    E error_;
};

// Lets unexpected(x) deduce its type, as KV_TRY and the failure helpers rely on.
template <class E>
unexpected(E) -> unexpected<E>;

// The variant holds the value at index 0 and the error at index 1; has_value just tests that
// index.
template <class T, class E>
class [[nodiscard]] expected {
public:
    // Value-initializes T, so a default-built expected is a success.
    expected()
        requires std::is_default_constructible_v<T>
        : v_(std::in_place_index<0>) {}
    // Implicit, so a function can return a plain T as its success.
    expected(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    // Accepts any unexpected<G> whose error E can be built from. For example, KV_TRY returns
    // unexpected<std::string> into a function whose error type is std::string.
    template <class G>
    expected(unexpected<G> u) : v_(std::in_place_index<1>, std::move(u).error()) {}

    bool has_value() const { return v_.index() == 0; }
    explicit operator bool() const { return has_value(); }

    // Reading the value of an error stops the process through KV_CHECK rather than reading the
    // wrong alternative.
    T& value() & {
        KV_CHECK(has_value(), "value() of an error");
        return std::get<0>(v_);
    }
    const T& value() const& {
        KV_CHECK(has_value(), "value() of an error");
        return std::get<0>(v_);
    }
    // Moves the value out of the variant, which leaves a moved-from T behind.
    T&& value() && {
        KV_CHECK(has_value(), "value() of an error");
        return std::get<0>(std::move(v_));
    }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T&& operator*() && { return std::move(*this).value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    E& error() & {
        KV_CHECK(!has_value(), "error() of a value");
        return std::get<1>(v_);
    }
    const E& error() const& {
        KV_CHECK(!has_value(), "error() of a value");
        return std::get<1>(v_);
    }
    E&& error() && {
        KV_CHECK(!has_value(), "error() of a value");
        return std::get<1>(std::move(v_));
    }

private:
    std::variant<T, E> v_;
};

// expected<void, E>: success carries nothing.
template <class E>
class [[nodiscard]] expected<void, E> {
public:
    // An empty optional means success, so the default is a success.
    expected() = default;
    template <class G>
    expected(unexpected<G> u) : error_(std::in_place, std::move(u).error()) {}

    bool has_value() const { return !error_.has_value(); }
    explicit operator bool() const { return has_value(); }
    const E& error() const {
        KV_CHECK(!has_value(), "error() of a value");
        return *error_;
    }

private:
    std::optional<E> error_;
};

namespace detail {

// Lets KV_TRY end with one expression for any T; the void overload makes the statement expression
// void.
template <class T, class E>
T take_value(expected<T, E>&& result) {
    return std::move(result).value();
}

template <class E>
void take_value(expected<void, E>&&) {}

}  // namespace detail

}  // namespace support

// KV_TRY(expression): the value of an expected, or return its failure from the enclosing function
// (whose failure type must be constructible from it). A GCC/Clang statement expression, so not for
// coroutines: there, write the check out.
#define KV_TRY(...)                                                                           \
    __extension__({                                                                           \
        auto kv_try_result_ = (__VA_ARGS__);                                                  \
        if (!kv_try_result_) return ::support::unexpected(std::move(kv_try_result_).error()); \
        ::support::detail::take_value(std::move(kv_try_result_));                             \
    })
