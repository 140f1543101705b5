/*
 * Runs the search palette's view model against a real message store, a clock that moves only when
 * told to, and a scripted speech engine. A query goes from setQuery() through a pause on that
 * clock to a detached task, which asks the store and publishes the results; the tests advance the
 * clock and then wait until no detached task is left. RecordingStore sits between the view model
 * and the repository to record quick searches and to hold them midway. seed() makes the parts and
 * makeSearch() joins them, so a test calls makeSearch() before it touches the palette.
 */
#include "AppStateEngines.h"
#include "AwaitTask.h"
#include "LogRecorder.h"
#include "RepositoryFixture.h"
#include "ScriptedSpeech.h"
#include "TestRegistry.h"
#include "ProcessViewServices.h"
#include "ProcessStores.h"

#include "OrvaneCore/Async/Async.h"
#include "OrvaneCore/Async/AsyncResult.h"
#include "OrvaneDomain/App/AppState.h"
#include "OrvaneDomain/Repository/MessageRepository.h"
#include "OrvaneDomain/Voice/VoiceEngine.h"
#include "OrvaneNetwork/Timing/ManualContinuousClock.h"
#include "OrvaneUI/Search/GlobalSearchViewModel.h"
#include "OrvaneUI/Search/PaletteEntries.h"
#include "OrvaneUI/Search/SearchStore.h"
#include "OrvaneUI/Shell/ViewSession.h"

#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;

namespace orvane::ui {
namespace {

// The repository's store, with the quick searches it was asked for and,
// while `gate` is set, every quick search held until it opens.
class RecordingStore final : public SearchStore {
public:
    // Filled before the gate is looked at, so a test can see that a search has reached the store
    // while it is still held there.
    QStringList searches;
    // Empty lets searches straight through. Copies share one result, so setValue() on this member
    // wakes a search that waits on its own copy.
    std::optional<AsyncResult<void>> gate;
    // Does the real work: the calls end here, and results come from the test database.
    const std::shared_ptr<SearchStore> stored = SearchStore::over(test::processRepository());

    orvane::Task<QuickSearchResult> quickSearch(QString query, int limit) override
    {
        searches.append(query);
        if (gate) {
            // Its own copy: the test lets go of the gate once it opens.
            const AsyncResult<void> held = *gate;
            co_await held;
        }
        co_return co_await stored->quickSearch(query, limit);
    }
    orvane::Task<QList<SavedSearch>> fetchSavedSearches() override
    {
        return stored->fetchSavedSearches();
    }
    orvane::Task<> saveSearch(QString name, QString query) override
    {
        return stored->saveSearch(name, query);
    }
    orvane::Task<> deleteSavedSearch(QString id) override { return stored->deleteSavedSearch(id); }
    orvane::Task<> incrementSearchUsage(QString id) override
    {
        return stored->incrementSearchUsage(id);
    }
};

// Keeps the order of the results, so comparing the list checks the ranking as well as the content.
QStringList titles(const QList<SearchResult> &results)
{
    QStringList list;
    for (const SearchResult &result : results)
        list.append(result.title);
    return list;
}

QStringList ids(const QList<SearchResult> &results)
{
    QStringList list;
    for (const SearchResult &result : results)
        list.append(result.id);
    return list;
}

} // namespace

// The view model gets plain pointers to the session and the voice engine, so both must outlive it.
// Declared last, m_search is destroyed first, and cleanup() keeps to the same order.
class GlobalSearchTests : public test::RepositoryTestCase {
    Q_OBJECT

    std::unique_ptr<test::DesktopState> m_app;
    std::unique_ptr<ViewSession> m_session;
    // Shared with the view model. Its pauses and watchdogs end only when a test calls advance(),
    // so no test waits for them in real time.
    std::shared_ptr<net::ManualContinuousClock> m_clock;
    std::shared_ptr<RecordingStore> m_store;
    std::unique_ptr<test::SpeechScript> m_speech;
    std::unique_ptr<VoiceEngine> m_voice;
    std::unique_ptr<GlobalSearchViewModel> m_search;

    // Wires the view model fully before appear(), which starts its first load. Without a
    // recognizer the engine refuses to listen, which the test of refused voice search needs.
    void makeSearch(bool withRecognizer = true)
    {
        // The engine answers a test run as it would the program.
        qputenv("ORVANE_TESTING", "0");
        m_voice = std::make_unique<VoiceEngine>(test::scriptedServices(*m_speech, withRecognizer));
        m_search = std::make_unique<GlobalSearchViewModel>();
        m_search->useServices(stateViewServices(*m_app));
        m_search->setSession(m_session.get());
        m_search->setStore(m_store);
        m_search->setClock(m_clock);
        m_search->setVoiceEngine(m_voice.get());
        // The overlay counts as open from the start, so a test that later finds it hidden knows
        // that the palette closed it.
        m_session->setIsSearchOverlayVisible(true);
        m_search->appear();
        // Lets the work started by appear() finish, so that later counts of detached tasks and of
        // searches begin from rest.
        QTRY_COMPARE(orvane::runningDetachedTasks(), 0);
    }

    // Types `query` and lets the pause pass, then waits for the search to end.
    void search(const QString &query)
    {
        m_search->setQuery(query);
        // Moves the clock by exactly the pause, which is enough for the search to start.
        m_clock->advance(GlobalSearchViewModel::debounceDelay);
        // The search runs detached, with no task to await here; a count of zero means that it has
        // ended and its results are in.
        QTRY_COMPARE(orvane::runningDetachedTasks(), 0);
    }

    // `minutes` sets the age relative to the fixture's base time and so the order in results. A
    // missing subject is std::nullopt, which is not the same as an empty one.
    Message message(const QString &id, std::optional<QString> subject, const QString &from,
                    std::optional<QString> fromName = std::nullopt, std::optional<QString> snippet = std::nullopt,
                    int minutes = 0)
    {
        Message m = test::makeMessage(id, u"acct"_s, test::baseTime().addSecs(60 * minutes));
        m.subject = std::move(subject);
        m.fromAddress = from;
        m.fromName = std::move(fromName);
        m.snippet = std::move(snippet);
        return m;
    }

protected:
    void seed() override
    {
        db->addAccount(u"acct"_s);
        db->insertAll({
            message(u"m1"_s, u"Invoice for March"_s, u"billing@shop.example"_s, u"Shop Billing"_s, {}, 1),
            message(u"m2"_s, std::nullopt, u"x@y.org"_s, u"Xavier"_s, {}, 2),
            // Found only through its snippet.
            message(u"m3"_s, u"Lunch"_s, u"anna@example.org"_s, u"Anna"_s, u"bring the invoice"_s, 3),
            // One address written with two names.
            message(u"m4"_s, u"Plans"_s, u"x@y.org"_s, u"X. Y."_s, {}, 4),
        });
        m_app = std::make_unique<test::DesktopState>(test::desktopAccountManager(), test::processStore());
        m_session = std::make_unique<ViewSession>();
        m_clock = std::make_shared<net::ManualContinuousClock>();
        m_store = std::make_shared<RecordingStore>();
        m_speech = std::make_unique<test::SpeechScript>();
    }

private Q_SLOTS:
    void cleanup()
    {
        // The view model goes first, then its remaining tasks are waited for, and only then do the
        // engine and the app state it works with go. In another order a late task could reach an
        // object already destroyed.
        m_search.reset();
        QTRY_COMPARE(orvane::runningDetachedTasks(), 0);
        m_voice.reset();
        m_app.reset();
        // makeSearch() set this to "0" for the whole process, so it has to be put back for
        // whatever runs next.
        qputenv("ORVANE_TESTING", "1");
    }

    void fixedEntriesWithoutAndWithAccounts()
    {
        makeSearch();
        QCOMPARE(m_search->results().size(), 18);
        const QList<SearchSection> sections = groupedResults(m_search->results());
        QCOMPARE(sections.size(), 2);
        QCOMPARE(SearchResult::label(sections.at(0).first), u"Actions"_s);
        QCOMPARE(SearchResult::label(sections.at(1).first), u"Mailboxes"_s);
        // The first entry is selected without any key press, so Return acts at once on a fresh
        // palette.
        QCOMPARE(m_search->selectedResultID(), std::optional<QString>(u"action.compose"_s));
        // By the sums in the table of queries below, 18 rows in two sections come to 56 + 720 + 68
        // = 844, so here the limit decides.
        QCOMPARE(std::min(m_search->panelHeight(), GlobalSearchViewModel::maximumPanelHeight), 480);
        QCOMPARE(m_search->results().at(3).subtitle, std::optional<QString>(u"Open Orvane preferences"_s));

        Account work;
        work.id = u"w1"_s;
        work.email = u"me@work.example"_s;
        work.displayName = u"Work"_s;
        m_app->setAccounts({work});
        // Built directly from the state, so the account shows up without the palette having to
        // appear again.
        const QList<SearchResult> withAccount = defaultResults({stateViewServices(*m_app), m_session.get(), {}});
        QCOMPARE(withAccount.size(), 19);
        // The account is placed at index 9, just before "All Inboxes", and the list grows from 18
        // to 19.
        QCOMPARE(withAccount.at(9).id, u"account.w1"_s);
        QCOMPARE(withAccount.at(9).subtitle, std::optional<QString>(u"me@work.example"_s));
        QCOMPARE(withAccount.at(10).id, u"mailbox.ALL_INBOXES"_s);
        // Runs the entry's action by itself, without choose(), so the overlay plays no part in
        // this check.
        withAccount.at(9).action();
        QCOMPARE(m_app->selectedAccountID(), std::optional<QString>(u"w1"_s));
    }

    void queriesNarrowTheEntries_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("expected");
        // The height is 28 for each section, 40 for each row and a fixed 68. "spam" gives two
        // sections of one row each: 56 + 80 + 68 = 204.
        QTest::addColumn<int>("height");
        QTest::newRow("trimmed, title and subtitle") << u" inbox "_s << QStringList{u"All Inboxes"_s, u"Inbox"_s}
                                                    << 28 + 80 + 68;
        QTest::newRow("an action and a mailbox") << u"spam"_s << QStringList{u"Mark as Spam"_s, u"Spam"_s}
                                                 << 56 + 80 + 68;
        // No rows means no section headings either, which leaves the fixed 68.
        QTest::newRow("nothing") << u"zzzz"_s << QStringList{} << 68;
        QTest::newRow("one section of two") << u"toggle"_s
                                            << QStringList{u"Toggle Read / Unread"_s, u"Toggle Star"_s} << 176;
        // The snippet hit is dropped: neither its subject nor its sender holds the word.
        QTest::newRow("a subject, not a snippet") << u"INVOICE"_s << QStringList{u"Invoice for March"_s} << 28 + 40 + 68;
        // The untitled message is "(no subject)"; two names of one address
        // give one entry.
        QTest::newRow("a sender and its messages") << u"x@y.org"_s
                                                   << QStringList{u"Plans"_s, u"(no subject)"_s, u"X. Y."_s}
                                                   << 56 + 120 + 68;
        // Upper and lower case are treated as equal, as "INVOICE" shows, but an accented letter
        // does not match the plain one.
        QTest::newRow("accents are kept") << u"invóice"_s << QStringList{} << 68;
    }

    void queriesNarrowTheEntries()
    {
        QFETCH(QString, query);
        QFETCH(QStringList, expected);
        QFETCH(int, height);
        makeSearch();
        search(query);
        QCOMPARE(titles(m_search->results()), expected);
        QCOMPARE(m_search->panelHeight(), height);
        // A new list selects its first entry; an empty list must leave no selection behind from
        // the entries shown before.
        QCOMPARE(m_search->selectedResultID(),
                 expected.isEmpty() ? std::nullopt : std::optional<QString>(m_search->results().first().id));
    }

    void oneCharacterAsksTheStoreNothing()
    {
        makeSearch();
        // One letter still narrows the fixed entries, which are filtered without the store.
        search(u"s"_s);
        QVERIFY(m_store->searches.isEmpty());
        QVERIFY(titles(m_search->results()).contains(u"Sent"_s));
        // Two blanks are two characters long but trim to nothing, so they count as no query: the
        // full list of 18 returns.
        search(u"  "_s);
        QCOMPARE(m_search->results().size(), 18);
        QVERIFY(m_store->searches.isEmpty());
    }

    void typingWithinThePauseRunsOneSearch()
    {
        makeSearch();
        m_search->setQuery(u"in"_s);
        m_clock->advance(std::chrono::milliseconds(100));
        QSignalSpy published(m_search.get(), &GlobalSearchViewModel::resultsChanged);
        // Typed 100 ms after "in", this restarts the pause. At 200 ms the first query would have
        // been due, but only 100 ms have passed since the last change.
        m_search->setQuery(u"inb"_s);
        m_clock->advance(std::chrono::milliseconds(100));
        // One task is left, the pause for "inb"; the one for "in" has ended without searching.
        QTRY_COMPARE(orvane::runningDetachedTasks(), 1);
        QVERIFY(m_store->searches.isEmpty());
        QCOMPARE(published.size(), 0);
        // Now 150 ms after the last change, which is long enough for the search to run.
        m_clock->advance(std::chrono::milliseconds(50));
        QTRY_COMPARE(orvane::runningDetachedTasks(), 0);
        // One quick search serves the messages and the senders.
        QCOMPARE(m_store->searches, QStringList{u"inb"_s});
        // Messages and senders are published together, so the list changes once and does not
        // flicker between two partial states.
        QCOMPARE(published.size(), 1);
    }

    void clearingDuringASearchKeepsTheFixedEntries()
    {
        makeSearch();
        // Set before the query, so that the search is caught after it has left the view model and
        // before it has an answer.
        m_store->gate = AsyncResult<void>();
        m_search->setQuery(u"invoice"_s);
        m_clock->advance(GlobalSearchViewModel::debounceDelay);
        // Waits until the store has been asked. Clearing earlier would only cancel the pause and
        // not test an answer that arrives late.
        QTRY_COMPARE(m_store->searches.size(), 1);
        m_search->clear();
        QCOMPARE(m_search->results().size(), 18);
        m_store->gate->setValue();
        // The gate can go at once, because the held search waits on its own copy.
        m_store->gate.reset();
        QTRY_COMPARE(orvane::runningDetachedTasks(), 0);
        // The answer for "invoice" has arrived by now and must be thrown away; otherwise it would
        // replace the list of an empty query.
        QCOMPARE(m_search->results().size(), 18);
        QCOMPARE(m_search->selectedResultID(), std::optional<QString>(u"action.compose"_s));
    }

    void selectionMoves_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("from");
        QTest::addColumn<int>("key");
        QTest::addColumn<QString>("to");
        // "spam" shows action.spam and then mailbox.Spam, so Down from the second wraps to the
        // first and Up from the first wraps to the second.
        QTest::newRow("down from the last") << u"spam"_s << u"mailbox.Spam"_s << int(Qt::Key_Down) << u"action.spam"_s;
        QTest::newRow("up from the first") << u"spam"_s << u"action.spam"_s << int(Qt::Key_Up) << u"mailbox.Spam"_s;
        QTest::newRow("down from nothing") << u"spam"_s << QString() << int(Qt::Key_Down) << u"action.spam"_s;
        QTest::newRow("up from nothing") << u"spam"_s << QString() << int(Qt::Key_Up) << u"mailbox.Spam"_s;
        // A selection that is not in the list counts as none, so Down goes to the first entry.
        QTest::newRow("an id not shown") << u"spam"_s << u"action.compose"_s << int(Qt::Key_Down) << u"action.spam"_s;
        QTest::newRow("down, empty list") << u"zzzz"_s << QString() << int(Qt::Key_Down) << QString();
        QTest::newRow("up, empty list") << u"zzzz"_s << QString() << int(Qt::Key_Up) << QString();
    }

    void selectionMoves()
    {
        QFETCH(QString, query);
        QFETCH(QString, from);
        QFETCH(int, key);
        QFETCH(QString, to);
        makeSearch();
        search(query);
        // The text form uses an empty string for "nothing selected", which is how the rows with an
        // empty `from` start.
        m_search->setSelectedResultIDText(from);
        // The key is reported as handled even when the list is empty and nothing can move.
        QVERIFY(m_search->handleKey(key));
        QCOMPARE(m_search->selectedResultIDText(), to);
    }

    void choosingHidesTheOverlayBeforeTheActionRuns_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("selection");
        QTest::newRow("Sent") << u"mailbox.Sent"_s << u"ALL_SENT"_s;
        QTest::newRow("Starred") << u"mailbox.Starred"_s << u"ALL_PINNED"_s;
        QTest::newRow("Archive") << u"mailbox.Archive"_s << u"ALL_MAIL"_s;
        QTest::newRow("Inbox") << u"mailbox.INBOX"_s << u"ALL_INBOXES"_s;
    }

    void choosingHidesTheOverlayBeforeTheActionRuns()
    {
        QFETCH(QString, id);
        QFETCH(QString, selection);
        makeSearch();
        // Starts from a folder that none of the rows leads to, so the change signal is sure to
        // fire. It is set before the connection, so this change is not recorded.
        m_app->setSelectedFolderPath(u"acct/Old"_s);
        std::optional<bool> visibleDuringAction;
        connect(m_app.get(), &AppState::selectedFolderPathChanged, this,
                [&] { visibleDuringAction = m_session->isSearchOverlayVisible(); });
        m_search->choose(id);
        QCOMPARE(m_app->selectedFolderPath(), selection);
        // Three outcomes are told apart: empty means the signal never came, true that the overlay
        // was still up while the action ran. Only false passes.
        QCOMPARE(visibleDuringAction, std::optional<bool>(false));
    }

    void returnWithNothingSelectedKeepsTheOverlay()
    {
        makeSearch();
        // Needed because a fresh palette has action.compose selected, and Return would then open a
        // compose window.
        m_search->setSelectedResultID(std::nullopt);
        QVERIFY(m_search->handleKey(Qt::Key_Return));
        QVERIFY(m_session->isSearchOverlayVisible());
        QVERIFY(!m_app->composeContext());
        QVERIFY(!m_app->isComposeWindowOpen());
    }

    void aSenderEntrySearchesTheList()
    {
        makeSearch();
        search(u"x@y"_s);
        QCOMPARE(ids(m_search->results()), (QStringList{u"msg.m4"_s, u"msg.m2"_s, u"contact.x@y.org"_s}));
        m_search->choose(u"contact.x@y.org"_s);
        // A sender is not opened but turned into a query for the message list, which then takes
        // over as the overlay closes.
        QCOMPARE(m_app->searchQuery(), u"from:x@y.org"_s);
        QVERIFY(m_app->isSearching());
        QVERIFY(!m_session->isSearchOverlayVisible());
    }

    void aFailedSearchKeepsTheFixedEntries()
    {
        makeSearch();
        test::LogRecorder log;
        // The search walks the index of its newest messages first.
        const QString index =
            db->rows(u"SELECT sql FROM sqlite_master WHERE name = 'idx_messages_quick_search'"_s, {}).at(0).text(
                u"sql"_s);
        // Without this index the quick search fails outright and does not just run slower. Its SQL
        // was read first so that it can be made again.
        db->execute(u"DROP INDEX idx_messages_quick_search"_s);
        search(u"spam"_s);
        // Restored before the checks, since a failed QCOMPARE leaves the function and the database
        // would stay without its index.
        db->execute(index);
        QCOMPARE(titles(m_search->results()), (QStringList{u"Mark as Spam"_s, u"Spam"_s}));
        QCOMPARE(log.count(u"Message search failed: "_s, QtCriticalMsg), 1);
        // One failed store query is logged twice, once for the messages and once for the senders
        // that depend on it.
        QCOMPARE(log.count(u"Contact search failed: "_s, QtCriticalMsg), 1);
    }

    void savingAndApplyingASearch()
    {
        makeSearch();
        search(u"invoice"_s);
        QVERIFY(m_search->showsSaveChip());
        m_search->beginSaveSearch();
        QVERIFY(m_search->showSaveSearchAlert());
        // The proposed name is taken from the query, and the user may change it before saving; the
        // query is stored separately and stays "invoice".
        QCOMPARE(m_search->saveSearchName(), u"invoice"_s);
        m_search->setSaveSearchName(u"Invoices"_s);
        m_search->saveCurrentSearch();
        QTRY_COMPARE(m_search->savedSearches().size(), 1);
        const std::optional<Row> row = db->row(u"SELECT * FROM saved_searches"_s);
        QVERIFY(row);
        QCOMPARE(row->text(u"name"_s), u"Invoices"_s);
        QCOMPARE(row->text(u"query"_s), u"invoice"_s);
        QCOMPARE(row->integer(u"usageCount"_s), 0);
        QVERIFY(QDateTime::fromString(row->text(u"createdAt"_s), Qt::ISODateWithMs).isValid());

        // A second one, then the first applied from its chip.
        m_search->setQuery(u"plans"_s);
        // The name is set without beginSaveSearch(), so saving does not depend on the alert having
        // been shown.
        m_search->setSaveSearchName(u"Plans"_s);
        m_search->saveCurrentSearch();
        QTRY_COMPARE(m_search->savedSearches().size(), 2);
        QCOMPARE(m_search->savedSearches().at(0).name, u"Invoices"_s);
        const QString plans = m_search->savedSearches().at(1).id;
        // Applying puts the saved query in the field and counts one use. The search itself still
        // waits for the usual pause, hence the advance below.
        m_search->applySavedSearch(plans);
        QCOMPARE(m_search->query(), u"plans"_s);
        m_clock->advance(GlobalSearchViewModel::debounceDelay);
        QTRY_COMPARE(orvane::runningDetachedTasks(), 0);
        QCOMPARE(titles(m_search->results()), QStringList{u"Plans"_s});
        QCOMPARE(db->integer(u"SELECT usageCount FROM saved_searches WHERE id = ?"_s, {plans}), 1);
        // The chips keep their order until the next load.
        QCOMPARE(m_search->savedSearches().at(1).id, plans);
        // Loading again sorts by use: "Plans", used once, moves ahead of "Invoices", still at 0.
        test::awaitTask(m_search->loadSavedSearches());
        QCOMPARE(m_search->savedSearches().at(0).id, plans);

        m_search->removeSavedSearch(plans);
        QTRY_COMPARE(m_search->savedSearches().size(), 1);
        QCOMPARE(db->integer(u"SELECT COUNT(*) FROM saved_searches"_s), 1);
    }

    void theProposedNameAndAnEmptyOne()
    {
        makeSearch();
        test::LogRecorder log;
        // 28 letters, then blanks where the cut falls.
        m_search->setQuery(QString(28, u'a') + u"    tail of the query"_s);
        m_search->beginSaveSearch();
        // Cut at 30 characters, the text is 28 letters and two blanks; the blanks are trimmed away
        // and 28 remain.
        QCOMPARE(m_search->saveSearchName(), QString(28, u'a'));
        // Thirty characters as the user sees them: a cut through an emoji
        // or an accented letter would leave half of it in the name.
        for (const QString &last : {u"\U0001F4CE"_s, u"e\u0301"_s}) {
            // 29 letters and one visible character make 30, but both endings take two UTF-16
            // units, so the name is 31 units long. A cut by units would split the last character.
            m_search->setQuery(QString(29, u'a') + last + u" invoices"_s);
            m_search->beginSaveSearch();
            QCOMPARE(m_search->saveSearchName(), QString(29, u'a') + last);
        }
        m_search->setSaveSearchName(QString());
        // An empty name saves nothing and is not an error: no row is written and nothing is
        // logged.
        m_search->saveCurrentSearch();
        m_clock->advance(GlobalSearchViewModel::debounceDelay);
        QTRY_COMPARE(orvane::runningDetachedTasks(), 0);
        QCOMPARE(db->integer(u"SELECT COUNT(*) FROM saved_searches"_s), 0);
        QVERIFY(!log.contains(u"Failed to save search"_s));
        // Blanks only: no save chip, and without saved searches no bar.
        m_search->setQuery(u"   "_s);
        QVERIFY(!m_search->showsSaveChip());
        QVERIFY(!m_search->showsSavedSearchBar());
    }

    void aFailingStoreIsLogged()
    {
        makeSearch();
        test::LogRecorder log;
        // Renaming makes the load fail but keeps the table's content, and the name is put back
        // before the checks so that a failure cannot leave it changed.
        db->execute(u"ALTER TABLE saved_searches RENAME TO saved_searches_gone"_s);
        test::awaitTask(m_search->loadSavedSearches());
        db->execute(u"ALTER TABLE saved_searches_gone RENAME TO saved_searches"_s);
        QCOMPARE(log.count(u"Failed to load saved searches: "_s, QtCriticalMsg), 1);
        QCOMPARE(m_search->results().size(), 18);
    }

    void refusedVoiceTurnsTheButtonBack()
    {
        makeSearch(false);
        test::LogRecorder log;
        m_search->setQuery(u"kept"_s);
        m_search->toggleVoiceSearch();
        // The button turns on at once, before the engine has answered, and has to be taken back
        // when the engine refuses.
        QVERIFY(m_search->isVoiceSearchActive());
        QTRY_VERIFY(!m_search->isVoiceSearchActive());
        QCOMPARE(log.count(u"Voice search: speech recognition not authorized"_s, QtCriticalMsg), 1);
        // A refusal must not cost the user what was typed.
        QCOMPARE(m_search->query(), u"kept"_s);
    }

    void transcriptsReplaceTheQueryUntilTheEngineStops()
    {
        makeSearch();
        m_search->toggleVoiceSearch();
        QTRY_COMPARE(m_voice->state(), VoiceEngineState::listening);
        m_speech->report(0, speech::RecognitionResult{u"plan"_s, false});
        QTRY_COMPARE(m_search->query(), u"plan"_s);
        // A later transcript replaces the earlier one instead of being added to it. After this
        // one, reported with true, the engine stops by itself.
        m_speech->report(0, speech::RecognitionResult{u"plans"_s, true});
        QTRY_COMPARE(m_search->query(), u"plans"_s);
        QTRY_COMPARE(m_voice->state(), VoiceEngineState::idle);
        // The button does not follow the engine directly. It stays on until a watchdog, started by
        // a transcript, looks at the engine's state.
        QVERIFY(m_search->isVoiceSearchActive());
        // The watchdogs of both transcripts find the engine idle.
        m_clock->advance(GlobalSearchViewModel::voiceWatchdogDelay);
        QTRY_VERIFY(!m_search->isVoiceSearchActive());
        // The same advance also covers the pause after the last transcript, so the search for
        // "plans" runs without a further step.
        QTRY_COMPARE(orvane::runningDetachedTasks(), 0);
        QCOMPARE(titles(m_search->results()), QStringList{u"Plans"_s});
    }

    void escapeWhileListeningStopsTheEngine()
    {
        makeSearch();
        m_search->toggleVoiceSearch();
        QTRY_COMPARE(m_voice->state(), VoiceEngineState::listening);
        // Escape turns the button off and hides the overlay at once, while the engine may take a
        // few turns of the event loop to stop.
        QVERIFY(m_search->handleKey(Qt::Key_Escape));
        QVERIFY(!m_search->isVoiceSearchActive());
        QVERIFY(!m_session->isSearchOverlayVisible());
        QTRY_COMPARE(m_voice->state(), VoiceEngineState::idle);
    }

    void stopDuringAPendingStartLeavesTheMicrophoneOff()
    {
        makeSearch();
        m_search->toggleVoiceSearch();
        // Called before the event loop has run, so the start is still pending and must be
        // cancelled, not merely followed by a stop.
        m_search->stopVoiceSearch();
        QTRY_COMPARE(orvane::runningDetachedTasks(), 0);
        // Queued events are not counted as detached tasks, so a late start could still be waiting
        // here.
        QCoreApplication::processEvents();
        QCOMPARE(m_voice->state(), VoiceEngineState::idle);
        QVERIFY(!m_speech->events.contains(u"start"_s));
        // Gone before its start ran: the same.
        m_search->toggleVoiceSearch();
        // Destroying the view model must cancel the pending start as well, or the microphone would
        // open with no palette left to close it.
        m_search.reset();
        QTRY_COMPARE(orvane::runningDetachedTasks(), 0);
        QCoreApplication::processEvents();
        QCOMPARE(m_voice->state(), VoiceEngineState::idle);
    }
};

ORVANE_TEST_CLASS(GlobalSearchTests)

} // namespace orvane::ui

#include "GlobalSearchTests.moc"
