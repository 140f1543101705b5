#include "OrvaneNetwork/Gmail/GmailProvider.h"

#include "OrvaneCore/App/AppConstants.h"
#include "OrvaneCore/Logging/Log.h"
#include "OrvaneNetwork/Gmail/GmailAPI.h"
#include "OrvaneNetwork/HTTP/PageTrail.h"

#include <QJsonObject>
#include <QSet>
#include <QStringDecoder>

#include <limits>

namespace orvane {

namespace {

ORVANE_LOG_CATEGORY(lcGmailSync, "GmailProvider")

const QLatin1StringView tokenPrefix("gmail:");

QList<GmailMessageRef> refsOf(const QSet<QString> &ids)
{
    QList<GmailMessageRef> refs;
    refs.reserve(ids.size());
    for (const QString &id : ids)
        refs.append(GmailMessageRef{id, std::nullopt});
    return refs;
}

} // namespace

// --- Sync token ---------------------------------------------------------------

QString GmailProvider::encodeSyncToken(const BackfillPageState &state)
{
    json::Writer writer;
    writer.beginObject();
    writer.key(u"done");
    writer.boolean(state.done);
    writer.key(u"historyID");
    writer.string(state.historyID);
    if (state.nextPageToken) {
        writer.key(u"nextPageToken");
        writer.string(*state.nextPageToken);
    }
    writer.endObject();
    // A "/" can only stand inside a string here; the token has always been
    // written with it escaped.
    QByteArray text = writer.result();
    text.replace("/", "\\/");
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString decoded = utf8(text);
    if (utf8.hasError())
        return state.historyID;
    return tokenPrefix + decoded;
}

std::optional<GmailProvider::BackfillPageState> GmailProvider::decodeSyncToken(const QString &token)
{
    if (!token.startsWith(tokenPrefix, Qt::CaseSensitive))
        return std::nullopt;
    QJsonValue value;
    try {
        value = json::parse(token.mid(tokenPrefix.size()).toUtf8());
    } catch (const JsonDecodingError &) {
        return std::nullopt;
    }
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    const QJsonValue historyID = object.value(QLatin1StringView("historyID"));
    const QJsonValue done = object.value(QLatin1StringView("done"));
    const QJsonValue page = object.value(QLatin1StringView("nextPageToken"));
    if (!historyID.isString() || !done.isBool() || !(page.isUndefined() || page.isNull() || page.isString()))
        return std::nullopt;
    BackfillPageState state;
    state.historyID = historyID.toString();
    state.done = done.toBool();
    if (page.isString())
        state.nextPageToken = page.toString();
    return state;
}

std::optional<quint64> GmailProvider::readUInt64(QStringView text)
{
    if (text.startsWith(u'+'))
        text = text.mid(1);
    if (text.isEmpty())
        return std::nullopt;
    quint64 value = 0;
    constexpr quint64 max = std::numeric_limits<quint64>::max();
    for (const QChar c : text) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
        const quint64 digit = quint64(c.unicode() - u'0');
        if (value > (max - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

// --- Backfill paging ----------------------------------------------------------

orvane::Task<GmailProvider::OlderPage> GmailProvider::fetchOlderPage(QString pageToken, int limit)
{
    assertConnected();
    const int pageSize = std::max(0, std::min(limit, GmailAPI::defaultPageSize));
    const net::HTTPResponse response =
        co_await exchange("GET", QStringLiteral("/messages"),
                          {{QStringLiteral("maxResults"), QString::number(pageSize)}, {QStringLiteral("pageToken"), pageToken}});
    const GmailMessageList list = json::decode<GmailMessageList>(response.body);
    const QList<GmailMessageRef> refs = list.messages.value_or(QList<GmailMessageRef>()).mid(0, std::max(0, limit));
    OlderPage page;
    page.nextPageToken = list.nextPageToken;
    if (!refs.isEmpty())
        page.envelopes = co_await batchFetchEnvelopes(refs, GmailFetchMode::metadata);
    co_return page;
}

// --- History delta sync -------------------------------------------------------

orvane::Task<SyncDelta> GmailProvider::syncDelta(std::optional<SyncToken> since, PageHandler onPage)
{
    assertConnected();
    std::optional<BackfillPageState> stored;
    std::optional<QString> cursor;
    if (since) {
        stored = decodeSyncToken(since->value);
        cursor = stored ? stored->historyID : since->value;
    }
    if (cursor) {
        if (const std::optional<quint64> start = readUInt64(*cursor))
            co_return co_await historySync(*start, std::move(stored));
    }
    co_return co_await firstSync(std::move(onPage));
}

orvane::Task<SyncDelta> GmailProvider::historySync(quint64 startID, std::optional<BackfillPageState> stored)
{
    QList<GmailHistoryRecord> records;
    std::optional<QString> newest;
    std::optional<QString> pageToken;
    net::PageTrail trail;
    do {
        QueryItems items{{QStringLiteral("startHistoryId"), QString::number(startID)},
                         {QStringLiteral("historyTypes"), QStringLiteral("messageAdded")},
                         {QStringLiteral("historyTypes"), QStringLiteral("messageDeleted")},
                         {QStringLiteral("historyTypes"), QStringLiteral("labelAdded")},
                         {QStringLiteral("historyTypes"), QStringLiteral("labelRemoved")}};
        if (pageToken)
            items.append({QStringLiteral("pageToken"), *pageToken});
        const net::HTTPResponse response = co_await exchange("GET", QStringLiteral("/history"), items);
        const GmailHistoryResponse page = json::decode<GmailHistoryResponse>(response.body);
        if (page.history)
            records.append(*page.history);
        if (page.historyId)
            newest = page.historyId;
        pageToken = page.nextPageToken;
        if (pageToken)
            trail.follow(*pageToken);
    } while (pageToken);

    if (!newest && records.isEmpty()) {
        const GmailProfile profile = co_await fetchProfile();
        if (!readUInt64(profile.historyId)) {
            qCCritical(lcGmailSync).noquote()
                << QStringLiteral("Gmail profile returned non-numeric historyId during empty-history fallback: %1 — "
                                  "triggering full resync")
                       .arg(profile.historyId);
            throw MailProviderError::invalidResponse(QStringLiteral("Gmail profile historyId not parseable as UInt64: ")
                                                     + profile.historyId);
        }
        qCInfo(lcGmailSync).noquote() << QStringLiteral("History empty since %1 — advanced cursor to %2 via profile fetch")
                                             .arg(startID)
                                             .arg(profile.historyId);
        newest = profile.historyId;
    }

    // History ids only grow. A mailbox whose current id lies below the
    // cursor numbers its history anew (moved or restored): the cursor names
    // nothing there, and carrying the lower id on would not help either, as
    // whoever stores the token keeps the later of two positions. It is an
    // expired cursor, which the sync pass answers with a first sync.
    if (newest) {
        if (const std::optional<quint64> current = readUInt64(*newest); current && *current < startID) {
            qCWarning(lcGmailSync).noquote()
                << QStringLiteral("Gmail history id %1 lies below the cursor %2 — treating the cursor as expired")
                       .arg(*newest)
                       .arg(startID);
            throw MailProviderError::messageNotFound(QStringLiteral("unknown"));
        }
    }

    GmailHistoryResponse collected;
    if (!records.isEmpty())
        collected.history = std::move(records);
    collected.historyId = newest;
    SyncDelta delta = co_await convertHistoryToDelta(std::move(collected));
    if (stored && delta.nextToken) {
        const BackfillPageState state{delta.nextToken->value, stored->nextPageToken, stored->done};
        delta.nextToken = SyncToken{encodeSyncToken(state), QDateTime::currentDateTimeUtc()};
        delta.hasMore = !stored->done;
    }
    co_return delta;
}

GmailProvider::HistoryChanges GmailProvider::historyChanges(const GmailHistoryResponse &response)
{
    HistoryChanges changes;
    QSet<QString> &added = changes.added;
    QSet<QString> &deleted = changes.deleted;
    QSet<QString> &labelChanged = changes.labelChanged;
    for (const GmailHistoryRecord &record : response.history.value_or(QList<GmailHistoryRecord>())) {
        for (const GmailHistoryMessage &entry : record.messagesAdded.value_or(QList<GmailHistoryMessage>()))
            added.insert(entry.message.id);
        for (const GmailHistoryMessage &entry : record.messagesDeleted.value_or(QList<GmailHistoryMessage>())) {
            deleted.insert(entry.message.id);
            added.remove(entry.message.id);
        }
        for (const auto *labels : {&record.labelsAdded, &record.labelsRemoved}) {
            for (const GmailHistoryLabel &entry : labels->value_or(QList<GmailHistoryLabel>())) {
                if (!added.contains(entry.message.id))
                    labelChanged.insert(entry.message.id);
            }
        }
    }
    return changes;
}

orvane::Task<SyncDelta> GmailProvider::convertHistoryToDelta(GmailHistoryResponse response)
{
    const HistoryChanges changes = historyChanges(response);
    SyncDelta delta(std::nullopt);
    delta.newMessages = co_await batchFetchEnvelopes(refsOf(changes.added), GmailFetchMode::metadata);
    // A message deleted after its labels changed is asked for here too; it
    // is gone (404) and gives no envelope.
    delta.updatedMessages = co_await batchFetchEnvelopes(refsOf(changes.labelChanged), GmailFetchMode::metadata);
    // Rows are keyed by the envelope id, not by the Gmail id.
    for (const QString &id : std::as_const(changes.deleted))
        delta.deletedMessageIDs.append(gmail::messageIdentity(m_accountID, id));
    if (response.historyId)
        delta.nextToken = SyncToken{*response.historyId, QDateTime::currentDateTimeUtc()};
    delta.hasMore = response.nextPageToken.has_value();
    co_return delta;
}

orvane::Task<SyncDelta> GmailProvider::firstSync(PageHandler onPage)
{
    const GmailProfile profile = co_await fetchProfile();
    if (!readUInt64(profile.historyId)) {
        qCCritical(lcGmailSync).noquote()
            << QStringLiteral("Gmail profile returned non-numeric historyId: %1 — treating as nil, triggering full resync")
                   .arg(profile.historyId);
        throw MailProviderError::invalidResponse(QStringLiteral("Gmail profile returned non-numeric historyId: ")
                                                 + profile.historyId);
    }
    const qint64 budget = AppConstants::Limits::initialSyncMessageLimit;
    QList<MessageEnvelope> envelopes;
    qint64 fetched = 0;
    std::optional<QString> pageToken;
    // The token that fetched the page being read: when the budget cuts a
    // page, the backfill goes on from that page so the messages left out of
    // it are still fetched (the whole page again; storing is idempotent).
    std::optional<QString> pageTokenOfCutPage;
    bool cut = false;
    net::PageTrail trail;
    for (;;) {
        QueryItems items{{QStringLiteral("maxResults"), QString::number(GmailAPI::defaultPageSize)}};
        const std::optional<QString> requestToken = pageToken;
        if (pageToken)
            items.append({QStringLiteral("pageToken"), *pageToken});
        const net::HTTPResponse response = co_await exchange("GET", QStringLiteral("/messages"), items);
        const GmailMessageList page = json::decode<GmailMessageList>(response.body);
        const QList<GmailMessageRef> refs = page.messages.value_or(QList<GmailMessageRef>());
        pageToken = page.nextPageToken;
        if (pageToken)
            trail.follow(*pageToken);
        if (refs.isEmpty()) {
            if (pageToken && fetched < budget)
                continue;
            break;
        }
        const qsizetype room = qsizetype(std::max<qint64>(0, budget - fetched));
        if (room == 0)
            break;
        if (refs.size() > room) {
            cut = true;
            pageTokenOfCutPage = requestToken;
        }
        const QList<MessageEnvelope> pageEnvelopes = co_await batchFetchEnvelopes(refs.mid(0, room), GmailFetchMode::metadata);
        envelopes.append(pageEnvelopes);
        fetched += pageEnvelopes.size();
        if (onPage && !pageEnvelopes.isEmpty()) {
            SyncDelta pageDelta(std::nullopt);
            pageDelta.newMessages = pageEnvelopes;
            pageDelta.hasMore = pageToken.has_value() && fetched < budget;
            co_await onPage(std::move(pageDelta));
        }
        if (cut || !pageToken || fetched >= budget)
            break;
    }
    qCInfo(lcGmailSync, "Initial Gmail sync (metadata-first, streaming): fetched %lld envelope(s)",
           qint64(envelopes.size()));
    const std::optional<QString> backfillFrom = cut ? pageTokenOfCutPage : pageToken;
    const BackfillPageState state{profile.historyId, backfillFrom, !backfillFrom.has_value()};
    SyncDelta delta(SyncToken{encodeSyncToken(state), QDateTime::currentDateTimeUtc()});
    delta.newMessages = std::move(envelopes);
    delta.hasMore = state.nextPageToken.has_value();
    co_return delta;
}

// --- Push watch -------------------------------------------------------------

orvane::Task<QDateTime> GmailProvider::startWatch()
{
    assertConnected();
    const std::optional<QString> topic = GmailAPI::watchTopic();
    if (!topic || topic->isEmpty())
        throw MailProviderError::providerSpecific(
            QStringLiteral("Gmail"), QStringLiteral("watch_topic_unconfigured"),
            QStringLiteral("Gmail push notifications require a Pub/Sub topic in oauth-clients.json (gmail.watch_topic). "
                           "Using periodic sync instead."));
    const GmailWatchRequest body{*topic, {QStringLiteral("INBOX")}, QStringLiteral("INCLUDE")};
    const net::HTTPResponse response = co_await exchange("POST", QStringLiteral("/watch"), {}, json::encode(body));
    const GmailWatchResponse reply = json::decode<GmailWatchResponse>(response.body);
    bool ok = false;
    const double milliseconds = reply.expiration.toDouble(&ok);
    if (!ok || !(milliseconds > 0))
        throw MailProviderError::invalidResponse(QStringLiteral("Gmail watch returned invalid expiration: '")
                                                 + reply.expiration + u'\'');
    const QDateTime expires = QDateTime::fromMSecsSinceEpoch(qint64(milliseconds), Qt::UTC);
    const std::optional<quint64> held = m_lastHistoryID ? readUInt64(*m_lastHistoryID) : std::nullopt;
    const std::optional<quint64> answered = readUInt64(reply.historyId);
    if (held && answered && *held >= *answered) {
        qCInfo(lcGmailSync).noquote() << QStringLiteral("Watch registered (cursor kept at %1), expires: %2")
                                             .arg(*m_lastHistoryID, expires.toString(Qt::ISODateWithMs));
    } else {
        m_lastHistoryID = reply.historyId;
        qCInfo(lcGmailSync).noquote() << QStringLiteral("Watch registered (cursor: %1), expires: %2")
                                             .arg(reply.historyId, expires.toString(Qt::ISODateWithMs));
    }
    co_return expires;
}

orvane::Task<> GmailProvider::stopWatch()
{
    co_await exchange("POST", QStringLiteral("/stop"));
}

} // namespace orvane
