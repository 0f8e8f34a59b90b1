/*
 * Small header-only building blocks: a base that blocks copying, a value-or-error result and a
 * typed bit set. A function returning Expected hands back either a plain value or the result of
 * makeUnexpected(), and both convert implicitly. Callers test the result first, since reading the
 * side that is not held throws. Flags keeps its bits in the enumeration's underlying integer and
 * can be used in constant expressions.
 */
#pragma once

#include <exception>
#include <type_traits>
#include <utility>
#include <variant>

namespace Ravelith::Utils {

/// Base of classes that must not be copied (moving stays allowed in derived classes that ask for it).
class NotCopyable
{
protected:
    NotCopyable() = default;
    // Protected and not virtual, so outside code cannot delete a derived object through a pointer
    // to this base.
    ~NotCopyable() = default;

public:
    NotCopyable(const NotCopyable&) = delete;
    NotCopyable& operator=(const NotCopyable&) = delete;
};

/// Thrown when the value of an Expected holding an error is asked for.
class bad_expected_access : public std::exception
{
public:
    const char* what() const noexcept override { return "Bad Expected access"; }
};

/// Wraps an error for constructing an Expected that holds it.
template <typename E>
struct Unexpected
{
    E error;
};
template <typename E>
Unexpected<std::decay_t<E>> makeUnexpected(E&& error)
{
    // The error is stored decayed and converted to E only inside Expected: makeUnexpected("bad")
    // holds a const char*, which can then fill a std::string error.
    return {std::forward<E>(error)};
}

/// Either a value or an error.
template <typename T, typename E>
class Expected
{
public:
    Expected(const T& value) : m_storage(std::in_place_index<0>, value) {}
    Expected(T&& value) : m_storage(std::in_place_index<0>, std::move(value)) {}
    template <typename G>
    Expected(Unexpected<G> error) : m_storage(std::in_place_index<1>, std::move(error.error))
    {
    }

    bool hasValue() const { return m_storage.index() == 0; }
    explicit operator bool() const { return hasValue(); }

    T& value()
    {
        if (!hasValue())
            throw bad_expected_access();
        return std::get<0>(m_storage);
    }
    const T& value() const
    {
        if (!hasValue())
            throw bad_expected_access();
        return std::get<0>(m_storage);
    }
    T& operator*() { return value(); }
    const T& operator*() const { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    const E& error() const
    {
        if (hasValue())
            throw bad_expected_access();
        return std::get<1>(m_storage);
    }

    template <typename U>
    T valueOr(U&& fallback) const
    {
        // Returns a copy of the held value; the fallback is converted to T only when an error is
        // held.
        return hasValue() ? std::get<0>(m_storage) : static_cast<T>(std::forward<U>(fallback));
    }

private:
    // Index 0 is the value and 1 the error; access goes by index, so T and E may be the same type.
    std::variant<T, E> m_storage;
};

} // namespace Ravelith::Utils

namespace Ravelith {

/// A set of bits of an enumeration.
template <typename E>
class Flags
{
    static_assert(std::is_enum_v<E>);

public:
    using Underlying = std::underlying_type_t<E>;

    constexpr Flags() = default;
    constexpr Flags(E flag) : m_value(static_cast<Underlying>(flag)) {}
    constexpr explicit Flags(Underlying value) : m_value(value) {}

    constexpr bool test(E flag) const
    {
        const auto bits = static_cast<Underlying>(flag);
        // Every bit of the flag must be set: with 0b101 stored, 0b100 passes but 0b110 fails. A
        // zero flag never passes.
        return bits != 0 && (m_value & bits) == bits;
    }
    constexpr bool any() const { return m_value != 0; }
    constexpr Underlying value() const { return m_value; }
    constexpr Flags& set(E flag, bool on = true)
    {
        if (on)
            m_value |= static_cast<Underlying>(flag);
        else
            m_value &= ~static_cast<Underlying>(flag);
        return *this;
    }

    // The operands of a narrow underlying type are promoted to int, hence the cast back.
    constexpr Flags operator|(Flags other) const { return Flags(Underlying(m_value | other.m_value)); }
    constexpr Flags operator&(Flags other) const { return Flags(Underlying(m_value & other.m_value)); }
    constexpr Flags& operator|=(Flags other)
    {
        m_value |= other.m_value;
        return *this;
    }
    constexpr Flags& operator&=(Flags other)
    {
        m_value &= other.m_value;
        return *this;
    }
    constexpr bool operator==(const Flags&) const = default;

private:
    Underlying m_value = 0;
};

} // namespace Ravelith
