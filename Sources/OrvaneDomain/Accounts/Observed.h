#pragma once

#include <concepts>
#include <functional>
#include <utility>

namespace orvane {

// A field whose changes reach observers. Assigning a value equal to the
// current one (for a type with equality) stores nothing and tells nobody;
// assigning a value of a type without equality, or changing the field in
// place (modify, insert, remove, take), always tells them. Pass
// Equatable = false for a type whose == does not mean "same content".
//
// Reads: `*field`, `field->contains(id)`, `field.value()`.
template<typename T, bool Equatable = std::equality_comparable<T>>
class Observed {
public:
    Observed() = default;
    explicit Observed(T value) : m_value(std::move(value)) {}
    Observed(const Observed &) = delete;
    Observed &operator=(const Observed &) = delete;

    const T &value() const { return m_value; }
    const T &operator*() const { return m_value; }
    const T *operator->() const { return &m_value; }
    operator const T &() const { return m_value; }

    Observed &operator=(T value)
    {
        if constexpr (Equatable) {
            if (m_value == value)
                return *this;
        }
        m_value = std::move(value);
        changed();
        return *this;
    }

    // Back to the empty value, by assignment.
    void reset() { *this = T{}; }

    // Changes the value in place, then notifies.
    template<typename Fn>
    void modify(Fn &&change)
    {
        std::forward<Fn>(change)(m_value);
        changed();
    }
    template<typename... Args>
    void insert(Args &&...args)
    {
        modify([&](T &value) { value.insert(std::forward<Args>(args)...); });
    }
    template<typename Key>
    void remove(const Key &key)
    {
        modify([&](T &value) { value.remove(key); });
    }
    // Removes a map entry and answers it (a default value when there was none).
    template<typename Key>
    auto take(const Key &key)
    {
        auto taken = m_value.take(key);
        changed();
        return taken;
    }

    // Set once by the owner.
    void setOnChange(std::function<void()> onChange) { m_onChange = std::move(onChange); }

private:
    void changed()
    {
        if (m_onChange)
            m_onChange();
    }

    T m_value{};
    std::function<void()> m_onChange;
};

} // namespace orvane
