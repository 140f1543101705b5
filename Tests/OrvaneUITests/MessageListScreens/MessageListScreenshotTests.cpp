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
    void initTestCase() { m_db = std::make_unique<test::RepositoryDatabase>(); }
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
