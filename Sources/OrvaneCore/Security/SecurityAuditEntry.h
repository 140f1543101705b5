#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <optional>

namespace orvane {

// The kinds of security event. The raw value of each is its name, spelled
// exactly as here.
enum class SecurityAuditEventType {
    authSuccess,
    authFailure,
    tokenRefresh,
    tokenRevoke,
    phiDetected,
    phiSendBlocked,
    certificatePinFailure,
    keychainAccess,
    databaseDecrypted,
    accountAdded,
    accountRemoved,
    exportRequested,
    breachDetected,
};

QString toString(SecurityAuditEventType type);
std::optional<SecurityAuditEventType> securityAuditEventTypeFromString(const QString &text);

// One recorded event.
struct SecurityAuditEntry {
    QString id;          // a random UUID, upper-case
    QDateTime timestamp; // UTC
    SecurityAuditEventType event = SecurityAuditEventType::authSuccess;
    QString detail;
    std::optional<QString> accountID;

    // A new entry: fresh identifier, the current time.
    static SecurityAuditEntry make(SecurityAuditEventType event, QString detail, std::optional<QString> accountID);

    bool operator==(const SecurityAuditEntry &) const = default;
};

namespace SecurityAuditJSON {

// One line of the log file, without its line feed: compact JSON, members
// sorted by name, "accountID" left out when absent, the time as
// "YYYY-MM-DDTHH:MM:SSZ", "/" written as "\/", text outside ASCII as raw UTF-8.
QByteArray encodeLine(const SecurityAuditEntry &entry);

// The same members as a pretty-printed JSON array, oldest first.
QByteArray encodeArray(const QList<SecurityAuditEntry> &entries);

// Reads one line; none when it is not a readable entry (not an object, a
// required member missing or of the wrong type, an unknown event, a time
// with a fraction of a second or no zone).
std::optional<SecurityAuditEntry> decodeLine(const QByteArray &line);

// ISO 8601 internet date-time to whole seconds, with "Z" or a zone offset.
std::optional<QDateTime> parseTimestamp(const QString &text);

} // namespace SecurityAuditJSON
} // namespace orvane
