// Failure by value: every fallible platform operation returns a Result,
// which holds either its value or an Error (a one-byte kind and a message).
// Expected failures never travel as exceptions.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <type_traits>
#include <utility>

namespace ovex {

using ErrorKind = std::uint8_t;

namespace error_kind {
inline constexpr ErrorKind ok = 0;
inline constexpr ErrorKind not_found = 1;
inline constexpr ErrorKind denied = 2;
inline constexpr ErrorKind exhausted = 3;
inline constexpr ErrorKind invalid = 4;
inline constexpr ErrorKind conflict = 5;
inline constexpr ErrorKind unsupported = 6;
inline constexpr ErrorKind io_error = 7;
inline constexpr ErrorKind corrupt = 8;
inline constexpr ErrorKind busy = 9;
inline constexpr ErrorKind expired = 10;
}  // namespace error_kind

// "ok", "not-found", ... for codes 0..10; "?" for any other code.
const char* error_kind_name(ErrorKind kind) noexcept;

struct Error {
    ErrorKind kind = error_kind::ok;
    std::string message;

    Error() = default;
    Error(ErrorKind k, std::string msg) : kind(k), message(std::move(msg)) {}
    explicit Error(ErrorKind k) : kind(k) {}
    Error(const Error&) = default;
    Error(Error&&) noexcept = default;
    Error& operator=(const Error&) = default;
    Error& operator=(Error&&) noexcept = default;

    // The kind's name alone, or the name, ": " and the message.
    std::string to_text() const;
};

template <class T = void>
class Result;

// Result<void> is exactly an Error: success when kind is 0.
template <>
class Result<void> : public Error {
public:
    Result() = default;
    Result(Error e) : Error(std::move(e)) {}
    Result(ErrorKind k, std::string msg) : Error(k, std::move(msg)) {}
};

template <class T>
class Result {
    static_assert(!std::is_reference_v<T>, "Result holds values, not references");

public:
    // Success.
    Result(T&& v) : ok(true) { ::new (static_cast<void*>(&storage_.value)) T(std::move(v)); }
    Result(const T& v) : ok(true) { ::new (static_cast<void*>(&storage_.value)) T(v); }
    template <class U,
              std::enable_if_t<!std::is_same_v<std::decay_t<U>, T> &&
                                   !std::is_same_v<std::decay_t<U>, Result> &&
                                   !std::is_base_of_v<Error, std::decay_t<U>> &&
                                   std::is_constructible_v<T, U&&>,
                               int> = 0>
    Result(U&& v) : ok(true) {
        ::new (static_cast<void*>(&storage_.value)) T(std::forward<U>(v));
    }

    // Failure; no T is built.
    Result(Error e) : ok(false), error(std::move(e)) {}
    Result(ErrorKind k, std::string msg) : ok(false), error(k, std::move(msg)) {}

    Result(Result&& o) noexcept(std::is_nothrow_move_constructible_v<T>)
        : ok(o.ok), error(std::move(o.error)) {
        if (ok) ::new (static_cast<void*>(&storage_.value)) T(std::move(o.storage_.value));
    }
    Result(const Result& o)
        requires std::is_copy_constructible_v<T>
        : ok(o.ok), error(o.error) {
        if (ok) ::new (static_cast<void*>(&storage_.value)) T(o.storage_.value);
    }

    Result& operator=(Result&& o) noexcept(std::is_nothrow_move_constructible_v<T>) {
        if (this != &o) {
            reset();
            if (o.ok) {
                ::new (static_cast<void*>(&storage_.value)) T(std::move(o.storage_.value));
                ok = true;
            }
            error = std::move(o.error);
        }
        return *this;
    }
    Result& operator=(const Result& o)
        requires std::is_copy_constructible_v<T>
    {
        if (this != &o) {
            reset();
            if (o.ok) {
                ::new (static_cast<void*>(&storage_.value)) T(o.storage_.value);
                ok = true;
            }
            error = o.error;
        }
        return *this;
    }

    ~Result() { reset(); }

    // The value; only meaningful when ok. Asking a failed result for its
    // value is a programming error and ends the process rather than
    // reading storage that was never built.
    T& value() & { return checked(); }
    const T& value() const& { return const_cast<Result*>(this)->checked(); }
    T&& value() && { return std::move(checked()); }
    T* operator->() { return &checked(); }
    const T* operator->() const { return &const_cast<Result*>(this)->checked(); }
    T& operator*() & { return checked(); }
    const T& operator*() const& { return const_cast<Result*>(this)->checked(); }

private:
    union Storage {
        Storage() {}
        ~Storage() {}
        T value;
    };

    void reset() noexcept {
        if (ok) {
            storage_.value.~T();
            ok = false;
        }
    }
    T& checked() {
        if (!ok) std::abort();
        return storage_.value;
    }

    Storage storage_;

public:
    bool ok = false;
    Error error;
};

namespace hal {
using ovex::Error;
using ovex::ErrorKind;
using ovex::Result;
using ovex::error_kind_name;
namespace error_kind = ovex::error_kind;
}  // namespace hal

}  // namespace ovex
