#pragma once

#include "OrvaneCore/Mail/AttachmentInfo.h"
#include "OrvaneCore/Mail/EmailAddress.h"
#include "OrvaneCore/Mail/JsonCodec.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace orvane {

// One message as a mail engine reports it, in the same shape for every engine.
// Values are stored exactly as the engine passes them: `hasAttachments` is not
// derived from `attachments`, nor `providerUID` from `id`. `id` is the
// message's identity; equality covers every field.
//
// Built with designated initialisers in field order. The first 24 fields are
// meant to be given; the next four may be left out (absent, empty) and
// replaced later, when the bodies arrive with the header, and the last two
// are an IMAP engine's own.
struct MessageEnvelope {
    QString id;
    QString providerUID;
    std::optional<QString> threadID;
    std::optional<QString> messageIDHeader;
    std::optional<QString> inReplyTo;
    QStringList references;
    QString fromAddress;
    std::optional<QString> fromName;
    QList<EmailAddress> toAddresses;
    QList<EmailAddress> ccAddresses;
    QList<EmailAddress> bccAddresses;
    QList<EmailAddress> replyToAddresses;
    std::optional<QString> subject;
    std::optional<QString> snippet;
    QDateTime date;
    std::optional<QDateTime> receivedDate;
    bool isRead = false;
    bool isStarred = false;
    bool isDraft = false;
    bool isTrashed = false;
    bool hasAttachments = false;
    qint64 size = 0;
    std::optional<QString> folderPath;
    QStringList labels;
    std::optional<QString> bodyHTML;
    std::optional<QString> bodyText;
    QList<AttachmentInfo> attachments;
    std::optional<QString> listUnsubscribeHeader;
    // IMAP only: the UIDVALIDITY `providerUID` belongs to (0: not known),
    // and what tells this message from another that carries the same
    // Message-ID (copies of one message share it; none: not known).
    qint64 uidValidity = 0;
    std::optional<QString> copyKey;

    bool operator==(const MessageEnvelope &) const = default;
};

size_t qHash(const MessageEnvelope &value, size_t seed = 0) noexcept;

template<>
struct json::Record<MessageEnvelope> {
    using E = MessageEnvelope;
    static constexpr auto fields = std::tuple{
        json::field("id", &E::id),
        json::field("providerUID", &E::providerUID),
        json::field("threadID", &E::threadID),
        json::field("messageIDHeader", &E::messageIDHeader),
        json::field("inReplyTo", &E::inReplyTo),
        json::field("references", &E::references),
        json::field("fromAddress", &E::fromAddress),
        json::field("fromName", &E::fromName),
        json::field("toAddresses", &E::toAddresses),
        json::field("ccAddresses", &E::ccAddresses),
        json::field("bccAddresses", &E::bccAddresses),
        json::field("replyToAddresses", &E::replyToAddresses),
        json::field("subject", &E::subject),
        json::field("snippet", &E::snippet),
        json::field("date", &E::date),
        json::field("receivedDate", &E::receivedDate),
        json::field("isRead", &E::isRead),
        json::field("isStarred", &E::isStarred),
        json::field("isDraft", &E::isDraft),
        json::field("isTrashed", &E::isTrashed),
        json::field("hasAttachments", &E::hasAttachments),
        json::field("size", &E::size),
        json::field("folderPath", &E::folderPath),
        json::field("labels", &E::labels),
        json::field("bodyHTML", &E::bodyHTML),
        json::field("bodyText", &E::bodyText),
        json::field("attachments", &E::attachments),
        json::field("listUnsubscribeHeader", &E::listUnsubscribeHeader),
    };
};

} // namespace orvane
