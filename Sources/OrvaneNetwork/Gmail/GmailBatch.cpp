#include "OrvaneNetwork/Gmail/GmailProvider.h"

#include "OrvaneCore/Async/Async.h"
#include "OrvaneCore/Async/AsyncResult.h"
#include "OrvaneCore/Async/CancellationToken.h"
#include "OrvaneNetwork/Gmail/GmailAPI.h"

#include <QHash>
#include <QSet>
#include <QStringDecoder>
#include <QUrl>
#include <QUuid>

#include <algorithm>

namespace orvane {

namespace {

// The headers an envelope is made of, as "metadataHeaders".
const QStringList &metadataHeaders()
{
    static const QStringList names{QStringLiteral("From"),        QStringLiteral("To"),
                                   QStringLiteral("Cc"),          QStringLiteral("Bcc"),
                                   QStringLiteral("Subject"),     QStringLiteral("Date"),
                                   QStringLiteral("Message-ID"),  QStringLiteral("In-Reply-To"),
                                   QStringLiteral("References"),  QStringLiteral("List-Unsubscribe")};
    return names;
}

// The longest list fetched with single GETs.
constexpr qsizetype singleFetchLimit = 10;

void sortNewestFirst(QList<MessageEnvelope> &envelopes)
{
    std::stable_sort(envelopes.begin(), envelopes.end(),
                     [](const MessageEnvelope &a, const MessageEnvelope &b) { return a.date > b.date; });
}

// The single fetches of one short list: they share one cancellation flag, so
// that after the first failure the others stop at their next step, and the
// call ends only once every one of them has.
struct ParallelFetch {
    qsizetype remaining = 0;
    CancellationToken cancel;
    AsyncResult<void> finished;
    std::exception_ptr failure;
    QList<GmailMessage> messages;
};

orvane::Task<> fetchOne(GmailProvider *provider, QString id, GmailFetchMode mode, std::shared_ptr<ParallelFetch> run)
{
    try {
        run->cancel.throwIfCancelled();
        std::optional<GmailMessage> message = co_await provider->fetchMessageRecord(id, mode);
        run->cancel.throwIfCancelled();
        if (message)
            run->messages.append(std::move(*message));
    } catch (...) {
        if (!run->failure) {
            run->failure = std::current_exception();
            run->cancel.cancel();
        }
    }
    if (--run->remaining == 0)
        run->finished.setValue();
}

template<typename T>
QList<QList<T>> chunked(const QList<T> &items, qsizetype size)
{
    QList<QList<T>> chunks;
    for (qsizetype start = 0; start < items.size(); start += size)
        chunks.append(items.mid(start, size));
    return chunks;
}

QString mimeBoundaryFromReply(const net::HTTPResponse &response)
{
    for (const auto &[name, value] : response.headers) {
        if (name.compare("content-type", Qt::CaseInsensitive) == 0)
            return GmailProvider::mimeBoundary(QString::fromLatin1(value)).value_or(QString());
    }
    return {};
}

// Just past the next empty line from `from`: a CRLF one anywhere ahead wins
// over an earlier LF one.
std::optional<qsizetype> pastBlankLine(QStringView text, qsizetype from)
{
    if (const qsizetype found = text.indexOf(u"\r\n\r\n", from); found >= 0)
        return found + 4;
    if (const qsizetype found = text.indexOf(u"\n\n", from); found >= 0)
        return found + 2;
    return std::nullopt;
}

// The message id a reply part answers for, from its Content-ID: Gmail
// answers a part sent as "<ID>" with "<response-ID>".
std::optional<QString> answeredID(QStringView headers)
{
    for (QStringView line : headers.split(u'\n')) {
        line = line.trimmed();
        const qsizetype colon = line.indexOf(u':');
        if (colon < 0 || line.left(colon).trimmed().compare(u"content-id", Qt::CaseInsensitive) != 0)
            continue;
        QStringView value = line.mid(colon + 1).trimmed();
        if (value.startsWith(u'<') && value.endsWith(u'>'))
            value = value.mid(1, value.size() - 2);
        if (!value.startsWith(u"response-"))
            return std::nullopt;
        return QString::fromUtf8(QByteArray::fromPercentEncoding(value.mid(9).toUtf8()));
    }
    return std::nullopt;
}

} // namespace

orvane::Task<std::optional<MessageEnvelope>> GmailProvider::fetchSingleEnvelope(QString id, GmailFetchMode mode)
{
    const std::optional<GmailMessage> message = co_await fetchMessageRecord(std::move(id), mode);
    if (!message)
        co_return std::nullopt;
    co_await learnLabelsOf({*message});
    co_return envelopeFrom(*message, mode);
}

orvane::Task<std::optional<GmailMessage>> GmailProvider::fetchMessageRecord(QString id, GmailFetchMode mode)
{
    QueryItems items;
    if (mode == GmailFetchMode::metadata) {
        items.append({QStringLiteral("format"), QStringLiteral("metadata")});
        for (const QString &name : metadataHeaders())
            items.append({QStringLiteral("metadataHeaders"), name});
    } else {
        items.append({QStringLiteral("format"), QStringLiteral("full")});
    }
    net::HTTPResponse response;
    try {
        response = co_await exchange("GET", QStringLiteral("/messages/") + QString::fromLatin1(net::RestSession::pathSegment(id)),
                                     items);
    } catch (const MailProviderError &error) {
        // A message deleted since it was listed gives no envelope, as a 404
        // part of a batch does; the sync pass would otherwise read the
        // failure as expired history and start over.
        if (error.kind() == MailProviderError::Kind::messageNotFound)
            co_return std::nullopt;
        throw;
    }
    co_return json::decode<GmailMessage>(response.body);
}

orvane::Task<> GmailProvider::learnLabelsOf(QList<GmailMessage> messages)
{
    // The envelopes take their label names, and with them their place in
    // the Inbox, from the cache: a label made elsewhere since the last
    // listing, or a cache a rename, delete or empty cleared, would leave
    // the message filed outside it for good.
    for (const GmailMessage &message : std::as_const(messages)) {
        for (const QString &label : message.labelIds.value_or(QStringList())) {
            if (!m_labelCache.contains(label)) {
                co_await refreshLabelCache();
                co_return;
            }
        }
    }
}

QList<MessageEnvelope> GmailProvider::envelopesFrom(const QList<GmailMessage> &messages, GmailFetchMode mode) const
{
    QList<MessageEnvelope> envelopes;
    envelopes.reserve(messages.size());
    for (const GmailMessage &message : messages) {
        if (std::optional<MessageEnvelope> envelope = envelopeFrom(message, mode))
            envelopes.append(std::move(*envelope));
    }
    return envelopes;
}

std::optional<MessageEnvelope> GmailProvider::envelopeFrom(const GmailMessage &message, GmailFetchMode mode) const
{
    std::optional<MessageEnvelope> envelope = gmail::convertToEnvelope(message, m_labelCache, m_accountID);
    if (envelope && mode == GmailFetchMode::full) {
        std::optional<QString> text;
        std::optional<QString> html;
        QList<AttachmentDescriptor> attachments;
        gmail::extractParts(message.payload, text, html, attachments);
        envelope->bodyText = text;
        envelope->bodyHTML = html;
    }
    return envelope;
}

orvane::Task<QList<MessageEnvelope>> GmailProvider::batchFetchEnvelopes(QList<GmailMessageRef> messageRefs,
                                                                        GmailFetchMode mode)
{
    if (messageRefs.isEmpty())
        co_return QList<MessageEnvelope>();
    if (messageRefs.size() > singleFetchLimit)
        co_return co_await batchAPIFetch(std::move(messageRefs), mode);
    auto run = std::make_shared<ParallelFetch>();
    run->remaining = messageRefs.size();
    const AsyncResult<void> finished = run->finished;
    for (const GmailMessageRef &ref : std::as_const(messageRefs))
        detach(fetchOne(this, ref.id, mode, run), QStringLiteral("GmailProvider.fetch"));
    co_await finished;
    if (run->failure)
        std::rethrow_exception(run->failure);
    co_await learnLabelsOf(run->messages);
    QList<MessageEnvelope> envelopes = envelopesFrom(run->messages, mode);
    sortNewestFirst(envelopes);
    co_return envelopes;
}

orvane::Task<QList<MessageEnvelope>> GmailProvider::batchAPIFetch(QList<GmailMessageRef> messageRefs,
                                                                  GmailFetchMode mode)
{
    QList<GmailMessage> messages;
    for (const QList<GmailMessageRef> &chunk : chunked(messageRefs, qsizetype(GmailAPI::maxBatchSize))) {
        const QString token = co_await m_authenticator->validAccessToken();
        const QString boundary = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
        const QUrl url(GmailAPI::batchURL(), QUrl::StrictMode);
        if (!url.isValid() || url.host().isEmpty())
            throw MailProviderError::invalidResponse(QStringLiteral("Invalid Gmail batch URL"));
        QNetworkRequest request(url);
        request.setRawHeader("Authorization", QByteArrayLiteral("Bearer ") + token.toUtf8());
        request.setRawHeader("Content-Type", QByteArrayLiteral("multipart/mixed; boundary=") + boundary.toLatin1());
        const net::HTTPResponse response =
            co_await m_session->sendAuthorized(*m_authenticator, "POST", std::move(request),
                                               batchRequestBody(chunk, boundary, mode));
        validateResponse(response);
        const QString replyBoundary = mimeBoundaryFromReply(response);
        QSet<QString> gone;
        QList<GmailMessage> answered;
        std::exception_ptr refused;
        try {
            answered = parseBatchMessages(response.body, replyBoundary.isEmpty() ? boundary : replyBoundary, &gone);
        } catch (const MailProviderError &error) {
            if (error.kind() != MailProviderError::Kind::tokenExpired)
                throw;
            refused = std::current_exception();
        }
        // The batch itself answers 200 for a token Google no longer takes;
        // only its parts say 401, and the session never sees them.
        if (refused) {
            co_await m_authenticator->accessTokenRefused(token);
            std::rethrow_exception(refused);
        }
        // Each reference takes one answer. A reply that repeats a part, or
        // names a message not asked for, adds nothing; one that leaves a
        // part out (the parts come in any order, so only the ids tell) has
        // that message fetched by itself, or the caller's cursor would pass
        // a message that was never stored.
        QHash<QString, qsizetype> wanted;
        for (const GmailMessageRef &ref : chunk)
            ++wanted[ref.id];
        for (GmailMessage &message : answered) {
            const auto it = wanted.find(message.id);
            if (it == wanted.end() || *it == 0)
                continue;
            --*it;
            messages.append(std::move(message));
        }
        for (const GmailMessageRef &ref : chunk) {
            qsizetype &left = wanted[ref.id];
            if (left == 0 || gone.contains(ref.id))
                continue;
            --left;
            if (std::optional<GmailMessage> message = co_await fetchMessageRecord(ref.id, mode))
                messages.append(std::move(*message));
        }
    }
    co_await learnLabelsOf(messages);
    QList<MessageEnvelope> envelopes = envelopesFrom(messages, mode);
    sortNewestFirst(envelopes);
    co_return envelopes;
}

QByteArray GmailProvider::batchRequestBody(const QList<GmailMessageRef> &refs, const QString &boundary,
                                           GmailFetchMode mode)
{
    QByteArray query;
    if (mode == GmailFetchMode::metadata) {
        query = "?format=metadata";
        for (const QString &name : metadataHeaders())
            query += "&metadataHeaders=" + name.toLatin1();
    } else {
        query = "?format=full";
    }
    const QByteArray delimiter = "--" + boundary.toUtf8();
    QByteArray body;
    for (const GmailMessageRef &ref : refs) {
        // An id with a line break would start a header or a request of its
        // own inside the multipart body.
        if (ref.id.contains(u'\r') || ref.id.contains(u'\n'))
            throw MailProviderError::invalidResponse(QStringLiteral("Gmail message id holds a line break"));
        const QByteArray id = net::RestSession::pathSegment(ref.id);
        body += delimiter + "\r\nContent-Type: application/http\r\nContent-ID: <" + id + ">\r\n\r\nGET /gmail/v1/users/me/messages/"
                + id + query + "\r\n\r\n";
    }
    body += delimiter + "--\r\n";
    return body;
}

std::optional<QString> GmailProvider::mimeBoundary(const std::optional<QString> &contentType)
{
    if (!contentType)
        return std::nullopt;
    QStringList pieces = contentType->split(u';', Qt::SkipEmptyParts);
    if (!pieces.isEmpty())
        pieces.removeFirst();
    for (const QString &piece : std::as_const(pieces)) {
        const qsizetype equals = piece.indexOf(u'=');
        if (equals <= 0 || equals == piece.size() - 1)
            continue;
        if (piece.left(equals).trimmed().toLower() != QLatin1String("boundary"))
            continue;
        QString value = piece.mid(equals + 1).trimmed();
        while (value.startsWith(u'"'))
            value.remove(0, 1);
        while (value.endsWith(u'"'))
            value.chop(1);
        return value;
    }
    return std::nullopt;
}

std::optional<qsizetype> GmailProvider::batchJSONBodyStart(QStringView part)
{
    std::optional<qsizetype> headersEnd = pastBlankLine(part, 0);
    return headersEnd ? pastBlankLine(part, *headersEnd) : std::nullopt;
}

QList<MessageEnvelope> GmailProvider::parseBatchResponse(const QByteArray &data, const QString &boundary,
                                                         GmailFetchMode mode) const
{
    return envelopesFrom(parseBatchMessages(data, boundary, nullptr), mode);
}

QList<GmailMessage> GmailProvider::parseBatchMessages(const QByteArray &data, const QString &boundary,
                                                      QSet<QString> *gone)
{
    // Every part must be accounted for: a part skipped silently would let
    // the caller's cursor pass a message that was never stored.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = utf8(data);
    if (utf8.hasError())
        throw MailProviderError::invalidResponse(QStringLiteral("Gmail batch reply is not UTF-8"));
    QList<QStringView> pieces = QStringView(text).split(QString(QStringLiteral("--") + boundary));
    if (!pieces.isEmpty())
        pieces.removeFirst();
    QList<GmailMessage> messages;
    for (const QStringView piece : std::as_const(pieces)) {
        // What follows the closing delimiter.
        if (piece.startsWith(u"--"))
            break;
        const std::optional<qsizetype> start = batchJSONBodyStart(piece);
        if (!start)
            throw MailProviderError::invalidResponse(QStringLiteral("Gmail batch part without a body"));
        // The sub-reply's status line follows the part's own headers.
        const QStringView statusLine = piece.mid(*pastBlankLine(piece, 0)).trimmed().split(u'\n').value(0).trimmed();
        const QList<QStringView> words = statusLine.split(u' ', Qt::SkipEmptyParts);
        bool statusOK = false;
        const int status = words.size() >= 2 ? words.at(1).toInt(&statusOK) : 0;
        if (!statusOK)
            throw MailProviderError::invalidResponse(QStringLiteral("Gmail batch part without a status line"));
        if (status == 404) {
            if (gone) {
                if (std::optional<QString> id = answeredID(piece.left(*pastBlankLine(piece, 0))))
                    gone->insert(*id);
            }
            continue;
        }
        if (status < 200 || status >= 300) {
            net::HTTPResponse sub;
            sub.statusCode = status;
            sub.body = piece.mid(*start).trimmed().toUtf8();
            validateResponse(sub);
        }
        const QStringView body = piece.mid(*start).trimmed();
        if (body.isEmpty())
            throw MailProviderError::invalidResponse(QStringLiteral("Gmail batch part with an empty body"));
        messages.append(json::decode<GmailMessage>(body.toUtf8()));
    }
    return messages;
}

} // namespace orvane
