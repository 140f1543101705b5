#pragma once

#include "OrvaneData/Records/Message.h"

#include <QDateTime>

#include <optional>

namespace orvane::test {

// One message of a conversation `minutes` after the first, answering
// `replyTo` (by id) when given; its Message-ID is "<id@example.org>".
inline Message threadMail(const QString &id, int minutes, std::optional<QString> replyTo = std::nullopt)
{
    static const QDateTime start(QDate(2024, 3, 1), QTime(9, 0), Qt::UTC);
    Message m;
    m.id = id;
    m.accountID = QStringLiteral("acc");
    m.threadID = QStringLiteral("plans");
    m.messageIDRfc5322 = QStringLiteral("<%1@example.org>").arg(id);
    if (replyTo)
        m.inReplyTo = QStringLiteral("<%1@example.org>").arg(*replyTo);
    m.date = start.addSecs(60 * minutes);
    m.fromAddress = id + QStringLiteral("@example.org");
    m.fromName = QStringLiteral("Sender ") + id.toUpper();
    m.subject = QStringLiteral("Plans for spring");
    m.snippet = QStringLiteral("About ") + id;
    m.bodyHTML = QStringLiteral("<h2>Message %1</h2><p>Let us meet next week.</p>").arg(id);
    return m;
}

} // namespace orvane::test
