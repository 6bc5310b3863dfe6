/*
 * Carries the outcome of a call back to its caller without exceptions. A function returns a plain
 * value, an error, or fail(e), and each converts implicitly to Result; the caller tests ok() or
 * the bool conversion before touching value() or error(), since each accessor asserts that its
 * side is the one held.
 */
#pragma once
// A small result type: a value or an error, never both. [[nodiscard]] so that a dropped
// failure is a compiler warning.
#include <cassert>
#include <type_traits>
#include <utility>
#include <optional>
#include <variant>

// Only declared here; it must be complete wherever a Result using the default E is instantiated.
struct OffloadError;

template <class E>
struct Failure {
    E error;
};
// The decayed copy lets the error outlive the argument, and Result builds its E from it later.
template <class E>
Failure<std::decay_t<E>> fail(E &&e) { return {std::forward<E>(e)}; }

template <class T, class E = OffloadError>
class [[nodiscard]] Result {
public:
    // Built by index, not by type, so that T and E may be the same type.
    Result(T value) : m_v(std::in_place_index<0>, std::move(value)) {}
    template <class F, class = std::enable_if_t<std::is_constructible_v<E, F>>>
    Result(Failure<F> f) : m_v(std::in_place_index<1>, E(std::move(f.error))) {}
    // Dropped when T is E, where a bare value means success and an error has to come through
    // fail().
    Result(const E &e) requires(!std::is_same_v<T, E>) : m_v(std::in_place_index<1>, e) {}
    Result(E &&e) requires(!std::is_same_v<T, E>) : m_v(std::in_place_index<1>, std::move(e)) {}

    bool ok() const { return m_v.index() == 0; }
    explicit operator bool() const { return ok(); }
    T &value() & { assert(ok()); return std::get<0>(m_v); }
    const T &value() const & { assert(ok()); return std::get<0>(m_v); }
    T &&value() && { assert(ok()); return std::get<0>(std::move(m_v)); }
    T &operator*() & { return value(); }
    const T &operator*() const & { return value(); }
    T &&operator*() && { return std::move(*this).value(); }
    T *operator->() { return &value(); }
    const T *operator->() const { return &value(); }
    const E &error() const & { assert(!ok()); return std::get<1>(m_v); }
    E &&error() && { assert(!ok()); return std::get<1>(std::move(m_v)); }

private:
    std::variant<T, E> m_v;
};

template <class E>
class [[nodiscard]] Result<void, E> {
public:
    // Success is the default state, so `return {};` reports it.
    Result() = default;
    template <class F, class = std::enable_if_t<std::is_constructible_v<E, F>>>
    Result(Failure<F> f) : m_err(E(std::move(f.error))), m_failed(true) {}
    Result(const E &e) : m_err(e), m_failed(true) {}
    Result(E &&e) : m_err(std::move(e)), m_failed(true) {}

    bool ok() const { return !m_failed; }
    explicit operator bool() const { return ok(); }
    const E &error() const & { assert(m_failed); return *m_err; }
    E &&error() && { assert(m_failed); return std::move(*m_err); }

private:
    // Set together with m_failed; moving the error out leaves the result failed.
    std::optional<E> m_err;
    bool m_failed = false;
};
