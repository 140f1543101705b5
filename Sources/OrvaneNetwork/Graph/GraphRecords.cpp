#include "OrvaneNetwork/Graph/GraphRecords.h"

#include "OrvaneNetwork/Graph/GraphJson.h"

namespace orvane {

using namespace graph;

namespace {

QLatin1StringView key(const char *name) { return QLatin1StringView(name); }

void putOptional(QJsonObject &object, const char *name, const std::optional<QString> &value)
{
    if (value)
        object.insert(key(name), *value);
}

std::optional<QList<GraphRecipient>> recipients(const QJsonObject &object, const char *name)
{
    return optionalList<GraphRecipient>(object, key(name), &GraphRecipient::fromJson);
}

std::optional<QList<QString>> strings(const QJsonObject &object, const char *name)
{
    const std::optional<QJsonArray> array = optionalArray(object, key(name));
    if (!array)
        return std::nullopt;
    QList<QString> texts;
    for (const QJsonValue &element : *array) {
        if (!element.isString())
            throw DecodeError(QStringLiteral("\"%1\" holds an element that is not a string").arg(key(name)));
        texts.append(element.toString());
    }
    return texts;
}

const QLatin1StringView nextLinkKey("@odata.nextLink");

} // namespace

GraphEmailAddress GraphEmailAddress::fromJson(const QJsonObject &object)
{
    return {optionalString(object, key("name")), optionalString(object, key("address"))};
}

QJsonObject GraphEmailAddress::toJson() const
{
    QJsonObject object;
    putOptional(object, "name", name);
    putOptional(object, "address", address);
    return object;
}

GraphRecipient GraphRecipient::fromJson(const QJsonObject &object)
{
    return {optionalRecord<GraphEmailAddress>(object, key("emailAddress"))};
}

QJsonObject GraphRecipient::toJson() const
{
    QJsonObject object;
    if (emailAddress)
        object.insert(key("emailAddress"), emailAddress->toJson());
    return object;
}

GraphBody GraphBody::fromJson(const QJsonObject &object)
{
    return {optionalString(object, key("contentType")), optionalString(object, key("content"))};
}

QJsonObject GraphBody::toJson() const
{
    QJsonObject object;
    putOptional(object, "contentType", contentType);
    putOptional(object, "content", content);
    return object;
}

GraphFlag GraphFlag::fromJson(const QJsonObject &object)
{
    return {optionalString(object, key("flagStatus"))};
}

GraphAttachment GraphAttachment::fromJson(const QJsonObject &object)
{
    return {requiredString(object, key("id")),
            optionalString(object, key("name")),
            optionalString(object, key("contentType")),
            optionalInteger(object, key("size")),
            optionalString(object, key("contentId")),
            optionalBool(object, key("isInline")),
            optionalString(object, key("contentBytes")),
            optionalString(object, key("@odata.type"))};
}

GraphHeader GraphHeader::fromJson(const QJsonObject &object)
{
    return {requiredString(object, key("name")), requiredString(object, key("value"))};
}

GraphRemoved GraphRemoved::fromJson(const QJsonObject &object)
{
    return {optionalString(object, key("reason"))};
}

GraphMessage GraphMessage::fromJson(const QJsonObject &object)
{
    GraphMessage message;
    message.id = requiredString(object, key("id"));
    message.subject = optionalString(object, key("subject"));
    message.bodyPreview = optionalString(object, key("bodyPreview"));
    message.body = optionalRecord<GraphBody>(object, key("body"));
    message.from = optionalRecord<GraphRecipient>(object, key("from"));
    message.toRecipients = recipients(object, "toRecipients");
    message.ccRecipients = recipients(object, "ccRecipients");
    message.bccRecipients = recipients(object, "bccRecipients");
    message.replyTo = recipients(object, "replyTo");
    message.receivedDateTime = optionalDate(object, key("receivedDateTime"));
    message.sentDateTime = optionalDate(object, key("sentDateTime"));
    message.isRead = optionalBool(object, key("isRead"));
    message.isDraft = optionalBool(object, key("isDraft"));
    message.flag = optionalRecord<GraphFlag>(object, key("flag"));
    message.importance = optionalString(object, key("importance"));
    message.hasAttachments = optionalBool(object, key("hasAttachments"));
    message.internetMessageId = optionalString(object, key("internetMessageId"));
    message.conversationId = optionalString(object, key("conversationId"));
    message.parentFolderId = optionalString(object, key("parentFolderId"));
    message.categories = strings(object, "categories");
    message.inferenceClassification = optionalString(object, key("inferenceClassification"));
    message.attachments = optionalList<GraphAttachment>(object, key("attachments"), &GraphAttachment::fromJson);
    message.internetMessageHeaders =
        optionalList<GraphHeader>(object, key("internetMessageHeaders"), &GraphHeader::fromJson);
    message.removed = optionalRecord<GraphRemoved>(object, key("@removed"));
    return message;
}

GraphMessageList GraphMessageList::fromJson(const QJsonObject &object)
{
    return {listOf<GraphMessage>(requiredArray(object, key("value")), &GraphMessage::fromJson)};
}

GraphMessageID GraphMessageID::fromJson(const QJsonObject &object)
{
    return {requiredString(object, key("id"))};
}

GraphMessageIDList GraphMessageIDList::fromJson(const QJsonObject &object)
{
    return {listOf<GraphMessageID>(requiredArray(object, key("value")), &GraphMessageID::fromJson),
            optionalString(object, nextLinkKey)};
}

GraphMailFolder GraphMailFolder::fromJson(const QJsonObject &object)
{
    return {requiredString(object, key("id")),
            requiredString(object, key("displayName")),
            optionalString(object, key("parentFolderId")),
            requiredInteger(object, key("childFolderCount")),
            requiredInteger(object, key("unreadItemCount")),
            requiredInteger(object, key("totalItemCount"))};
}

MailFolder::FolderRole GraphMailFolder::folderRole() const
{
    // QString::toLower is Unicode lower-casing, the same in every locale.
    const QString name = displayName.toLower();
    if (name == u"inbox")
        return FolderRole::inbox;
    if (name == u"sent items" || name == u"sentitems")
        return FolderRole::sent;
    if (name == u"drafts")
        return FolderRole::drafts;
    if (name == u"deleted items" || name == u"deleteditems")
        return FolderRole::trash;
    if (name == u"junk email" || name == u"junkemail")
        return FolderRole::junk;
    if (name == u"archive")
        return FolderRole::archive;
    return FolderRole::custom;
}

GraphFolderList GraphFolderList::fromJson(const QJsonObject &object)
{
    return {listOf<GraphMailFolder>(requiredArray(object, key("value")), &GraphMailFolder::fromJson),
            optionalString(object, nextLinkKey)};
}

GraphDeltaResponse GraphDeltaResponse::fromJson(const QJsonObject &object)
{
    return {listOf<GraphMessage>(requiredArray(object, key("value")), &GraphMessage::fromJson),
            optionalString(object, key("@odata.deltaLink")), optionalString(object, nextLinkKey)};
}

} // namespace orvane
