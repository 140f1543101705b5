#include "AppStateEngines.h"
#include "AwaitTask.h"
#include "InstantComposeServices.h"
#include "ProcessViewServices.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"
#include "ProcessStores.h"

#include "OrvaneCore/Async/Async.h"
#include "OrvaneCore/Foundation/NotificationCenter.h"
#include "OrvaneCore/Settings/UserDefaults.h"
#include "OrvaneData/Database/DatabaseConnection.h"
#include "OrvaneData/Records/RecordStore.h"
#include "OrvaneData/Store/DatabaseManager.h"
#include "OrvaneDomain/App/AppState.h"
#include "OrvaneDomain/Outbox/OutboxManager.h"
#include "OrvaneDomain/Scheduling/WatchForReplyManager.h"
#include "OrvaneNetwork/Timing/ManualContinuousClock.h"
#include "OrvaneUI/Compose/ComposeAttachmentsModel.h"
#include "OrvaneUI/Compose/ComposeDrafts.h"
#include "OrvaneUI/Compose/ComposeEditorModel.h"
#include "OrvaneUI/Compose/ComposeEncryptionModel.h"
#include "OrvaneUI/Compose/ComposeRecipientsModel.h"
#include "OrvaneUI/Compose/ComposeSendingModel.h"
#include "OrvaneUI/Compose/ComposeSession.h"
#include "OrvaneUI/Support/ViewServices.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMetaProperty>
#include <QSignalSpy>
#include <QTest>

#include <ctime>
#include <QTextCursor>

using namespace orvane;
using namespace orvane::ui;
using orvane::test::awaitTask;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

Account makeAccount(const QString &id, const QString &email)
{
    Account account{.id = id, .email = email, .displayName = u"Me"_s, .imapHost = u"imap.example.org"_s,
                    .imapPort = 993, .smtpHost = u"smtp.example.org"_s, .smtpPort = 587};
    return account;
}

QByteArray testKey()
{
    return QByteArrayLiteral("x'7AD29CA851E7B56E4697B0E1F08507293D761A05CE4D1B628663F411A8086D91'");
}

} // namespace

// One compose window's drafts and send, over the real encrypted database and
// the real outbox, on a clock the test moves.
class ComposeViewModelTests : public QObject {
    Q_OBJECT

    std::unique_ptr<test::TestEnvironment> m_env;
    std::unique_ptr<test::DesktopState> m_state;
    std::shared_ptr<net::ManualContinuousClock> m_clock;
    QPointer<ComposeSession> m_session;
    QObject m_owner;
    int m_contactsRequests = 0;

    qint64 count(const QString &sql)
    {
        return awaitTask(DatabaseManager::shared().read(
            [sql](DatabaseConnection &db) { return db.fetchInteger(sql, {}).value_or(-1); }));
    }
    std::vector<Row> rows(const QString &sql)
    {
        return awaitTask(DatabaseManager::shared().read([sql](DatabaseConnection &db) { return db.fetchAll(sql, {}); }));
    }

    ComposeViewModel &openWindow(std::function<QDateTime()> now = {})
    {
        // The window's reminders go to a manager of the test's own.
        ViewServices engines;
        engines.watchForReply = std::make_shared<WatchForReplyManager>(DatabaseManager::shared());
        ComposeServices services = ComposeServices::standard(test::withProcessEngines(engines));
        if (now)
            services.now = std::move(now);
        services.clock = m_clock;
        services.inlineImageFolder = m_env->root() + u"/runtime/orvane-inline"_s;
        services.contactsAccessDetermined = [] { return false; };
        services.requestContactsAccess = [this]() -> orvane::Task<bool> {
            ++m_contactsRequests;
            co_return true;
        };
        m_session = test::openComposeSession(*m_state, services, &m_owner);
        m_session->windowShown();
        return *m_session->viewModel();
    }

    void typeBody(ComposeViewModel &vm, const QString &text)
    {
        QTextCursor cursor(&vm.editor()->body());
        cursor.movePosition(QTextCursor::End);
        cursor.insertText(text);
        vm.editor()->bodyEdited();
    }

    void fill(ComposeViewModel &vm)
    {
        vm.recipients()->setToTokens({{u"ann@example.com"_s, QString(), u"ann@example.com"_s}});
        vm.editor()->setSubject(u"Quarterly numbers"_s);
        typeBody(vm, u"Here they are."_s);
    }

    void tick(int seconds)
    {
        for (int i = 0; i < seconds; ++i) {
            m_clock->advance(1s);
            QCoreApplication::processEvents();
        }
    }

private Q_SLOTS:
    // What a new window proposes: an hour later to send, a week later, at
    // the same local time, to expire; also across the spring change.
    void proposedDates_data()
    {
        QTest::addColumn<QByteArray>("zone");
        QTest::addColumn<QDateTime>("opened");
        QTest::addColumn<QDateTime>("scheduled");
        QTest::addColumn<QDateTime>("expiry");
        const QDate day(2025, 6, 10);
        QTest::newRow("afternoon") << QByteArray("Europe/Berlin") << QDateTime(day, QTime(14, 5))
                                   << QDateTime(day, QTime(15, 5)) << QDateTime(day.addDays(7), QTime(14, 5));
        QTest::newRow("before midnight") << QByteArray("Europe/Berlin") << QDateTime(day, QTime(23, 30))
                                         << QDateTime(day.addDays(1), QTime(0, 30))
                                         << QDateTime(day.addDays(7), QTime(23, 30));
        QTest::newRow("across summer time") << QByteArray("Europe/Berlin") << QDateTime(QDate(2025, 3, 28), QTime(14, 5))
                                            << QDateTime(QDate(2025, 3, 28), QTime(15, 5))
                                            << QDateTime(QDate(2025, 4, 4), QTime(14, 5));
    }
    void proposedDates()
    {
        QFETCH(QByteArray, zone);
        QFETCH(QDateTime, opened);
        QFETCH(QDateTime, scheduled);
        QFETCH(QDateTime, expiry);
        const QByteArray previous = qgetenv("TZ");
        qputenv("TZ", zone);
        tzset();
        // The clock answers in UTC, as the system's does.
        const QDateTime openedUtc = QDateTime(opened.date(), opened.time()).toUTC();
        ComposeViewModel &vm = openWindow([openedUtc] { return openedUtc; });
        const QDateTime shownScheduled = vm.sending()->property("scheduledDate").toDateTime().toLocalTime();
        const QDateTime shownExpiry = vm.sending()->property("expiryDate").toDateTime().toLocalTime();
        qputenv("TZ", previous);
        tzset();
        QCOMPARE(shownScheduled.date(), scheduled.date());
        QCOMPARE(shownScheduled.time(), scheduled.time());
        QCOMPARE(shownExpiry.date(), expiry.date());
        QCOMPARE(shownExpiry.time(), expiry.time());
    }

    void init()
    {
        m_env = std::make_unique<test::TestEnvironment>();
        auto &manager = DatabaseManager::shared();
        manager.close();
        manager.configureForTesting(m_env->root() + u"/compose.sqlite"_s, testKey());
        awaitTask(manager.initialize());
        const Account account = makeAccount(u"acct"_s, u"me@example.org"_s);
        awaitTask(manager.write([account](DatabaseConnection &db) { records::insert(db, account); }));
        test::resetProcessOutbox();
        m_state = std::make_unique<test::DesktopState>(test::desktopAccountManager(), test::processStore());
        m_state->setAccounts({account});
        m_clock = std::make_shared<net::ManualContinuousClock>();
        m_contactsRequests = 0;
    }
    void cleanup()
    {
        // As the application does: the window closes, and the session goes
        // once nothing of it runs any more.
        if (m_session) {
            m_session->viewModel()->sending()->undoPendingSend();
            m_session->windowClosed();
            m_clock->advance(10s);
            QTRY_VERIFY(!m_session);
        }
        m_state.reset();
        test::resetProcessOutbox();
        DatabaseManager::shared().close();
        m_env.reset();
    }

    // Ten edits in quick succession give one draft write, two seconds after
    // the last; the one account is chosen since its picker is disabled.
    void typingKeepsOneDraftRow()
    {
        ComposeViewModel &vm = openWindow();
        QCOMPARE(vm.recipients()->selectedAccountID(), std::optional(u"acct"_s));
        vm.recipients()->setToTokens({{u"ann@example.com"_s, QString(), u"ann@example.com"_s}});
        for (int i = 0; i < 10; ++i) {
            typeBody(vm, u"x"_s);
            m_clock->advance(1s);
        }
        QCOMPARE(count(u"SELECT COUNT(*) FROM messages"_s), 0);
        m_clock->advance(1s);
        QTRY_COMPARE(count(u"SELECT COUNT(*) FROM messages WHERE isDraft = 1"_s), 1);
        const auto drafts = rows(u"SELECT id, folderPath, labels, isDraft, isRead, bodyText FROM messages WHERE isDraft=1"_s);
        QCOMPARE(drafts.front().text(u"folderPath"_s), u"Drafts"_s);
        QCOMPARE(drafts.front().text(u"labels"_s), u"[\"DRAFT\"]"_s);
        QCOMPARE(drafts.front().integer(u"isDraft"_s), 1);
        QCOMPARE(drafts.front().integer(u"isRead"_s), 1);
        QCOMPARE(drafts.front().text(u"bodyText"_s), u"xxxxxxxxxx"_s);
        QCOMPARE(drafts.front().text(u"id"_s), vm.drafts()->autosavedDraftID().value());
    }

    // The default countdown runs 30 one-second ticks, then the message is
    // in the outbox and the draft row is gone.
    void countdownCommitsAfterThirtyTicks()
    {
        ComposeViewModel &vm = openWindow();
        QSignalSpy dismissed(&vm, &ComposeViewModel::dismissRequested);
        fill(vm);
        m_clock->advance(2s);
        QTRY_COMPARE(count(u"SELECT COUNT(*) FROM messages WHERE isDraft = 1"_s), 1);
        vm.sending()->send();
        QTRY_VERIFY(vm.sending()->showUndoOverlay());
        QCOMPARE(vm.sending()->undoCountdown(), 30);
        vm.sending()->send(); // a second press starts no second countdown
        tick(29);
        QTRY_COMPARE(vm.sending()->undoCountdown(), 1);
        QCOMPARE(count(u"SELECT COUNT(*) FROM messages WHERE folderPath = 'Outbox'"_s), 0);
        tick(1);
        QTRY_COMPARE(count(u"SELECT COUNT(*) FROM messages WHERE folderPath = 'Outbox'"_s), 1);
        QTRY_COMPARE(count(u"SELECT COUNT(*) FROM messages WHERE isDraft = 1"_s), 0);
        QCOMPARE(dismissed.size(), 1);
        QVERIFY(!vm.sending()->showUndoOverlay());
    }

    void undoKeepsEverythingAndSendNowGoesAtOnce()
    {
        ComposeViewModel &vm = openWindow();
        fill(vm);
        vm.sending()->send();
        QTRY_VERIFY(vm.sending()->showUndoOverlay());
        tick(25);
        QTRY_COMPARE(vm.sending()->undoCountdown(), 5);
        vm.sending()->undoPendingSend();
        QVERIFY(!vm.sending()->showUndoOverlay());
        tick(10);
        QCOMPARE(count(u"SELECT COUNT(*) FROM messages WHERE folderPath = 'Outbox'"_s), 0);
        QCOMPARE(vm.editor()->subject(), u"Quarterly numbers"_s);
        QCOMPARE(vm.editor()->bodyPlainText(), u"Here they are."_s);

        vm.sending()->send();
        QTRY_VERIFY(vm.sending()->showUndoOverlay());
        QCOMPARE(vm.sending()->undoCountdown(), 30);
        vm.sending()->sendNowFromUndoOverlay();
        QTRY_COMPARE(count(u"SELECT COUNT(*) FROM messages WHERE folderPath = 'Outbox'"_s), 1);
    }

    // An account the database does not know: the check fails, the user is
    // told, and nothing is queued.
    void unknownAccountIsNotSent()
    {
        Account ghost = makeAccount(u"ghost"_s, u"ghost@example.org"_s);
        m_state->setAccounts({ghost});
        ComposeViewModel &vm = openWindow();
        fill(vm);
        vm.sending()->send();
        QTRY_COMPARE(m_state->transientError(),
                     std::optional(u"Could not validate PHIPA policy. Message was not sent."_s));
        QVERIFY(!vm.sending()->showUndoOverlay());
        QCOMPARE(count(u"SELECT COUNT(*) FROM messages WHERE folderPath = 'Outbox'"_s), 0);
    }

    // The watch is written after the outbox stored the message, under that
    // row's id.
    void replyWatchNamesTheOutboxRow()
    {
        ComposeViewModel &vm = openWindow();
        fill(vm);
        vm.sending()->setReplyThreadID(u"thread-1"_s);
        vm.sending()->setWatchDeadline(QDateTime::currentDateTimeUtc().addDays(3));
        vm.sending()->send();
        QTRY_VERIFY(vm.sending()->showUndoOverlay());
        vm.sending()->sendNowFromUndoOverlay();
        QTRY_COMPARE(count(u"SELECT COUNT(*) FROM watch_for_reply"_s), 1);
        const auto watch = rows(u"SELECT messageID, threadID FROM watch_for_reply"_s);
        const auto outbox = rows(u"SELECT id FROM messages WHERE folderPath = 'Outbox'"_s);
        QCOMPARE(watch.front().text(u"messageID"_s), outbox.front().text(u"id"_s));
        QCOMPARE(watch.front().text(u"threadID"_s), u"thread-1"_s);
    }

    // A watch asked for on a scheduled message counts from the sending: the
    // "No reply" of a three-day watch on a message that leaves in five days
    // came two days before the message had gone.
    void aScheduledMessagesWatchCountsFromTheSend()
    {
        const QDateTime now = QDateTime::currentDateTimeUtc();
        ComposeViewModel &vm = openWindow([now] { return now; });
        fill(vm);
        vm.sending()->setWatchDeadline(now.addDays(3));
        vm.sending()->setScheduledDate(now.addDays(5));
        vm.sending()->confirmScheduleSend();
        QTRY_VERIFY(vm.sending()->showUndoOverlay());
        tick(30);
        QTRY_COMPARE(count(u"SELECT COUNT(*) FROM watch_for_reply"_s), 1);
        const auto watch = rows(u"SELECT deadline FROM watch_for_reply"_s);
        QCOMPARE(watch.front().optionalDate(u"deadline"_s), std::optional(now.addDays(8)));
    }

    // A send stopped after the window closed keeps the text as a draft even
    // with auto-save off, and says so.
    void refusedSendAfterCloseKeepsADraft()
    {
        UserDefaults::standard().set(u"autoSaveDrafts"_s, false);
        ComposeViewModel &vm = openWindow();
        QSignalSpy finished(m_session.data(), &ComposeSession::finished);
        vm.recipients()->setToTokens({{u"ann@example.com"_s, QString(), u"ann@example.com"_s}});
        vm.editor()->setSubject(u"Results"_s);
        typeBody(vm, u"Chart for MRN: 1234567 attached."_s);
        test::processOutbox().setPHIPAPolicyOverride(PHIPAPolicy::block, u"acct"_s);
        vm.sending()->sendAnyway(); // skips the check; the outbox's own check refuses
        m_session->windowClosed();
        QTRY_COMPARE(count(u"SELECT COUNT(*) FROM messages WHERE isDraft = 1"_s), 1);
        QCOMPARE(count(u"SELECT COUNT(*) FROM messages WHERE folderPath = 'Outbox'"_s), 0);
        QVERIFY(m_state->transientError().has_value());
        QTRY_COMPARE(finished.size(), 1);
    }

    // The window binds to the parts: a value set through a part reads back
    // from it and is announced by that part's own signal, once; setting it
    // again is no change.
    void partsAnnounceTheirChanges_data()
    {
        QTest::addColumn<QString>("part");
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<bool>("quietWhenUnchanged");
        const QDateTime later = QDateTime(QDate(2031, 5, 6), QTime(7, 8), Qt::UTC);
        QTest::newRow("CC line") << u"recipients"_s << QByteArray("showCC") << QVariant(true) << true;
        QTest::newRow("BCC line") << u"recipients"_s << QByteArray("showBCC") << QVariant(true) << true;
        QTest::newRow("masked From") << u"recipients"_s << QByteArray("selectedMaskedFrom") << QVariant(u"m@x"_s) << false;
        QTest::newRow("subject") << u"editor"_s << QByteArray("subject") << QVariant(u"Hi"_s) << true;
        QTest::newRow("signature") << u"editor"_s << QByteArray("hasSignature") << QVariant(true) << false;
        QTest::newRow("schedule popover") << u"sending"_s << QByteArray("showScheduleSend") << QVariant(true) << true;
        QTest::newRow("schedule date") << u"sending"_s << QByteArray("scheduledDate") << QVariant(later) << true;
        QTest::newRow("tracking") << u"sending"_s << QByteArray("isTrackingEnabled") << QVariant(true) << true;
        QTest::newRow("read receipt") << u"sending"_s << QByteArray("requestReadReceipt") << QVariant(true) << true;
        QTest::newRow("expiry") << u"sending"_s << QByteArray("hasExpiry") << QVariant(true) << true;
        QTest::newRow("expiry date") << u"sending"_s << QByteArray("expiryDate") << QVariant(later) << true;
        QTest::newRow("encryption") << u"encryption"_s << QByteArray("selectedEncryption") << QVariant(u"pgp"_s) << true;
    }
    void partsAnnounceTheirChanges()
    {
        QFETCH(QString, part);
        QFETCH(QByteArray, name);
        QFETCH(QVariant, value);
        QFETCH(bool, quietWhenUnchanged);
        ComposeViewModel &vm = openWindow();
        QObject *object = vm.property(part.toUtf8().constData()).value<QObject *>();
        QVERIFY(object);
        const QMetaProperty property = object->metaObject()->property(object->metaObject()->indexOfProperty(name));
        QVERIFY(property.isValid() && property.hasNotifySignal());
        // The part's own signal, not the view model's.
        QCOMPARE(property.notifySignal().enclosingMetaObject(), object->metaObject());
        QVERIFY(property.read(object) != value);
        QSignalSpy announced(object, property.notifySignal());
        QVERIFY(property.write(object, value));
        QCOMPARE(property.read(object), value);
        QCOMPARE(announced.size(), 1);
        QVERIFY(property.write(object, value));
        if (quietWhenUnchanged)
            QCOMPARE(announced.size(), 1);
    }

    // Each part announces its own changes and stays quiet on the others':
    // an edit wakes the bindings of the part it changed, and of the parts
    // whose values it changes (a To address opens the Send gate), no more.
    void onlyThePartsAChangeTouchesAnnounceIt_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QStringList>("announcing");
        QTest::newRow("subject typed") << u"subject"_s << QStringList{u"editor"_s};
        QTest::newRow("body typed") << u"body"_s << QStringList{u"editor"_s};
        QTest::newRow("To address added") << u"to"_s << QStringList{u"recipients"_s, u"sending"_s};
        QTest::newRow("CC line shown") << u"cc"_s << QStringList{u"recipients"_s};
        QTest::newRow("account cleared") << u"account"_s << QStringList{u"recipients"_s, u"sending"_s};
        QTest::newRow("file attached") << u"attach"_s << QStringList{u"attachments"_s};
        QTest::newRow("schedule preset") << u"preset"_s << QStringList{u"sending"_s};
        QTest::newRow("encryption chosen") << u"encryption"_s << QStringList{u"encryption"_s};
        QTest::newRow("send refused for S/MIME") << u"smime send"_s << QStringList{u"encryption"_s};
    }
    void onlyThePartsAChangeTouchesAnnounceIt()
    {
        QFETCH(QString, change);
        QFETCH(QStringList, announcing);
        ComposeViewModel &vm = openWindow();
        // The window's opening reads (its send identities) announce their
        // results when they end; only what the change itself makes counts.
        QTRY_COMPARE(runningDetachedTasks(), 0);
        if (change == u"smime send"_s) {
            vm.recipients()->toTokens()->setValues({{u"ann@example.com"_s, QString(), u"ann@example.com"_s}});
            vm.encryption()->setProperty("selectedEncryption", u"smime"_s);
        }
        QFile file(m_env->root() + u"/notes.txt"_s);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write("notes") == 5);
        file.close();
        QCoreApplication::processEvents();

        // Every signal each part declares, counted per part.
        QHash<QString, QList<std::shared_ptr<QSignalSpy>>> spies;
        for (const char *part : {"recipients", "editor", "attachments", "sending", "encryption"}) {
            QObject *object = vm.property(part).value<QObject *>();
            QVERIFY(object);
            const QMetaObject *meta = object->metaObject();
            for (int i = meta->methodOffset(); i < meta->methodCount(); ++i) {
                if (meta->method(i).methodType() == QMetaMethod::Signal)
                    spies[QString::fromLatin1(part)].append(std::make_shared<QSignalSpy>(object, meta->method(i)));
            }
        }

        if (change == u"subject"_s)
            vm.editor()->setSubject(u"Lunch"_s);
        else if (change == u"body"_s)
            typeBody(vm, u"Dear Ann"_s);
        else if (change == u"to"_s)
            vm.recipients()->toTokens()->setValues({{u"ann@example.com"_s, QString(), u"ann@example.com"_s}});
        else if (change == u"cc"_s)
            vm.recipients()->setShowCC(true);
        else if (change == u"account"_s)
            vm.recipients()->setProperty("selectedAccountID", QString());
        else if (change == u"attach"_s)
            QMetaObject::invokeMethod(vm.property("attachments").value<QObject *>(), "addAttachment",
                                      Q_ARG(QUrl, QUrl::fromLocalFile(file.fileName())));
        else if (change == u"preset"_s)
            vm.sending()->applySchedulePreset(u"tomorrow"_s);
        else if (change == u"encryption"_s)
            vm.encryption()->setProperty("selectedEncryption", u"pgp"_s);
        else if (change == u"smime send"_s)
            vm.sending()->send();
        QCoreApplication::processEvents();

        for (auto it = spies.cbegin(); it != spies.cend(); ++it) {
            qsizetype heard = 0;
            for (const auto &spy : it.value())
                heard += spy->size();
            if (announcing.contains(it.key()))
                QVERIFY2(heard > 0, qPrintable(it.key() + u" did not announce the change"_s));
            else
                QVERIFY2(heard == 0, qPrintable(it.key() + u" announced a change not its own"_s));
        }
    }

    // Changes that actions make reach the part that shows them: an
    // attachment, the body typed, the schedule preset.
    void actionsReachTheirParts()
    {
        ComposeViewModel &vm = openWindow(
            [] { return QDateTime(QDate(2030, 1, 7), QTime(10, 0), Qt::UTC); });
        QSignalSpy attachmentsChanged(vm.attachments(), &ComposeAttachmentsModel::attachmentsChanged);
        QFile file(m_env->root() + u"/notes.txt"_s);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write("notes") == 5);
        file.close();
        vm.attachments()->addAttachment(QUrl::fromLocalFile(file.fileName()));
        QCOMPARE(vm.attachments()->count(), 1);
        QVERIFY(!attachmentsChanged.isEmpty());
        vm.attachments()->removeAttachment(vm.attachments()->values().front().id);
        QCOMPARE(vm.attachments()->property("count").toInt(), 0);

        QSignalSpy bodyChanged(vm.editor(), &ComposeEditorModel::bodyChanged);
        QVERIFY(vm.editor()->isBodyBlank());
        typeBody(vm, u"Dear Ann"_s);
        QVERIFY(!bodyChanged.isEmpty());
        QCOMPARE(vm.editor()->property("bodyPlainText").toString(), u"Dear Ann"_s);
        QVERIFY(!vm.editor()->isBodyBlank());

        QSignalSpy sendingChanged(vm.sending(), &ComposeSendingModel::sendingChanged);
        vm.sending()->applySchedulePreset(u"hour"_s);
        QVERIFY(!sendingChanged.isEmpty());
        QCOMPARE(vm.sending()->scheduledDate(), QDateTime(QDate(2030, 1, 7), QTime(11, 0), Qt::UTC));
    }

    // Gates every road to sending shares: no To, or an encryption that is
    // not applied.
    void sendGates()
    {
        ComposeViewModel &vm = openWindow();
        vm.editor()->setSubject(u"No recipient"_s);
        QVERIFY(vm.sending()->isSendDisabled());
        vm.sending()->confirmScheduleSend();
        m_clock->advance(1s);
        QVERIFY(!vm.sending()->showUndoOverlay());

        // The refusal is told in the compose window itself, not in a notice
        // of the main window; nothing starts the countdown.
        fill(vm);
        vm.encryption()->setProperty("selectedEncryption", u"smime"_s);
        vm.sending()->send();
        QVERIFY(vm.encryption()->property("encryptionError").toString().contains(u"S/MIME"_s));
        QVERIFY(!vm.sending()->showUndoOverlay());
        vm.encryption()->setProperty("selectedEncryption", u"pgp"_s);
        vm.sending()->send();
        QTRY_VERIFY(!vm.encryption()->property("encryptionError").toString().isEmpty());
        QVERIFY(!vm.sending()->showUndoOverlay());
        QVERIFY(!m_state->transientError().has_value());
    }

    // S/MIME chosen after Send was pressed, while the health-information
    // banner waits or the undo countdown runs: the message must not go out
    // in clear under the S/MIME lock. The window stays open and says why.
    void smimeChosenAfterSendStillStopsTheSend()
    {
        const QString outbox = u"SELECT COUNT(*) FROM messages WHERE folderPath = 'Outbox'"_s;
        test::processOutbox().setPHIPAPolicyOverride(PHIPAPolicy::warn, u"acct"_s);
        {
            ComposeViewModel &vm = openWindow();
            QSignalSpy dismissed(vm.sending(), &ComposeSendingModel::dismissRequested);
            fill(vm);
            typeBody(vm, u" Chart for MRN: 1234567 attached."_s);
            vm.sending()->send();
            QTRY_VERIFY(vm.sending()->phipaBanner().has_value());
            vm.encryption()->setProperty("selectedEncryption", u"smime"_s);
            vm.sending()->sendAnyway();
            QTRY_VERIFY(vm.encryption()->property("encryptionError").toString().contains(u"S/MIME"_s));
            QCOMPARE(dismissed.count(), 0);
            QCOMPARE(count(outbox), 0);
            cleanup();
            init();
        }

        ComposeViewModel &vm = openWindow();
        QSignalSpy dismissed(vm.sending(), &ComposeSendingModel::dismissRequested);
        fill(vm);
        vm.sending()->send();
        QTRY_VERIFY(vm.sending()->showUndoOverlay());
        vm.encryption()->setProperty("selectedEncryption", u"smime"_s);
        tick(30);
        QTRY_VERIFY(vm.encryption()->property("encryptionError").toString().contains(u"S/MIME"_s));
        QVERIFY(!vm.sending()->showUndoOverlay());
        QCOMPARE(dismissed.count(), 0);
        QCOMPARE(count(outbox), 0);

        // Quitting during the countdown keeps the text as a draft instead.
        vm.encryption()->setProperty("selectedEncryption", u"none"_s);
        vm.sending()->send();
        QTRY_VERIFY(vm.sending()->showUndoOverlay());
        vm.encryption()->setProperty("selectedEncryption", u"smime"_s);
        awaitTask(ComposeSession::settleAllForQuit());
        QTRY_COMPARE(count(u"SELECT COUNT(*) FROM messages WHERE isDraft = 1"_s), 1);
        QCOMPARE(count(outbox), 0);
    }

    // A warning shows the banner and holds Send until "Send Anyway", which
    // queues at once without a countdown; any edit takes the banner away.
    void warningAlertShowsTheBanner()
    {
        test::processOutbox().setPHIPAPolicyOverride(PHIPAPolicy::warn, u"acct"_s);
        ComposeViewModel &vm = openWindow();
        fill(vm);
        typeBody(vm, u" Chart for MRN: 1234567 attached."_s);
        vm.sending()->send();
        QTRY_VERIFY(vm.sending()->phipaBanner().has_value());
        QVERIFY(vm.sending()->phipaBanner()->severity == PHIPAAlert::Severity::warning);
        QVERIFY(vm.sending()->isSendDisabled());
        QVERIFY(!vm.sending()->showUndoOverlay());
        vm.editor()->setSubject(u"Edited"_s);
        QVERIFY(!vm.sending()->phipaBanner());

        vm.sending()->send();
        QTRY_VERIFY(vm.sending()->phipaBanner().has_value());
        vm.sending()->sendAnyway();
        QTRY_COMPARE(count(u"SELECT COUNT(*) FROM messages WHERE folderPath = 'Outbox'"_s), 1);
        QVERIFY(!vm.sending()->showUndoOverlay());
    }

    // Identities of the sending account, the default one chosen; the menu's
    // save request reaches every open window; the address book is asked for
    // once, not once per window.
    void identitiesAndTheSaveRequest()
    {
        SendIdentity plain;
        plain.id = u"i1"_s;
        plain.accountID = u"acct"_s;
        plain.fromAddress = u"a@example.org"_s;
        SendIdentity chosen = plain;
        chosen.id = u"i2"_s;
        chosen.fromAddress = u"z@example.org"_s;
        chosen.isDefault = true;
        awaitTask(DatabaseManager::shared().write([plain, chosen](DatabaseConnection &db) {
            records::insert(db, plain);
            records::insert(db, chosen);
        }));
        ComposeViewModel &first = openWindow();
        QTRY_COMPARE(first.recipients()->sendIdentities()->count(), 2);
        QCOMPARE(first.recipients()->selectedIdentityID(), std::optional(u"i2"_s));
        QCOMPARE(first.buildOutgoingMessage()->from.address, u"z@example.org"_s);

        QPointer<ComposeSession> firstSession = m_session;
        ComposeViewModel &second = openWindow();
        first.editor()->setSubject(u"One"_s);
        second.editor()->setSubject(u"Two"_s);
        NotificationCenter::defaultCenter().post(u"orvSaveDraftRequested"_s);
        QTRY_COMPARE(count(u"SELECT COUNT(*) FROM messages WHERE isDraft = 1"_s), 2);
        QCOMPARE(m_contactsRequests, 1);
        firstSession->windowClosed();
        m_clock->advance(10s);
        QTRY_VERIFY(!firstSession);
    }

    // Images whose bytes the message lacks are left out of its HTML, each
    // where it stands, however many a quoted body holds; the one it carries
    // stays.
    void imagesWithoutTheirBytesAreLeftOut()
    {
        ComposeViewModel &vm = openWindow();
        fill(vm);
        QVERIFY(vm.editor()->insertInlineImage(QByteArray("\xFF\xD8\xFF\xE0jpegdata", 12), u"photo"_s));
        const QString carried = vm.attachments()->values().last().id;
        QString quoted;
        for (int i = 0; i < 150'000; ++i)
            quoted += u"<p><img src=\"cid:lost-%1@example.org\"></p>"_s.arg(i);
        QTextCursor cursor(&vm.editor()->body());
        cursor.movePosition(QTextCursor::End);
        cursor.insertHtml(quoted);
        vm.editor()->bodyEdited();

        const std::optional<ComposeDraft> draft = vm.buildOutgoingMessage();
        QVERIFY(draft && draft->htmlBody);
        QVERIFY(!draft->htmlBody->contains(u"lost-"_s));
        QCOMPARE(draft->htmlBody->count(u"<img"_s), 1);
        QVERIFY(draft->htmlBody->contains(u"src=\"cid:"_s + carried + u'"'));
    }

    // An inline image is named for what it is, kept privately, and its file
    // goes once the message is handed over.
    void inlineImageIsSniffedAndRemovedAfterCommit()
    {
        ComposeViewModel &vm = openWindow();
        fill(vm);
        QVERIFY(vm.editor()->insertInlineImage(QByteArray("\xFF\xD8\xFF\xE0jpegdata", 12), u"photo"_s));
        const ComposeAttachment image = vm.attachments()->values().last();
        QCOMPARE(image.fileName, u"inline-photo.jpg"_s);
        QCOMPARE(image.mimeType, u"image/jpeg"_s);
        const QFileInfo stored(image.fileURL.toLocalFile());
        QVERIFY(stored.exists());
        QCOMPARE(stored.fileName(), image.id + u"-inline-photo.jpg"_s);
        const auto others = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup
                            | QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
        QVERIFY(!(QFileInfo(stored.path()).permissions() & others));
        QVERIFY(!(stored.permissions() & others));
        QVERIFY(vm.editor()->bodyHTML()->contains(u"cid:"_s + image.id));

        vm.sending()->send();
        QTRY_VERIFY(vm.sending()->showUndoOverlay());
        vm.sending()->sendNowFromUndoOverlay();
        QTRY_COMPARE(count(u"SELECT COUNT(*) FROM attachments"_s), 1);
        QTRY_VERIFY(!QFileInfo::exists(stored.filePath()));
    }
};

ORVANE_TEST_CLASS(ComposeViewModelTests)
#include "ComposeViewModelTests.moc"
