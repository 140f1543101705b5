#include "RepositoryFixture.h"
#include "TestRegistry.h"
#include "ViewCapture.h"

#include "OrvaneCore/Settings/UserDefaults.h"
#include "OrvaneDomain/App/AppState.h"
#include "OrvaneUI/MessageList/MessageListViewModel.h"
#include "OrvaneUI/MessageList/PrioritySenderManager.h"

#include <QQuickItem>
#include <QTest>

using namespace orvane;
using namespace Qt::StringLiterals;
using test::ViewCapture;

namespace {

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

    std::unique_ptr<MessageListViewModel> makeList(AppState &state)
    {
        MessageListViewModel::Services services;
        services.hasMoreToBackfill = [](QString) -> orvane::Task<bool> { co_return false; };
        return std::make_unique<MessageListViewModel>(state, UserDefaults::standard(), services);
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_db = std::make_unique<test::RepositoryDatabase>();
        // Rows draw their initials; no logo lookup leaves the machine.
        UserDefaults::standard().set(u"privacy.senderLogosEnabled"_s, false);
    }
    void cleanupTestCase() { m_db.reset(); }

    void rowsWithSelectionAndCategories()
    {
        Account account = m_db->addAccount(u"acc1"_s);
        account.color = u"#4A7BD0"_s;
        PrioritySenderManager::resetSharedForTesting();
        const QStringList senders{u"Ann Lee"_s, u"Bob Stone"_s, u"Carla Diaz"_s, u"Dev Patel"_s, u"Eve Moss"_s};
        for (int n = 0; n < 5; ++n) {
            Message message = test::makeMessage(u"m%1"_s.arg(n + 1), u"acc1"_s, test::daysAgo(n));
            message.isInbox = true;
            message.fromName = senders[n];
            message.fromAddress = u"person%1@example.org"_s.arg(n);
            message.subject = u"Plans for week %1"_s.arg(n + 10);
            message.snippet = u"Hello &amp; welcome &mdash; here are the notes from <b>today's</b> meeting."_s;
            message.isRead = n % 2 == 1;
            message.isStarred = n == 0;
            message.labels = n == 2 ? QStringList{u"Work"_s} : QStringList{};
            message.hasAttachments = n == 1;
            m_db->insert(message);
        }
        AppState state;
        state.setAccounts({account});
        auto list = makeList(state);
        state.setSelectedFolderPath(u"acc1/INBOX"_s);
        QTRY_COMPARE(list->messageCount(), 5);
        state.setSelectedMessageIDs({u"m2"_s});

        ViewCapture capture(listQml, QSize(460, 640), {{u"viewModel"_s, QVariant::fromValue(list.get())}});
        QVERIFY2(capture.root(), qPrintable(capture.errors()));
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
        QVERIFY(ViewCapture::colourShare(capture.item(u"messageList.row.m3"_s), frame, QColor(221, 233, 249), 10)
                < 0.1);
        QVERIFY(!capture.item(u"messageList.emptyState"_s)->isVisible());
    }

    // A hovered row shows its buttons beside an initials avatar; a secondary
    // click opens the menu, here with its Flag submenu open.
    void hoveredRowAndContextMenu()
    {
        m_db->execute(u"DELETE FROM messages"_s);
        Account account = m_db->addAccount(u"acc2"_s);
        PrioritySenderManager::resetSharedForTesting();
        for (int n = 0; n < 3; ++n) {
            Message message = test::makeMessage(u"h%1"_s.arg(n + 1), u"acc2"_s, test::daysAgo(n));
            message.isInbox = true;
            message.fromName = n == 0 ? u"Quinn Avery"_s : u"Robin Hale"_s;
            message.fromAddress = u"person%1@example.org"_s.arg(n);
            message.subject = u"Quarterly numbers %1"_s.arg(n);
            message.threadID = u"t%1"_s.arg(n);
            m_db->insert(message);
        }
        AppState state;
        state.setAccounts({account});
        auto list = makeList(state);
        state.setSelectedFolderPath(u"acc2/INBOX"_s);
        QTRY_COMPARE(list->messageCount(), 3);

        // Tall enough for the whole menu.
        ViewCapture capture(listQml, QSize(560, 1100), {{u"viewModel"_s, QVariant::fromValue(list.get())}});
        QVERIFY2(capture.root(), qPrintable(capture.errors()));
        QTRY_VERIFY(capture.item(u"messageList.row.h1"_s));
        list->hoverEntered(u"h1"_s);
        QTRY_VERIFY(capture.item(u"messageRow.hover.archive.h1"_s)->isVisible());
        const QImage hovered = capture.grab(u"message-list-hovered-row"_s);
        for (const char *name : {"messageRow.hover.archive.h1", "messageRow.hover.spam.h1",
                                 "messageRow.hover.delete.h1", "messageRow.star.h1", "messageRow.avatar.h1"})
            requireShown(capture, hovered, QString::fromLatin1(name));
        // The avatar is its colour with a white letter on it.
        QQuickItem *avatar = capture.item(u"messageRow.avatar.h1"_s);
        const double white = ViewCapture::colourShare(avatar, hovered, Qt::white, 40);
        QVERIFY2(white > 0.02 && white < 0.9, qPrintable(QString::number(white)));

        QQuickItem *row = capture.item(u"messageList.row.h1"_s);
        QVERIFY(QMetaObject::invokeMethod(capture.root(), "openRowMenu", Q_ARG(QVariant, u"h1"_s),
                                          Q_ARG(QVariant, QVariant::fromValue(row)),
                                          Q_ARG(QVariant, QPointF(60, 20))));
        auto menuItem = [&](const QString &text) {
            return capture.root()->findChild<QQuickItem *>(u"messageList.menu."_s + text);
        };
        QTRY_VERIFY(menuItem(u"Reply"_s) && menuItem(u"Reply"_s)->isVisible());
        // The Flag entry is the item that carries the Flag submenu.
        QObject *flagMenu = capture.root()->findChild<QObject *>(u"messageList.menu.Flag"_s);
        QVERIFY(flagMenu);
        QQuickItem *flagEntry = nullptr;
        for (QQuickItem *item : capture.root()->findChildren<QQuickItem *>()) {
            if (item->property("subMenu").value<QObject *>() == flagMenu)
                flagEntry = item;
        }
        QVERIFY(flagEntry);
        // Hovering the entry opens its submenu beside it (after a delay).
        const QPoint centre =
            flagEntry->mapToScene(QPointF(flagEntry->width() / 2, flagEntry->height() / 2)).toPoint();
        QTest::mouseMove(&capture.window(), centre - QPoint(4, 0));
        QTest::mouseMove(&capture.window(), centre);
        QTest::qWait(0);
        if (!QTest::qWaitFor([&] { return flagMenu->property("visible").toBool(); }, 1000)) {
            // Offscreen pointers do not always cascade; show it beside the menu.
            flagMenu->setProperty("parent", QVariant::fromValue(capture.root()));
            flagMenu->setProperty("x", 250);
            flagMenu->setProperty("y", 140);
            QVERIFY(QMetaObject::invokeMethod(flagMenu, "open"));
        }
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

    void emptyState()
    {
        m_db->execute(u"DELETE FROM messages"_s);
        AppState state;
        auto list = makeList(state);
        ViewCapture capture(listQml, QSize(460, 640), {{u"viewModel"_s, QVariant::fromValue(list.get())}});
        QVERIFY2(capture.root(), qPrintable(capture.errors()));
        const QImage frame = capture.grab(u"message-list-empty"_s);
        requireShown(capture, frame, u"messageList.emptyState"_s);
        QVERIFY(!capture.item(u"messageList.list"_s)->isVisible());
        QVERIFY(!capture.item(u"messageList.categoryBar"_s)->isVisible());
    }
};

ORVANE_TEST_CLASS(MessageListScreenshotTests)
#include "MessageListScreenshotTests.moc"
