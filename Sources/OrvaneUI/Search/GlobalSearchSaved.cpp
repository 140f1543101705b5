// The saved-search bar and voice input of the search overlay.
#include "OrvaneUI/Search/GlobalSearchViewModel.h"

#include "OrvaneCore/Async/Async.h"
#include "OrvaneCore/Logging/Log.h"
#include "OrvaneCore/Text/UserPerceivedText.h"
#include "OrvaneDomain/Voice/VoiceEngine.h"
#include "OrvaneNetwork/Timing/ContinuousClock.h"
#include "OrvaneUI/Search/SearchStore.h"

using namespace Qt::StringLiterals;

namespace orvane::ui {

ORVANE_LOG_CATEGORY(lcSavedSearch, "GlobalSearch")

namespace {

// Returns a copy, so the entry stays valid when a reload replaces the list.
std::optional<SavedSearch> savedSearch(const QList<SavedSearch> &list, const QString &id)
{
    for (const SavedSearch &saved : list) {
        if (saved.id == id)
            return saved;
    }
    return std::nullopt;
}

} // namespace

// Replaces the whole list with the store's; if the fetch fails, the old list stays. The local
// shared pointer keeps the store alive across the wait, and the guarded self tells whether the
// view model is still there.
orvane::Task<> GlobalSearchViewModel::loadSavedSearches()
{
    const QPointer<GlobalSearchViewModel> self(this);
    const std::shared_ptr<SearchStore> store = m_store;
    if (!store)
        co_return;
    QList<SavedSearch> loaded;
    try {
        loaded = co_await store->fetchSavedSearches();
    } catch (const std::exception &error) {
        qCCritical(lcSavedSearch).noquote() << u"Failed to load saved searches: %1"_s.arg(errorDescription(error));
        co_return;
    }
    if (!self)
        co_return;
    self->m_savedSearches = loaded;
    Q_EMIT self->savedSearchesChanged();
    Q_EMIT self->savedSearchBarChanged();
    // With an empty field the fixed results are on show, so they are built again here; false keeps
    // the user's selection. A typed query has results of its own, which must not be overwritten.
    if (self->m_query.isEmpty())
        self->setResults(self->fixedResults(), false);
}

void GlobalSearchViewModel::beginSaveSearch()
{
    // Characters as the user sees them: a cut by code units could halve an
    // emoji, whose lone half the store keeps as a replacement sign.
    setSaveSearchName(perceived::prefix(m_query, saveNameLength).trimmed());
    setShowSaveSearchAlert(true);
}

void GlobalSearchViewModel::saveCurrentSearch()
{
    setShowSaveSearchAlert(false);
    detach(saveSearch(m_saveSearchName, m_query), u"global search: save search"_s);
}

// Takes its strings by value, because the members they come from may change while the store works.
// A query of blanks proposes an empty name, and that saves nothing unless the user types one.
orvane::Task<> GlobalSearchViewModel::saveSearch(QString name, QString query)
{
    if (name.isEmpty() || query.isEmpty())
        co_return;
    const QPointer<GlobalSearchViewModel> self(this);
    const std::shared_ptr<SearchStore> store = m_store;
    if (!store)
        co_return;
    try {
        co_await store->saveSearch(name, query);
    } catch (const std::exception &error) {
        qCCritical(lcSavedSearch).noquote() << u"Failed to save search: %1"_s.arg(errorDescription(error));
        co_return;
    }
    if (self)
        co_await self->loadSavedSearches();
}

void GlobalSearchViewModel::applySavedSearch(const QString &id)
{
    const std::optional<SavedSearch> saved = savedSearch(m_savedSearches, id);
    if (!saved)
        return;
    // setQuery() returns at once for an unchanged text, so in that case the search has to be
    // started directly.
    if (saved->query == m_query)
        performSearch(m_query);
    else
        setQuery(saved->query);
    detach(countUse(saved->id), u"global search: count saved search use"_s);
}

// Uses no member after the wait and so needs no guarded self. The list is not reloaded: the counts
// it holds stay those of the last load.
orvane::Task<> GlobalSearchViewModel::countUse(QString id)
{
    const std::shared_ptr<SearchStore> store = m_store;
    if (!store)
        co_return;
    try {
        co_await store->incrementSearchUsage(id);
    } catch (const std::exception &error) {
        qCCritical(lcSavedSearch).noquote()
            << u"Failed to increment saved search usage for %1: %2"_s.arg(id, errorDescription(error));
    }
}

void GlobalSearchViewModel::removeSavedSearch(const QString &id)
{
    detach(deleteSearch(id), u"global search: delete saved search"_s);
}

// The entry leaves the list only through the reload after the store has deleted it; if the delete
// fails, it stays.
orvane::Task<> GlobalSearchViewModel::deleteSearch(QString id)
{
    const QPointer<GlobalSearchViewModel> self(this);
    const std::shared_ptr<SearchStore> store = m_store;
    if (!store)
        co_return;
    try {
        co_await store->deleteSavedSearch(id);
    } catch (const std::exception &error) {
        qCCritical(lcSavedSearch).noquote() << u"Failed to delete saved search: %1"_s.arg(errorDescription(error));
        co_return;
    }
    if (self)
        co_await self->loadSavedSearches();
}

void GlobalSearchViewModel::setVoiceSearchActive(bool active)
{
    if (active == m_isVoiceSearchActive)
        return;
    m_isVoiceSearchActive = active;
    // Raised on switching on and off alike, so that work from an earlier session is known as such
    // even when voice is on again. From 4, on gives 5, off 6 and on 7: a start still holding 5
    // then fails wantsVoice().
    ++m_voiceGeneration;
    Q_EMIT isVoiceSearchActiveChanged();
}

bool GlobalSearchViewModel::wantsVoice(quint64 generation) const
{
    return m_isVoiceSearchActive && generation == m_voiceGeneration;
}

void GlobalSearchViewModel::toggleVoiceSearch()
{
    if (m_isVoiceSearchActive) {
        stopVoiceSearch();
        return;
    }
    setVoiceSearchActive(true);
    // Read after the switch above, which raised it; the earlier number would make wantsVoice()
    // turn this start away.
    const quint64 generation = m_voiceGeneration;
    // A task of its own, as every start is: a Stop may come before it runs.
    const QPointer<GlobalSearchViewModel> self(this);
    QMetaObject::invokeMethod(
        this,
        [self, generation] {
            if (self)
                detach(self->startVoice(generation), u"global search: voice"_s);
        },
        Qt::QueuedConnection);
}

// Waits twice, for the permission and for the engine's start, and after each wait checks that its
// session is still the current one before it acts.
orvane::Task<> GlobalSearchViewModel::startVoice(quint64 generation)
{
    const QPointer<GlobalSearchViewModel> self(this);
    const QPointer<VoiceEngine> engine = m_voice;
    bool authorized = false;
    // Without an engine this stays false, and the branch for a refusal below switches voice off
    // again.
    if (engine)
        authorized = co_await engine->requestAuthorization();
    if (!self)
        co_return;
    if (!authorized) {
        qCCritical(lcSavedSearch).noquote() << u"Voice search: speech recognition not authorized"_s;
        // A late refusal of an old start must not end a newer session, so only the current one
        // switches voice off.
        if (self->wantsVoice(generation))
            self->setVoiceSearchActive(false);
        co_return;
    }
    // Stopped (or Escape) while permission was asked: the microphone stays off.
    if (!self->wantsVoice(generation) || !engine)
        co_return;
    try {
        // Recognised text goes through the event queue and is checked on arrival, so text queued
        // before a Stop does not reach the query.
        co_await engine->startListening([self, generation](QString text) {
            QMetaObject::invokeMethod(
                self.data(),
                [self, generation, text] {
                    if (self && self->wantsVoice(generation))
                        self->setQuery(text);
                },
                Qt::QueuedConnection);
        });
    } catch (const std::exception &error) {
        qCCritical(lcSavedSearch).noquote() << u"Voice search failed to start: %1"_s.arg(errorDescription(error));
        if (self && self->wantsVoice(generation))
            self->setVoiceSearchActive(false);
        co_return;
    }
    // Stopped, or the panel gone, while the start was under way: the
    // engine it started is listening for no one.
    if ((!self || !self->wantsVoice(generation)) && engine)
        engine->stopListening();
}

void GlobalSearchViewModel::stopVoiceSearch()
{
    if (!m_isVoiceSearchActive)
        return;
    // Switching off first voids pending starts and queued texts at once; the engine itself stops
    // later, from the event queue. As the engine is the call's context object, Qt drops the call
    // if the engine is destroyed before, and the lambda needs no null check.
    setVoiceSearchActive(false);
    if (m_voice)
        QMetaObject::invokeMethod(
            m_voice.data(), [engine = m_voice] { engine->stopListening(); }, Qt::QueuedConnection);
}

orvane::Task<> GlobalSearchViewModel::watchVoice()
{
    const QPointer<GlobalSearchViewModel> self(this);
    const std::shared_ptr<net::ContinuousClock> clock = m_clock;
    try {
        co_await clock->sleep(voiceWatchdogDelay, m_watchdogToken);
    } catch (const CancellationError &) {
        co_return;
    }
    if (!self)
        co_return;
    // Voice goes off when the engine has gone or no longer listens. If it still listens nothing
    // happens here, and the next change of the query schedules another check.
    if (!self->m_voice || self->m_voice->state() != VoiceEngineState::listening)
        self->stopVoiceSearch();
}

} // namespace orvane::ui
