#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QJsonValue>
#include <QString>

#include <optional>

namespace orvane {

namespace json {
class Writer;
}

// Which way one recorded message went, seen from the user.
enum class MessageDirection {
    // The user sent it to the address.
    sent,
    // It came from the address.
    received,
};

// What the identity graph knows of one correspondent address. Plain value:
// the graph hands out copies. `email` and `accountID` are set when the
// contact is made and never changed by the graph.
struct IdentityContact {
    // Recorded contacts hold it normalised (lower case, no spaces or tabs
    // around it).
    QString email;
    // The account that carried the first recorded message.
    QString accountID;
    std::optional<QString> name;
    std::optional<QString> companyName;
    std::optional<QString> title;
    std::optional<QString> avatarURL;
    QDateTime firstSeen;
    QDateTime lastSeen;
    qint64 messagesSent = 0;
    qint64 messagesReceived = 0;
    qint64 repliesReceived = 0;
    // Each new reply time weighs half of the average.
    std::optional<double> averageResponseTimeSeconds;

    // Messages both ways; replies are already among the received ones.
    qint64 totalMessages() const { return messagesSent + messagesReceived; }

    // One object under the field names; absent optionals are left out and
    // dates are ISO 8601 in UTC with milliseconds.
    void writeJson(json::Writer &writer) const;
    QByteArray toJson() const;
    // Only the optionals may be missing; throws JsonDecodingError.
    static IdentityContact fromJson(const QJsonValue &value);
    static IdentityContact fromJson(const QByteArray &text);

    bool operator==(const IdentityContact &) const = default;
};

} // namespace orvane
