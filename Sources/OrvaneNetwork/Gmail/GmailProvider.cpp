#include "OrvaneNetwork/Gmail/GmailProvider.h"

#include "OrvaneCore/Logging/Log.h"
#include "OrvaneCore/Providers/ProviderCredentials.h"
#include "OrvaneCore/Providers/ProviderEndpoints.h"
#include "OrvaneNetwork/Gmail/GmailAPI.h"
#include "OrvaneNetwork/HTTP/PageTrail.h"
#include "OrvaneNetwork/Pinning/CertificatePinner.h"

#include <QStringDecoder>
#include <QUrl>

#include <algorithm>

namespace orvane {

namespace {

ORVANE_LOG_CATEGORY(lcGmailProvider, "GmailProvider")

QByteArray segment(const QString &id)
{
    return net::RestSession::pathSegment(id);
}

QByteArray nameBody(const QString &name)
{
    json::Writer writer;
    writer.beginObject();
    writer.key(u"name");
    writer.string(name);
    writer.endObject();
    return writer.result();
}

// Gmail takes at most 1000 ids in one batch request.
constexpr qsizetype batchLimit = 1000;

} // namespace

namespace GmailAPI {

QString baseURL()
{
    return ProviderEndpoints::current().gmailAPI + QStringLiteral("/gmail/v1/users/me");
}

QString batchURL()
{
    return ProviderEndpoints::current().gmailAPI + QStringLiteral("/batch/gmail/v1");
}

std::optional<QString> watchTopic()
{
    const QString topic = ProviderCredentials::load().gmailWatchTopic;
    return topic.isEmpty() ? std::nullopt : std::optional<QString>(topic);
}

} // namespace GmailAPI

QList<PinSet> GmailProvider::defaultPinSets()
{
    return {CertificatePinner::googleAPIPins(), CertificatePinner::gmailAPIPins()};
}

GmailProvider::GmailProvider(QString accountID, std::shared_ptr<OAuthAccessTokenSource> authenticator,
                             QList<PinSet> pinSets)
    : m_accountID(std::move(accountID)),
      m_authenticator(std::move(authenticator)),
      m_session(std::make_unique<net::RestSession>(
          std::move(pinSets),
          net::RestLimits{std::chrono::seconds(30), std::chrono::seconds(120), std::chrono::seconds(120)}))
{
}

GmailProvider::~GmailProvider() = default;

orvane::Task<> GmailProvider::connect()
{
    qCInfo(lcGmailProvider).noquote() << QStringLiteral("Connecting Gmail account %1").arg(privateValue(m_accountID));
    // Proves the account can sign in; the token itself is fetched per request.
    co_await m_authenticator->validAccessToken();
    co_await refreshLabelCache();
    m_connected = true;
    qCInfo(lcGmailProvider).noquote() << QStringLiteral("Gmail account %1 connected").arg(privateValue(m_accountID));
}

orvane::Task<> GmailProvider::disconnect()
{
    m_connected = false;
    m_labelCache.clear();
    m_lastHistoryID.reset();
    qCInfo(lcGmailProvider).noquote() << QStringLiteral("Gmail account %1 disconnected").arg(privateValue(m_accountID));
    co_return;
}

void GmailProvider::assertConnected() const
{
    if (!m_connected)
        throw MailProviderError::notConnected();
}

orvane::Task<QNetworkRequest> GmailProvider::authorizedRequest(QString path, QueryItems queryItems)
{
    const QString token = co_await m_authenticator->validAccessToken();
    QUrl url(GmailAPI::baseURL() + path, QUrl::StrictMode);
    if (!url.isValid())
        throw MailProviderError::invalidResponse(QStringLiteral("Invalid Gmail API path: ") + path);
    if (!queryItems.isEmpty()) {
        QByteArray query;
        for (const auto &[name, value] : std::as_const(queryItems)) {
            if (!query.isEmpty())
                query += '&';
            query += net::RestSession::queryComponent(name) + '=' + net::RestSession::queryComponent(value);
        }
        url.setQuery(QString::fromLatin1(query), QUrl::StrictMode);
    }
    if (!url.isValid() || url.host().isEmpty())
        throw MailProviderError::invalidResponse(QStringLiteral("Failed to construct Gmail API URL for path: ") + path);
    QNetworkRequest request(url);
    request.setRawHeader("Authorization", QByteArrayLiteral("Bearer ") + token.toUtf8());
    co_return request;
}

void GmailProvider::validateResponse(const net::HTTPResponse &response)
{
    if (!response.statusCode)
        throw MailProviderError::invalidResponse(QStringLiteral("Non-HTTP response"));
    const int status = *response.statusCode;
    if (status >= 200 && status < 300)
        return;
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8(response.body);
    if (utf8.hasError())
        text = QStringLiteral("<unreadable>");

    switch (status) {
    case 401:
        throw MailProviderError::tokenExpired();
    case 403: {
        QString reason;
        try {
            reason = json::decode<GmailErrorResponse>(response.body).firstReason();
        } catch (const JsonDecodingError &) {
            throw MailProviderError::quotaExceeded();
        }
        if (reason == QLatin1String("rateLimitExceeded") || reason == QLatin1String("userRateLimitExceeded")
            || reason == QLatin1String("dailyLimitExceeded"))
            throw MailProviderError::rateLimited(60);
        if (reason == QLatin1String("insufficientPermissions") || reason == QLatin1String("forbidden"))
            throw MailProviderError::authenticationRequired();
        throw MailProviderError::quotaExceeded();
    }
    case 404:
        throw MailProviderError::messageNotFound(QStringLiteral("unknown"));
    case 429:
        throw MailProviderError::rateLimited(net::RestSession::retryAfterSeconds(response));
    default:
        throw MailProviderError::serverError(status, text);
    }
}

orvane::Task<net::HTTPResponse> GmailProvider::exchange(QByteArray method, QString path, QueryItems queryItems,
                                                        QByteArray jsonBody)
{
    QNetworkRequest request = co_await authorizedRequest(std::move(path), std::move(queryItems));
    if (!jsonBody.isEmpty())
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    net::HTTPResponse response =
        co_await m_session->sendAuthorized(*m_authenticator, std::move(method), std::move(request),
                                           std::move(jsonBody));
    validateResponse(response);
    co_return response;
}

orvane::Task<GmailMessage> GmailProvider::fetchGmailMessage(QString id, QString format)
{
    const net::HTTPResponse response = co_await exchange(
        "GET", QStringLiteral("/messages/") + QString::fromLatin1(segment(id)), {{QStringLiteral("format"), format}});
    co_return json::decode<GmailMessage>(response.body);
}

orvane::Task<GmailProfile> GmailProvider::fetchProfile()
{
    const net::HTTPResponse response = co_await exchange("GET", QStringLiteral("/profile"));
    co_return json::decode<GmailProfile>(response.body);
}

orvane::Task<> GmailProvider::refreshLabelCache()
{
    const net::HTTPResponse response = co_await exchange("GET", QStringLiteral("/labels"));
    const GmailLabelList list = json::decode<GmailLabelList>(response.body);
    gmail::LabelCache labels;
    // A repeated id keeps its last entry.
    for (const GmailLabel &label : list.labels.value_or(QList<GmailLabel>()))
        labels.insert(label.id, label);
    m_labelCache = std::move(labels);
}

QString GmailProvider::resolveLabelID(const QString &text) const
{
    if (m_labelCache.contains(text))
        return text;
    for (const GmailLabel &label : m_labelCache) {
        if (label.name.compare(text, Qt::CaseInsensitive) == 0)
            return label.id;
    }
    throw MailProviderError::folderNotFound(text);
}

orvane::Task<QString> GmailProvider::resolveLabelIDRefreshing(QString text)
{
    try {
        co_return resolveLabelID(text);
    } catch (const MailProviderError &) {
    }
    co_await refreshLabelCache();
    co_return resolveLabelID(text);
}

void GmailProvider::updateLastHistoryID(const QString &id)
{
    if (m_lastHistoryID) {
        bool storedOK = false;
        bool newOK = false;
        const quint64 stored = m_lastHistoryID->toULongLong(&storedOK);
        const quint64 next = id.toULongLong(&newOK);
        // toULongLong takes surrounding blanks and a "+"; a history id is
        // bare digits.
        auto digitsOnly = [](const QString &text) {
            return !text.isEmpty() && std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.isDigit() && c.unicode() < 128; });
        };
        if (storedOK && newOK && digitsOnly(*m_lastHistoryID) && digitsOnly(id) && stored >= next)
            return;
    }
    m_lastHistoryID = id;
}

// --- Labels as folders -------------------------------------------------------

orvane::Task<QList<MailFolder>> GmailProvider::listFolders()
{
    assertConnected();
    co_await refreshLabelCache();
    QList<MailFolder> folders;
    folders.reserve(m_labelCache.size());
    for (const GmailLabel &label : std::as_const(m_labelCache))
        folders.append(gmail::mailFolder(label));
    co_return folders;
}

orvane::Task<MailFolder> GmailProvider::createFolder(QString name, std::optional<QString> parentPath)
{
    assertConnected();
    QStringList pieces;
    if (parentPath && !parentPath->isEmpty())
        pieces << *parentPath;
    if (!name.isEmpty())
        pieces << name;
    const net::HTTPResponse response =
        co_await exchange("POST", QStringLiteral("/labels"), {}, nameBody(pieces.join(u'/')));
    const GmailLabel label = json::decode<GmailLabel>(response.body);
    m_labelCache.insert(label.id, label);
    co_return gmail::mailFolder(label);
}

orvane::Task<MailFolder> GmailProvider::renameFolder(MailFolder folder, QString to)
{
    assertConnected();
    const net::HTTPResponse response =
        co_await exchange("PATCH", QStringLiteral("/labels/") + QString::fromLatin1(segment(folder.id)), {}, nameBody(to));
    m_labelCache.clear();
    co_return gmail::mailFolder(json::decode<GmailLabel>(response.body));
}

orvane::Task<> GmailProvider::deleteFolder(MailFolder folder)
{
    assertConnected();
    co_await exchange("DELETE", QStringLiteral("/labels/") + QString::fromLatin1(segment(folder.id)));
    m_labelCache.clear();
}

orvane::Task<QStringList> GmailProvider::listMessageIDs(QueryItems queryItems)
{
    QStringList ids;
    std::optional<QString> pageToken;
    net::PageTrail trail;
    do {
        QueryItems items = queryItems;
        if (pageToken)
            items.append({QStringLiteral("pageToken"), *pageToken});
        const net::HTTPResponse response = co_await exchange("GET", QStringLiteral("/messages"), items);
        const GmailMessageList page = json::decode<GmailMessageList>(response.body);
        for (const GmailMessageRef &ref : page.messages.value_or(QList<GmailMessageRef>()))
            ids.append(ref.id);
        pageToken = page.nextPageToken;
        if (pageToken)
            trail.follow(*pageToken);
    } while (pageToken);
    co_return ids;
}

orvane::Task<> GmailProvider::emptyFolder(MailFolder folder)
{
    assertConnected();
    const QStringList ids = co_await listMessageIDs(
        {{QStringLiteral("labelIds"), folder.id}, {QStringLiteral("maxResults"), QStringLiteral("500")}});
    // Only what already sits in Trash or Spam is deleted for good; the
    // messages of any other label may also be in the Inbox or under other
    // labels, so they go to Trash and leave this label.
    const bool permanent = folder.id == QLatin1String("TRASH") || folder.id == QLatin1String("SPAM");
    for (qsizetype start = 0; start < ids.size(); start += batchLimit) {
        const QStringList chunk = ids.mid(start, batchLimit);
        json::Writer writer;
        writer.beginObject();
        writer.key(u"ids");
        json::write(writer, chunk);
        if (!permanent) {
            writer.key(u"addLabelIds");
            json::write(writer, QStringList{QStringLiteral("TRASH")});
            writer.key(u"removeLabelIds");
            json::write(writer, QStringList{folder.id});
        }
        writer.endObject();
        co_await exchange("POST",
                          permanent ? QStringLiteral("/messages/batchDelete") : QStringLiteral("/messages/batchModify"),
                          {}, writer.result());
    }
    m_labelCache.clear();
}

} // namespace orvane
