#pragma once

#include <QHashFunctions>
#include <QString>
#include <QStringView>

#include <array>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>

namespace orvane {

// The raw texts of an enumeration whose cases travel as text (JSON, settings,
// notification payloads). Specialise with
//   static constexpr std::pair<E, std::string_view> cases[] = {{E::a, "a"}, ...};
// listing every case once, in declaration order.
template<typename E>
struct EnumText;

template<typename E>
concept TextEnum = std::is_enum_v<E> && requires { EnumText<E>::cases; };

// The raw text of a case.
template<TextEnum E>
QString toString(E value)
{
    for (const auto &[item, text] : EnumText<E>::cases) {
        if (item == value)
            return QString::fromLatin1(text.data(), qsizetype(text.size()));
    }
    return {};
}

// The case whose raw text equals `text` exactly (letter case included); no
// value for any other text. There is deliberately no fallback case.
template<TextEnum E>
std::optional<E> fromString(QStringView text)
{
    for (const auto &[item, raw] : EnumText<E>::cases) {
        if (text == QLatin1StringView(raw.data(), qsizetype(raw.size())))
            return item;
    }
    return std::nullopt;
}

// Every case, in declaration order.
template<TextEnum E>
constexpr auto allCases()
{
    constexpr auto count = std::size(EnumText<E>::cases);
    std::array<E, count> result{};
    for (std::size_t i = 0; i < count; ++i)
        result[i] = EnumText<E>::cases[i].first;
    return result;
}

// Hashing of enumeration cases for QSet/QHash keys.
template<typename E>
    requires std::is_enum_v<E>
constexpr size_t enumHash(E value, size_t seed = 0) noexcept
{
    return ::qHash(static_cast<std::underlying_type_t<E>>(value), seed);
}

} // namespace orvane
