#pragma once

#include "OrvaneNetwork/Graph/GraphRecords.h"

#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

// The JSON bodies the Graph engine sends, each written whole: every member
// present, empty texts as "" and empty lists as [], except an attachment's
// absent content id, which is left out.
namespace orvane {

struct GraphMoveRequest {
    QString destinationId;

    QJsonObject toJson() const;
};

struct GraphAttachmentUpload {
    // "@odata.type", "#microsoft.graph.fileAttachment".
    QString type;
    QString name;
    QString contentType;
    // Standard base64 of the bytes, padded, without line breaks.
    QString contentBytes;
    std::optional<QString> contentId;
    bool isInline = false;

    QJsonObject toJson() const;
};

struct GraphComposeMessage {
    QString subject;
    GraphBody body;
    QList<GraphRecipient> toRecipients;
    QList<GraphRecipient> ccRecipients;
    QList<GraphRecipient> bccRecipients;
    QList<GraphRecipient> replyTo;
    QList<GraphAttachmentUpload> attachments;

    QJsonObject toJson() const;
};

struct GraphSendRequest {
    GraphComposeMessage message;
    bool saveToSentItems = true;

    QJsonObject toJson() const;
};

struct GraphSubscriptionRequest {
    QString changeType;
    QString notificationUrl;
    QString resource;
    QString expirationDateTime;
    QString clientState;

    QJsonObject toJson() const;
};

// Read by the rules of GraphRecords.h; the expiry stays text.
struct GraphSubscriptionResponse {
    QString id;
    QString expirationDateTime;
    std::optional<QString> clientState;

    static GraphSubscriptionResponse fromJson(const QJsonObject &object);
    bool operator==(const GraphSubscriptionResponse &) const = default;
};

// The compact UTF-8 text of a body.
QByteArray graphRequestBody(const QJsonObject &object);

} // namespace orvane
