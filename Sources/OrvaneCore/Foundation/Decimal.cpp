#include "OrvaneCore/Foundation/Decimal.h"

#include <limits>

namespace orvane {

namespace {

// Digits that always fit a signed 64-bit mantissa.
constexpr int maximumDigits = 18;

bool scaleUp(qint64 &value, int steps)
{
    for (int i = 0; i < steps; ++i) {
        if (__builtin_mul_overflow(value, qint64(10), &value))
            return false;
    }
    return true;
}

} // namespace

Decimal::Decimal(qint64 mantissa, int scale) : m_mantissa(mantissa), m_scale(scale < 0 ? 0 : scale)
{
    if (scale < 0 && !scaleUp(m_mantissa, -scale))
        m_mantissa = 0;
    normalise();
}

void Decimal::normalise()
{
    while (m_scale > 0 && m_mantissa % 10 == 0) {
        m_mantissa /= 10;
        --m_scale;
    }
    if (m_mantissa == 0)
        m_scale = 0;
}

std::optional<Decimal> Decimal::parse(QStringView text)
{
    qsizetype index = 0;
    bool negative = false;
    if (index < text.size() && (text[index] == u'-' || text[index] == u'+')) {
        negative = text[index] == u'-';
        ++index;
    }
    qint64 mantissa = 0;
    int scale = 0;
    int digits = 0;
    int significant = 0;
    bool inFraction = false;
    for (; index < text.size(); ++index) {
        const QChar c = text[index];
        if (c == u'.' && !inFraction) {
            inFraction = true;
            continue;
        }
        if (c < u'0' || c > u'9')
            return std::nullopt;
        ++digits;
        if (inFraction)
            ++scale;
        if (mantissa != 0 || c != u'0')
            ++significant;
        if (significant > maximumDigits)
            return std::nullopt;
        mantissa = mantissa * 10 + (c.unicode() - u'0');
    }
    if (digits == 0)
        return std::nullopt;
    Decimal result;
    result.m_mantissa = negative ? -mantissa : mantissa;
    result.m_scale = scale;
    result.normalise();
    return result;
}

QString Decimal::toString() const
{
    const bool negative = m_mantissa < 0;
    // The magnitude of a normalised mantissa never needs more than 19 digits.
    QString digits = QString::number(negative ? -quint64(m_mantissa) : quint64(m_mantissa));
    if (m_scale > 0) {
        if (digits.size() <= m_scale)
            digits.prepend(QString(m_scale - digits.size() + 1, u'0'));
        digits.insert(digits.size() - m_scale, u'.');
    }
    return negative ? u'-' + digits : digits;
}

std::optional<Decimal> Decimal::plus(const Decimal &other) const
{
    qint64 a = m_mantissa;
    qint64 b = other.m_mantissa;
    const int scale = std::max(m_scale, other.m_scale);
    if (!scaleUp(a, scale - m_scale) || !scaleUp(b, scale - other.m_scale))
        return std::nullopt;
    qint64 sum = 0;
    if (__builtin_add_overflow(a, b, &sum))
        return std::nullopt;
    Decimal result;
    result.m_mantissa = sum;
    result.m_scale = scale;
    result.normalise();
    return result;
}

} // namespace orvane
