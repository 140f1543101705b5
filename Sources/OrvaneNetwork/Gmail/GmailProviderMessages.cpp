#include "OrvaneNetwork/Gmail/GmailProvider.h"

#include "OrvaneCore/App/AppConstants.h"
#include "OrvaneCore/Async/Async.h"
#include "OrvaneCore/Logging/Log.h"
#include "OrvaneNetwork/Gmail/GmailAPI.h"
#include "OrvaneNetwork/Gmail/GmailMessageBuilder.h"

#include <algorithm>

namespace orvane {

namespace {

ORVANE_LOG_CATEGORY(lcGmailMessages, "GmailProvider")

QString messagePath(const QString &id)
{
    return QStringLiteral("/messages/") + QString::fromLatin1(net::RestSession::pathSegment(id));
}

// The labels a move takes off: the Inbox, Trash, Spam and the inbox tabs.
const QStringList &placementLabels()
{
    static const QStringList labels{QStringLiteral("INBOX"),
                                    QStringLiteral("TRASH"),
                                    QStringLiteral("SPAM"),
                                    QStringLiteral("CATEGORY_PROMOTIONS"),
                                    QStringLiteral("CATEGORY_SOCIAL"),
                                    QStringLiteral("CATEGORY_UPDATES"),
                                    QStringLiteral("CATEGORY_FORUMS")};
    return labels;
}

} // namespace

orvane::Task<QList<MessageEnvelope>> GmailProvider::fetchMessages(QString folder, std::optional<QDateTime> since,
                                                                  int limit)
{
    assertConnected();
    // The label goes by its id: Gmail's search reads a name such as
    // "Old mail" or "Q&A (2024)" as several terms, and listed another
    // label's messages, or none.
    QueryItems items{{QStringLiteral("labelIds"), co_await resolveLabelIDRefreshing(folder)}};
    // Whole seconds, truncated toward zero (also before 1970).
    if (since)
        items.append(
            {QStringLiteral("q"), QStringLiteral("after:") + QString::number(since->toMSecsSinceEpoch() / 1000)});
    const int pageSize = std::max(0, std::min(limit, GmailAPI::defaultPageSize));
    items.append({QStringLiteral("maxResults"), QString::number(pageSize)});
    const net::HTTPResponse response = co_await exchange("GET", QStringLiteral("/messages"), items);
    const GmailMessageList list = json::decode<GmailMessageList>(response.body);
    const QList<GmailMessageRef> refs = list.messages.value_or(QList<GmailMessageRef>());
    if (refs.isEmpty())
        co_return QList<MessageEnvelope>();
    co_return co_await batchFetchEnvelopes(refs.mid(0, pageSize));
}

orvane::Task<QList<MessageEnvelope>> GmailProvider::searchMessages(QString query, std::optional<QString> folder)
{
    assertConnected();
    const int pageSize = AppConstants::Limits::searchResultsPageSize;
    QueryItems items;
    if (folder)
        items.append({QStringLiteral("labelIds"), co_await resolveLabelIDRefreshing(*folder)});
    items.append({QStringLiteral("q"), query});
    items.append({QStringLiteral("maxResults"), QString::number(pageSize)});
    const net::HTTPResponse response = co_await exchange("GET", QStringLiteral("/messages"), items);
    const QList<GmailMessageRef> refs =
        json::decode<GmailMessageList>(response.body).messages.value_or(QList<GmailMessageRef>());
    if (refs.isEmpty())
        co_return QList<MessageEnvelope>();
    co_return co_await batchFetchEnvelopes(refs.mid(0, pageSize));
}

orvane::Task<MessageBody> GmailProvider::fetchMessageBody(QString id, std::optional<QString> folder)
{
    Q_UNUSED(folder)
    assertConnected();
    const net::HTTPResponse response =
        co_await exchange("GET", messagePath(id), {{QStringLiteral("format"), QStringLiteral("full")}});
    // The record and its base64url parts are read on the pool: a large
    // message would hold the event loop.
    co_return co_await runOnPool(
        [body = response.body] { return gmail::convertToMessageBody(json::decode<GmailMessage>(body)); });
}

orvane::Task<QByteArray> GmailProvider::fetchAttachmentData(QString messageID, QString attachmentID)
{
    assertConnected();
    const net::HTTPResponse response = co_await exchange(
        "GET", messagePath(messageID) + QStringLiteral("/attachments/")
                   + QString::fromLatin1(net::RestSession::pathSegment(attachmentID)));
    const std::optional<QByteArray> bytes = co_await runOnPool([body = response.body] {
        const GmailAttachmentResponse attachment = json::decode<GmailAttachmentResponse>(body);
        return attachment.data ? gmail::base64URLDecodeData(*attachment.data) : std::nullopt;
    });
    if (!bytes)
        throw MailProviderError::invalidResponse(QStringLiteral("Malformed Gmail attachment payload"));
    co_return *bytes;
}

orvane::Task<> GmailProvider::modifyLabels(QString id, QStringList add, QStringList remove)
{
    co_await exchange("POST", messagePath(id) + QStringLiteral("/modify"), {},
                      json::encode(GmailModifyRequest{std::move(add), std::move(remove)}));
}

orvane::Task<> GmailProvider::moveMessage(QString id, QString to)
{
    assertConnected();
    const QString target = co_await resolveLabelIDRefreshing(to);
    const GmailMessage message = co_await fetchGmailMessage(id, QStringLiteral("metadata"));
    QStringList remove;
    for (const QString &label : message.labelIds.value_or(QStringList())) {
        if (placementLabels().contains(label) && !remove.contains(label))
            remove.append(label);
    }
    co_await modifyLabels(id, {target}, remove);
}

orvane::Task<> GmailProvider::deleteMessage(QString id)
{
    assertConnected();
    co_await moveMessage(std::move(id), QStringLiteral("TRASH"));
}

orvane::Task<> GmailProvider::flagMessage(QString id, MessageFlag flag, bool value)
{
    assertConnected();
    QString label;
    bool add = value;
    switch (flag) {
    case MessageFlag::read:
        label = QStringLiteral("UNREAD");
        add = !value;
        break;
    case MessageFlag::starred:
        label = QStringLiteral("STARRED");
        break;
    case MessageFlag::draft:
        label = QStringLiteral("DRAFT");
        break;
    case MessageFlag::junk:
        label = QStringLiteral("SPAM");
        break;
    case MessageFlag::answered:
    case MessageFlag::forwarded:
        // Gmail keeps no such mark.
        co_return;
    }
    if (add)
        co_await modifyLabels(std::move(id), {label}, {});
    else
        co_await modifyLabels(std::move(id), {}, {label});
}

orvane::Task<QString> GmailProvider::sendMessage(ComposeDraft draft)
{
    assertConnected();
    const GmailSendRequest request{gmail::base64URLEncode(gmail::buildRawRFC2822(draft))};
    const net::HTTPResponse response =
        co_await exchange("POST", QStringLiteral("/messages/send"), {}, json::encode(request));
    const GmailMessageRef sent = json::decode<GmailMessageRef>(response.body);
    qCInfo(lcGmailMessages).noquote() << QStringLiteral("Message sent: %1").arg(privateValue(sent.id));
    co_return sent.id;
}

} // namespace orvane
