/*
 * Renders the real MessageList QML over a test database and checks both the grabbed frames and the
 * items behind them. A case typically inserts rows, builds a state and a view model, waits until
 * the rows are listed, and hands the model to a ViewCapture as `viewModel`. State, list and
 * capture are declared in that order, so that they are destroyed in reverse and the view never
 * outlives its model. One database and one set of user defaults serve all the cases, so a case has
 * to clear old rows where they would matter and undo the settings it changes.
 */
#include "ProcessViewServices.h"
#include "AppStateEngines.h"
#include "RepositoryFixture.h"
#include "TestRegistry.h"
#include "ViewCapture.h"

#include "OrvaneCore/Settings/UserDefaults.h"
#include "OrvaneDomain/App/AppState.h"
#include "OrvaneUI/MessageList/MessageListViewModel.h"
#include "OrvaneUI/MessageList/PrioritySenderManager.h"

#include <QPointer>
#include <QScopeGuard>
#include <QQuickItem>
#include <QSignalSpy>
#include <QTest>
#include <QTimeZone>

using namespace orvane;
using namespace Qt::StringLiterals;
using test::ViewCapture;

namespace {

// Fails unless the named item exists and isShown() accepts it in the given frame, which has to
// come from the same capture. A missing item ends the helper at the first check, so isShown() is
// not handed null. By default a failure leaves only this helper: the test is marked failed, but
// its next lines still run.
void requireShown(const ViewCapture &capture, const QImage &frame, const QString &name)
{
    QString why;
    QQuickItem *item = capture.item(name);
    QVERIFY2(item, qPrintable(u"no item "_s + name));
    QVERIFY2(ViewCapture::isShown(item, frame, &why), qPrintable(name + u": "_s + why));
}

const QByteArray listQml = R"(
    import QtQuick
    import Orvane.MessageList
    MessageList {}
)";

} // namespace

// What a person sees of the list: rows with a selection under the category
// bar, and the empty state.
class MessageListScreenshotTests : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<test::RepositoryDatabase> m_db;

    // The state is taken by reference and must outlive the list returned.
    std::unique_ptr<MessageListViewModel> makeList(test::DesktopState &state)
    {
        MessageListViewModel::Services services;
        // A fixed answer of no, so no case depends on mail left on a server.
        services.hasMoreToBackfill = [](QString) -> orvane::Task<bool> { co_return false; };
        return std::make_unique<MessageListViewModel>(test::processViewServices(state), UserDefaults::standard(), services);
    }

    // The list over the account's inbox, once its `count` rows are in; none
    // when they do not come.
    std::unique_ptr<MessageListViewModel> inboxList(test::DesktopState &state, const Account &account, int count)
    {
        state.setAccounts({account});
        auto list = makeList(state);
        // The folder is selected once the account is set and the list exists, so the selection
        // reaches the list as a change. For acc1 the path is "acc1/INBOX".
        state.setSelectedFolderPath(account.id + u"/INBOX"_s);
        // The wait runs the event loop, which the list needs to load its rows. The count must
        // match exactly, so surplus rows time out just as missing ones do. The null result then
        // fails the caller's QVERIFY(list) before the list is used.
        if (!QTest::qWaitFor([&] { return list->messageCount() == count; }))
            return nullptr;
        return list;
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_db = std::make_unique<test::RepositoryDatabase>();
        // Rows draw their initials; no logo lookup leaves the machine.
        UserDefaults::standard().set(u"privacy.senderLogosEnabled"_s, false);
    }
    void cleanupTestCase() { m_db.reset(); }

    // Test slots run in the order they are declared, so this case starts on a new database and
    // needs no clearing of messages, unlike several of those below.
    void rowsWithSelectionAndCategories()
    {
        Account account = m_db->addAccount(u"acc1"_s);
        // Set on the local copy only. It reaches the list through setAccounts(), not through the
        // database.
        account.color = u"#4A7BD0"_s;
        test::processPrioritySenders().resetForTesting();
        const QStringList senders{u"Ann Lee"_s, u"Bob Stone"_s, u"Carla Diaz"_s, u"Dev Patel"_s, u"Eve Moss"_s};
        for (int n = 0; n < 5; ++n) {
            Message message = test::makeMessage(u"m%1"_s.arg(n + 1), u"acc1"_s, test::daysAgo(n));
            message.isInbox = true;
            message.fromName = senders[n];
            message.fromAddress = u"person%1@example.org"_s.arg(n);
            message.subject = u"Plans for week %1"_s.arg(n + 10);
            message.snippet = u"Hello &amp; welcome &mdash; here are the notes from <b>today's</b> meeting."_s;
            // The rows differ so that one frame shows several looks: m1 is unread and starred, m2
            // is read with an attachment, m3 is unread with the label Work, m4 is read and m5 is
            // unread with nothing else.
            message.isRead = n % 2 == 1;
            message.isStarred = n == 0;
            message.labels = n == 2 ? QStringList{u"Work"_s} : QStringList{};
            message.hasAttachments = n == 1;
            m_db->insert(message);
        }
        test::DesktopState state{test::desktopAccountManager(), test::processStore()};
        auto list = inboxList(state, account, 5);
        QVERIFY(list);
        state.setSelectedMessageIDs({u"m2"_s});

        ViewCapture capture(listQml, QSize(460, 640), {{u"viewModel"_s, QVariant::fromValue(list.get())}});
        QVERIFY2(capture.root(), qPrintable(capture.errors()));
        // Row items appear some time after the model has its rows. m5 is the oldest message and so
        // the last row, which makes it the one to wait for.
        QTRY_VERIFY(capture.item(u"messageList.row.m5"_s));
        const QImage frame = capture.grab(u"message-list-rows"_s);
        requireShown(capture, frame, u"messageList.categoryBar"_s);
        requireShown(capture, frame, u"messageList.title"_s);
        requireShown(capture, frame, u"messageList.search"_s);
        for (int n = 1; n <= 5; ++n)
            requireShown(capture, frame, u"messageList.row.m%1"_s.arg(n));
        requireShown(capture, frame, u"messageRow.subject.m2"_s);
        requireShown(capture, frame, u"messageRow.preview.m1"_s);
        // The selected row is tinted, the others are not.
        QVERIFY(ViewCapture::colourShare(capture.item(u"messageList.row.m2"_s), frame, QColor(221, 233, 249), 10)
                > 0.4);
        // The two limits work together: over 40% of selected m2 must be tinted and under 10% of
        // unselected m3. A tint over the whole list fails, as does no tint at all.
        QVERIFY(ViewCapture::colourShare(capture.item(u"messageList.row.m3"_s), frame, QColor(221, 233, 249), 10)
                < 0.1);
        // The item exists even while rows are listed, so its visibility is what tells the two
        // states apart.
        QVERIFY(!capture.item(u"messageList.emptyState"_s)->isVisible());

        // The two tabs halve the bar, each title centred over its half, in
        // a list as narrow as the smallest window leaves it and a wider one.
        for (const int width : {330, 460}) {
            // Each width gets a view of its own over the same view model, so no layout is carried
            // over from the other width.
            ViewCapture sized(listQml, QSize(width, 400), {{u"viewModel"_s, QVariant::fromValue(list.get())}});
            QVERIFY2(sized.root(), qPrintable(sized.errors()));
            QTRY_VERIFY(sized.item(u"messageList.row.m1"_s));
            // The image is not examined here. Rendering a frame brings the layout up to date
            // before positions are read from the items.
            sized.grab(u"message-list-categories-%1"_s.arg(width));
            QQuickItem *bar = sized.item(u"messageList.categoryBar"_s);
            // Gives the middle of an item as a scene x, so that titles and bar can be compared
            // although their parents differ.
            const auto centre = [](QQuickItem *item) { return item->mapToScene(QPointF(item->width() / 2, 0)).x(); };
            const double barLeft = bar->mapToScene(QPointF(0, 0)).x();
            const double half = bar->width() / 2;
            QQuickItem *primary = sized.item(u"messageList.category.Primary"_s);
            QQuickItem *other = sized.item(u"messageList.category.Other"_s);
            // One pixel is allowed because an odd width cannot be halved evenly: 331 would give
            // tabs of 165 and 166.
            QVERIFY2(std::abs(primary->width() - other->width()) <= 1,
                     qPrintable(u"%1 px: tabs %2 and %3 wide"_s.arg(width).arg(primary->width()).arg(other->width())));
            // The centres lie at a quarter and three quarters of the bar. A bar 330 wide starting
            // at x = 0 has halves of 165, so Primary is expected at 82.5 and Other at 247.5.
            const QList<std::pair<QString, double>> titles = {{u"Primary"_s, barLeft + half / 2},
                                                              {u"Other"_s, barLeft + half * 3 / 2}};
            for (const auto &[title, expected] : titles) {
                const double shown = centre(sized.item(u"messageList.categoryTitle."_s + title));
                QVERIFY2(std::abs(shown - expected) <= 10,
                         qPrintable(u"%1 px: %2 centred at %3, its half's centre is %4"_s.arg(width).arg(title)
                                        .arg(shown).arg(expected)));
            }
        }
    }

    // A hovered row shows its buttons beside an initials avatar; a secondary
    // click opens the menu, here with its Flag submenu open.
    void hoveredRowAndContextMenu()
    {
        // Only the messages go; accounts added by earlier cases stay. That is why each case adds
        // an account under an id of its own.
        m_db->execute(u"DELETE FROM messages"_s);
        Account account = m_db->addAccount(u"acc2"_s);
        test::processPrioritySenders().resetForTesting();
        for (int n = 0; n < 3; ++n) {
            Message message = test::makeMessage(u"h%1"_s.arg(n + 1), u"acc2"_s, test::daysAgo(n));
            message.isInbox = true;
            message.fromName = n == 0 ? u"Quinn Avery"_s : u"Robin Hale"_s;
            message.fromAddress = u"person%1@example.org"_s.arg(n);
            message.subject = u"Quarterly numbers %1"_s.arg(n);
            // A thread for each message, so that no two of them belong to one conversation.
            message.threadID = u"t%1"_s.arg(n);
            m_db->insert(message);
        }
        test::DesktopState state{test::desktopAccountManager(), test::processStore()};
        auto list = inboxList(state, account, 3);
        QVERIFY(list);

        // Tall enough for the whole menu.
        ViewCapture capture(listQml, QSize(560, 1100), {{u"viewModel"_s, QVariant::fromValue(list.get())}});
        QVERIFY2(capture.root(), qPrintable(capture.errors()));
        QTRY_VERIFY(capture.item(u"messageList.row.h1"_s));
        // Hovering is reported straight to the view model, so this step does not rely on pointer
        // events reaching an offscreen window.
        list->hoverEntered(u"h1"_s);
        // The hover actions are made when the row is hovered.
        QTRY_VERIFY(capture.item(u"messageRow.hover.archive.h1"_s) && capture.item(u"messageRow.hover.archive.h1"_s)->isVisible());
        const QImage hovered = capture.grab(u"message-list-hovered-row"_s);
        for (const char *name : {"messageRow.hover.archive.h1", "messageRow.hover.spam.h1",
                                 "messageRow.hover.delete.h1", "messageRow.star.h1", "messageRow.avatar.h1"})
            requireShown(capture, hovered, QString::fromLatin1(name));
        // The avatar is its colour with a white letter on it.
        QQuickItem *avatar = capture.item(u"messageRow.avatar.h1"_s);
        const double white = ViewCapture::colourShare(avatar, hovered, Qt::white, 40);
        // The lower limit proves that a letter was drawn, and the upper one that the disc behind
        // it is not white itself.
        QVERIFY2(white > 0.02 && white < 0.9, qPrintable(QString::number(white)));

        QQuickItem *row = capture.item(u"messageList.row.h1"_s);
        // openRowMenu is a QML function, whose untyped parameters are QVariants, hence the wrapped
        // arguments. The call returns false when no such function exists, so a renamed one fails
        // here.
        QVERIFY(QMetaObject::invokeMethod(capture.root(), "openRowMenu", Q_ARG(QVariant, u"h1"_s),
                                          Q_ARG(QVariant, QVariant::fromValue(row)),
                                          Q_ARG(QVariant, QPointF(60, 20))));
        auto menuItem = [&](const QString &text) {
            // findChild() follows object parents, not visual ones, so it reaches menu entries from
            // the root even though they are drawn elsewhere in the window.
            return capture.root()->findChild<QQuickItem *>(u"messageList.menu."_s + text);
        };
        QTRY_VERIFY(menuItem(u"Reply"_s) && menuItem(u"Reply"_s)->isVisible());
        // The Flag entry is the item that carries the Flag submenu.
        QObject *flagMenu = capture.root()->findChild<QObject *>(u"messageList.menu.Flag"_s);
        QVERIFY(flagMenu);
        QQuickItem *flagEntry = nullptr;
        // The entry is recognised by its subMenu property. An item without that property yields a
        // null pointer, which cannot match because flagMenu was checked just above.
        for (QQuickItem *item : capture.root()->findChildren<QQuickItem *>()) {
            if (item->property("subMenu").value<QObject *>() == flagMenu)
                flagEntry = item;
        }
        QVERIFY(flagEntry);
        // Hovering the entry opens its submenu beside it (after a delay).
        const QPoint centre =
            flagEntry->mapToScene(QPointF(flagEntry->width() / 2, flagEntry->height() / 2)).toPoint();
        // Two moves, from 4 pixels left of the centre to the centre itself, so that the entry sees
        // a pointer travelling over it and not just one position.
        QTest::mouseMove(&capture.window(), centre - QPoint(4, 0));
        QTest::mouseMove(&capture.window(), centre);
        QTest::qWait(0);
        // Running out of time here is not a failure. The second is only a chance for the hover to
        // work before the submenu is opened directly.
        if (!QTest::qWaitFor([&] { return flagMenu->property("visible").toBool(); }, 1000)) {
            // Offscreen pointers do not always cascade; show it beside the menu.
            flagMenu->setProperty("parent", QVariant::fromValue(capture.root()));
            // A popup's position is relative to its parent, which is now the root, so (250, 140)
            // lies well inside the 560 by 1100 view.
            flagMenu->setProperty("x", 250);
            flagMenu->setProperty("y", 140);
            QVERIFY(QMetaObject::invokeMethod(flagMenu, "open"));
        }
        // Both ways of opening meet here: the frame is grabbed only when an entry of the submenu
        // is visible.
        QTRY_VERIFY(menuItem(u"School"_s) && menuItem(u"School"_s)->isVisible());
        const QImage menu = capture.grab(u"message-list-context-menu"_s);
        for (const char *text : {"Reply", "Mark as Read", "Mute Conversation", "Archive", "Delete",
                                 "View Mail Source", "Home", "School", "Remove Flag"})
        {
            // Menus live in the window's overlay, outside the list's items.
            QString why;
            QQuickItem *entry = menuItem(QString::fromLatin1(text));
            QVERIFY2(entry, text);
            QVERIFY2(ViewCapture::isShown(entry, menu, &why), qPrintable(QString::fromLatin1(text) + u": "_s + why));
        }
    }

    // The selected, hovered row at the list's width in the narrowest window
    // and at a roomy width: the name is whole beside the date, the hover
    // actions are drawn symbols inside the row (none spills onto the next
    // one), and the date keeps its time where there is room for it.
    void rowPartsStayApart_data()
    {
        // Names and types must match the QFETCH lines of the test. wholeDate says whether the date
        // is expected to include its time.
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("wholeDate");
        QTest::newRow("narrowest window") << 300 << false;
        QTest::newRow("roomy") << 560 << true;
    }
    void rowPartsStayApart()
    {
        QFETCH(int, width);
        QFETCH(bool, wholeDate);
        m_db->execute(u"DELETE FROM messages"_s);
        // The test runs once for each data row on the same database, so the width goes into the
        // id: narrow300, then narrow560.
        const QString accountID = u"narrow%1"_s.arg(width);
        Account account = m_db->addAccount(accountID);
        test::processPrioritySenders().resetForTesting();
        for (int n = 1; n <= 2; ++n) {
            // A fixed time rather than daysAgo(), so the date to be fitted in does not move with
            // the day of the run. n2, at 08:02, is newer than n1, at 08:01, and so has a row below
            // it that its buttons could spill onto.
            Message message = test::makeMessage(u"n%1"_s.arg(n), accountID,
                                                QDateTime(QDate(2023, 11, 14), QTime(8, n), QTimeZone::utc()));
            message.isInbox = true;
            message.fromName = u"Anna Berg"_s;
            message.fromAddress = u"anna@example.org"_s;
            message.subject = u"Mail %1"_s.arg(n);
            message.snippet = u"Text of mail %1, with a few more words."_s.arg(n);
            message.threadID = u"nt%1"_s.arg(n);
            m_db->insert(message);
        }
        test::DesktopState state{test::desktopAccountManager(), test::processStore()};
        auto list = inboxList(state, account, 2);
        QVERIFY(list);
        // Selection and hover both fall on n2, so its row carries everything that competes for the
        // width.
        state.setSelectedMessageIDs({u"n2"_s});

        ViewCapture capture(listQml, QSize(width, 500), {{u"viewModel"_s, QVariant::fromValue(list.get())}});
        QVERIFY2(capture.root(), qPrintable(capture.errors()));
        QTRY_VERIFY(capture.item(u"messageList.row.n1"_s));
        list->hoverEntered(u"n2"_s);
        // The hover actions are made when the row is hovered.
        QTRY_VERIFY(capture.item(u"messageRow.hover.archive.n2"_s) && capture.item(u"messageRow.hover.archive.n2"_s)->isVisible());
        QQuickItem *sender = capture.item(u"messageRow.sender.n2"_s);
        QQuickItem *date = capture.item(u"messageRow.date.n2"_s);
        const QImage frame = capture.grab(u"message-list-row-%1"_s.arg(width));

        // Scene coordinates make items with different parents comparable.
        const auto sceneRect = [](const QQuickItem *item) {
            return item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
        };
        // A Text item reports truncated when it had to be shortened, so false means that "Anna
        // Berg" is drawn in full.
        QVERIFY(!sender->property("truncated").toBool());
        QVERIFY(date);
        // Name and date may touch but not overlap.
        QVERIFY(sceneRect(sender).right() <= sceneRect(date).left());
        requireShown(capture, frame, u"messageRow.date.n2"_s);
        // A colon stands for the time, as in 8:02. The one comparison works both ways: the colon
        // must be there at 560 and must be absent at 300.
        QCOMPARE(date->property("text").toString().contains(u':'), wholeDate);

        const QRectF row = sceneRect(capture.item(u"messageList.row.n2"_s));
        QList<QQuickItem *> buttons = capture.items(u"messageRow.hover."_s);
        // Star and pin are fetched by name because theirs do not begin with "messageRow.hover.".
        buttons << capture.item(u"messageRow.star.n2"_s) << capture.item(u"messageRow.pin.n2"_s);
        // Star and pin alone make two, so this also demands at least three hover actions and keeps
        // the loop from passing with hardly anything to check.
        QVERIFY(buttons.size() >= 5);
        for (QQuickItem *button : std::as_const(buttons)) {
            // An item may exist without being on screen, and hidden ones have no place in the
            // frame to check.
            if (!button->isVisible())
                continue;
            const QString name = button->objectName();
            QVERIFY2(row.contains(sceneRect(button)), qPrintable(name + u" lies outside its row"_s));
            requireShown(capture, frame, name);
            // The face is a drawn symbol: a font draws a symbol character as
            // a stray mark, or as a box where it has none.
            for (const QQuickItem *child : button->findChildren<QQuickItem *>()) {
                // A child without a text property gives an empty string and passes. One with text
                // is accepted only while it is hidden.
                const QString text = child->property("text").toString();
                QVERIFY2(text.isEmpty() || !child->isVisible(), qPrintable(name + u" draws the text "_s + text));
            }
        }
    }

    // Bodies arriving refresh the list while a person works in it: the rows
    // on screen change in place (the new preview), with no reset, removal,
    // insertion or move, so the row under the pointer is the same item and
    // a click on it lands.
    void rowsStayWhileBodiesArrive()
    {
        m_db->execute(u"DELETE FROM messages"_s);
        Account account = m_db->addAccount(u"bodies"_s);
        test::processPrioritySenders().resetForTesting();
        for (int n = 1; n <= 3; ++n) {
            Message message = test::makeMessage(u"b%1"_s.arg(n), u"bodies"_s, test::daysAgo(n));
            message.isInbox = true;
            message.fromName = u"Robin Hale"_s;
            message.subject = u"Waiting for its body %1"_s.arg(n);
            message.threadID = u"bt%1"_s.arg(n);
            m_db->insert(message);
        }
        test::DesktopState state{test::desktopAccountManager(), test::processStore()};
        auto list = inboxList(state, account, 3);
        QVERIFY(list);

        ViewCapture capture(listQml, QSize(460, 640), {{u"viewModel"_s, QVariant::fromValue(list.get())}});
        QVERIFY2(capture.root(), qPrintable(capture.errors()));
        QTRY_VERIFY(capture.item(u"messageList.row.b3"_s));
        // A QPointer turns null when its item is destroyed. With plain pointers, a new row made at
        // the same address would pass for the old one at the end.
        QList<QPointer<QQuickItem>> rows;
        for (int n = 1; n <= 3; ++n)
            rows.append(capture.item(u"messageList.row.b%1"_s.arg(n)));
        QAbstractItemModel *model = list->model();
        // The spies start after the rows are in, so the first load is not counted. dataChanged is
        // left out because it is the signal an in-place change is meant to send.
        QSignalSpy reset(model, &QAbstractItemModel::modelReset);
        QSignalSpy removed(model, &QAbstractItemModel::rowsRemoved);
        QSignalSpy inserted(model, &QAbstractItemModel::rowsInserted);
        QSignalSpy moved(model, &QAbstractItemModel::rowsMoved);
        QSignalSpy layout(model, &QAbstractItemModel::layoutChanged);

        for (int n = 1; n <= 3; ++n) {
            m_db->execute(u"UPDATE messages SET bodyText = ?, snippet = ? WHERE id = ?"_s,
                          {u"The body of message %1 is here."_s.arg(n), u"The body of message %1 is here."_s.arg(n),
                           u"b%1"_s.arg(n)});
            // The update goes straight to the database, past the state, so the list has to be told
            // to read again.
            state.signalListRefresh();
            // Each preview is awaited before the next update, so the three refreshes run one by
            // one and are finished before the signals are counted.
            QTRY_COMPARE(capture.item(u"messageRow.preview.b%1"_s.arg(n))->property("text").toString(),
                         u"The body of message %1 is here."_s.arg(n));
        }
        // Counts cannot be negative, so a sum of 0 means that none of the five signals was sent.
        QCOMPARE(reset.count() + removed.count() + inserted.count() + moved.count() + layout.count(), 0);
        for (int n = 1; n <= 3; ++n)
            QCOMPARE(capture.item(u"messageList.row.b%1"_s.arg(n)), rows[n - 1].data());
    }

    void emptyState()
    {
        m_db->execute(u"DELETE FROM messages"_s);
        test::DesktopState state{test::desktopAccountManager(), test::processStore()};
        // makeList() is enough here: no account is set and no folder is selected, so there are no
        // rows to wait for.
        auto list = makeList(state);
        ViewCapture capture(listQml, QSize(460, 640), {{u"viewModel"_s, QVariant::fromValue(list.get())}});
        QVERIFY2(capture.root(), qPrintable(capture.errors()));
        const QImage frame = capture.grab(u"message-list-empty"_s);
        requireShown(capture, frame, u"messageList.emptyState"_s);
        // The list and the bar still exist when there is nothing to show, so they are checked for
        // being hidden, not for being absent.
        QVERIFY(!capture.item(u"messageList.list"_s)->isVisible());
        QVERIFY(!capture.item(u"messageList.categoryBar"_s)->isVisible());
    }

    // Under the dark theme the toolbar's buttons draw their marks in the
    // theme's light text on the list's dark ground.
    void toolbarInTheDarkTheme()
    {
        UserDefaults::standard().set(u"themeMode"_s, u"dark"_s);
        // A failed check returns from the test early, and the guard still removes the setting
        // then; otherwise later cases would run dark. Being declared before the state, list and
        // view, it acts after they are gone.
        const auto lightAgain = qScopeGuard([] { UserDefaults::standard().remove(u"themeMode"_s); });
        test::DesktopState state{test::desktopAccountManager(), test::processStore()};
        auto list = makeList(state);
        ViewCapture capture(listQml, QSize(460, 640), {{u"viewModel"_s, QVariant::fromValue(list.get())}});
        QVERIFY2(capture.root(), qPrintable(capture.errors()));
        const QImage frame = capture.grab(u"message-list-toolbar-dark"_s);
        // These buttons need neither account nor messages, so the list is left empty.
        for (const QString &name : {u"messageList.sort"_s, u"messageList.newMessage"_s, u"messageList.refresh"_s}) {
            QString why;
            QVERIFY2(ViewCapture::readsDark(capture.item(name), frame, &why),
                     qPrintable(name + u": "_s + why));
        }
    }

    // Under the dark theme a row's attachment mark is drawn in the theme's
    // secondary text, not in the drawing's own dark grey.
    void attachmentMarkInTheDarkTheme()
    {
        UserDefaults::standard().set(u"themeMode"_s, u"dark"_s);
        const auto lightAgain = qScopeGuard([] { UserDefaults::standard().remove(u"themeMode"_s); });
        // Nothing is cleared here: emptyState() has emptied the table and the case after it
        // inserts no message, so the inbox holds just the one below.
        const Account account = m_db->addAccount(u"acc-dark"_s);
        Message message = test::makeMessage(u"clip"_s, u"acc-dark"_s, test::daysAgo(0));
        message.isInbox = true;
        message.hasAttachments = true;
        m_db->insert(message);
        test::DesktopState state{test::desktopAccountManager(), test::processStore()};
        auto list = inboxList(state, account, 1);
        QVERIFY(list);
        ViewCapture capture(listQml, QSize(460, 300), {{u"viewModel"_s, QVariant::fromValue(list.get())}});
        QVERIFY2(capture.root(), qPrintable(capture.errors()));
        // The mark's name carries no message id, so a single row with an attachment keeps the
        // lookup unambiguous.
        QTRY_VERIFY(capture.item(u"messageRow.attachmentMark"_s));
        const QImage frame = capture.grab(u"message-list-attachment-dark"_s);
        QString why;
        // The expected grey, (161, 161, 166), is written out and not read from the theme, so a new
        // secondary text colour in the dark theme has to be entered here too.
        QVERIFY2(ViewCapture::drawsIn(capture.item(u"messageRow.attachmentMark"_s), frame, QColor(0xa1, 0xa1, 0xa6), 0.05,
                                      &why),
                 qPrintable(why));
    }
};

ORVANE_TEST_CLASS(MessageListScreenshotTests)
#include "MessageListScreenshotTests.moc"
