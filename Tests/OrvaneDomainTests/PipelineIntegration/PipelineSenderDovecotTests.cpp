#include "DovecotPipelineCase.h"
#include "LogRecorder.h"
#include "TestRegistry.h"

#include "OrvaneCore/Foundation/DateProvider.h"
#include "OrvaneCore/Settings/UserDefaults.h"
#include "OrvaneData/Records/SendIdentity.h"
#include "OrvaneDomain/Outbox/OutboxManager.h"
#include "OrvaneDomain/Pipeline/NewMessagePipeline.h"
#include "OrvaneNetwork/IMAP/IMAPProvider.h"
#include "TestServers.h"

#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using namespace orvane;
using namespace orvane::test;
using namespace Qt::StringLiterals;

namespace {

QByteArray mail(const QByteArray &from, const QByteArray &messageID, const QByteArray &subject = "Hi",
                const QByteArray &extraHeaders = {})
{
    return "From: " + from + "\r\nTo: alice@example.org\r\nSubject: " + subject + "\r\nMessage-ID: <" + messageID +
           ">\r\nDate: Tue, 14 Nov 2023 09:00:00 +0100\r\n" + extraHeaders + "\r\nHello.\r\n";
}

const QStringList settingKeys{u"ai.emailScreener"_s,        u"orvane.feature.gatekeeper_always_on"_s,
                              u"orvane.vacation.enabled"_s, u"orvane.vacation.startDate"_s,
                              u"orvane.vacation.endDate"_s, u"orvane.vacation.message"_s,
                              u"orvane.vacation.periodID"_s};

} // namespace

// The phases after the rules over mail synced from a real Dovecot:
// contacts, the tracker and detector hand-offs, the screener and the
// vacation reply through a recording outbox.
class PipelineSenderDovecotTests : public DovecotPipelineCase {
    Q_OBJECT

    qint64 count(const QString &sql, const StatementArguments &arguments = {}) { return db->integer(sql, arguments); }

    // The responder on with no dates, its pipeline's clock standing at `now`.
    UserDefaults &switchOnVacation(const QDateTime &now, const QString &periodID)
    {
        m_services.dates = std::make_shared<FixedDateProvider>(now);
        buildState();
        UserDefaults &defaults = UserDefaults::standard();
        defaults.set(u"orvane.vacation.enabled"_s, true);
        defaults.set(u"orvane.vacation.message"_s, u"Away until Monday."_s);
        defaults.set(u"orvane.vacation.periodID"_s, periodID);
        return defaults;
    }

protected:
    void seed() override
    {
        db->execute(u"DELETE FROM vacation_replies"_s);
        for (const QString &key : settingKeys)
            UserDefaults::standard().remove(key);
        DovecotPipelineCase::seed();
    }

private Q_SLOTS:
    void sendersAreCountedOncePerMessage()
    {
        m_engines.blocked->blockedDomains = {u"blocked.example"_s};
        QVERIFY(deliver(mail("New@Example.com", "n1@x")));
        QVERIFY(deliver(mail("New@Example.com", "n2@x")));
        QVERIFY(deliver(mail("Pest <pest@blocked.example>", "b1@x")));
        QVERIFY(deliver(mail("New@Example.com", "n3@x")));
        sync();

        const Row contact = *db->row(u"SELECT * FROM contacts WHERE email = 'new@example.com'"_s);
        QCOMPARE(contact.integer(u"messageCount"_s), 3);
        QVERIFY(QRegularExpression(u"^[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}$"_s)
                    .match(contact.text(u"id"_s))
                    .hasMatch());
        QCOMPARE(contact.date(u"firstSeenDate"_s), contact.date(u"lastSeenDate"_s));
        QCOMPARE(contact.optionalText(u"name"_s), std::nullopt);
        QCOMPARE(count(u"SELECT messageCount FROM contacts WHERE email = 'pest@blocked.example'"_s), 1);

        // The blocked sender reaches neither the tracker nor the detector.
        const QString blocked = idOf(u"<b1@x>"_s);
        QCOMPARE(m_engines.subscriptions->calls.size(), 3);
        for (const RecordingSubscriptionTracker::Call &call : m_engines.subscriptions->calls)
            QVERIFY(call.messageID != blocked);
        QCOMPARE(m_engines.receipts->checked.size(), 3);
        QVERIFY(!m_engines.receipts->checked.contains(blocked));

        // A later message that names the sender leaves the name unset.
        QVERIFY(deliver(mail("Newton <new@example.com>", "n4@x")));
        sync();
        const Row later = *db->row(u"SELECT * FROM contacts WHERE email = 'new@example.com'"_s);
        QCOMPARE(later.integer(u"messageCount"_s), 4);
        QCOMPARE(later.optionalText(u"name"_s), std::nullopt);
        QVERIFY(later.date(u"lastSeenDate"_s) >= contact.date(u"lastSeenDate"_s));
    }

    // The account's own mail, its sent copies and a note to itself, comes
    // through the sync as new mail; it is neither news to notify of nor a
    // stranger to hold.
    void ownMailIsNeitherNotifiedNorScreened()
    {
        UserDefaults::standard().set(u"ai.emailScreener"_s, true);
        m_server.doveadm({u"expunge"_s, u"-u"_s, u"alice"_s, u"mailbox"_s, u"Sent"_s, u"all"_s});
        QVERIFY(m_server.deliver(u"alice"_s, u"Sent"_s,
                                 "From: Me <ACCT@example.org>\r\nTo: friend@example.test\r\nSubject: Sent\r\n"
                                 "Message-ID: <own1@x>\r\nDate: Tue, 14 Nov 2023 09:00:00 +0100\r\n\r\nHi.\r\n"));
        QVERIFY(deliver(mail("acct@example.org", "own2@x", "Note to self")));
        QVERIFY(deliver(mail("Stranger <stranger@example.test>", "s1@x")));
        sync();
        m_server.doveadm({u"expunge"_s, u"-u"_s, u"alice"_s, u"mailbox"_s, u"Sent"_s, u"all"_s});
        const QString sent = idOf(u"<own1@x>"_s), note = idOf(u"<own2@x>"_s), stranger = idOf(u"<s1@x>"_s);
        QStringList notified;
        for (const NotificationRecorder::Call &call : *m_engines.notifications.calls)
            notified.append(call.ids);
        QCOMPARE(notified, QStringList{stranger});
        QCOMPARE(db->stored(sent).screenerStatus, std::nullopt);
        QCOMPARE(db->stored(note).screenerStatus, std::nullopt);
        QCOMPARE(count(u"SELECT COUNT(*) FROM screener_queue"_s), 1);
        QCOMPARE(count(u"SELECT COUNT(*) FROM screener_queue WHERE decision = 'pending'"_s), 1);
    }

    void theScreenerHoldsAFirstMessage()
    {
        UserDefaults::standard().set(u"ai.emailScreener"_s, true);
        QVERIFY(deliver(mail("Stranger <stranger@example.test>", "s1@x")));
        LogRecorder log;
        sync();
        const QString held = idOf(u"<s1@x>"_s);
        const Row row = *db->row(u"SELECT * FROM screener_queue WHERE accountID = 'acct'"_s);
        QCOMPARE(row.text(u"senderEmail"_s), u"stranger@example.test"_s);
        QCOMPARE(row.optionalText(u"senderName"_s), u"Stranger"_s);
        QCOMPARE(row.text(u"firstMessageID"_s), held);
        QCOMPARE(row.text(u"decision"_s), u"pending"_s);
        QCOMPARE(row.optionalText(u"decidedAt"_s), std::nullopt);
        QVERIFY(QRegularExpression(u"^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ$"_s)
                    .match(row.text(u"receivedAt"_s))
                    .hasMatch());
        QCOMPARE(db->stored(held).screenerStatus, std::optional(ScreenerStatus::pending));
        QCOMPARE(log.count(u"Screener: queued 1 message(s) from unknown senders"_s, QtInfoMsg), 1);

        // The text "true" is no switch.
        UserDefaults::standard().set(u"ai.emailScreener"_s, u"true"_s);
        QVERIFY(deliver(mail("other@example.test", "o1@x")));
        sync();
        QCOMPARE(count(u"SELECT COUNT(*) FROM screener_queue"_s), 1);
        QCOMPARE(db->stored(idOf(u"<o1@x>"_s)).screenerStatus, std::nullopt);

        // Approved on bob's account: free on alice's, though never seen here.
        db->addAccount(u"bob"_s);
        db->execute(u"INSERT INTO screener_queue (id, senderEmail, accountID, receivedAt, decision) "
                    "VALUES ('q', 'friend@example.test', 'bob', '2026-01-01T00:00:00Z', 'pending')"_s);
        awaitTask(m_state->approveScreenerSender(u"Friend@Example.test"_s));
        UserDefaults::standard().set(u"ai.emailScreener"_s, true);
        QVERIFY(deliver(mail("friend@example.test", "f1@x")));
        sync();
        QCOMPARE(count(u"SELECT messageCount FROM contacts WHERE email = 'friend@example.test'"_s), 1);
        QCOMPARE(db->stored(idOf(u"<f1@x>"_s)).screenerStatus, std::nullopt);
        QCOMPARE(count(u"SELECT COUNT(*) FROM screener_queue WHERE accountID = 'acct'"_s), 1);
    }

    void aFailedContactsWriteIsRolledBackAndTheScreenerStillRuns()
    {
        UserDefaults::standard().set(u"ai.emailScreener"_s, true);
        db->execute(u"INSERT INTO contacts (id, email, firstSeenDate, lastSeenDate, messageCount, createdAt, updatedAt) "
                    "VALUES ('K', 'known@example.test', '2026-01-01', '2026-01-01', 7, '2026-01-01', '2026-01-01')"_s);
        db->execute(u"CREATE TRIGGER refuse BEFORE INSERT ON contacts WHEN NEW.email = 'late@example.test' "
                    "BEGIN SELECT RAISE(ABORT, 'refused by the test'); END"_s);
        QVERIFY(deliver(mail("known@example.test", "k1@x")));
        QVERIFY(deliver(mail("fresh@example.test", "f1@x")));
        QVERIFY(deliver(mail("late@example.test", "l1@x")));
        LogRecorder log;
        sync();
        db->execute(u"DROP TRIGGER refuse"_s);

        QCOMPARE(log.count(u"Contact extraction failed: "_s, QtCriticalMsg), 1);
        QVERIFY(log.contains(u"refused by the test"_s));
        QCOMPARE(count(u"SELECT COUNT(*) FROM contacts"_s), 1);
        QCOMPARE(count(u"SELECT messageCount FROM contacts"_s), 7);
        QCOMPARE(log.count(u"Screener: queued 2 message(s) from unknown senders"_s), 1);
        QCOMPARE(db->stored(idOf(u"<f1@x>"_s)).screenerStatus, std::optional(ScreenerStatus::pending));
        QCOMPARE(db->stored(idOf(u"<k1@x>"_s)).screenerStatus, std::nullopt);
    }

    void vacationRepliesGoToTheOutbox()
    {
        const QDateTime now(QDate(2026, 7, 1), QTime(12, 0), Qt::UTC);
        UserDefaults &defaults = switchOnVacation(now, u"summer"_s);
        // Both bounds at the very moment: inside.
        defaults.set(u"orvane.vacation.startDate"_s, now);
        defaults.set(u"orvane.vacation.endDate"_s, now);
        QVERIFY(deliver(mail("Bob <Bob@Example.test>", "v1@x", "Hi")));
        QVERIFY(deliver(mail("bob@example.test", "v2@x", "Again")));
        QVERIFY(deliver(mail("NoReply@shop.test", "v3@x")));
        QVERIFY(deliver(mail("alice@example.org", "v4@x")));
        QVERIFY(deliver(mail("acct@example.org", "v5@x")));
        LogRecorder log;
        sync();

        QCOMPARE(m_engines.outbox->enqueued.size(), 2);
        const OutgoingMessage reply = m_engines.outbox->enqueued.first();
        QCOMPARE(reply.to, QStringList{u"Bob@Example.test"_s});
        QCOMPARE(reply.subject, u"Re: Hi"_s);
        QCOMPARE(reply.from, m_account.email);
        QCOMPARE(reply.bodyText, u"Away until Monday."_s);
        QCOMPARE(m_engines.outbox->enqueued.last().to, QStringList{u"alice@example.org"_s});
        QCOMPARE(count(u"SELECT COUNT(*) FROM vacation_replies WHERE senderEmail = 'bob@example.test' AND "
                       "repliedAt = '2026-07-01T12:00:00Z' AND vacationPeriodID = 'summer' AND accountID = 'acct'"_s),
                 1);
        QCOMPARE(log.matching(u"Vacation: queued"_s),
                 (QStringList{u"Vacation: queued auto-reply to bob@example.test"_s,
                              u"Vacation: queued auto-reply to alice@example.org"_s}));

        // A refused reply leaves no record behind.
        m_engines.outbox->accepts = false;
        QVERIFY(deliver(mail("carl@example.test", "v6@x")));
        sync();
        QCOMPARE(m_engines.outbox->enqueued.size(), 3);
        QCOMPARE(count(u"SELECT COUNT(*) FROM vacation_replies WHERE senderEmail = 'carl@example.test'"_s), 0);

        // A second past the end: nothing; no period: the skip line.
        m_engines.outbox->accepts = true;
        m_services.dates = std::make_shared<FixedDateProvider>(now.addSecs(1));
        buildState();
        QVERIFY(deliver(mail("dora@example.test", "v7@x")));
        sync();
        QCOMPARE(m_engines.outbox->enqueued.size(), 3);
        defaults.remove(u"orvane.vacation.endDate"_s);
        defaults.remove(u"orvane.vacation.periodID"_s);
        log.clear();
        QVERIFY(deliver(mail("erin@example.test", "v8@x")));
        sync();
        QCOMPARE(m_engines.outbox->enqueued.size(), 3);
        QCOMPARE(log.matching(u"Vacation"_s),
                 QStringList{u"Vacation: enabled but missing message or period ID — skipping"_s});
    }

    // Mail from one of the user's own send-as addresses (sent from another
    // device, or a copy to self) is the user's own: never answered, in any
    // letter case, while a correspondent in the same sync is.
    void vacationNeverAnswersTheUsersOwnAddresses()
    {
        switchOnVacation(QDateTime::currentDateTimeUtc(), u"winter"_s);
        SendIdentity alias;
        alias.accountID = m_account.id;
        alias.fromName = u"Alice at work"_s;
        alias.fromAddress = u"Alice.Work@example.org"_s;
        db->insertRecord(alias);
        QVERIFY(deliver(mail("Alice <alice.work@EXAMPLE.org>", "self1@x", "Note to self")));
        QVERIFY(deliver(mail("Fay <fay@example.test>", "fay@x", "Are you there?")));
        sync();
        QCOMPARE(m_engines.outbox->enqueued.size(), 1);
        QCOMPARE(m_engines.outbox->enqueued.first().to, QStringList{u"fay@example.test"_s});
        QCOMPARE(count(u"SELECT COUNT(*) FROM vacation_replies"_s), 1);
    }

    // A message that names no sender (no From field, or only a group) has
    // no one to answer: the address it is stored under in its place is
    // nobody's mailbox.
    void vacationAnswersNoMessageWithoutASender()
    {
        switchOnVacation(QDateTime::currentDateTimeUtc(), u"winter"_s);
        for (const QByteArray &from : {QByteArray(), QByteArray("From: undisclosed-recipients:;\r\n")})
            QVERIFY(deliver(from + "To: alice@example.org\r\nSubject: Hi\r\nMessage-ID: <" +
                            QByteArray::number(from.size()) + "@x>\r\nDate: Tue, 14 Nov 2023 09:00:00 +0100\r\n"
                            "\r\nHello.\r\n"));
        sync();
        QCOMPARE(count(u"SELECT COUNT(*) FROM messages WHERE messageIDRfc5322 IS NOT NULL"_s), 2);
        QVERIFY(m_engines.outbox->enqueued.isEmpty());
        QCOMPARE(count(u"SELECT COUNT(*) FROM vacation_replies"_s), 0);
    }

    // Through the real outbox to aiosmtpd: a person's message gets one
    // automatic reply, threaded under it and marked as one (RFC 3834); a
    // newsletter, a list's post and another responder's reply get none.
    void vacationRepliesGoOutAsAutomaticReplies()
    {
        SmtpServer smtp;
        QString error;
        QVERIFY2(smtp.start(&error), qPrintable(error));
        const std::shared_ptr<imap::IMAPProvider> sender = sendingProvider(smtp, u"acct"_s, u"alice"_s);
        QTemporaryDir lock;
        OutboxManager &outbox = realOutbox(lock);
        buildState();

        UserDefaults &defaults = UserDefaults::standard();
        defaults.set(u"orvane.vacation.enabled"_s, true);
        defaults.set(u"orvane.vacation.message"_s, u"Away until Monday."_s);
        defaults.set(u"orvane.vacation.periodID"_s, u"summer"_s);
        QVERIFY(deliver(mail("Bob <bob@example.test>", "bob-2@example.test", "Lunch?",
                             "In-Reply-To: <bob-1@example.test>\r\n")));
        QVERIFY(deliver(mail("Shop News <news@shop.test>", "news@shop.test", "Offers",
                             "Precedence: bulk\r\nList-Id: <news.shop.test>\r\n")));
        QVERIFY(deliver(mail("Team <dora@example.test>", "post@example.test", "Minutes",
                             "List-Id: Team list <team.example.test>\r\n")));
        QVERIFY(deliver(mail("Carl <carl@example.test>", "carl-away@example.test", "Out of office",
                             "Auto-Submitted: auto-replied\r\n")));
        sync();
        QCOMPARE(count(u"SELECT COUNT(*) FROM vacation_replies"_s), 1);

        outbox.start([sender](const QString &id) -> std::shared_ptr<MailProvider> {
            return id == u"acct" ? sender : nullptr;
        });
        QTRY_COMPARE_WITH_TIMEOUT(count(u"SELECT COUNT(*) FROM messages WHERE outboxStatus = 'sent'"_s), 1, 60000);
        outbox.stop();
        QTRY_COMPARE(outbox.sendsInFlight(), 0);
        const QList<QByteArray> received = smtp.receivedMessages();
        QCOMPARE(received.size(), 1);
        QCOMPARE(count(u"SELECT COUNT(*) FROM messages WHERE outboxStatus IS NOT NULL"_s), 1);
        const QByteArray reply = received.first();
        const QByteArray head = reply.left(reply.indexOf("\r\n\r\n"));
        const auto field = [&](const QByteArray &name) {
            for (const QByteArray &line : head.split('\n'))
                if (line.toLower().startsWith(name.toLower() + ':'))
                    return line.mid(name.size() + 1).trimmed();
            return QByteArray();
        };
        QCOMPARE(field("To"), QByteArray("bob@example.test"));
        QCOMPARE(field("Subject"), QByteArray("Re: Lunch?"));
        QCOMPARE(field("Auto-Submitted"), QByteArray("auto-replied"));
        QCOMPARE(field("In-Reply-To"), QByteArray("<bob-2@example.test>"));
        QCOMPARE(field("References"), QByteArray("<bob-1@example.test> <bob-2@example.test>"));
        awaitTask(sender->disconnect());
    }

    // Mail is new when it arrives, and only then. The first sync of an
    // account with the responder on answers none of the mailbox as it
    // stood; mail of it that is moved, trashed or copied later (here the
    // oldest of a folder, paged in after the first pass, which never went
    // through the pipeline) is neither announced, triaged nor answered when
    // its copies turn up on the server. A message that truly arrives is,
    // even one whose Message-ID a stored message carries too.
    void copiesOfStoredMailAreNeverNews()
    {
        switchOnVacation(QDateTime::currentDateTimeUtc(), u"spring"_s);
        m_account.lastSyncedAt.reset();
        m_manager->replaceAccounts(QList<Account>{m_account});
        for (const QString &folder : {u"Projects"_s, u"Work"_s})
            m_server.doveadmAs(u"alice"_s, {u"mailbox"_s, u"create"_s, folder});
        // Two more than a folder's first pass takes: the two oldest come by
        // the paging in of older mail.
        QVERIFY(m_server.deliver(u"alice"_s, u"Projects"_s, mail("Old One <old1@example.test>", "old1@x", "Plans")));
        QVERIFY(m_server.deliver(u"alice"_s, u"Projects"_s, mail("Old Two <old2@example.test>", "old2@x", "Budget")));
        for (int n = 0; n < int(imap::IMAPProvider::otherFolderInitialCap); ++n)
            QVERIFY(m_server.deliver(u"alice"_s, u"Projects"_s,
                                     mail("Anna <anna@example.org>", "pr" + QByteArray::number(n) + "@x")));
        QVERIFY(deliver(mail("Kim <kim@example.test>", "kim@x", "Welcome")));

        LogRecorder log;
        sync();
        QTRY_COMPARE_WITH_TIMEOUT(count(u"SELECT COUNT(*) FROM messages WHERE folderPath = 'Projects'"_s), 252, 120000);
        QCOMPARE(count(u"SELECT COUNT(*) FROM vacation_replies"_s), 0);
        QVERIFY(m_engines.outbox->enqueued.isEmpty());
        QCOMPARE(m_engines.notifications.calls->size(), 0);
        QVERIFY(log.contains(u" message(s) of the first sync of acct not answered"_s));
        const QString old1 = idOf(u"<old1@x>"_s), old2 = idOf(u"<old2@x>"_s), kim = idOf(u"<kim@x>"_s);
        QCOMPARE(count(u"SELECT COUNT(*) FROM messages WHERE id = ? AND pipelineState IS NULL"_s, {old1}), 1);
        sync();

        // Dragged onto a folder, deleted, copied: each reaches the server.
        (void)awaitTask(m_state->actions().moveToFolder({old1}, u"Work"_s, {}), std::chrono::seconds(60));
        (void)awaitTask(m_state->actions().trash({old2}, {.offerUndo = true}), std::chrono::seconds(60));
        (void)awaitTask(m_state->actions().copyToFolder(kim, u"Work"_s, {}), std::chrono::seconds(60));
        QTRY_COMPARE_WITH_TIMEOUT(m_server.uids(u"alice"_s, u"Work"_s).size(), 2, 60000);
        QTRY_COMPARE_WITH_TIMEOUT(m_server.uids(u"alice"_s, u"Trash"_s).size(), 1, 60000);
        // Two that arrive: one of a new sender, one that shares its
        // Message-ID with the message moved to Work but is another message.
        QVERIFY(deliver(mail("Lee <lee@example.test>", "lee@x", "News")));
        QVERIFY(deliver(mail("Max <max@example.test>", "old1@x", "Another message")));
        log.clear();
        sync();
        sync();

        QCOMPARE(m_engines.notifications.calls->size(), 1);
        QStringList announced = m_engines.notifications.calls->first().ids;
        announced.sort();
        QStringList arrived{idOf(u"<lee@x>"_s),
                            db->row(u"SELECT id FROM messages WHERE messageIDRfc5322 = '<old1@x>' AND subject = ?"_s,
                                    {u"Another message"_s})
                                ->text(u"id"_s)};
        arrived.sort();
        QCOMPARE(announced, arrived);
        QCOMPARE(log.matching(u"Triage: scored"_s), QStringList{u"Triage: scored 2 messages for account acct"_s});
        QCOMPARE(log.count(u": 2 new, "_s), 1);
        QCOMPARE(log.count(u": 0 new, "_s), 1);
        QCOMPARE(m_engines.outbox->enqueued.size(), 2);
        QStringList answered;
        for (const OutgoingMessage &reply : m_engines.outbox->enqueued)
            answered += reply.to;
        answered.sort();
        QCOMPARE(answered, (QStringList{u"lee@example.test"_s, u"max@example.test"_s}));
        QCOMPARE(db->stored(old1).folderPath, std::optional(u"Work"_s));
        QCOMPARE(db->stored(old2).isTrashed, true);

        for (const QString &folder : {u"Projects"_s, u"Work"_s})
            m_server.doveadmAs(u"alice"_s, {u"mailbox"_s, u"delete"_s, folder});
        m_server.doveadm({u"expunge"_s, u"-u"_s, u"alice"_s, u"mailbox"_s, u"Trash"_s, u"all"_s});
    }
};

ORVANE_TEST_CLASS(PipelineSenderDovecotTests)
#include "PipelineSenderDovecotTests.moc"
