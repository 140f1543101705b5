#include "OrvaneNetwork/Graph/GraphProvider.h"

#include "OrvaneCore/App/AppConstants.h"
#include "OrvaneCore/Async/Async.h"
#include "OrvaneCore/Logging/Log.h"
#include "OrvaneNetwork/Graph/GraphAPI.h"

#include <QJsonObject>
#include <QRegularExpression>
#include <QUuid>

namespace orvane {

ORVANE_LOG_CATEGORY(lcGraphMessages, "GraphProvider")

namespace {

// The members a folder listing asks for: the envelope and its body.
const QString listingSelect = QStringLiteral(
    "id,subject,from,toRecipients,ccRecipients,bccRecipients,receivedDateTime,sentDateTime,isRead,flag,importance,"
    "hasAttachments,body,bodyPreview,internetMessageId,conversationId,parentFolderId,categories,"
    "inferenceClassification");

// The members a search asks for: the envelope without the body.
const QString searchSelect = QStringLiteral(
    "id,subject,from,toRecipients,ccRecipients,bccRecipients,receivedDateTime,isRead,flag,hasAttachments,bodyPreview,"
    "internetMessageId,conversationId,parentFolderId,categories");

const QString fileAttachmentType = QStringLiteral("#microsoft.graph.fileAttachment");

// A file of this size or more goes through an upload session.
constexpr qint64 largeAttachmentBytes = 3 * 1024 * 1024;
// One range of an upload session; the service takes up to 4 MB.
constexpr qint64 uploadRangeBytes = 3 * 1024 * 1024;

// How long a change subscription is asked to live: the service's limit for
// mail, 4230 minutes.
constexpr qint64 subscriptionLifetimeSeconds = 253800;

EmailAddress emailAddress(const GraphRecipient &recipient)
{
    if (!recipient.emailAddress)
        return EmailAddress{QString(), std::nullopt};
    return EmailAddress{recipient.emailAddress->address.value_or(QString()), recipient.emailAddress->name};
}

QList<EmailAddress> emailAddresses(const std::optional<QList<GraphRecipient>> &recipients)
{
    QList<EmailAddress> addresses;
    if (!recipients)
        return addresses;
    addresses.reserve(recipients->size());
    for (const GraphRecipient &recipient : *recipients)
        addresses.append(emailAddress(recipient));
    return addresses;
}

QList<GraphRecipient> graphRecipients(const QList<EmailAddress> &addresses)
{
    QList<GraphRecipient> recipients;
    recipients.reserve(addresses.size());
    for (const EmailAddress &address : addresses)
        recipients.append(GraphRecipient{GraphEmailAddress{address.displayName, address.address}});
    return recipients;
}

bool isHtml(const GraphBody &body)
{
    return body.contentType && body.contentType->toLower() == QLatin1String("html");
}

QString messagePath(const QString &id)
{
    return QStringLiteral("/messages/") + GraphProvider::apiPathComponent(id);
}

// ISO 8601 in UTC with whole seconds and "Z".
QString utcInstant(const QDateTime &when)
{
    return when.toUTC().toString(Qt::ISODate);
}

} // namespace

// ---- Reading and conversion -------------------------------------------------

GraphProvider::FolderPlacement GraphProvider::resolveGraphFolder(const std::optional<QString> &folderID) const
{
    const QString inbox = QStringLiteral("INBOX");
    if (!folderID)
        return {inbox, inbox, false};
    const auto cached = m_folderIDMap.constFind(*folderID);
    if (cached == m_folderIDMap.constEnd())
        return {*folderID, inbox, false};
    // A folder below another is the user's own, whatever its name: an
    // "Archive" inside Projects is not the archive.
    if (cached->parentFolderId && m_folderIDMap.contains(*cached->parentFolderId))
        return {m_folderPaths.value(*folderID, cached->displayName), std::nullopt, false};
    return placementOf(*cached);
}

GraphProvider::FolderPlacement GraphProvider::topLevelPlacement(const QString &displayName)
{
    struct Row {
        QLatin1StringView names[2];
        QLatin1StringView path;
        QLatin1StringView label;
        bool trashed;
    };
    static constexpr Row rows[] = {
        {{QLatin1StringView("inbox"), QLatin1StringView("inbox")}, QLatin1StringView("INBOX"),
         QLatin1StringView("INBOX"), false},
        {{QLatin1StringView("sent items"), QLatin1StringView("sentitems")}, QLatin1StringView("Sent"),
         QLatin1StringView("SENT"), false},
        {{QLatin1StringView("drafts"), QLatin1StringView("drafts")}, QLatin1StringView("Drafts"),
         QLatin1StringView("DRAFTS"), false},
        {{QLatin1StringView("deleted items"), QLatin1StringView("deleteditems")}, QLatin1StringView("Trash"),
         QLatin1StringView("TRASH"), true},
        {{QLatin1StringView("junk email"), QLatin1StringView("junkemail")}, QLatin1StringView("Junk"),
         QLatin1StringView("SPAM"), false},
        {{QLatin1StringView("archive"), QLatin1StringView("archive")}, QLatin1StringView("Archive"),
         QLatin1StringView("ARCHIVE"), false},
    };
    const QString name = displayName.toLower();
    for (const Row &row : rows) {
        if (name == row.names[0] || name == row.names[1])
            return {QString(row.path), QString(row.label), row.trashed};
    }
    return {displayName, std::nullopt, false};
}

MessageEnvelope GraphProvider::convertToEnvelope(const GraphMessage &message) const
{
    const FolderPlacement placement = resolveGraphFolder(message.parentFolderId);
    const std::optional<GraphEmailAddress> from = message.from ? message.from->emailAddress : std::nullopt;
    MessageEnvelope envelope;
    envelope.id = message.id;
    envelope.providerUID = message.id;
    envelope.threadID = message.conversationId;
    envelope.messageIDHeader = message.internetMessageId;
    envelope.fromAddress = from ? from->address.value_or(QString()) : QString();
    envelope.fromName = from ? from->name : std::nullopt;
    envelope.toAddresses = emailAddresses(message.toRecipients);
    envelope.ccAddresses = emailAddresses(message.ccRecipients);
    envelope.bccAddresses = emailAddresses(message.bccRecipients);
    envelope.replyToAddresses = emailAddresses(message.replyTo);
    envelope.subject = message.subject;
    envelope.snippet = message.bodyPreview;
    envelope.date = message.receivedDateTime.value_or(message.sentDateTime.value_or(QDateTime::currentDateTimeUtc()));
    envelope.receivedDate = message.receivedDateTime;
    envelope.isRead = message.isRead.value_or(false);
    envelope.isStarred = message.flag && message.flag->flagStatus == QStringLiteral("flagged");
    envelope.isDraft = message.isDraft.value_or(false);
    envelope.isTrashed = placement.isTrashed;
    envelope.hasAttachments = message.hasAttachments.value_or(false);
    envelope.folderPath = placement.folderPath;
    if (placement.label)
        envelope.labels.append(*placement.label);
    if (message.categories)
        envelope.labels.append(*message.categories);
    if (message.body) {
        if (isHtml(*message.body))
            envelope.bodyHTML = message.body->content;
        else
            envelope.bodyText = message.body->content;
    }
    if (message.internetMessageHeaders) {
        for (const GraphHeader &header : *message.internetMessageHeaders) {
            if (header.name.toLower() == QLatin1String("list-unsubscribe")) {
                envelope.listUnsubscribeHeader = header.value;
                break;
            }
        }
    }
    return envelope;
}

MessageBody GraphProvider::convertToMessageBody(const GraphMessage &message)
{
    MessageBody body;
    body.messageID = message.id;
    if (message.body) {
        if (isHtml(*message.body))
            body.htmlBody = message.body->content;
        else
            body.textBody = message.body->content;
    }
    // Item and reference attachments have no bytes to download here.
    for (const GraphAttachment &attachment : message.attachments.value_or(QList<GraphAttachment>())) {
        if (attachment.type != fileAttachmentType)
            continue;
        AttachmentDescriptor descriptor;
        descriptor.id = attachment.id;
        descriptor.filename = attachment.name.value_or(QStringLiteral("attachment"));
        descriptor.mimeType = attachment.contentType.value_or(QStringLiteral("application/octet-stream"));
        descriptor.size = attachment.size.value_or(0);
        descriptor.contentID = attachment.contentId;
        descriptor.isInline = attachment.isInline.value_or(false);
        body.attachments.append(descriptor);
    }
    for (const GraphHeader &header : message.internetMessageHeaders.value_or(QList<GraphHeader>()))
        body.headers.insert(header.name, header.value);
    return body;
}

QString GraphProvider::receivedSinceFilter(const QDateTime &since)
{
    return QStringLiteral("receivedDateTime ge ") + utcInstant(since);
}

orvane::Task<QList<MessageEnvelope>> GraphProvider::fetchMessages(QString folder, std::optional<QDateTime> since,
                                                                  int limit)
{
    assertConnected();
    const QString folderID = resolveFolderID(folder);
    QueryItems query{{QStringLiteral("$select"), listingSelect},
                     {QStringLiteral("$top"), QString::number(std::min(limit, GraphAPI::defaultPageSize))},
                     {QStringLiteral("$orderby"), QStringLiteral("receivedDateTime desc")}};
    if (since)
        query.append({QStringLiteral("$filter"), receivedSinceFilter(*since)});
    const net::HTTPResponse response = co_await perform(
        "GET", mailboxPath(QStringLiteral("/mailFolders/") + apiPathComponent(folderID) + QStringLiteral("/messages")),
        std::move(query));
    const GraphMessageList list = graphDecode<GraphMessageList>(response.body);
    QList<MessageEnvelope> envelopes;
    envelopes.reserve(list.value.size());
    for (const GraphMessage &message : list.value)
        envelopes.append(convertToEnvelope(message));
    co_return envelopes;
}

orvane::Task<MessageBody> GraphProvider::fetchMessageBody(QString id, std::optional<QString>)
{
    assertConnected();
    const net::HTTPResponse response =
        co_await perform("GET", mailboxPath(messagePath(id)),
                         {{QStringLiteral("$select"), QStringLiteral("id,body,internetMessageHeaders,attachments")},
                          {QStringLiteral("$expand"), QStringLiteral("attachments")}});
    // The record, attachments included, is read on the pool: a large
    // message would hold the event loop.
    co_return co_await runOnPool(
        [body = response.body] { return convertToMessageBody(graphDecode<GraphMessage>(body)); });
}

orvane::Task<QByteArray> GraphProvider::fetchAttachmentData(QString messageID, QString attachmentID)
{
    assertConnected();
    const QString attachmentPath =
        mailboxPath(messagePath(messageID) + QStringLiteral("/attachments/") + apiPathComponent(attachmentID));
    // The raw bytes first; an item attachment, among others, has no raw
    // form, and its record is read instead.
    QNetworkRequest raw = co_await authorizedRequest(attachmentPath + QStringLiteral("/$value"));
    const net::HTTPResponse rawResponse = co_await m_session.sendAuthorized(*m_authenticator, "GET", std::move(raw));
    if (rawResponse.statusCode && *rawResponse.statusCode >= 200 && *rawResponse.statusCode <= 299)
        co_return rawResponse.body;

    const net::HTTPResponse response = co_await perform("GET", attachmentPath);
    std::optional<QByteArray> bytes = co_await runOnPool([body = response.body]() -> std::optional<QByteArray> {
        const GraphAttachment attachment = graphDecode<GraphAttachment>(body);
        if (!attachment.contentBytes)
            return std::nullopt;
        const QByteArray::FromBase64Result decoded = QByteArray::fromBase64Encoding(
            attachment.contentBytes->toLatin1(), QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
        // toLatin1 turns anything outside Latin-1 into "?", which the
        // strict decoding refuses.
        if (!decoded)
            return std::nullopt;
        return decoded.decoded;
    });
    if (bytes)
        co_return std::move(*bytes);
    throw MailProviderError::invalidResponse(QStringLiteral("Malformed Graph attachment payload"));
}

// ---- Changes and sending ----------------------------------------------------

orvane::Task<> GraphProvider::moveMessage(QString id, QString to)
{
    assertConnected();
    const QString destination = resolveFolderID(to);
    co_await perform("POST", mailboxPath(messagePath(id) + QStringLiteral("/move")), {},
                     graphRequestBody(GraphMoveRequest{destination}.toJson()));
}

orvane::Task<> GraphProvider::deleteMessage(QString id)
{
    // Deleting on this service is a move to Deleted Items; nothing is
    // removed for good.
    co_await moveMessage(std::move(id), QStringLiteral("deleteditems"));
}

orvane::Task<> GraphProvider::flagMessage(QString id, MessageFlag flag, bool value)
{
    assertConnected();
    QJsonObject body;
    switch (flag) {
    case MessageFlag::read:
        body.insert(QStringLiteral("isRead"), value);
        break;
    case MessageFlag::starred:
        body.insert(QStringLiteral("flag"),
                    QJsonObject{{QStringLiteral("flagStatus"), value ? QStringLiteral("flagged")
                                                                     : QStringLiteral("notFlagged")}});
        break;
    case MessageFlag::junk:
        // Junk is a folder here, not a flag.
        co_await moveMessage(std::move(id), value ? QStringLiteral("junkemail") : QStringLiteral("inbox"));
        co_return;
    case MessageFlag::draft:
    case MessageFlag::answered:
    case MessageFlag::forwarded:
        // The service keeps no such state a client may set.
        co_return;
    }
    co_await perform("PATCH", mailboxPath(messagePath(id)), {}, graphRequestBody(body));
}

GraphComposeMessage GraphProvider::buildGraphMessage(const ComposeDraft &draft)
{
    GraphComposeMessage message;
    message.subject = draft.subject;
    // One body only: the service takes a single content type.
    message.body = draft.htmlBody ? GraphBody{QStringLiteral("HTML"), draft.htmlBody}
                                  : GraphBody{QStringLiteral("Text"), draft.textBody};
    message.toRecipients = graphRecipients(draft.to);
    message.ccRecipients = graphRecipients(draft.cc);
    message.bccRecipients = graphRecipients(draft.bcc);
    message.replyTo = graphRecipients(draft.replyTo);
    for (const DraftAttachment &attachment : draft.attachments) {
        message.attachments.append(GraphAttachmentUpload{fileAttachmentType, attachment.filename, attachment.mimeType,
                                                         QString::fromLatin1(attachment.data.toBase64()),
                                                         attachment.contentID, attachment.isInline});
    }
    return message;
}

GraphSendRequest GraphProvider::buildSendRequest(const ComposeDraft &draft)
{
    return GraphSendRequest{buildGraphMessage(draft), true};
}

bool GraphProvider::fitsOneSend(const ComposeDraft &draft)
{
    qint64 total = 0;
    for (const DraftAttachment &attachment : draft.attachments) {
        if (attachment.data.size() >= largeAttachmentBytes)
            return false;
        total += attachment.data.size();
    }
    // Base64 grows the bytes by a third and a character of the body takes
    // up to three in UTF-8; the rest of the JSON fits the room left.
    const qint64 body = draft.htmlBody ? draft.htmlBody->size() : draft.textBody.size();
    return (total + 2) / 3 * 4 + body * 3 < largeAttachmentBytes;
}

orvane::Task<> GraphProvider::uploadAttachment(QString messageID, DraftAttachment attachment)
{
    const QString attachments = mailboxPath(messagePath(messageID) + QStringLiteral("/attachments"));
    if (attachment.data.size() < largeAttachmentBytes) {
        const GraphAttachmentUpload upload{fileAttachmentType, attachment.filename, attachment.mimeType,
                                           QString::fromLatin1(attachment.data.toBase64()), attachment.contentID,
                                           attachment.isInline};
        co_await perform("POST", attachments, {}, graphRequestBody(upload.toJson()));
        co_return;
    }
    QJsonObject item{{QStringLiteral("attachmentType"), QStringLiteral("file")},
                     {QStringLiteral("name"), attachment.filename},
                     {QStringLiteral("size"), qint64(attachment.data.size())},
                     {QStringLiteral("contentType"), attachment.mimeType},
                     {QStringLiteral("isInline"), attachment.isInline}};
    if (attachment.contentID)
        item.insert(QStringLiteral("contentId"), *attachment.contentID);
    const net::HTTPResponse created =
        co_await perform("POST", attachments + QStringLiteral("/createUploadSession"), {},
                         graphRequestBody(QJsonObject{{QStringLiteral("AttachmentItem"), item}}));
    const QJsonObject session = answerObject(created.body);
    const QUrl uploadURL = QUrl::fromEncoded(session.value(QStringLiteral("uploadUrl")).toString().toUtf8(),
                                             QUrl::StrictMode);
    // The file's bytes go only where TLS protects them.
    if (!uploadURL.isValid() || uploadURL.scheme() != QLatin1String("https") || uploadURL.host().isEmpty())
        throw MailProviderError::invalidResponse(QStringLiteral("Invalid Graph upload URL"));
    const qint64 size = attachment.data.size();
    for (qint64 offset = 0; offset < size;) {
        const qint64 length = std::min<qint64>(uploadRangeBytes, size - offset);
        // The upload URL carries its own authorisation; the bearer token
        // stays with Graph.
        QNetworkRequest request(uploadURL);
        request.setRawHeader("Content-Type", "application/octet-stream");
        request.setRawHeader("Content-Range", QStringLiteral("bytes %1-%2/%3")
                                                  .arg(offset)
                                                  .arg(offset + length - 1)
                                                  .arg(size)
                                                  .toLatin1());
        const net::HTTPResponse answer =
            co_await m_session.send("PUT", std::move(request), attachment.data.mid(offset, length));
        validateResponse(answer);
        offset += length;
        if (*answer.statusCode == 201 && offset < size)
            throw MailProviderError::invalidResponse(QStringLiteral("Graph upload ended early"));
    }
}

orvane::Task<> GraphProvider::sendAsDraft(ComposeDraft draft)
{
    GraphComposeMessage message = buildGraphMessage(draft);
    message.attachments.clear();
    const net::HTTPResponse created =
        co_await perform("POST", mailboxPath(QStringLiteral("/messages")), {}, graphRequestBody(message.toJson()));
    const QString id = answerObject(created.body).value(QStringLiteral("id")).toString();
    if (id.isEmpty())
        throw MailProviderError::invalidResponse(QStringLiteral("Graph draft without an id"));
    std::exception_ptr failure;
    // A send whose answer never came may have gone out: its draft stays.
    bool mayHaveGone = false;
    try {
        for (const DraftAttachment &attachment : std::as_const(draft.attachments))
            co_await uploadAttachment(id, attachment);
        mayHaveGone = true;
        co_await perform("POST", mailboxPath(messagePath(id) + QStringLiteral("/send")));
    } catch (const MailProviderError &) {
        mayHaveGone = false;
        failure = std::current_exception();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure && !mayHaveGone) {
        // A half-built draft would wait in Drafts for a send that failed.
        try {
            co_await perform("DELETE", mailboxPath(messagePath(id)));
        } catch (...) {
            qCWarning(lcGraphMessages).noquote() << QStringLiteral("Could not remove the unsent Graph draft");
        }
    }
    if (failure)
        std::rethrow_exception(failure);
}

orvane::Task<QString> GraphProvider::sendMessage(ComposeDraft draft)
{
    assertConnected();
    // One request of the service holds at most 4 MB.
    if (fitsOneSend(draft))
        co_await perform("POST", mailboxPath(QStringLiteral("/sendMail")), {},
                         graphRequestBody(buildSendRequest(draft).toJson()));
    else
        co_await sendAsDraft(std::move(draft));
    // The service names nothing for a sent message: the id is a local
    // receipt only.
    const QString receipt = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    qCInfo(lcGraphMessages).noquote() << QStringLiteral("Message sent via Graph for account %1").arg(privateValue(m_accountID));
    co_return receipt;
}

// ---- Search and change subscriptions ----------------------------------------

QString GraphProvider::searchPhrase(const QString &query)
{
    QString escaped = query;
    escaped.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    escaped.replace(QLatin1Char('"'), QLatin1String("\\\""));
    return QLatin1Char('"') + escaped + QLatin1Char('"');
}

orvane::Task<QList<MessageEnvelope>> GraphProvider::searchMessages(QString query, std::optional<QString> folder)
{
    assertConnected();
    const QString path = folder ? mailboxPath(QStringLiteral("/mailFolders/") + apiPathComponent(resolveFolderID(*folder))
                                              + QStringLiteral("/messages"))
                                : mailboxPath(QStringLiteral("/messages"));
    const net::HTTPResponse response =
        co_await perform("GET", path,
                         {{QStringLiteral("$search"), searchPhrase(query)},
                          {QStringLiteral("$top"), QString::number(AppConstants::Limits::searchResultsPageSize)},
                          {QStringLiteral("$select"), searchSelect}});
    const GraphMessageList list = graphDecode<GraphMessageList>(response.body);
    QList<MessageEnvelope> envelopes;
    envelopes.reserve(list.value.size());
    for (const GraphMessage &message : list.value)
        envelopes.append(convertToEnvelope(message));
    co_return envelopes;
}

orvane::Task<GraphProvider::ChangeSubscription> GraphProvider::createChangeSubscription(QString webhookURL)
{
    assertConnected();
    const QDateTime requestedExpiry = QDateTime::currentDateTimeUtc().addSecs(subscriptionLifetimeSeconds);
    GraphSubscriptionRequest request{QStringLiteral("created,updated,deleted"), webhookURL,
                                     mailboxPath(QStringLiteral("/mailFolders('Inbox')/messages")),
                                     utcInstant(requestedExpiry),
                                     QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper()};
    const net::HTTPResponse response =
        co_await perform("POST", QStringLiteral("/subscriptions"), {}, graphRequestBody(request.toJson()));
    const GraphSubscriptionResponse answer = graphDecode<GraphSubscriptionResponse>(response.body);
    // Whole seconds only, as asked; an expiry written otherwise (the service
    // sends seven fractional digits) gives way to the one requested.
    static const QRegularExpression wholeSeconds(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ$"));
    QDateTime expiresAt;
    if (wholeSeconds.match(answer.expirationDateTime).hasMatch())
        expiresAt = QDateTime::fromString(answer.expirationDateTime, Qt::ISODate);
    if (!expiresAt.isValid())
        expiresAt = requestedExpiry;
    co_return ChangeSubscription{answer.id, expiresAt};
}

} // namespace orvane
