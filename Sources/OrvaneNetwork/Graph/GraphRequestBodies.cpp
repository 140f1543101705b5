#include "OrvaneNetwork/Graph/GraphRequestBodies.h"

#include "OrvaneNetwork/Graph/GraphJson.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace orvane {

namespace {

template<typename Record>
QJsonArray arrayOf(const QList<Record> &records)
{
    QJsonArray array;
    for (const Record &record : records)
        array.append(record.toJson());
    return array;
}

} // namespace

QJsonObject GraphMoveRequest::toJson() const
{
    return QJsonObject{{QStringLiteral("destinationId"), destinationId}};
}

QJsonObject GraphAttachmentUpload::toJson() const
{
    QJsonObject object{{QStringLiteral("@odata.type"), type},
                       {QStringLiteral("name"), name},
                       {QStringLiteral("contentType"), contentType},
                       {QStringLiteral("contentBytes"), contentBytes},
                       {QStringLiteral("isInline"), isInline}};
    if (contentId)
        object.insert(QStringLiteral("contentId"), *contentId);
    return object;
}

QJsonObject GraphComposeMessage::toJson() const
{
    return QJsonObject{{QStringLiteral("subject"), subject},
                       {QStringLiteral("body"), body.toJson()},
                       {QStringLiteral("toRecipients"), arrayOf(toRecipients)},
                       {QStringLiteral("ccRecipients"), arrayOf(ccRecipients)},
                       {QStringLiteral("bccRecipients"), arrayOf(bccRecipients)},
                       {QStringLiteral("replyTo"), arrayOf(replyTo)},
                       {QStringLiteral("attachments"), arrayOf(attachments)}};
}

QJsonObject GraphSendRequest::toJson() const
{
    return QJsonObject{{QStringLiteral("message"), message.toJson()},
                       {QStringLiteral("saveToSentItems"), saveToSentItems}};
}

QJsonObject GraphSubscriptionRequest::toJson() const
{
    return QJsonObject{{QStringLiteral("changeType"), changeType},
                       {QStringLiteral("notificationUrl"), notificationUrl},
                       {QStringLiteral("resource"), resource},
                       {QStringLiteral("expirationDateTime"), expirationDateTime},
                       {QStringLiteral("clientState"), clientState}};
}

GraphSubscriptionResponse GraphSubscriptionResponse::fromJson(const QJsonObject &object)
{
    using namespace graph;
    return {requiredString(object, QLatin1StringView("id")),
            requiredString(object, QLatin1StringView("expirationDateTime")),
            optionalString(object, QLatin1StringView("clientState"))};
}

QByteArray graphRequestBody(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

} // namespace orvane
