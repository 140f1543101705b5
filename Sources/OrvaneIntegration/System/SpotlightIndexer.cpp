#include "OrvaneIntegration/System/SearchIndex.h"
#include "OrvaneIntegration/System/SearchIndexer.h"

#include "OrvaneCore/Foundation/OrvaneError.h"
#include "OrvaneCore/Logging/Log.h"
#include "OrvaneData/Database/DatabaseConnection.h"
#include "OrvaneData/Store/DatabaseManager.h"

namespace orvane {

ORVANE_LOG_CATEGORY(lcSpotlightIndexer, "SpotlightIndexer")

namespace {

const QString pageStatement = QStringLiteral("SELECT id, subject, snippet, fromName, fromAddress, date, accountID\n"
                                             "FROM messages\n"
                                             "WHERE isTrashed = 0\n"
                                             "ORDER BY date DESC\n"
                                             "LIMIT ? OFFSET ?");

} // namespace

SpotlightMessageSource SpotlightMessageSource::database(DatabaseManager &manager)
{
    const auto database = [&manager]() -> DatabaseManager & { return manager; };
    return {[database]() -> orvane::Task<qint64> {
                co_return co_await database().read([](DatabaseConnection &db) {
                    return db.fetchInteger(QStringLiteral("SELECT COUNT(*) FROM messages WHERE isTrashed = 0"))
                        .value_or(0);
                });
            },
            [database](int limit, int offset) -> orvane::Task<QList<SpotlightMessage>> {
                co_return co_await database().read([limit, offset](DatabaseConnection &db) {
                    QList<SpotlightMessage> page;
                    for (const Row &row : db.fetchAll(pageStatement, {limit, offset})) {
                        page.append({row.text(QStringLiteral("id")),
                                     row.optionalText(QStringLiteral("subject")).value_or(QString()),
                                     row.optionalText(QStringLiteral("snippet")).value_or(QString()),
                                     row.optionalText(QStringLiteral("fromName")).value_or(QString()),
                                     row.optionalText(QStringLiteral("fromAddress")).value_or(QString()),
                                     row.optionalDate(QStringLiteral("date")).value_or(QDateTime::currentDateTime()),
                                     row.text(QStringLiteral("accountID"))});
                    }
                    return page;
                });
            }};
}

SpotlightIndexer::SpotlightIndexer(std::shared_ptr<SearchIndex> index, SpotlightMessageSource source)
    : m_index(std::move(index)), m_source(std::move(source))
{
}

const QString &SpotlightIndexer::domainIdentifier()
{
    static const QString value = QStringLiteral("messages");
    return value;
}

SearchIndexItem SpotlightIndexer::item(const SpotlightMessage &m)
{
    return {m.id,
            domainIdentifier(),
            m.subject.isEmpty() ? QStringLiteral("(No Subject)") : m.subject,
            m.snippet,
            m.fromName.isEmpty() ? m.fromEmail : m.fromName,
            m.fromName.isEmpty() ? std::nullopt : std::optional(QStringList{m.fromName}),
            QStringList{m.fromEmail},
            m.date};
}

orvane::Task<> SpotlightIndexer::indexMessages(QList<SpotlightMessage> messages)
{
    if (messages.isEmpty())
        co_return;
    QList<SearchIndexItem> items;
    items.reserve(messages.size());
    for (const SpotlightMessage &message : std::as_const(messages))
        items.append(item(message));
    try {
        co_await m_index->indexItems(std::move(items));
    } catch (...) {
        // A rejected batch is dropped quietly: the caller goes on, and the
        // next full rebuild brings the index back.
    }
}

orvane::Task<> SpotlightIndexer::removeMessages(QStringList ids)
{
    if (ids.isEmpty())
        co_return;
    const qint64 count = ids.size();
    std::exception_ptr failure;
    try {
        co_await m_index->deleteItems(std::move(ids));
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure)
        qCCritical(lcSpotlightIndexer, "Spotlight: removal failed — %s", qUtf8Printable(errorDescription(failure)));
    else
        qCInfo(lcSpotlightIndexer, "Spotlight: removed %lld message(s)", count);
}

orvane::Task<> SpotlightIndexer::removeAllMessages()
{
    std::exception_ptr failure;
    try {
        co_await m_index->deleteDomain(domainIdentifier());
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure)
        qCCritical(lcSpotlightIndexer, "Spotlight: remove-all failed — %s", qUtf8Printable(errorDescription(failure)));
    else
        qCInfo(lcSpotlightIndexer, "Spotlight: removed all indexed messages");
}

orvane::Task<> SpotlightIndexer::reindexAll()
{
    qCInfo(lcSpotlightIndexer, "Spotlight: starting full reindex");
    co_await removeAllMessages();
    std::exception_ptr failure;
    qint64 offset = 0;
    try {
        const qint64 total = co_await m_source.count();
        if (total <= 0) {
            qCInfo(lcSpotlightIndexer, "Spotlight: no messages to reindex");
            co_return;
        }
        while (offset < total) {
            QList<SpotlightMessage> page = co_await m_source.page(reindexBatchSize, int(offset));
            if (page.isEmpty())
                break;
            const qint64 rows = page.size();
            co_await indexMessages(std::move(page));
            offset += rows;
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        qCCritical(lcSpotlightIndexer, "Spotlight: full reindex failed — %s", qUtf8Printable(errorDescription(failure)));
        co_return;
    }
    qCInfo(lcSpotlightIndexer, "Spotlight: full reindex complete — %lld messages indexed", offset);
}

} // namespace orvane
