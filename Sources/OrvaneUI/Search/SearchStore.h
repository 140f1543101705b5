#pragma once

#include "OrvaneCore/Async/Task.h"
#include "OrvaneDomain/Repository/RepositoryTypes.h"

#include <QList>
#include <QString>

#include <memory>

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

    // The shared message repository's.
    static std::shared_ptr<SearchStore> repository();
};

} // namespace orvane::ui
