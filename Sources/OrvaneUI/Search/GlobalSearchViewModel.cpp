/*
 * Drives the search overlay: it turns the query into grouped results and keeps a selection that
 * the keys move and run. A changed query cancels the pending search and starts a coroutine that
 * waits out a delay, asks the database and publishes the filtered results; a blank query shows the
 * fixed entries at once. The token ends a search that is still in its delay, while the generation
 * number discards an answer that comes too late. The store, services and clock are copied when a
 * search starts, so replacing them affects later searches only.
 */
#include "OrvaneUI/Search/GlobalSearchViewModel.h"

#include "OrvaneCore/Async/Async.h"
#include "OrvaneCore/Logging/Log.h"
#include "OrvaneDomain/Voice/VoiceEngine.h"
#include "OrvaneNetwork/Timing/ContinuousClock.h"
#include "OrvaneUI/Search/PaletteEntries.h"
#include "OrvaneUI/Search/SearchStore.h"
#include "OrvaneUI/Shell/ViewSession.h"

#include <QVariantMap>

using namespace Qt::StringLiterals;

namespace orvane::ui {

ORVANE_LOG_CATEGORY(lcGlobalSearch, "GlobalSearch")

GlobalSearchViewModel::GlobalSearchViewModel(QObject *parent)
    : QObject(parent), m_clock(net::ContinuousClock::system())
{
}

GlobalSearchViewModel::~GlobalSearchViewModel()
{
    // The panel left the screen: a pending search ends, and the microphone
    // goes off with it.
    m_searchToken.cancel();
    // Ends the delay of a voice check that is still waiting.
    m_watchdogToken.cancel();
    if (m_isVoiceSearchActive) {
        // Set directly, not through setVoiceSearchActive(), so that no change signal goes out
        // during destruction.
        m_isVoiceSearchActive = false;
        ++m_voiceGeneration;
        if (m_voice)
            QMetaObject::invokeMethod(
                m_voice.data(), [engine = m_voice] { engine->stopListening(); }, Qt::QueuedConnection);
    }
}

void GlobalSearchViewModel::setStore(std::shared_ptr<SearchStore> store)
{
    m_store = std::move(store);
    m_hasOwnStore = true;
}

void GlobalSearchViewModel::setVoiceEngine(VoiceEngine *engine)
{
    m_voice = engine;
    m_hasOwnVoice = true;
}

// A store or voice engine given through its own setter wins over the services in either order: set
// before, its flag protects it here; set after, it replaces what was taken from them. This holds
// for a null one too.
void GlobalSearchViewModel::useServices(ViewServices services)
{
    m_services = std::move(services);
    if (!m_hasOwnStore)
        m_store = m_services.repository ? SearchStore::over(*m_services.repository) : nullptr;
    if (!m_hasOwnVoice)
        m_voice = m_services.voice;
}

void GlobalSearchViewModel::setClock(std::shared_ptr<net::ContinuousClock> clock)
{
    m_clock = std::move(clock);
}

void GlobalSearchViewModel::setSession(ViewSession *session)
{
    if (session == m_session.data())
        return;
    m_session = session;
    Q_EMIT sessionChanged();
}

QList<SearchResult> GlobalSearchViewModel::fixedResults()
{
    const QPointer<GlobalSearchViewModel> self(this);
    // The callback goes through a guarded pointer, so calling it after the view model has gone
    // does nothing.
    return defaultResults({m_services, m_session, [self] {
                               if (self)
                                   Q_EMIT self->settingsRequested();
                           }});
}

void GlobalSearchViewModel::setQuery(const QString &query)
{
    if (query == m_query)
        return;
    m_query = query;
    Q_EMIT queryChanged();
    Q_EMIT savedSearchBarChanged();
    performSearch(query);
    // Recognised text arrives here too, so each new text that is not blank schedules a check that
    // the engine is still listening.
    if (m_isVoiceSearchActive && !query.trimmed().isEmpty())
        detach(watchVoice(), u"global search: voice watchdog"_s);
}

int GlobalSearchViewModel::panelHeight() const
{
    // Two sections with five results give 28 * 2 + 40 * 5 + 68 = 324.
    return 28 * m_sectionCount + 40 * int(m_results.size()) + 68;
}

void GlobalSearchViewModel::setSelectedResultID(std::optional<QString> id)
{
    if (id == m_selectedResultID)
        return;
    m_selectedResultID = std::move(id);
    Q_EMIT selectedResultIDChanged();
}

void GlobalSearchViewModel::setSelectedResultIDText(const QString &id)
{
    setSelectedResultID(id.isEmpty() ? std::nullopt : std::optional<QString>(id));
}

int GlobalSearchViewModel::selectedRow() const
{
    return m_selectedResultID ? m_model.rowOf(*m_selectedResultID) : -1;
}

QVariantList GlobalSearchViewModel::savedSearchesVariant() const
{
    QVariantList list;
    for (const SavedSearch &saved : m_savedSearches) {
        list.append(QVariantMap{{u"id"_s, saved.id},
                                {u"name"_s, saved.name},
                                {u"query"_s, saved.query},
                                {u"usageCount"_s, saved.usageCount}});
    }
    return list;
}

bool GlobalSearchViewModel::showsSavedSearchBar() const
{
    // Depends on both the saved list and the query, which is why a change of either emits
    // savedSearchBarChanged().
    return !m_savedSearches.isEmpty() || showsSaveChip();
}

bool GlobalSearchViewModel::showsSaveChip() const
{
    return !m_query.trimmed().isEmpty();
}

void GlobalSearchViewModel::setShowSaveSearchAlert(bool shown)
{
    if (shown == m_showSaveSearchAlert)
        return;
    m_showSaveSearchAlert = shown;
    Q_EMIT showSaveSearchAlertChanged();
}

void GlobalSearchViewModel::setSaveSearchName(const QString &name)
{
    if (name == m_saveSearchName)
        return;
    m_saveSearchName = name;
    Q_EMIT saveSearchNameChanged();
}

void GlobalSearchViewModel::setResults(QList<SearchResult> results, bool selectFirst)
{
    m_results = std::move(results);
    const QList<SearchSection> sections = groupedResults(m_results);
    m_sectionCount = int(sections.size());
    // The results and the section count are set before the model and the signal, so a
    // panelHeight() read in answer to either sees the new values.
    m_model.setSections(sections);
    Q_EMIT resultsChanged();
    if (selectFirst)
        setSelectedResultID(m_results.isEmpty() ? std::nullopt : std::optional<QString>(m_results.first().id));
    // The row of an unchanged selection may have moved.
    Q_EMIT selectedResultIDChanged();
}

void GlobalSearchViewModel::showFixedResults()
{
    setResults(fixedResults());
}

void GlobalSearchViewModel::appear()
{
    m_searchToken.cancel();
    // Cancelling the token is not enough for a search already waiting for the database, as it no
    // longer looks at the token; the new number makes it drop its answer.
    ++m_searchGeneration;
    if (!m_query.isEmpty()) {
        // Cleared directly because setQuery() would also run performSearch(), and the fixed
        // results are shown below in any case.
        m_query.clear();
        Q_EMIT queryChanged();
        Q_EMIT savedSearchBarChanged();
    }
    showFixedResults();
    detach(loadSavedSearches(), u"global search: load saved searches"_s);
}

void GlobalSearchViewModel::clear()
{
    setQuery(QString());
    // Needed for a field that was already empty, where setQuery() returns without doing anything.
    showFixedResults();
}

void GlobalSearchViewModel::performSearch(const QString &query)
{
    m_searchToken.cancel();
    // The new search needs a token of its own, as the cancelled one would end its delay at once.
    m_searchToken = CancellationToken();
    // Raised before the blank check, so that emptying the field also voids a search still under
    // way. If "ab" runs as 7 and "abc" as 8, an answer for 7 that comes late is dropped.
    const quint64 generation = ++m_searchGeneration;
    const QString text = query.trimmed();
    if (text.isEmpty()) {
        showFixedResults();
        return;
    }
    detach(runSearch(text, m_searchToken, generation), u"global search"_s);
}

orvane::Task<> GlobalSearchViewModel::runSearch(QString text, CancellationToken token, quint64 generation)
{
    const QPointer<GlobalSearchViewModel> self(this);
    const std::shared_ptr<net::ContinuousClock> clock = m_clock;
    const std::shared_ptr<SearchStore> store = m_store;
    const ViewServices services = m_services;
    try {
        co_await clock->sleep(debounceDelay, token);
    } catch (const CancellationError &) {
        co_return;
    }
    if (!self || token.isCancelled())
        co_return;
    const DatabaseEntries found = co_await searchDatabase(store, services, text);
    // A search overtaken meanwhile (a new query, the clear button, a blank
    // field) publishes nothing: its answer is no longer what the field says.
    if (!self || generation != self->m_searchGeneration)
        co_return;
    // The fixed entries are searched too: they pass through the same filter, ahead of the messages
    // and contacts found.
    self->setResults(filterResults(self->fixedResults() + found.messages + found.contacts, text));
}

// Finds the category by its label, since the label is all the caller has; an unknown label gives
// an empty string.
QString GlobalSearchViewModel::sectionSymbol(const QString &label)
{
    for (SearchResult::Category category : SearchResult::allCategories()) {
        if (SearchResult::label(category) == label)
            return SearchResult::symbol(category);
    }
    return {};
}

void GlobalSearchViewModel::moveSelectionDown()
{
    if (m_results.isEmpty())
        return;
    // Row 0 is the fallback when nothing is selected or the selected id is no longer listed.
    // Otherwise the selection moves on and wraps: with three results, row 1 leads to 2 and row 2
    // to 0.
    qsizetype next = 0;
    for (qsizetype i = 0; m_selectedResultID && i < m_results.size(); ++i) {
        if (m_results.at(i).id == *m_selectedResultID) {
            next = i + 1 < m_results.size() ? i + 1 : 0;
            break;
        }
    }
    setSelectedResultID(m_results.at(next).id);
}

void GlobalSearchViewModel::moveSelectionUp()
{
    if (m_results.isEmpty())
        return;
    // Here the last row is the fallback, and moving up from row 0 wraps to it.
    qsizetype previous = m_results.size() - 1;
    for (qsizetype i = 0; m_selectedResultID && i < m_results.size(); ++i) {
        if (m_results.at(i).id == *m_selectedResultID) {
            previous = i > 0 ? i - 1 : m_results.size() - 1;
            break;
        }
    }
    setSelectedResultID(m_results.at(previous).id);
}

void GlobalSearchViewModel::executeSelected()
{
    if (!m_selectedResultID)
        return;
    for (const SearchResult &result : std::as_const(m_results)) {
        if (result.id != *m_selectedResultID)
            continue;
        // Hidden first: an action that opens a window does so over no overlay.
        const std::function<void()> action = result.action;
        // The action is copied before this call because result refers into m_results, and the
        // reference would dangle if hiding the overlay led to a new list.
        if (m_session)
            m_session->toggleSearchOverlay();
        if (action)
            action();
        return;
    }
}

void GlobalSearchViewModel::choose(const QString &id)
{
    setSelectedResultIDText(id);
    executeSelected();
}

void GlobalSearchViewModel::escape()
{
    stopVoiceSearch();
    if (m_session)
        m_session->toggleSearchOverlay();
}

// Returns whether the key was used here. The arrows and Return count as used even when there is
// nothing to move to or run.
bool GlobalSearchViewModel::handleKey(int key)
{
    switch (key) {
    case Qt::Key_Escape:
        escape();
        return true;
    case Qt::Key_Down:
        moveSelectionDown();
        return true;
    case Qt::Key_Up:
        moveSelectionUp();
        return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        executeSelected();
        return true;
    default:
        return false;
    }
}

} // namespace orvane::ui
