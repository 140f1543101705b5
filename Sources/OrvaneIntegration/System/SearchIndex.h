#pragma once

#include "OrvaneCore/Async/Task.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace orvane {

class DatabaseManager;

// One searchable item of the desktop search provider.
struct SearchIndexItem {
    QString uniqueIdentifier;
    QString domainIdentifier;
    QString title;
    QString contentDescription;
    QString displayName;
    // None when no name is known.
    std::optional<QStringList> authorNames;
    QStringList authorEmailAddresses;
    QDateTime contentCreationDate;

    bool operator==(const SearchIndexItem &) const = default;
};

// Where searchable items are kept. Each operation ends once, throwing what
// went wrong.
class SearchIndex {
public:
    virtual ~SearchIndex() = default;
    // Adds the items, replacing those with the same identifiers.
    virtual orvane::Task<> indexItems(QList<SearchIndexItem> items) = 0;
    virtual orvane::Task<> deleteItems(QStringList uniqueIdentifiers) = 0;
    virtual orvane::Task<> deleteDomain(QString domainIdentifier) = 0;
};

// The items in the encrypted store ("searchIndexItems" and its full-text
// table).
class StoreSearchIndex final : public SearchIndex {
public:
    // `database` outlives the index.
    explicit StoreSearchIndex(DatabaseManager &database);

    orvane::Task<> indexItems(QList<SearchIndexItem> items) override;
    orvane::Task<> deleteItems(QStringList uniqueIdentifiers) override;
    orvane::Task<> deleteDomain(QString domainIdentifier) override;

    // The identifiers of the items whose texts hold every word of `query`
    // (as prefixes), newest first, at most `limit`; a message's item only
    // while the message is stored outside the trash. No word, no result.
    orvane::Task<QStringList> search(QString query, int limit);
    // The items by identifier, in the order asked; unknown ones left out.
    orvane::Task<QList<SearchIndexItem>> items(QStringList uniqueIdentifiers);

private:
    DatabaseManager &database() const { return m_database; }
    DatabaseManager &m_database;
};

} // namespace orvane
