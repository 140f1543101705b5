/*
 * Loads the real OutboxList view over a test database and checks what its rows show. A test
 * inserts messages, builds an OutboxItemModel on the process's outbox manager, hands it to the QML
 * and finds items by names ending in the message's id, such as outbox.retry.failed. Actions are
 * called on the model, not clicked, and their effect is followed to the stored row and back to the
 * view. The outbox and its database are shared by the whole process, so init() has to set them up
 * anew for each test.
 */
#include "AppStateEngines.h"
#include "AwaitTask.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"
#include "ViewCapture.h"
#include "ProcessViewServices.h"
#include "ProcessStores.h"

#include "OrvaneData/Store/DatabaseManager.h"
#include "OrvaneData/Records/Account.h"
#include "OrvaneData/Records/Message.h"
#include "OrvaneData/Records/RecordStore.h"
#include "OrvaneDomain/App/AppState.h"
#include "OrvaneDomain/Outbox/OutboxManager.h"
#include "OrvaneUI/Outbox/OutboxItemModel.h"
#include "OrvaneUI/Support/ViewServices.h"

#include <QQuickItem>
#include <QTest>

using namespace orvane;
using namespace Qt::StringLiterals;
using test::ViewCapture;

namespace {

// A message from the `acct` account that init() inserts. minutesAgo sets the date back, so 5 gives
// a date 300 seconds before now.
Message outgoing(const QString &id, OutboxStatus status, int minutesAgo)
{
    Message row;
    row.id = id;
    row.accountID = u"acct"_s;
    row.fromAddress = u"me@example.org"_s;
    row.toAddresses = {u"ana@example.org"_s, u"ben@example.org"_s};
    row.subject = u"Quarterly figures "_s + id;
    row.bodyText = u"Here are the figures we spoke about on Monday."_s;
    row.folderPath = u"Outbox"_s;
    row.outboxStatus = status;
    row.date = QDateTime::currentDateTimeUtc().addSecs(-60 * minutesAgo);
    return row;
}

template<typename R>
void insert(const R &record)
{
    // The closure takes its own copy of the record, and the wait means that the row is stored
    // before the caller goes on.
    test::awaitTask(DatabaseManager::shared().write([record](DatabaseConnection &db) { records::insert(db, record); }));
}

// Reads the database rather than the model, so a test sees what was saved and not what the list
// displays.
std::optional<Message> stored(const QString &id)
{
    return test::awaitTask(
        DatabaseManager::shared().read([id](DatabaseConnection &db) { return records::fetchOne<Message>(db, id); }));
}

} // namespace

// The outbox list over the real outbox manager and database: what a failed
// message shows, and what its buttons do.
class OutboxListScreenshotTests : public QObject {
    Q_OBJECT

    std::unique_ptr<test::TestEnvironment> m_env;

private Q_SLOTS:
    void init()
    {
        m_env = std::make_unique<test::TestEnvironment>();
        // The manager is shared by the process, so it is closed before being pointed at a new file
        // under this test's root. The outbox is reset only once the new database is ready.
        DatabaseManager::shared().close();
        DatabaseManager::shared().configureForTesting(
            m_env->root() + u"/outbox.sqlite"_s,
            QByteArrayLiteral("x'3C1D9F0A8B7E6D5C4B3A29180716253443526170819FAEBDCCDBEAF908172635'"));
        test::awaitTask(DatabaseManager::shared().initialize());
        test::resetProcessOutbox();
        Account account;
        account.id = u"acct"_s;
        account.email = u"me@example.org"_s;
        account.isEnabled = false;
        insert(account);
    }

    void cleanup()
    {
        // The outbox works on the database and the database file lies under the environment's
        // root, so they are let go in that order.
        test::resetProcessOutbox();
        DatabaseManager::shared().close();
        m_env.reset();
    }

    void failedRowWithDiagnostics()
    {
        Message failed = outgoing(u"failed"_s, OutboxStatus::failed, 5);
        // 13 characters of prefix and 687 of filler make 700, more than the 600 that the
        // diagnostics text shows. The comparison below therefore expects the last 100 to be cut.
        failed.sendFailureReason = u"Send failed: "_s + QString(687, u'x');
        insert(failed);
        Message scheduled = outgoing(u"later"_s, OutboxStatus::scheduled, 30);
        scheduled.scheduledSendAt = QDateTime::currentDateTimeUtc().addDays(1);
        insert(scheduled);
        insert(outgoing(u"held"_s, OutboxStatus::pending, 60));

        OutboxManager &outbox = test::processOutbox();
        // Locals are destroyed in reverse order, so the view goes first, then the model, then the
        // state that the model's edit action writes to.
        test::DesktopState state{test::desktopAccountManager(), test::processStore()};
        OutboxItemModel model(outbox, stateViewServices(state));
        ViewCapture capture(R"(
            import QtQuick
            import Orvane.Outbox
            OutboxList { }
        )", QSize(460, 520), {{u"model"_s, QVariant::fromValue<QObject *>(&model)}});
        QVERIFY2(capture.root(), qPrintable(capture.errors()));
        QTRY_COMPARE(model.count(), 3);
        QCOMPARE(model.failedCount(), 1);
        model.setDiagnosticsExpanded(u"failed"_s, true);
        const QImage frame = capture.grab(u"outbox-failed-diagnostics"_s);

        QCOMPARE(capture.item(u"outbox.status.failed"_s)->property("text").toString(), u"Failed"_s);
        for (const QString &name : {u"outbox.edit.failed"_s, u"outbox.retry.failed"_s, u"outbox.delete.failed"_s,
                                    u"outbox.diagnostics.failed"_s, u"outbox.diagnosticsText.failed"_s,
                                    u"outbox.retryAll"_s, u"outbox.edit.later"_s, u"outbox.cancel.later"_s,
                                    u"outbox.cancel.held"_s})
            QVERIFY2(ViewCapture::isShown(capture.item(name), frame), qPrintable(name));
        // The hidden buttons are still looked up by name, so they must exist with their visibility
        // off. Which ones show follows the status: a failed message has no Cancel, a pending one
        // offers Cancel but not Edit.
        for (const QString &name : {u"outbox.cancel.failed"_s, u"outbox.retry.later"_s, u"outbox.edit.held"_s,
                                    u"outbox.diagnostics.later"_s})
            QVERIFY2(!capture.item(name)->isVisible(), qPrintable(name));
        const QString shown = capture.item(u"outbox.diagnosticsText.failed"_s)->property("text").toString();
        QCOMPARE(shown, failed.sendFailureReason->left(600));

        // Edit reopens the message as a draft; the row stays as it is.
        model.edit(u"failed"_s);
        QVERIFY(state.composeContext());
        QVERIFY(state.composeContext()->mode.kind == ComposeContext::Mode::Kind::draft);
        QCOMPARE(state.composeContext()->mode.messageID, u"failed"_s);
        QCOMPARE(state.composeContext()->accountID, u"acct"_s);

        // Retry puts it back in the queue without its reason; the list follows.
        model.retry(u"failed"_s);
        QTRY_VERIFY(stored(u"failed"_s)->outboxStatus == OutboxStatus::sending);
        QCOMPARE(stored(u"failed"_s)->sendFailureReason, std::nullopt);
        QTRY_COMPARE(capture.item(u"outbox.status.failed"_s)->property("text").toString(), u"Sending..."_s);
        // `failed` was the one failed row, so once it is being sent nothing is left for this
        // button to act on.
        QTRY_VERIFY(!capture.item(u"outbox.retryAll"_s)->isVisible());
        // The open group stays open across the refresh.
        QVERIFY(model.isDiagnosticsExpanded(u"failed"_s));
    }

    // A message the server turned away for now says when it will be tried
    // again and why; once its time has come it reads as being sent again.
    void waitingRowSaysWhenItTriesAgain()
    {
        // Both rows have the status `sending`; what sets their labels apart is nextSendAttemptAt,
        // 30 minutes ahead here and 5 seconds past for `due`.
        Message waiting = outgoing(u"waiting"_s, OutboxStatus::sending, 2);
        waiting.sendAttempts = 4;
        waiting.firstSendFailureAt = QDateTime::currentDateTimeUtc().addSecs(-80);
        waiting.nextSendAttemptAt = QDateTime::currentDateTimeUtc().addSecs(30 * 60);
        waiting.lastSendError =
            u"Server error (451): RCPT TO <ana@example.org> rejected: 451 4.7.1 Greylisted, try again later"_s;
        insert(waiting);
        Message due = outgoing(u"due"_s, OutboxStatus::sending, 3);
        due.sendAttempts = 1;
        due.nextSendAttemptAt = QDateTime::currentDateTimeUtc().addSecs(-5);
        due.lastSendError = u"Not connected to the mail server."_s;
        insert(due);

        // No message is edited here, so the compose callback can do nothing.
        OutboxItemModel model(test::processOutbox(), [](ComposeContext) {});
        ViewCapture capture(R"(
            import QtQuick
            import Orvane.Outbox
            OutboxList { }
        )", QSize(460, 360), {{u"model"_s, QVariant::fromValue<QObject *>(&model)}});
        QVERIFY2(capture.root(), qPrintable(capture.errors()));
        QTRY_COMPARE(model.count(), 2);
        const QImage frame = capture.grab(u"outbox-waiting-to-retry"_s);
        const QString label = capture.item(u"outbox.status.waiting"_s)->property("text").toString();
        // The prefix is 14 characters long, so a longer label has something after it; the time
        // itself depends on when the test runs and isn't compared.
        QVERIFY2(label.startsWith(u"Will retry at "_s) && label.size() > 14, qPrintable(label));
        QQuickItem *note = capture.item(u"outbox.retryNote.waiting"_s);
        QVERIFY(ViewCapture::isShown(note, frame));
        QCOMPARE(note->property("text").toString(),
                 u"Not sent yet: Server error (451): RCPT TO <ana@example.org> rejected: 451 4.7.1 Greylisted, try "
                 "again later"_s);
        // `due` has a stored error as well, yet with its time reached neither the note nor a retry
        // time is shown.
        QCOMPARE(capture.item(u"outbox.status.due"_s)->property("text").toString(), u"Sending..."_s);
        QVERIFY(!capture.item(u"outbox.retryNote.due"_s)->isVisible());
        QVERIFY(!capture.item(u"outbox.retry.waiting"_s)->isVisible());
    }

    void emptyOutbox()
    {
        // init() stores an account but no message, so this model has no rows to load.
        OutboxItemModel model(test::processOutbox(), [](ComposeContext) {});
        ViewCapture capture(R"(
            import QtQuick
            import Orvane.Outbox
            OutboxList { }
        )", QSize(360, 300), {{u"model"_s, QVariant::fromValue<QObject *>(&model)}});
        QVERIFY2(capture.root(), qPrintable(capture.errors()));
        const QImage frame = capture.grab(u"outbox-empty"_s);
        QVERIFY(ViewCapture::isShown(capture.item(u"outbox.empty"_s), frame));
        QVERIFY(!capture.item(u"outbox.retryAll"_s)->isVisible());
    }
};

ORVANE_TEST_CLASS(OutboxListScreenshotTests)
#include "OutboxListScreenshotTests.moc"
