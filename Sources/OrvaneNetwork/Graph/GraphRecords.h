#pragma once

#include "OrvaneCore/Mail/MailFolder.h"

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

// The records the Graph engine reads from Microsoft Graph's mail answers
// (v1.0). Each reads itself from one JSON object by the rules of GraphJson.h
// and throws graph::DecodeError when it cannot; members it does not list
// are ignored. GraphBody, GraphRecipient and GraphEmailAddress also write
// themselves, leaving absent members out.
namespace orvane {

struct GraphEmailAddress {
    std::optional<QString> name;
    std::optional<QString> address;

    static GraphEmailAddress fromJson(const QJsonObject &object);
    QJsonObject toJson() const;
    bool operator==(const GraphEmailAddress &) const = default;
};

struct GraphRecipient {
    std::optional<GraphEmailAddress> emailAddress;

    static GraphRecipient fromJson(const QJsonObject &object);
    QJsonObject toJson() const;
    bool operator==(const GraphRecipient &) const = default;
};

struct GraphBody {
    std::optional<QString> contentType;
    std::optional<QString> content;

    static GraphBody fromJson(const QJsonObject &object);
    QJsonObject toJson() const;
    bool operator==(const GraphBody &) const = default;
};

struct GraphFlag {
    std::optional<QString> flagStatus;

    static GraphFlag fromJson(const QJsonObject &object);
    bool operator==(const GraphFlag &) const = default;
};

struct GraphAttachment {
    QString id;
    std::optional<QString> name;
    std::optional<QString> contentType;
    std::optional<qint64> size;
    std::optional<QString> contentId;
    std::optional<bool> isInline;
    // The base64 text as it came.
    std::optional<QString> contentBytes;
    // "@odata.type".
    std::optional<QString> type;

    static GraphAttachment fromJson(const QJsonObject &object);
    bool operator==(const GraphAttachment &) const = default;
};

struct GraphHeader {
    QString name;
    QString value;

    static GraphHeader fromJson(const QJsonObject &object);
    bool operator==(const GraphHeader &) const = default;
};

struct GraphRemoved {
    std::optional<QString> reason;

    static GraphRemoved fromJson(const QJsonObject &object);
    bool operator==(const GraphRemoved &) const = default;
};

struct GraphMessage {
    QString id;
    std::optional<QString> subject;
    std::optional<QString> bodyPreview;
    std::optional<GraphBody> body;
    std::optional<GraphRecipient> from;
    std::optional<QList<GraphRecipient>> toRecipients;
    std::optional<QList<GraphRecipient>> ccRecipients;
    std::optional<QList<GraphRecipient>> bccRecipients;
    std::optional<QList<GraphRecipient>> replyTo;
    std::optional<QDateTime> receivedDateTime;
    std::optional<QDateTime> sentDateTime;
    std::optional<bool> isRead;
    std::optional<bool> isDraft;
    std::optional<GraphFlag> flag;
    std::optional<QString> importance;
    std::optional<bool> hasAttachments;
    std::optional<QString> internetMessageId;
    std::optional<QString> conversationId;
    std::optional<QString> parentFolderId;
    std::optional<QList<QString>> categories;
    std::optional<QString> inferenceClassification;
    std::optional<QList<GraphAttachment>> attachments;
    std::optional<QList<GraphHeader>> internetMessageHeaders;
    // "@removed": the entry of a delta page that says the message is gone.
    std::optional<GraphRemoved> removed;

    static GraphMessage fromJson(const QJsonObject &object);
    bool operator==(const GraphMessage &) const = default;
};

// A listing or search answer; its next link is not read.
struct GraphMessageList {
    QList<GraphMessage> value;

    static GraphMessageList fromJson(const QJsonObject &object);
};

struct GraphMessageID {
    QString id;

    static GraphMessageID fromJson(const QJsonObject &object);
    bool operator==(const GraphMessageID &) const = default;
};

struct GraphMessageIDList {
    QList<GraphMessageID> value;
    std::optional<QString> nextLink;

    static GraphMessageIDList fromJson(const QJsonObject &object);
};

struct GraphMailFolder {
    QString id;
    QString displayName;
    std::optional<QString> parentFolderId;
    qint64 childFolderCount = 0;
    qint64 unreadItemCount = 0;
    qint64 totalItemCount = 0;

    static GraphMailFolder fromJson(const QJsonObject &object);
    // From the display name alone, letter case aside: the well-known
    // folders' English names; anything else is custom.
    MailFolder::FolderRole folderRole() const;
    bool operator==(const GraphMailFolder &) const = default;
};

struct GraphFolderList {
    QList<GraphMailFolder> value;
    std::optional<QString> nextLink;

    static GraphFolderList fromJson(const QJsonObject &object);
};

struct GraphDeltaResponse {
    QList<GraphMessage> value;
    std::optional<QString> deltaLink;
    std::optional<QString> nextLink;

    static GraphDeltaResponse fromJson(const QJsonObject &object);
};

} // namespace orvane
