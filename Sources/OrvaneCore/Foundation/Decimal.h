#pragma once

#include <QString>
#include <QStringView>

#include <optional>

namespace orvane {

// An exact decimal number: an integer scaled by a power of ten, for amounts
// of money that must neither round nor take a locale's separators. Values
// are kept normalised (no trailing zeros in the fraction), so equal numbers
// compare equal whatever text they came from.
class Decimal {
public:
    Decimal() = default;
    // `mantissa` / 10^scale.
    Decimal(qint64 mantissa, int scale);

    // Optional sign, digits, then optionally "." and digits ("12", "12.50",
    // "-0.5", ".5"). No grouping, no exponent, no blanks, no locale; none for
    // anything else or for a number beyond 18 significant digits.
    static std::optional<Decimal> parse(QStringView text);

    // Plain digits with "." and the fraction only when there is one: "0",
    // "19.99", "12.5" for 12.50; never an exponent or grouping.
    QString toString() const;

    qint64 mantissa() const { return m_mantissa; }
    int scale() const { return m_scale; }
    bool isZero() const { return m_mantissa == 0; }

    // None when the exact sum does not fit.
    std::optional<Decimal> plus(const Decimal &other) const;

    bool operator==(const Decimal &) const = default;

private:
    void normalise();

    qint64 m_mantissa = 0;
    int m_scale = 0;
};

} // namespace orvane
