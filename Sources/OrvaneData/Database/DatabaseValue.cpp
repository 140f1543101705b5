/*
 * Converts between Qt values and SQLite's storage classes, keeping the current value in m_storage.
 * The typed getters return nullopt on a class mismatch instead of converting, except that an
 * integer also reads as real, boolean or date, and a date can come from text or either number
 * class. Dates are stored as UTC text written by formatDatabaseDate(); parseDatabaseDate() reads
 * that form back, along with several looser ones.
 */
#include "OrvaneData/Database/DatabaseValue.h"

#include <QRegularExpression>

#include <cmath>
#include <stdexcept>

namespace orvane {

DatabaseValue::DatabaseValue(const QDateTime &date)
{
    // An invalid date leaves m_storage at its initial value, rather than storing text that
    // parseDatabaseDate() would later reject.
    if (date.isValid())
        m_storage = formatDatabaseDate(date);
}

DatabaseValue DatabaseValue::fromVariant(const QVariant &value)
{
    if (!value.isValid())
        return {};
    switch (value.typeId()) {
    case QMetaType::Nullptr:
        return {};
    case QMetaType::Bool:
        return DatabaseValue(value.toBool());
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
        return DatabaseValue(value.toLongLong());
    case QMetaType::ULong:
    case QMetaType::ULongLong: {
        // SQLite integers are signed 64-bit. Without the range check, 9223372036854775808 would
        // wrap to a negative number in the cast below.
        const qulonglong unsignedValue = value.toULongLong();
        if (unsignedValue > qulonglong(std::numeric_limits<qint64>::max()))
            throw std::invalid_argument("unsigned value does not fit an SQLite integer");
        return DatabaseValue(qint64(unsignedValue));
    }
    case QMetaType::Double:
    case QMetaType::Float:
        return DatabaseValue(value.toDouble());
    case QMetaType::QString:
        return DatabaseValue(value.toString());
    case QMetaType::QByteArray:
        return DatabaseValue(value.toByteArray());
    case QMetaType::QDateTime:
        return DatabaseValue(value.toDateTime());
    default:
        break;
    }
    // Types not listed, such as QDate or QStringList, are refused rather than silently turned into
    // text.
    throw std::invalid_argument(std::string("cannot bind a value of type ") + value.typeName());
}

std::optional<qint64> DatabaseValue::integer() const
{
    if (const auto *v = std::get_if<qint64>(&m_storage))
        return *v;
    return std::nullopt;
}

std::optional<double> DatabaseValue::real() const
{
    if (const auto *v = std::get_if<double>(&m_storage))
        return *v;
    // Widening is exact only up to 2^53: 9007199254740993 reads as 9007199254740992.
    if (const auto *v = std::get_if<qint64>(&m_storage))
        return double(*v);
    return std::nullopt;
}

std::optional<bool> DatabaseValue::boolean() const
{
    if (const auto *v = std::get_if<qint64>(&m_storage))
        return *v != 0;
    return std::nullopt;
}

std::optional<QString> DatabaseValue::text() const
{
    if (const auto *v = std::get_if<QString>(&m_storage))
        return *v;
    return std::nullopt;
}

std::optional<QByteArray> DatabaseValue::blob() const
{
    if (const auto *v = std::get_if<QByteArray>(&m_storage))
        return *v;
    return std::nullopt;
}

std::optional<QDateTime> DatabaseValue::date() const
{
    // Text that does not parse ends here as nullopt; it is not tried as a number.
    if (const auto *v = std::get_if<QString>(&m_storage))
        return parseDatabaseDate(*v);
    // Numbers count seconds since the Unix epoch, in UTC; a real may carry a fraction.
    if (const auto *v = std::get_if<qint64>(&m_storage))
        return QDateTime::fromSecsSinceEpoch(*v, Qt::UTC);
    if (const auto *v = std::get_if<double>(&m_storage)) {
        // Casting NaN or infinity to qint64 would be undefined behaviour.
        if (!std::isfinite(*v))
            return std::nullopt;
        // floor rounds towards the past on both sides of the epoch: -0.0005 s becomes -1 ms, where
        // a bare cast would give 0.
        return QDateTime::fromMSecsSinceEpoch(qint64(std::floor(*v * 1000.0)), Qt::UTC);
    }
    return std::nullopt;
}

QVariant DatabaseValue::toVariant() const
{
    // The getters are dereferenced unchecked, which relies on type() matching what m_storage
    // holds. A date comes back as its text, not as a QDateTime.
    switch (type()) {
    case Type::Null:
        return {};
    case Type::Integer:
        return QVariant::fromValue(*integer());
    case Type::Real:
        return *real();
    case Type::Text:
        return *text();
    case Type::Blob:
        return *blob();
    }
    return {};
}

QString DatabaseValue::typeName(Type type)
{
    switch (type) {
    case Type::Null:
        return QStringLiteral("NULL");
    case Type::Integer:
        return QStringLiteral("INTEGER");
    case Type::Real:
        return QStringLiteral("REAL");
    case Type::Text:
        return QStringLiteral("TEXT");
    case Type::Blob:
        return QStringLiteral("BLOB");
    }
    return {};
}

// With four-digit years the text has a fixed width and one zone, so string order is time order.
// 12:00 at +02:00 is written as 10:00:00.000.
QString formatDatabaseDate(const QDateTime &date)
{
    // QDateTime keeps milliseconds, so the text truncates nothing further.
    return date.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
}

std::optional<QDateTime> parseDatabaseDate(QStringView text)
{
    // The time, its seconds and its fraction are each optional, and a zone may follow even a bare
    // date.
    static const QRegularExpression pattern(QStringLiteral(
        "^(\\d{4})-(\\d{2})-(\\d{2})"
        "(?:[T ](\\d{2}):(\\d{2})(?::(\\d{2})(?:\\.(\\d+))?)?)?"
        "(Z|[+-]\\d{2}:?\\d{2})?$"));
    const auto match = pattern.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    const QDate day(match.capturedView(1).toInt(), match.capturedView(2).toInt(), match.capturedView(3).toInt());
    if (!day.isValid())
        return std::nullopt;
    QTime time(0, 0);
    // A date without a time means midnight.
    if (match.hasCaptured(4)) {
        int milliseconds = 0;
        if (match.hasCaptured(7)) {
            // Pads, then cuts to three digits: "5" gives 500 ms, while "123456" gives 123 ms,
            // truncated and not rounded.
            const QString fraction = (match.captured(7) + QStringLiteral("00")).left(3);
            milliseconds = fraction.toInt();
        }
        time = QTime(match.capturedView(4).toInt(), match.capturedView(5).toInt(),
                     match.hasCaptured(6) ? match.capturedView(6).toInt() : 0, milliseconds);
        // The pattern checks only digit counts, so 24:00 or a 60th second is rejected here.
        if (!time.isValid())
            return std::nullopt;
    }
    int offsetSeconds = 0;
    if (match.hasCaptured(8) && match.capturedView(8) != QLatin1String("Z")) {
        QString zone = match.captured(8);
        zone.remove(QLatin1Char(':'));
        const int hours = zone.mid(1, 2).toInt();
        const int minutes = zone.mid(3, 2).toInt();
        if (hours > 23 || minutes > 59)
            return std::nullopt;
        offsetSeconds = (hours * 3600 + minutes * 60) * (zone.startsWith(QLatin1Char('-')) ? -1 : 1);
    }
    // Text without a zone is taken as UTC. Otherwise the offset is subtracted: 10:00+02:00 has
    // 7200 seconds and becomes 08:00 UTC.
    return QDateTime(day, time, Qt::UTC).addSecs(-offsetSeconds);
}

} // namespace orvane
