/*
 * Implements the search overlay's store on top of the message repository. Quick searches go to the
 * repository's search part and saved searches to its workflow part; each call hands back the
 * repository's own task, so results and errors reach the awaiting caller unchanged.
 */
#include "OrvaneUI/Search/SearchStore.h"

#include "OrvaneDomain/Repository/MessageRepository.h"

namespace orvane::ui {

namespace {

class RepositorySearchStore final : public SearchStore {
public:
    explicit RepositorySearchStore(MessageRepository &repository) : m_repository(repository) {}

    orvane::Task<QuickSearchResult> quickSearch(QString query, int limit) override
    {
        return m_repository.search().quickSearch(std::move(query), limit);
    }
    orvane::Task<QList<SavedSearch>> fetchSavedSearches() override
    {
        return m_repository.workflow().fetchSavedSearches();
    }
    orvane::Task<> saveSearch(QString name, QString query) override
    {
        return m_repository.workflow().saveSearch(std::move(name), std::move(query));
    }
    orvane::Task<> deleteSavedSearch(QString id) override
    {
        return m_repository.workflow().deleteSavedSearch(std::move(id));
    }
    orvane::Task<> incrementSearchUsage(QString id) override
    {
        return m_repository.workflow().incrementSearchUsage(std::move(id));
    }

private:
    // Not owned: a shared pointer to the store keeps the store alive across a wait, but not the
    // repository behind it.
    MessageRepository &m_repository;
};

} // namespace

std::shared_ptr<SearchStore> SearchStore::over(MessageRepository &repository)
{
    return std::make_shared<RepositorySearchStore>(repository);
}

} // namespace orvane::ui
