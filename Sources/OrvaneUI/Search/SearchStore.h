#pragma once

#include "OrvaneCore/Async/Task.h"
#include "OrvaneDomain/Repository/RepositoryTypes.h"

#include <QList>
#include <QString>

#include <memory>

namespace orvane {
class MessageRepository;
}

namespace orvane::ui {

// What the search overlay reads and writes in the database: the quick
// search and the saved searches. Every call may throw the store's error.
class SearchStore {
public:
    virtual ~SearchStore() = default;
    virtual orvane::Task<QuickSearchResult> quickSearch(QString query, int limit) = 0;
    virtual orvane::Task<QList<SavedSearch>> fetchSavedSearches() = 0;
    virtual orvane::Task<> saveSearch(QString name, QString query) = 0;
    virtual orvane::Task<> deleteSavedSearch(QString id) = 0;
    virtual orvane::Task<> incrementSearchUsage(QString id) = 0;

    // That message repository's; the repository outlives the store.
    static std::shared_ptr<SearchStore> over(MessageRepository &repository);
};

} // namespace orvane::ui
