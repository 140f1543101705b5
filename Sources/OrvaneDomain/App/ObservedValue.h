#pragma once

#include <concepts>
#include <utility>

namespace orvane {

// Stores `value` into an observed field and answers whether the write is to
// be announced: a value equal to the stored one is stored and announces
// nothing; a type without equality announces every write. The owner runs
// its reaction, if any, after this and before its change signal.
template<typename T>
bool assignObserved(T &field, T value)
{
    bool announce = true;
    if constexpr (std::equality_comparable<T>)
        announce = !(field == value);
    field = std::move(value);
    return announce;
}

} // namespace orvane
