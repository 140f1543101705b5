#include "OrvaneIntegration/System/SearchIndex.h"

#include "OrvaneData/Database/DatabaseConnection.h"
#include "OrvaneData/Store/DatabaseManager.h"
#include "OrvaneData/Database/FullTextQuery.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace orvane {

namespace {

QString listText(const QStringList &list)
{
    return QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(list)).toJson(QJsonDocument::Compact));
}

QStringList listFrom(const QString &text)
{
    QStringList out;
    for (const QJsonValue &value : QJsonDocument::fromJson(text.toUtf8()).array())
        out << value.toString();
    return out;
}

} // namespace

StoreSearchIndex::StoreSearchIndex(DatabaseManager &database) : m_database(database) {}

orvane::Task<> StoreSearchIndex::indexItems(QList<SearchIndexItem> items)
{
    co_await database().write([items = std::move(items)](DatabaseConnection &db) {
        for (const SearchIndexItem &item : items) {
            db.execute(QStringLiteral("INSERT OR REPLACE INTO \"searchIndexItems\" (\"uniqueIdentifier\", "
                                      "\"domainIdentifier\", \"title\", \"contentDescription\", \"displayName\", "
                                      "\"authorNames\", \"authorEmailAddresses\", \"contentCreationDate\") "
                                      "VALUES (?, ?, ?, ?, ?, ?, ?, ?)"),
                       {item.uniqueIdentifier, item.domainIdentifier, item.title, item.contentDescription,
                        item.displayName,
                        item.authorNames ? DatabaseValue(listText(*item.authorNames)) : DatabaseValue(std::nullopt),
                        listText(item.authorEmailAddresses), item.contentCreationDate});
        }
    });
}

orvane::Task<> StoreSearchIndex::deleteItems(QStringList uniqueIdentifiers)
{
    co_await database().write([ids = std::move(uniqueIdentifiers)](DatabaseConnection &db) {
        for (const QString &id : ids)
            db.execute(QStringLiteral("DELETE FROM \"searchIndexItems\" WHERE \"uniqueIdentifier\" = ?"), {id});
    });
}

orvane::Task<> StoreSearchIndex::deleteDomain(QString domainIdentifier)
{
    co_await database().write([domainIdentifier](DatabaseConnection &db) {
        db.execute(QStringLiteral("DELETE FROM \"searchIndexItems\" WHERE \"domainIdentifier\" = ?"),
                   {domainIdentifier});
    });
}

orvane::Task<QStringList> StoreSearchIndex::search(QString query, int limit)
{
    const std::optional<QString> pattern = FullTextQuery::prefixPattern(query);
    if (!pattern || limit <= 0)
        co_return {};
    // A message's item is only indexed and taken out by this program's own
    // arrivals and deletes; mail that left the store another way (expunged
    // or trashed by another client, its account removed) is no result.
    co_return co_await database().read([pattern = *pattern, limit](DatabaseConnection &db) {
        QStringList ids;
        for (const Row &row : db.fetchAll(QStringLiteral("SELECT i.\"uniqueIdentifier\" FROM \"searchIndexItems_fts\" "
                                                         "AS f JOIN \"searchIndexItems\" AS i ON i.rowid = f.rowid "
                                                         "WHERE \"searchIndexItems_fts\" MATCH ? "
                                                         "AND (i.\"domainIdentifier\" != 'messages' OR EXISTS "
                                                         "(SELECT 1 FROM messages AS m WHERE m.id = "
                                                         "i.\"uniqueIdentifier\" AND m.isTrashed = 0)) "
                                                         "ORDER BY i.\"contentCreationDate\" DESC LIMIT ?"),
                                          {pattern, limit}))
            ids << row.text(QStringLiteral("uniqueIdentifier"));
        return ids;
    });
}

orvane::Task<QList<SearchIndexItem>> StoreSearchIndex::items(QStringList uniqueIdentifiers)
{
    co_return co_await database().read([ids = std::move(uniqueIdentifiers)](DatabaseConnection &db) {
        QList<SearchIndexItem> out;
        for (const QString &id : ids) {
            const std::optional<Row> row =
                db.fetchOne(QStringLiteral("SELECT * FROM \"searchIndexItems\" WHERE \"uniqueIdentifier\" = ?"), {id});
            if (!row)
                continue;
            const std::optional<QString> names = row->optionalText(QStringLiteral("authorNames"));
            out.append({row->text(QStringLiteral("uniqueIdentifier")), row->text(QStringLiteral("domainIdentifier")),
                        row->text(QStringLiteral("title")), row->text(QStringLiteral("contentDescription")),
                        row->text(QStringLiteral("displayName")),
                        names ? std::optional(listFrom(*names)) : std::nullopt,
                        listFrom(row->text(QStringLiteral("authorEmailAddresses"))),
                        row->optionalDate(QStringLiteral("contentCreationDate")).value_or(QDateTime())});
        }
        return out;
    });
}

} // namespace orvane
