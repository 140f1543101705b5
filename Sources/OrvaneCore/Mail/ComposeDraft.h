#pragma once

#include "OrvaneCore/Mail/DraftAttachment.h"
#include "OrvaneCore/Mail/EmailAddress.h"
#include "OrvaneCore/Mail/JsonCodec.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

namespace orvane {

// The provider-neutral form of one outgoing message, handed to
// MailProvider::sendMessage. `subject` is unencoded; `textBody` alone makes a
// plain-text message, with `htmlBody` the two become alternatives, and
// attachments wrap the body in a mixed container. `headers` carries further
// header fields by name (the outbox puts "Message-ID" here, and
// "Disposition-Notification-To" and "X-Expires" when asked for).
struct ComposeDraft {
    EmailAddress from;
    QList<EmailAddress> to;
    QList<EmailAddress> cc;
    QList<EmailAddress> bcc;
    QList<EmailAddress> replyTo;
    QString subject;
    QString textBody;
    std::optional<QString> htmlBody;
    std::optional<QString> inReplyTo;
    QStringList references;
    QList<DraftAttachment> attachments;
    QMap<QString, QString> headers;
};

template<>
struct json::Record<ComposeDraft> {
    using E = ComposeDraft;
    static constexpr auto fields = std::tuple{
        json::field("from", &E::from),
        json::field("to", &E::to),
        json::field("cc", &E::cc),
        json::field("bcc", &E::bcc),
        json::field("replyTo", &E::replyTo),
        json::field("subject", &E::subject),
        json::field("textBody", &E::textBody),
        json::field("htmlBody", &E::htmlBody),
        json::field("inReplyTo", &E::inReplyTo),
        json::field("references", &E::references),
        json::field("attachments", &E::attachments),
        json::field("headers", &E::headers),
    };
};

} // namespace orvane
