#include "OrvaneUI/Search/SearchStore.h"

#include "OrvaneDomain/Repository/MessageRepository.h"

namespace orvane::ui {

namespace {

class RepositorySearchStore final : public SearchStore {
public:
    orvane::Task<QuickSearchResult> quickSearch(QString query, int limit) override
    {
        return MessageRepository::shared().search().quickSearch(std::move(query), limit);
    }
    orvane::Task<QList<SavedSearch>> fetchSavedSearches() override
    {
        return MessageRepository::shared().workflow().fetchSavedSearches();
    }
    orvane::Task<> saveSearch(QString name, QString query) override
    {
        return MessageRepository::shared().workflow().saveSearch(std::move(name), std::move(query));
    }
    orvane::Task<> deleteSavedSearch(QString id) override
    {
        return MessageRepository::shared().workflow().deleteSavedSearch(std::move(id));
    }
    orvane::Task<> incrementSearchUsage(QString id) override
    {
        return MessageRepository::shared().workflow().incrementSearchUsage(std::move(id));
    }
};

} // namespace

std::shared_ptr<SearchStore> SearchStore::repository()
{
    static const std::shared_ptr<SearchStore> store = std::make_shared<RepositorySearchStore>();
    return store;
}

} // namespace orvane::ui
