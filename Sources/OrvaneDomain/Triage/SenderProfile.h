#pragma once

#include "OrvaneCore/Mail/JsonCodec.h"

#include <QDateTime>
#include <QString>

namespace orvane {

// What the triage engine has seen of one sender. The counters are recorded
// one by one and need not add up: reads or replies may exceed messageCount.
// Plain value.
struct SenderProfile {
    // Exactly as the recording call was given it.
    QString email;
    qint64 messageCount = 0;
    qint64 readCount = 0;
    qint64 repliedCount = 0;
    qint64 archivedWithoutReadingCount = 0;
    double averageReadTimeSeconds = 0;
    QDateTime lastInteractionDate = QDateTime::currentDateTimeUtc();
    bool isVIP = false;
    bool isContact = false;

    // How much the user values the sender, 0 to 1, at `now`: 0.3 before the
    // first message; otherwise the reply, read and not-archived-unread rates
    // and the recency of the last interaction (fading over 90 days), a VIP
    // bonus, and at least 0.4 for a contact.
    float importance(const QDateTime &now = QDateTime::currentDateTimeUtc()) const;

    bool operator==(const SenderProfile &) const = default;
};

template<>
struct json::Record<SenderProfile> {
    using E = SenderProfile;
    static constexpr auto fields = std::tuple{
        json::field("email", &E::email),
        json::field("messageCount", &E::messageCount),
        json::field("readCount", &E::readCount),
        json::field("repliedCount", &E::repliedCount),
        json::field("archivedWithoutReadingCount", &E::archivedWithoutReadingCount),
        json::field("averageReadTimeSeconds", &E::averageReadTimeSeconds),
        json::field("lastInteractionDate", &E::lastInteractionDate),
        json::field("isVIP", &E::isVIP),
        json::field("isContact", &E::isContact),
    };
};

} // namespace orvane
