/*
 * Converts audit entries to JSON text and back. Both encoders take their members from one ordered
 * list and pass every string through one escaping routine, so the line form and the exported array
 * differ only in layout. Decoding goes through Qt's JSON parser, then checks member types, the
 * event name and the time before it builds an entry. Nothing here keeps state between calls.
 */
#include "OrvaneCore/Security/SecurityAuditEntry.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTimeZone>
#include <QUuid>

#include <array>

namespace orvane {

namespace {

// Indexed by the enum's numeric value, so the order must match SecurityAuditEventType exactly:
// breachDetected has value 12 and is the last of the 13 names. These names are stored in the log
// file, so renaming one makes older lines with it undecodable.
constexpr std::array<const char *, 13> eventNames = {
    "authSuccess",   "authFailure",    "tokenRefresh",   "tokenRevoke",     "phiDetected",
    "phiSendBlocked", "certificatePinFailure", "keychainAccess", "databaseDecrypted", "accountAdded",
    "accountRemoved", "exportRequested", "breachDetected",
};

// Works on UTF-8 bytes, not characters. Bytes of a multi-byte character are all 0x80 or higher, so
// they match no case and are copied unchanged.
void appendString(QByteArray &out, const QString &text)
{
    out.append('"');
    const QByteArray utf8 = text.toUtf8();
    for (const char c : utf8) {
        // Plain char may be signed. Without the cast a byte such as 0xC3 would be negative, pass
        // the test for control characters and index the hex table wrongly.
        const auto byte = static_cast<unsigned char>(c);
        switch (byte) {
        case '"':
            out.append("\\\"");
            break;
        case '\\':
            out.append("\\\\");
            break;
        case '/':
            out.append("\\/");
            break;
        case '\b':
            out.append("\\b");
            break;
        case '\f':
            out.append("\\f");
            break;
        case '\n':
            out.append("\\n");
            break;
        case '\r':
            out.append("\\r");
            break;
        case '\t':
            out.append("\\t");
            break;
        default:
            if (byte < 0x20) {
                static const char hex[] = "0123456789abcdef";
                out.append("\\u00");
                out.append(hex[byte >> 4]);
                out.append(hex[byte & 0xF]);
            } else {
                out.append(c);
            }
        }
    }
    out.append('"');
}

// Fractions of a second are dropped, so an entry made at 10:15:30.987 is read back as 10:15:30.
QString formatTimestamp(const QDateTime &time)
{
    return time.toUTC().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss'Z'"));
}

// The members of an entry in name order.
QList<std::pair<const char *, QString>> membersOf(const SecurityAuditEntry &entry)
{
    QList<std::pair<const char *, QString>> members;
    // A missing account leaves the member out, while an empty one is written as "". The appends
    // below are sorted by hand, so a new member must be put in its alphabetical place.
    if (entry.accountID)
        members.append({"accountID", *entry.accountID});
    members.append({"detail", entry.detail});
    members.append({"event", toString(entry.event)});
    members.append({"id", entry.id});
    members.append({"timestamp", formatTimestamp(entry.timestamp)});
    return members;
}

} // namespace

// The index is not checked, so the value must be one of the declared enumerators.
QString toString(SecurityAuditEventType type)
{
    return QLatin1String(eventNames[size_t(type)]);
}

// The match is exact and case-sensitive. The position found is the enum value, the reverse of the
// lookup in toString.
std::optional<SecurityAuditEventType> securityAuditEventTypeFromString(const QString &text)
{
    for (size_t i = 0; i < eventNames.size(); ++i)
        if (text == QLatin1String(eventNames[i]))
            return SecurityAuditEventType(i);
    return std::nullopt;
}

SecurityAuditEntry SecurityAuditEntry::make(SecurityAuditEventType event, QString detail, std::optional<QString> accountID)
{
    return {QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(), QDateTime::currentDateTimeUtc(), event,
            std::move(detail), std::move(accountID)};
}

namespace SecurityAuditJSON {

// A line feed inside a value is escaped, so an entry always takes one physical line. The log
// reader depends on this when it splits the file at line feeds.
QByteArray encodeLine(const SecurityAuditEntry &entry)
{
    QByteArray out("{");
    bool first = true;
    for (const auto &[name, value] : membersOf(entry)) {
        if (!first)
            out.append(',');
        first = false;
        appendString(out, QLatin1String(name));
        out.append(':');
        appendString(out, value);
    }
    out.append('}');
    return out;
}

QByteArray encodeArray(const QList<SecurityAuditEntry> &entries)
{
    // An empty list keeps the brackets on separate lines with a blank line between them.
    if (entries.isEmpty())
        return "[\n\n]";
    QByteArray out("[\n");
    for (qsizetype i = 0; i < entries.size(); ++i) {
        out.append("  {\n");
        const auto members = membersOf(entries[i]);
        for (qsizetype m = 0; m < members.size(); ++m) {
            out.append("    ");
            appendString(out, QLatin1String(members[m].first));
            out.append(" : ");
            appendString(out, members[m].second);
            // A comma follows each member but the last, since JSON allows no trailing comma; the
            // entries below follow the same rule.
            out.append(m + 1 < members.size() ? ",\n" : "\n");
        }
        out.append(i + 1 < entries.size() ? "  },\n" : "  }\n");
    }
    out.append(']');
    return out;
}

std::optional<QDateTime> parseTimestamp(const QString &text)
{
    static const QRegularExpression form(QStringLiteral(
        R"(^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2}):(\d{2})(?:(Z)|([+-])(\d{2}):?(\d{2}))$)"));
    const QRegularExpressionMatch match = form.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    // The pattern only checks the number of digits. QDate and QTime check the ranges, so
    // 2024-02-30 or a second of 60 is refused.
    const QDate date(match.captured(1).toInt(), match.captured(2).toInt(), match.captured(3).toInt());
    const QTime time(match.captured(4).toInt(), match.captured(5).toInt(), match.captured(6).toInt());
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    int offsetSeconds = 0;
    // Group 7 holds the "Z". When it is empty, the pattern guarantees that sign, hours and minutes
    // were matched instead.
    if (match.captured(7).isEmpty()) {
        const int hours = match.captured(9).toInt();
        const int minutes = match.captured(10).toInt();
        if (hours > 23 || minutes > 59)
            return std::nullopt;
        // "+05:30" gives 5 * 3600 + 30 * 60 = 19800 seconds and "-05:30" gives -19800. With the
        // first, 12:00:00 becomes 06:30:00 UTC.
        offsetSeconds = (hours * 3600 + minutes * 60) * (match.captured(8) == QLatin1String("-") ? -1 : 1);
    }
    return QDateTime(date, time, Qt::OffsetFromUTC, offsetSeconds).toUTC();
}

// Each failed check gives an empty result without logging, so one bad line costs the caller only
// that line. Unknown extra members are ignored, and the id may be any string.
std::optional<SecurityAuditEntry> decodeLine(const QByteArray &line)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(line, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    const QJsonValue id = object.value(QLatin1String("id"));
    const QJsonValue timestamp = object.value(QLatin1String("timestamp"));
    const QJsonValue event = object.value(QLatin1String("event"));
    const QJsonValue detail = object.value(QLatin1String("detail"));
    const QJsonValue account = object.value(QLatin1String("accountID"));
    if (!id.isString() || !timestamp.isString() || !event.isString() || !detail.isString())
        return std::nullopt;
    // An absent account and an explicit null both mean no account; a number or object makes the
    // whole line unreadable.
    if (!account.isUndefined() && !account.isNull() && !account.isString())
        return std::nullopt;
    const auto type = securityAuditEventTypeFromString(event.toString());
    const auto time = parseTimestamp(timestamp.toString());
    if (!type || !time)
        return std::nullopt;
    SecurityAuditEntry entry{id.toString(), *time, *type, detail.toString(), std::nullopt};
    if (account.isString())
        entry.accountID = account.toString();
    return entry;
}

} // namespace SecurityAuditJSON
} // namespace orvane
