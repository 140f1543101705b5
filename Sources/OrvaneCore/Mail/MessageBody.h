#pragma once

#include "OrvaneCore/Mail/AttachmentDescriptor.h"
#include "OrvaneCore/Mail/JsonCodec.h"

#include <QList>
#include <QMap>
#include <QString>

#include <optional>

namespace orvane {

// What a body fetch returns for one message. `messageID` is the provider's id
// of the message, not its Message-ID header. `headers` holds exactly the names
// the provider supplied and is looked up by exact name: the IMAP engine
// supplies lower-case names, the web engines the server's spelling, so a
// caller that must find a header whatever the engine tries both spellings.
struct MessageBody {
    QString messageID;
    std::optional<QString> textBody;
    std::optional<QString> htmlBody;
    QList<AttachmentDescriptor> attachments;
    QMap<QString, QString> headers;
};

template<>
struct json::Record<MessageBody> {
    static constexpr auto fields = std::tuple{
        json::field("messageID", &MessageBody::messageID),
        json::field("textBody", &MessageBody::textBody),
        json::field("htmlBody", &MessageBody::htmlBody),
        json::field("attachments", &MessageBody::attachments),
        json::field("headers", &MessageBody::headers),
    };
};

} // namespace orvane
