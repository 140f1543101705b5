#include "ProcessViewServices.h"
#include "AppStateEngines.h"
#include "MessageListFixture.h"

#include "OrvaneDomain/Repository/MessageStateStore.h"
#include "OrvaneDomain/Repository/ExternalMessageChanges.h"

#include "AwaitTask.h"
#include "LogRecorder.h"
#include "TestRegistry.h"

#include "OrvaneCore/Async/Async.h"
#include "OrvaneCore/Foundation/NotificationCenter.h"
#include "OrvaneCore/Settings/MailActionChoices.h"
#include "OrvaneCore/Settings/UserDefaults.h"
#include "OrvaneDomain/App/AppState.h"
#include "OrvaneDomain/Repository/MessageRepository.h"
#include "OrvaneDomain/Repository/MessageStateStore.h"
#include "OrvaneUI/MessageList/MessageListViewModel.h"
#include "OrvaneUI/MessageList/PrioritySenderManager.h"

#include "Platform/Reachability/NetworkMonitor.h"

#include <QSignalSpy>
#include <QTest>

using namespace orvane;
using namespace orvane::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

const QString listInbox = u"acc1/INBOX"_s;

Message listInboxMessage(int n, const QDateTime &date, const QString &from = u"someone@example.org"_s)
{
    Message message = makeMessage(u"m%1"_s.arg(n, 4, 10, QLatin1Char('0')), u"acc1"_s, date);
    message.isInbox = true;
    message.folderPath = u"INBOX"_s;
    message.fromAddress = from;
    message.subject = u"Subject %1"_s.arg(n);
    return message;
}

QStringList listIds(const QList<MessageListItem> &items)
{
    QStringList out;
    for (const MessageListItem &item : items)
        out.append(item.id);
    return out;
}

} // namespace

// The pane over a real migrated database: loading, paging, the latest-run
// rule, search, the viewport report, removals and the load-older batch.
class MessageListViewModelTests : public RepositoryTestCase {
    Q_OBJECT

protected:
    void seed() override
    {
        m_account = db->addAccount(u"acc1"_s);
        test::processPrioritySenders().resetForTesting();
    }

private:
    Account m_account;
    std::unique_ptr<test::DesktopState> m_state;
    std::shared_ptr<RecordingListData> m_data;
    std::unique_ptr<MessageListViewModel> m_list;
    QList<QStringList> m_reports;
    std::function<orvane::Task<qint64>(QString, std::optional<QString>)> m_batch;
    Qt::KeyboardModifiers m_held = Qt::NoModifier;

    void makeList()
    {
        m_state = std::make_unique<test::DesktopState>(test::desktopAccountManager(), test::processStore());
        m_state->setAccounts({m_account});
        m_data = std::make_shared<RecordingListData>();
        m_reports.clear();
        MessageListViewModel::Services services;
        services.data = m_data;
        services.clock = m_data->clock;
        services.viewportSink = [this](QStringList listIds) {
            listIds.sort();
            m_reports.append(listIds);
        };
        services.runBackfillBatch = [this](QString accountID, std::optional<QString> folder) {
            return m_batch(std::move(accountID), std::move(folder));
        };
        services.hasMoreToBackfill = [](QString) -> orvane::Task<bool> { co_return true; };
        services.modifiers = [this] { return m_held; };
        m_list = std::make_unique<MessageListViewModel>(test::processViewServices(*m_state), UserDefaults::standard(), services);
    }

    // Selects a tag and waits until its load has stored rows or nothing.
    void select(const QString &tag, int expectedRows)
    {
        m_state->setSelectedFolderPath(tag);
        QTRY_COMPARE(m_list->messageCount(), expectedRows);
    }

    // Stores the rows and shows the inbox that lists them.
    void showInboxRows(const QList<Message> &messages)
    {
        db->insertAll(messages);
        makeList();
        select(listInbox, int(messages.size()));
    }

    // Stores `count` inbox rows a minute apart and shows the first page.
    void showFirstPageOf(int count)
    {
        QList<Message> messages;
        for (int n = 0; n < count; ++n)
            messages.append(listInboxMessage(n, baseTime().addSecs(-n * 60)));
        db->insertAll(messages);
        makeList();
        select(listInbox, 200);
    }

    // Asks for the next page until the list says there is none.
    void pageListToTheEnd()
    {
        while (m_list->canFetchMorePages()) {
            const int before = m_list->messageCount();
            m_list->fetchMore();
            QTRY_VERIFY(m_list->messageCount() > before || !m_list->canFetchMorePages());
        }
    }

    // Shift with an arrow; answers the selection it leaves.
    QSet<QString> shiftArrow(int key)
    {
        m_held = Qt::ShiftModifier;
        const bool consumed = m_list->handleKey(key, Qt::ShiftModifier);
        m_held = Qt::NoModifier;
        return consumed ? m_state->selectedMessageIDs() : QSet<QString>();
    }

private Q_SLOTS:
    void cleanup()
    {
        m_list.reset();
        m_state.reset();
        UserDefaults::standard().remove(key(UserFeatureFlag::prioritySenderList));
        UserDefaults::standard().remove(u"general.inboxStyle"_s);
        m_held = Qt::NoModifier;
    }

    // The split inbox's Primary tab hides the social row between the first
    // and the third: the Shift arrow reaches the third, and Delete takes the
    // two rows shown to the Trash. Reaching the hidden row, the selection
    // counted a message the user could not see and Delete took it too.
    void theKeysGoByTheRowsShown()
    {
        Message social = listInboxMessage(2, daysAgo(2));
        social.labels = {u"CATEGORY_SOCIAL"_s};
        showInboxRows({listInboxMessage(1, daysAgo(1)), social, listInboxMessage(3, daysAgo(3)),
                       listInboxMessage(4, daysAgo(4))});
        QCOMPARE(m_list->model()->rowCount(), 3);

        m_list->clickRow(u"m0001"_s);
        QCOMPARE(shiftArrow(Qt::Key_Down), (QSet<QString>{u"m0001"_s, u"m0003"_s}));
        QCOMPARE(m_state->visibleMessageIDs(), (QStringList{u"m0001"_s, u"m0003"_s, u"m0004"_s}));

        QVERIFY(m_list->handleKey(Qt::Key_Delete, Qt::NoModifier));
        QTRY_COMPARE(listIds(m_list->messages()), (QStringList{u"m0002"_s, u"m0004"_s}));
        QTRY_VERIFY(awaitTask(test::processRepository().messages().fetchMessage(u"m0003"_s))->isTrashed);
        QVERIFY(awaitTask(test::processRepository().messages().fetchMessage(u"m0001"_s))->isTrashed);
        QVERIFY(!awaitTask(test::processRepository().messages().fetchMessage(u"m0002"_s))->isTrashed);
        QCOMPARE(m_state->visibleMessageIDs(), QStringList{u"m0004"_s});

        // The other tab lists its own rows.
        m_list->selectCategory(u"Other"_s);
        QCOMPARE(m_state->visibleMessageIDs(), QStringList{u"m0002"_s});
    }

    // Holding Shift+Down past the rows on screen and past the first page:
    // the list brings each new row into view, as the view then reports, so
    // the next page comes in and the range goes on. The view stayed where
    // it was, and the range stopped at the 200th row with the rest unread.
    void aShiftArrowReachesPastThePage()
    {
        UserDefaults::standard().set(u"general.inboxStyle"_s, u"list"_s);
        showFirstPageOf(450);
        // The view: shows 15 rows and scrolls to the row it is asked for.
        connect(m_list.get(), &MessageListViewModel::scrollAnchorChanged, this, [this] {
            const int row = m_list->model()->indexOf(m_list->scrollAnchorText());
            if (row < 0)
                return;
            m_list->reportViewport(std::max(0, row - 14), row);
            m_list->scrollAnchorHandled();
        });
        m_list->reportViewport(0, 14);
        m_list->clickRow(u"m0000"_s);
        // A held key repeats: a press at the last row read finds the range
        // there until the next page is in.
        while (m_state->selectedMessageIDs().size() < 301) {
            const qsizetype before = m_state->selectedMessageIDs().size();
            if (shiftArrow(Qt::Key_Down).size() == before)
                QTRY_VERIFY2(m_list->messageCount() > before,
                             qPrintable(u"%1 rows selected of %2 read"_s.arg(before).arg(m_list->messageCount())));
        }
        QVERIFY(m_state->selectedMessageIDs().contains(u"m0300"_s));
    }

    // A Shift arrow, and the next message command, start from the row the
    // user clicked or moved to, and stay on their messages when new mail
    // comes in above them. The cursor
    // of an earlier Shift arrow stayed where it was: after a click on the
    // fourth row Shift+Down selected the first three, and a message arriving
    // at the top moved the range one message down.
    void aShiftArrowStartsWhereTheUserIs()
    {
        UserDefaults::standard().set(u"general.inboxStyle"_s, u"list"_s);
        QList<Message> messages;
        for (int n = 1; n <= 5; ++n)
            messages.append(listInboxMessage(n, daysAgo(n)));
        showInboxRows(messages);

        m_list->clickRow(u"m0001"_s);
        QCOMPARE(shiftArrow(Qt::Key_Down), (QSet<QString>{u"m0001"_s, u"m0002"_s}));
        m_list->clickRow(u"m0003"_s);
        m_list->view().run(MailCommand::nextMessage);
        QCOMPARE(m_state->selectedMessageIDs(), QSet<QString>{u"m0004"_s});
        m_list->clickRow(u"m0004"_s);
        QCOMPARE(shiftArrow(Qt::Key_Down), (QSet<QString>{u"m0004"_s, u"m0005"_s}));
        // A plain arrow's move (the list's own navigation).
        m_list->currentRowChanged(2);
        QCOMPARE(m_state->selectedMessageIDs(), QSet<QString>{u"m0003"_s});
        QCOMPARE(shiftArrow(Qt::Key_Up), (QSet<QString>{u"m0002"_s, u"m0003"_s}));
        // A Shift+click range goes on with the arrow.
        m_list->clickRow(u"m0001"_s);
        m_held = Qt::ShiftModifier;
        m_list->clickRow(u"m0002"_s);
        m_held = Qt::NoModifier;
        QCOMPARE(shiftArrow(Qt::Key_Down), (QSet<QString>{u"m0001"_s, u"m0002"_s, u"m0003"_s}));

        db->insert(listInboxMessage(9, daysAgo(0)));
        m_state->signalListRefresh();
        QTRY_COMPARE(m_list->messageCount(), 6);
        QCOMPARE(shiftArrow(Qt::Key_Down), (QSet<QString>{u"m0001"_s, u"m0002"_s, u"m0003"_s, u"m0004"_s}));

        // Another folder starts afresh.
        select(u"acc1/Archive"_s, 0);
        select(listInbox, 6);
        m_list->clickRow(u"m0003"_s);
        QCOMPARE(shiftArrow(Qt::Key_Up), (QSet<QString>{u"m0002"_s, u"m0003"_s}));
    }

    // Priority senders come first in an inbox, newest first within each run,
    // and the split inbox shows a social message under Other only.
    void inboxOrderAndCategories()
    {
        QList<Message> messages;
        messages.append(listInboxMessage(1, daysAgo(1)));
        messages.append(listInboxMessage(2, daysAgo(3), u"VIP@example.org"_s));
        messages.append(listInboxMessage(3, daysAgo(2), u"vip@example.org"_s));
        Message social = listInboxMessage(4, daysAgo(0));
        social.labels = {u"CATEGORY_SOCIAL"_s};
        messages.append(social);
        db->insertAll(messages);
        awaitTask(test::processPrioritySenders().add(u"VIP@Example.org"_s));

        makeList();
        select(listInbox, 4);
        QCOMPARE(listIds(m_list->messages()), (QStringList{u"m0003"_s, u"m0002"_s, u"m0004"_s, u"m0001"_s}));
        QCOMPARE(m_state->visibleMessageIDs(), listIds(m_list->displayedMessages()));
        QVERIFY(m_list->showCategoryBar());
        QCOMPARE(listIds(m_list->displayedMessages()), (QStringList{u"m0003"_s, u"m0002"_s, u"m0001"_s}));
        m_list->selectCategory(u"Other"_s);
        QCOMPARE(listIds(m_list->displayedMessages()), QStringList{u"m0004"_s});
        QCOMPARE(m_list->model()->rowCount(), 1);

        // Outside an inbox: repository order, no bar.
        UserDefaults::standard().set(u"general.inboxStyle"_s, u"list"_s);
        m_list->reloadSettings();
        QVERIFY(!m_list->showCategoryBar());
        QCOMPARE(m_list->displayedMessages().size(), 4);
    }

    // A split inbox pages in both tabs' rows but shows one tab, and holds
    // each row once: what the model shows are the view model's own rows,
    // not copies, after every page, a thread count, a star and a tab switch;
    // rows of one sender share one copy of its address.
    void aSplitInboxHoldsEachRowOnce()
    {
        QList<Message> messages;
        for (int n = 0; n < 450; ++n) {
            Message message = listInboxMessage(n, baseTime().addSecs(-n * 60), u"sender%1@example.org"_s.arg(n % 4));
            if (n % 3 == 0)
                message.labels = {u"CATEGORY_SOCIAL"_s};
            message.threadID = u"t%1"_s.arg(n / 2);
            messages.append(message);
        }
        db->insertAll(messages);

        makeList();
        select(listInbox, 200);
        pageListToTheEnd();
        QCOMPARE(m_list->messageCount(), 450);
        QHash<QString, const QChar *> addresses;
        for (const MessageListItem &item : m_list->messages()) {
            const QChar *held = addresses.value(item.senderEmail, item.senderEmail.constData());
            QCOMPARE(item.senderEmail.constData(), held);
            addresses.insert(item.senderEmail, held);
        }
        QCOMPARE(addresses.size(), 4);
        const auto heldOnce = [this] {
            const MessageListModel &model = *m_list->model();
            const QList<MessageListItem> &rows = m_list->messages();
            if (model.source().constData() != rows.constData())
                return false;
            for (int row = 0; row < model.rowCount(); ++row) {
                const MessageListItem *item = &model.itemAt(row);
                if (item < rows.constData() || item >= rows.constData() + rows.size())
                    return false;
            }
            return true;
        };
        const auto shownIDs = [this] {
            QStringList out;
            for (int row = 0; row < m_list->model()->rowCount(); ++row)
                out.append(m_list->model()->idAt(row));
            return out;
        };
        QTRY_COMPARE(m_list->messages().constFirst().threadCount, 2);
        QCOMPARE(m_list->model()->rowCount(), 300);
        QCOMPARE(shownIDs(), listIds(m_list->displayedMessages()));
        QVERIFY(heldOnce());

        const QString starred = m_list->model()->idAt(5);
        QSignalSpy changed(m_list->model(), &QAbstractItemModel::dataChanged);
        m_state->signalStarUpdate({{starred, true}});
        QCOMPARE(changed.count(), 1);
        QCOMPARE(changed.first().at(0).value<QModelIndex>().row(), 5);
        QVERIFY(m_list->model()->itemAt(5).isStarred);
        QVERIFY(heldOnce());

        QSignalSpy resets(m_list->model(), &QAbstractItemModel::modelReset);
        m_list->selectCategory(u"Other"_s);
        QCOMPARE(m_list->model()->rowCount(), 150);
        QCOMPARE(shownIDs(), listIds(m_list->displayedMessages()));
        QVERIFY(heldOnce());
        QCOMPARE(resets.count(), 0);
    }

    // 1,300 rows page in 200 at a time in the list's order, ties on the date
    // broken by id, each row exactly once; a reload keeps the paged extent.
    void pagesThroughEveryRow()
    {
        QList<Message> messages;
        for (int n = 0; n < 1300; ++n)
            messages.append(listInboxMessage(n, baseTime().addSecs(-(n / 3) * 60),
                                         n % 97 == 0 ? u"vip@example.org"_s : u"x@example.org"_s));
        db->insertAll(messages);
        awaitTask(test::processPrioritySenders().add(u"vip@example.org"_s));

        makeList();
        select(listInbox, 200);
        QVERIFY(m_list->canFetchMorePages());
        pageListToTheEnd();
        const QList<MessageListItem> all = m_list->messages();
        QCOMPARE(all.size(), 1300);
        const QStringList allIDs = listIds(all);
        QCOMPARE(QSet<QString>(allIDs.cbegin(), allIDs.cend()).size(), 1300);
        // Display order: the 14 priority rows, then the rest, each newest first.
        for (int i = 1; i < all.size(); ++i) {
            const MessageListItem &a = all[i - 1];
            const MessageListItem &b = all[i];
            QVERIFY2(a.isPrioritySender > b.isPrioritySender
                         || (a.isPrioritySender == b.isPrioritySender
                             && (a.date > b.date || (a.date == b.date && a.id > b.id))),
                     qPrintable(a.id + u" before "_s + b.id));
        }
        QCOMPARE(m_list->model()->rowCount(), 1300 - 0); // split inbox: none is "Other"
        QCOMPARE(m_state->visibleMessageIDs().size(), 1300);

        QSignalSpy resets(m_list->model(), &QAbstractItemModel::modelReset);
        m_state->signalListRefresh();
        QTRY_COMPARE(m_data->pageCalls.last(), listInbox + u"|1300|first"_s);
        QCOMPARE(m_list->messageCount(), 1300);
        QCOMPARE(resets.count(), 0);
    }

    // The view at the end asks for the next page while a reload of the list
    // is still reading: the page waits for it and follows it. Read at once,
    // the page would land first and the reload, which counted only the rows
    // paged in before it, would put the shorter list back over it.
    void aPageAskedDuringAReloadFollowsIt()
    {
        showFirstPageOf(450);
        m_list->fetchMore();
        QTRY_COMPARE(m_list->messageCount(), 400);

        QList<int> listed;
        QList<int> shown;
        connect(m_list.get(), &MessageListViewModel::messagesChanged, this, [this, &listed, &shown] {
            listed.append(m_list->messageCount());
            shown.append(m_list->model()->rowCount());
        });
        m_data->delays.insert(listInbox, 1s);
        m_state->signalListRefresh();
        QTRY_COMPARE(m_data->clock->sleeperCount(), 1);
        m_data->delays.clear();
        m_list->reportViewport(390, 399);
        QCoreApplication::processEvents();
        QCOMPARE(m_data->pageCalls.last(), listInbox + u"|400|first"_s);

        m_data->clock->advance(1s);
        QTRY_COMPARE(m_list->messageCount(), 450);
        QCOMPARE(m_data->pageCalls.last(), listInbox + u"|200|after"_s);
        QCOMPARE(m_list->model()->rowCount(), 450);
        QCOMPARE(listIds(m_list->messages()), listIds(m_list->model()->shownItems()));
        QVERIFY2(std::is_sorted(listed.cbegin(), listed.cend()), qPrintable(QDebug::toString(listed)));
        QCOMPARE(shown, listed);
    }

    // A slow load of the previous selection finishing last leaves the rows
    // and the priority set of the latest one.
    void latestLoadWins()
    {
        db->insert(listInboxMessage(1, daysAgo(1)));
        Message sent = makeMessage(u"s1"_s, u"acc1"_s, daysAgo(2));
        sent.labels = {u"SENT"_s};
        db->insert(sent);
        makeList();
        m_data->delays.insert(listInbox, 500ms);
        m_state->setSelectedFolderPath(listInbox);
        QTRY_COMPARE(m_data->clock->sleeperCount(), 1);
        select(u"acc1/Sent"_s, 1);
        QCOMPARE(m_list->messages().first().id, u"s1"_s);

        m_data->clock->advance(1s);
        QTRY_COMPARE(m_data->clock->sleeperCount(), 0);
        QTest::qWait(0);
        QCoreApplication::processEvents();
        QCOMPARE(listIds(m_list->messages()), QStringList{u"s1"_s});
        QCOMPARE(m_state->visibleMessageIDs(), QStringList{u"s1"_s});
    }

    // The search text and filters reach the repository as its fields, with
    // the account of the selection; a search finishing after Clear Search
    // changes nothing.
    void searchReachesTheRepository()
    {
        Message ann = listInboxMessage(1, daysAgo(1), u"ann.lee@example.org"_s);
        ann.fromName = u"Ann Lee"_s;
        ann.isStarred = true;
        ann.subject = u"Quarterly report"_s;
        Message other = listInboxMessage(2, daysAgo(2));
        other.subject = u"Quarterly report"_s;
        db->insertAll({ann, other});
        makeList();
        select(listInbox, 2);

        m_state->setSearchQuery(u"  from:\"Ann Lee\" is:STARRED report "_s);
        m_list->search()->submitSearch();
        QTRY_COMPARE(m_list->messageCount(), 1);
        QCOMPARE(m_list->title(), u"Search Results"_s);
        QCOMPARE(m_data->searches.size(), 1);
        const MessageListParsedSearch &query = m_data->searches.first();
        QCOMPARE(query.fromFilter, std::optional(u"Ann Lee"_s));
        QCOMPARE(query.isStarred, std::optional(true));
        QCOMPARE(query.ftsQuery, u"report"_s);
        QCOMPARE(m_data->searchScopes.first(), std::optional(u"acc1"_s));
        QCOMPARE(m_list->messages().first().id, u"m0001"_s);

        // A new query while the results show replaces them.
        m_state->setSearchQuery(u"report"_s);
        m_list->search()->submitSearch();
        QTRY_COMPARE(m_list->messageCount(), 2);
        QCOMPARE(m_data->searches.size(), 2);
        QCOMPARE(m_data->searches.last().fromFilter, std::nullopt);
        QVERIFY(m_state->isSearching());

        // Again, held back, then cleared before it ends.
        m_list->search()->clearSearch();
        QTRY_COMPARE(m_list->messageCount(), 2);
        m_data->delays.insert(u"search"_s, 200ms);
        m_state->setSearchQuery(u"from:\"Ann Lee\""_s);
        m_list->search()->submitSearch();
        QTRY_COMPARE(m_data->clock->sleeperCount(), 1);
        m_list->search()->clearSearch();
        QTRY_VERIFY(!m_state->isSearching());
        m_data->clock->advance(1s);
        QTRY_COMPARE(m_data->clock->sleeperCount(), 0);
        QCoreApplication::processEvents();
        QCOMPARE(m_list->messageCount(), 2);
        QCOMPARE(m_list->title(), u"Inbox"_s);

        // Only spaces: the search ends instead.
        m_state->setSearchQuery(u"   "_s);
        m_state->setIsSearching(true);
        QTRY_VERIFY(!m_state->isSearching());
        QCOMPARE(m_data->searches.size(), 3);
    }

    // A search pages through all its matches as the folders do, newest
    // first with ties broken by id, each once; running it again keeps the
    // matches paged in, and ending it gives the folder its own paging back.
    void searchPagesThroughEveryMatch()
    {
        QList<Message> messages;
        for (int n = 0; n < 650; ++n) {
            Message message = listInboxMessage(n, baseTime().addSecs(-(n / 3) * 60));
            message.subject = (n % 2 == 0 ? u"Invoice %1"_s : u"Receipt %1"_s).arg(n);
            messages.append(message);
        }
        db->insertAll(messages);
        makeList();
        select(listInbox, 200);

        m_state->setSearchQuery(u"subject:INVOICE"_s);
        m_list->search()->submitSearch();
        QTRY_COMPARE(m_data->searches.size(), 1);
        QTRY_COMPARE(m_list->title(), u"Search Results"_s);
        // The inbox's rows stay until the first page of matches replaces them.
        const auto onlyInvoices = [this] {
            return std::all_of(m_list->messages().cbegin(), m_list->messages().cend(),
                               [](const MessageListItem &item) { return item.subject.startsWith(u"Invoice"_s); });
        };
        QTRY_VERIFY(onlyInvoices());
        QCOMPARE(m_list->messageCount(), 200);
        QCOMPARE(m_data->searches.first().subjectFilter, std::optional(u"INVOICE"_s));
        QVERIFY(m_list->canFetchMorePages());
        pageListToTheEnd();
        const QList<MessageListItem> all = m_list->messages();
        QCOMPARE(all.size(), 325);
        const QStringList allIDs = listIds(all);
        QCOMPARE(QSet<QString>(allIDs.cbegin(), allIDs.cend()).size(), 325);
        QVERIFY(onlyInvoices());
        for (int i = 1; i < all.size(); ++i) {
            QVERIFY2(all[i - 1].date > all[i].date || (all[i - 1].date == all[i].date && all[i - 1].id > all[i].id),
                     qPrintable(all[i - 1].id + u" before "_s + all[i].id));
        }
        QCOMPARE(m_data->searchPages.first(), u"first"_s);
        QCOMPARE(m_data->searchPages.at(1), u"after|"_s + allIDs.at(199));
        QCOMPARE(m_state->visibleMessageIDs().size(), 325);

        // New mail while the results show: the search reads as many rows
        // as were held, the new one on top, and the oldest follows again.
        Message fresh = listInboxMessage(900, baseTime().addSecs(60));
        fresh.subject = u"Invoice fresh"_s;
        db->insertAll({fresh});
        m_list->search()->searchAgain();
        QTRY_COMPARE(m_list->messages().first().id, u"m0900"_s);
        QCOMPARE(m_list->messageCount(), 325);
        QVERIFY(m_list->canFetchMorePages());
        m_list->fetchMore();
        QTRY_COMPARE(m_list->messageCount(), 326);
        QCOMPARE(m_list->messages().last().id, allIDs.last());
        QTRY_VERIFY(!m_list->canFetchMorePages());

        m_list->search()->clearSearch();
        QTRY_COMPARE(m_list->messageCount(), 200);
        QVERIFY(m_list->canFetchMorePages());
    }

    // Rows coming on screen restart one 80 ms wait; the report holds the
    // rows on screen at its end. Rows leaving alone send nothing.
    void viewportReportWaitsForQuiet()
    {
        QList<Message> messages;
        for (int n = 0; n < 20; ++n)
            messages.append(listInboxMessage(n, daysAgo(n)));
        db->insertAll(messages);
        makeList();
        select(listInbox, 20);

        m_list->reportViewport(0, 5);
        m_data->clock->advance(50ms);
        m_list->reportViewport(2, 8);
        m_data->clock->advance(50ms);
        QCoreApplication::processEvents();
        QVERIFY(m_reports.isEmpty());
        m_data->clock->advance(30ms);
        QTRY_COMPARE(m_reports.size(), 1);
        QStringList expected;
        for (int row = 2; row <= 8; ++row)
            expected.append(m_list->model()->idAt(row));
        expected.sort();
        QCOMPARE(m_reports.first(), expected);

        m_list->reportViewport(3, 8);
        m_data->clock->advance(200ms);
        QCoreApplication::processEvents();
        QCOMPARE(m_reports.size(), 1);
        QCOMPARE(m_list->viewportIDs().size(), 6);
    }

    // A removal takes the row out at once and anchors on the row above it;
    // a row taken out by an action stays out of reloads until the
    // selection changes, but is found by a search.
    void removalsAndOptimisticRows()
    {
        QList<Message> messages;
        for (int n = 1; n <= 5; ++n)
            messages.append(listInboxMessage(n, daysAgo(n)));
        db->insertAll(messages);
        makeList();
        select(listInbox, 5);
        QSignalSpy removed(m_list->model(), &QAbstractItemModel::rowsRemoved);

        m_state->setPendingRemovalIDs({u"m0003"_s});
        QCOMPARE(m_list->scrollAnchorID(), std::optional(u"m0002"_s));
        QCOMPARE(m_state->visibleMessageIDs(), (QStringList{u"m0001"_s, u"m0002"_s, u"m0004"_s, u"m0005"_s}));
        QVERIFY(m_state->pendingRemovalIDs().isEmpty());
        QCOMPARE(removed.count(), 1);
        QCOMPARE(m_list->scrollAnchorAfterRemoving({u"m0001"_s}), std::optional(u"m0002"_s));
        QCOMPARE(m_list->scrollAnchorAfterRemoving({u"m0001"_s, u"m0002"_s, u"m0004"_s, u"m0005"_s}), std::nullopt);

        m_list->addOptimisticallyRemovedIDs({u"m0003"_s});
        m_state->signalListRefresh();
        QTRY_COMPARE(m_data->pageCalls.size(), 2);
        QTRY_COMPARE(m_list->messageCount(), 4);
        m_state->setSearchQuery(u"Subject"_s);
        m_state->setIsSearching(true);
        QTRY_COMPARE(m_list->messageCount(), 5);
    }

    // A mark written anywhere through the repository (a rule, another
    // window, the agent's tools) reaches the row where it stands: dataChanged
    // for that row alone, no reset and no new page read. A change that takes
    // a row out of the view removes that row alone, again with no page read.
    void aMarkChangedElsewhereRedrawsOnlyItsRow()
    {
        QList<Message> messages;
        for (int n = 1; n <= 3; ++n)
            messages.append(listInboxMessage(n, daysAgo(n)));
        showInboxRows(messages);
        QAbstractItemModel *model = m_list->model();
        QSignalSpy changed(model, &QAbstractItemModel::dataChanged);
        QSignalSpy reset(model, &QAbstractItemModel::modelReset);
        QSignalSpy removed(model, &QAbstractItemModel::rowsRemoved);
        const qsizetype pagesBefore = m_data->pageCalls.size();

        MessageStateStore state(DatabaseManager::shared(), test::processRepository().changes());
        awaitTask(state.setFlag(u"m0002"_s, FlagColor::red));
        QTRY_COMPARE(changed.count(), 1);
        const int row = m_list->model()->indexOf(u"m0002"_s);
        QCOMPARE(changed.first().at(0).value<QModelIndex>().row(), row);
        QCOMPARE(changed.first().at(1).value<QModelIndex>().row(), row);
        QCOMPARE(model->data(model->index(row, 0), MessageListModel::FlagColorRole).toString(),
                 colorHex(FlagColor::red));
        awaitTask(state.toggleRead(u"m0001"_s));
        QTRY_COMPARE(changed.count(), 2);
        QCOMPARE(changed.last().at(0).value<QModelIndex>().row(), m_list->model()->indexOf(u"m0001"_s));

        // A trash takes the row out of the view, and a mark on it afterwards
        // redraws nothing.
        awaitTask(state.trash(u"m0003"_s));
        QTRY_COMPARE(removed.count(), 1);
        QCOMPARE(removed.first().at(1).toInt(), 2);
        QCOMPARE(removed.first().at(2).toInt(), 2);
        awaitTask(state.setStarred(u"m0003"_s, true));
        awaitTask(state.setStarred(u"m0001"_s, true));
        QTRY_COMPARE(changed.count(), 3);
        QCOMPARE(changed.last().at(0).value<QModelIndex>().row(), m_list->model()->indexOf(u"m0001"_s));
        QCOMPARE(reset.count(), 0);
        QCOMPARE(removed.count(), 1);
        QCOMPARE(m_data->pageCalls.size(), pagesBefore);
        QCOMPARE(idsOf(m_list->messages()), (QStringList{u"m0001"_s, u"m0002"_s}));
    }

    // Reads of changed rows can end out of order (the store has several
    // readers): one begun before a mark was written and handed back after
    // the mark's own read leaves the row as the mark made it.
    void aChangedRowReadEndingLateKeepsTheNewerMark()
    {
        QList<Message> messages;
        for (int n = 1; n <= 3; ++n)
            messages.append(listInboxMessage(n, daysAgo(n)));
        showInboxRows(messages);
        const auto isRead = [this](const QString &id) {
            for (const MessageListItem &item : m_list->messages()) {
                if (item.id == id)
                    return item.isRead;
            }
            return false;
        };
        QVERIFY(!isRead(u"m0002"_s));

        // A body stored for the row: its read takes the unread row and is
        // held back.
        m_data->holdNextChangedRowRead = 1s;
        test::processRepository().changes().publish({u"m0002"_s}, {u"snippet"_s});
        QTRY_COMPARE(m_data->changedRowReads, 1);

        MessageStateStore state(DatabaseManager::shared(), test::processRepository().changes());
        awaitTask(state.markRead(u"m0002"_s));
        QTRY_COMPARE(m_data->changedRowReadsHandedBack, 1);
        QTRY_VERIFY(isRead(u"m0002"_s));

        m_data->clock->advance(1s);
        QTRY_COMPARE(m_data->changedRowReadsHandedBack, 2);
        QCoreApplication::processEvents();
        QVERIFY(isRead(u"m0002"_s));

        // Once no read is under way, a later one takes the row again.
        awaitTask(state.toggleRead(u"m0002"_s));
        QTRY_VERIFY(!isRead(u"m0002"_s));
    }

    // Rows another process stores, changes or deletes (the agent's sync, its
    // tools, the sqlcipher tool) reach the open list where they belong,
    // without a reload.
    void rowsWrittenElsewhereReachTheOpenList()
    {
        QList<Message> messages;
        for (int n = 1; n <= 3; ++n)
            messages.append(listInboxMessage(n, daysAgo(n)));
        showInboxRows(messages);
        ExternalMessageChanges watcher(DatabaseManager::shared(), test::processRepository().changes());
        awaitTask(watcher.poll());
        const qsizetype pagesBefore = m_data->pageCalls.size();

        const std::unique_ptr<DatabaseConnection> other = DatabaseConnection::open(
            DatabaseManager::shared().databasePath(), DatabaseManager::databaseConfiguration(repositoryTestKey()));
        records::insert(*other, listInboxMessage(4, daysAgo(0)));
        other->execute(u"UPDATE messages SET isRead = 1 WHERE id = 'm0002'"_s);
        other->execute(u"DELETE FROM messages WHERE id = 'm0003'"_s);
        awaitTask(watcher.poll());

        QTRY_COMPARE(idsOf(m_list->messages()), (QStringList{u"m0004"_s, u"m0001"_s, u"m0002"_s}));
        const auto isRead = [this](const QString &id) {
            for (const MessageListItem &item : m_list->messages()) {
                if (item.id == id)
                    return item.isRead;
            }
            return false;
        };
        QTRY_VERIFY(isRead(u"m0002"_s));
        QCOMPARE(m_data->pageCalls.size(), pagesBefore);
    }

    // A row's conversation size follows the conversation wherever its
    // messages are stored: an older one synced beyond the rows paged in, a
    // reply kept in another folder, one deleted. A sync bringing a long
    // conversation newest first left its rows with the size of its first
    // batch.
    void aRowsConversationSizeFollowsItsMessages()
    {
        QList<Message> messages;
        for (int n = 1; n <= 250; ++n) {
            Message message = listInboxMessage(n, daysAgo(n));
            message.threadID = n <= 2 ? u"big"_s : u"t%1"_s.arg(n);
            messages.append(message);
        }
        db->insertAll(messages);
        makeList();
        select(listInbox, 200);
        const auto sizeOf = [this](const QString &id) -> qint64 {
            for (const MessageListItem &item : m_list->messages()) {
                if (item.id == id)
                    return item.threadCount;
            }
            return -1;
        };
        QTRY_COMPARE(sizeOf(u"m0001"_s), 2);
        ExternalMessageChanges watcher(DatabaseManager::shared(), test::processRepository().changes());
        awaitTask(watcher.poll());
        const std::unique_ptr<DatabaseConnection> other = DatabaseConnection::open(
            DatabaseManager::shared().databasePath(), DatabaseManager::databaseConfiguration(repositoryTestKey()));

        struct Step {
            const char *what;
            std::function<void()> write;
            int size;
        };
        const QList<Step> steps{
            {"an older message of it, past the rows paged in",
             [&] {
                 Message older = listInboxMessage(300, daysAgo(300));
                 older.threadID = u"big"_s;
                 records::insert(*other, older);
             },
             3},
            {"a reply kept in Sent",
             [&] {
                 Message reply = listInboxMessage(301, daysAgo(0));
                 reply.isInbox = false;
                 reply.folderPath = u"Sent"_s;
                 reply.threadID = u"big"_s;
                 records::insert(*other, reply);
             },
             4},
            {"one of it deleted", [&] { other->execute(u"DELETE FROM messages WHERE id = 'm0002'"_s); }, 3},
            {"all but the row's own deleted",
             [&] { other->execute(u"DELETE FROM messages WHERE id IN ('m0300', 'm0301')"_s); }, 1},
        };
        for (const Step &step : steps) {
            step.write();
            awaitTask(watcher.poll());
            QTRY_VERIFY2(sizeOf(u"m0001"_s) == step.size, step.what);
        }
        QCOMPARE(m_list->messageCount(), 199);
    }

    // The count beside the title is the folder's, as the sidebar counts it:
    // not the rows paged in so far, and it follows rows stored and deleted
    // beyond them.
    void theTitleCountsTheFolderNotItsPage()
    {
        QList<Message> messages;
        for (int n = 1; n <= 250; ++n)
            messages.append(listInboxMessage(n, daysAgo(n)));
        db->insertAll(messages);
        makeList();
        select(listInbox, 200);
        QTRY_COMPARE(m_list->folderCount(), 250);
        ExternalMessageChanges watcher(DatabaseManager::shared(), test::processRepository().changes());
        awaitTask(watcher.poll());

        const std::unique_ptr<DatabaseConnection> other = DatabaseConnection::open(
            DatabaseManager::shared().databasePath(), DatabaseManager::databaseConfiguration(repositoryTestKey()));
        records::insert(*other, listInboxMessage(251, daysAgo(300)));
        other->execute(u"DELETE FROM messages WHERE id IN ('m0248', 'm0249')"_s);
        awaitTask(watcher.poll());
        QTRY_COMPARE(m_list->folderCount(), 249);
        QCOMPARE(m_list->messageCount(), 200);
    }

    // The start-up decoding of subjects and sender names left encoded reaches
    // the rows where they stand, as a page read would show them: the row
    // alone redrawn, no reset and no new page read.
    void decodedSubjectsAndSendersRedrawInPlace()
    {
        QList<Message> messages;
        for (int n = 1; n <= 3; ++n)
            messages.append(listInboxMessage(n, daysAgo(n)));
        messages[1].subject = u"=?UTF-8?Q?Caf=C3=A9_menu?="_s;
        messages[2].fromName = u"=?UTF-8?B?UmVuw6ll?="_s;
        showInboxRows(messages);
        QAbstractItemModel *model = m_list->model();
        QSignalSpy changed(model, &QAbstractItemModel::dataChanged);
        QSignalSpy reset(model, &QAbstractItemModel::modelReset);
        const qsizetype pagesBefore = m_data->pageCalls.size();
        const auto shown = [model, this](const QString &id, int role) {
            return model->data(model->index(m_list->model()->indexOf(id), 0), role).toString();
        };
        QCOMPARE(shown(u"m0003"_s, MessageListModel::SenderNameRole), u"=?UTF-8?B?UmVuw6ll?="_s);

        awaitTask(AppState::decodeEncodedSubjects(DatabaseManager::shared(), test::processRepository().changes()));
        QTRY_COMPARE(shown(u"m0002"_s, MessageListModel::SubjectRole), u"Café menu"_s);
        QTRY_COMPARE(shown(u"m0003"_s, MessageListModel::SenderNameRole), u"Renée"_s);
        QCOMPARE(changed.count(), 2);
        QCOMPARE(shown(u"m0001"_s, MessageListModel::SubjectRole), u"Subject 1"_s);
        QCOMPARE(reset.count(), 0);
        QCOMPARE(m_data->pageCalls.size(), pagesBefore);
    }

    // A failed folder read empties the list, says why and hides load-older.
    void failedLoadReports()
    {
        db->insert(listInboxMessage(1, daysAgo(1)));
        makeList();
        select(listInbox, 1);
        QTRY_VERIFY(m_list->hasMoreBackfill());
        m_data->failPages = true;
        LogRecorder log;
        m_state->signalListRefresh();
        QTRY_VERIFY(m_state->transientError().has_value());
        QCOMPARE(*m_state->transientError(), u"The list could not be read."_s);
        QCOMPARE(m_list->messageCount(), 0);
        QVERIFY(!m_list->hasMoreBackfill());
        QVERIFY(log.contains(u"Failed to load messages: The list could not be read."_s));
    }

    // A list made while the program starts reads its labels once start-up
    // has opened the database, not before: no failure reaches the window.
    void labelsWaitForStartUp()
    {
        makeList();
        m_data->databaseOpen = false;
        m_list->start();
        m_data->databaseOpen = true;
        m_state->setIsBootstrapComplete(true);
        QTRY_COMPARE(m_data->labelCalls, 1);
        QCOMPARE(m_state->transientError(), std::nullopt);
    }

    // Load older runs one batch for the selection's account and folder and
    // lists what it stored at the end; a failure shows its text.
    void loadOlderAddsTheBatchAtTheEnd()
    {
        for (int n = 1; n <= 3; ++n)
            db->insert(listInboxMessage(n, daysAgo(n)));
        makeList();
        select(u"acc1/Archive/2023"_s, 0);
        QCOMPARE(m_list->backfillFolder(), std::optional(u"Archive/2023"_s));
        select(listInbox, 3);
        QTRY_VERIFY(m_list->showLoadOlder());

        QStringList batches;
        m_batch = [this, &batches](QString accountID, std::optional<QString> folder) -> orvane::Task<qint64> {
            batches.append(accountID + u'/' + folder.value_or(QString()));
            db->insertAll({listInboxMessage(90, daysAgo(90)), listInboxMessage(91, daysAgo(91))});
            co_return 2;
        };
        awaitTask(m_list->loadOlderMessages());
        QCOMPARE(batches, QStringList{u"acc1/INBOX"_s});
        QCOMPARE(listIds(m_list->messages()).mid(3), (QStringList{u"m0090"_s, u"m0091"_s}));
        QVERIFY(!m_list->isLoadingOlder());

        // With a search shown its matches are read again, the batch's among
        // them: the folder's rows came in under the search's title.
        m_state->setSearchQuery(u"91"_s);
        m_list->search()->submitSearch();
        QTRY_COMPARE(m_list->messageCount(), 1);
        QTRY_VERIFY(m_list->showLoadOlder());
        m_batch = [this](QString, std::optional<QString>) -> orvane::Task<qint64> {
            Message reply = listInboxMessage(92, daysAgo(92));
            reply.subject = u"Re: Subject 91"_s;
            db->insertAll({reply, listInboxMessage(93, daysAgo(93))});
            co_return 2;
        };
        awaitTask(m_list->loadOlderMessages());
        QVERIFY(m_state->isSearching());
        QCOMPARE(m_list->title(), u"Search Results"_s);
        QCOMPARE(listIds(m_list->messages()), (QStringList{u"m0091"_s, u"m0092"_s}));
        m_list->search()->clearSearch();
        QTRY_COMPARE(m_list->messageCount(), 7);

        m_batch = [](QString, std::optional<QString>) -> orvane::Task<qint64> {
            throw FakeListError();
            co_return 0;
        };
        awaitTask(m_list->loadOlderMessages());
        QCOMPARE(m_state->transientError(), std::optional(u"The list could not be read."_s));
        QVERIFY(!m_list->isLoadingOlder());

        // Two visible accounts and the unified inbox: nothing to load for.
        Account second = db->addAccount(u"acc2"_s);
        m_state->setAccounts({m_account, second});
        select(u"ALL_INBOXES"_s, 7);
        QCOMPARE(m_list->backfillAccountID(), std::nullopt);
        batches.clear();
        awaitTask(m_list->loadOlderMessages());
        QVERIFY(batches.isEmpty());
    }

    // A request to open a message switches to the unified inbox, waits for
    // it to fill, then selects the message alone and scrolls to it.
    void openRequestSelectsTheMessage()
    {
        Message message = listInboxMessage(7, daysAgo(1));
        message.providerUID = u"4711"_s;
        db->insert(message);
        makeList();
        select(u"acc1/Sent"_s, 0);
        m_state->setSelectedMessageIDs({u"other"_s});
        NotificationCenter::defaultCenter().post(u"orvOpenMessageRequested"_s, {},
                                                 {{u"messageId"_s, u"4711"_s}, {u"sender"_s, u"%zz"_s}});
        QTRY_COMPARE(m_state->selectedFolderPath(), u"ALL_INBOXES"_s);
        QTRY_COMPARE(m_data->clock->sleeperCount(), 1);
        QCOMPARE(m_state->selectedMessageIDs(), QSet<QString>());
        m_data->clock->advance(400ms);
        QTRY_COMPARE(m_state->selectedMessageIDs(), QSet<QString>{u"m0007"_s});
        QCOMPARE(m_list->scrollAnchorID(), std::optional(u"m0007"_s));

        // Unknown ids and user info that is no map of texts change nothing.
        m_state->setSelectedMessageIDs({});
        const int running = orvane::runningDetachedTasks();
        NotificationCenter::defaultCenter().post(u"orvOpenMessageRequested"_s, {}, {{u"messageId"_s, u"999"_s}});
        NotificationCenter::defaultCenter().post(u"orvOpenMessageRequested"_s, {}, {{u"messageId"_s, 4711}});
        QTRY_VERIFY(orvane::runningDetachedTasks() <= running); // the look-ups have ended
        QCOMPARE(m_state->selectedMessageIDs(), QSet<QString>());
    }

    // A path update without a network shows the banner; the toggle hides it.
    void offlineBanner()
    {
        makeList();
        QSignalSpy changed(m_list.get(), &MessageListViewModel::offlineChanged);
        NetworkMonitor::shared().handlePathUpdate(QNetworkInformation::Reachability::Disconnected);
        QVERIFY(m_list->showOfflineBanner());
        QCOMPARE(changed.count(), 1);
        UserDefaults::standard().set(key(UserFeatureFlag::offlineIndicator), false);
        QVERIFY(!m_list->showOfflineBanner());
        UserDefaults::standard().remove(key(UserFeatureFlag::offlineIndicator));
        NetworkMonitor::shared().handlePathUpdate(QNetworkInformation::Reachability::Online);
        QVERIFY(!m_list->showOfflineBanner());
    }

    // Each row's swipes are the stored choices, read afresh every time.
    void swipesFollowTheirChoices()
    {
        makeList();
        QCOMPARE(m_list->swipeAction(true), u"archive"_s);
        QCOMPARE(m_list->swipeAction(false), u"delete"_s);
        UserDefaults::standard().set(SwipePreferences::leadingKey(), u"Snooze"_s);
        SwipePreferences::setTrailingAction(SwipeAction::none);
        QCOMPARE(m_list->swipeAction(true), u"archive"_s);
        QCOMPARE(m_list->swipeAction(false), u"none"_s);
        SwipePreferences::setLeadingAction(SwipeAction::markRead);
        QCOMPARE(m_list->swipeAction(true), u"markRead"_s);
        UserDefaults::standard().remove(SwipePreferences::leadingKey());
        UserDefaults::standard().remove(SwipePreferences::trailingKey());
    }

    // The cached set: lower case, read once, dropped by every change.
    void prioritySenderCache()
    {
        auto &manager = test::processPrioritySenders();
        QCOMPARE(awaitTask(manager.load()), QSet<QString>());
        QVERIFY(manager.hasCache());
        awaitTask(manager.add(u"  Boss@Example.ORG "_s));
        QVERIFY(!manager.hasCache());
        QCOMPARE(awaitTask(manager.load()), QSet<QString>{u"boss@example.org"_s});
        // Written behind its back: still the cached answer.
        db->execute(u"INSERT INTO priority_senders (id, email, addedAt) VALUES ('x', 'new@example.org', '2024-01-01')"_s);
        QCOMPARE(awaitTask(manager.load()).size(), 1);
        awaitTask(manager.remove(u"BOSS@example.org"_s));
        QCOMPARE(awaitTask(manager.load()), QSet<QString>{u"new@example.org"_s});
        awaitTask(manager.add(u"   "_s));
        QCOMPARE(awaitTask(manager.load()), QSet<QString>{u"new@example.org"_s});
    }
};

ORVANE_TEST_CLASS(MessageListViewModelTests)
#include "MessageListViewModelTests.moc"
