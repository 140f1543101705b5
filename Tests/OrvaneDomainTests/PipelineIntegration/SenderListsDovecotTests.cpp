/*
 * Runs synced Dovecot mail through the real BlockedSenderManager and FollowUpEngine, then compares
 * the local rows with what the server holds. seed() wires both objects in before each test relies
 * on them, and the tests keep pointers to the same instances, so a block made by a test is seen by
 * the next sync. Mail comes from listMail(), and server state is read back through doveadm.
 */
#include "DovecotPipelineCase.h"
#include "LogRecorder.h"
#include "TestRegistry.h"
#include "TestWaits.h"

#include "OrvaneCore/Settings/UserDefaults.h"
#include "OrvaneData/Records/Message.h"
#include "OrvaneData/Store/DatabaseManager.h"
#include "OrvaneDomain/SenderLists/BlockedSenderManager.h"
#include "OrvaneDomain/SenderLists/FollowUpEngine.h"

#include <QTest>

using namespace orvane;
using namespace orvane::test;
using namespace Qt::StringLiterals;

namespace {

QByteArray listMail(const QByteArray &from, const QByteArray &messageID, const QByteArray &extraHeaders = {})
{
    // The message ID is passed without angle brackets, yet idOf() is given it with them. Each
    // extra header must bring its own "\r\n", because the one added after it is the blank line
    // that ends the headers.
    return "From: " + from + "\r\nTo: alice@example.org\r\nSubject: Hi\r\nMessage-ID: <" + messageID +
           ">\r\nDate: " + QDateTime::currentDateTimeUtc().toString(Qt::RFC2822Date).toLatin1() + "\r\n" +
           extraHeaders + "\r\nHello.\r\n";
}

QStringList followUpIDs(const FollowUpEngine &engine)
{
    QStringList ids;
    for (const FollowUpEngine::FollowUpItem &item : engine.pendingFollowUps())
        ids.append(item.id);
    return ids;
}

} // namespace

// The sender lists as the desktop program uses them, over mail synced from
// a real Dovecot: the pipeline asks the real blocked-sender manager, and the end of a
// sync of all accounts starts the real follow-up scan.
class SenderListsDovecotTests : public DovecotPipelineCase {
    Q_OBJECT

    std::shared_ptr<BlockedSenderManager> m_blocked;
    std::shared_ptr<FollowUpEngine> m_followUps;

protected:
    void seed() override
    {
        // The table is emptied before loadBlockedSenders() reads it below, so no block from an
        // earlier test is loaded.
        db->execute(u"DELETE FROM blocked_senders"_s);
        m_followUps = std::make_shared<FollowUpEngine>(DatabaseManager::shared());
        // The lambda holds its own shared_ptr, so the engine that scans is the one whose
        // pendingFollowUps() the test reads.
        m_collaborators.followUpScan = [engine = m_followUps]() { return engine->scanForFollowUps(); };
        DovecotPipelineCase::seed();
        m_blocked = std::make_shared<BlockedSenderManager>(DatabaseManager::shared());
        awaitTask(m_blocked->loadBlockedSenders());
        m_services.blockedSenders = m_blocked;
        buildState();
    }

    QStringList serverSubjects(const QString &mailbox)
    {
        QByteArray output;
        m_server.doveadm({u"fetch"_s, u"-u"_s, u"alice"_s, u"hdr.subject"_s, u"mailbox"_s, mailbox, u"all"_s}, {},
                         &output);
        QStringList subjects;
        // The prefix is 12 characters long, so "hdr.subject: Hi" becomes "Hi" once cut and
        // trimmed.
        for (const QByteArray &line : output.split('\n'))
            if (line.startsWith("hdr.subject:"))
                subjects.append(QString::fromUtf8(line.mid(12).trimmed()));
        return subjects;
    }

private Q_SLOTS:
    // Rejecting or blocking a held sender trashes its held mail as Delete
    // does: on the server too, with an undo that brings it back.
    void aRejectedSendersHeldMailMovesToTheServersTrash()
    {
        UserDefaults::standard().set(u"ai.emailScreener"_s, true);
        // Every listMail() message has the subject "Hi", so one left in Trash would spoil the
        // exact comparison below.
        m_server.doveadm({u"expunge"_s, u"-u"_s, u"alice"_s, u"mailbox"_s, u"Trash"_s, u"all"_s});
        QVERIFY(deliver(listMail("Pest <pest@example.test>", "held@x")));
        sync();
        const QString held = idOf(u"<held@x>"_s);
        QCOMPARE(db->stored(held).screenerStatus, std::optional(ScreenerStatus::pending));
        awaitTask(m_state->rejectScreenerSender(u"Pest@Example.test"_s));
        QCOMPARE(db->stored(held).isTrashed, true);
        QCOMPARE(db->stored(held).screenerStatus, std::optional(ScreenerStatus::rejected));
        // The local row is checked at once, but the server is polled for up to 60 seconds, as the
        // move may arrive there later.
        QTRY_COMPARE_WITH_TIMEOUT(serverSubjects(u"Trash"_s), QStringList{u"Hi"_s}, 60000);
        QCOMPARE(serverSubjects(u"INBOX"_s), QStringList());
        UserDefaults::standard().remove(u"ai.emailScreener"_s);
        m_server.doveadm({u"expunge"_s, u"-u"_s, u"alice"_s, u"mailbox"_s, u"Trash"_s, u"all"_s});
    }

    void mailFromABlockedDomainIsTrashedButNotFromItsSubdomain()
    {
        awaitTask(m_blocked->blockDomain(u"Example.COM"_s));
        QVERIFY(deliver(listMail("Pest <X@example.com>", "p1@x")));
        QVERIFY(deliver(listMail("x@sub.example.com", "s1@x")));
        LogRecorder log;
        sync();
        QCOMPARE(db->stored(idOf(u"<p1@x>"_s)).isTrashed, true);
        QCOMPARE(db->stored(idOf(u"<s1@x>"_s)).isTrashed, false);
        QCOMPARE(log.count(u"Blocked: auto-trashed 1 messages from blocked senders"_s, QtInfoMsg), 1);

        // An allowed address gets through its blocked domain.
        awaitTask(m_blocked->allowAddress(u"boss@example.com"_s));
        // The domain block is still in place, so b1@x stays out of the trash because of the
        // allowed address alone.
        QVERIFY(deliver(listMail("boss@example.com", "b1@x")));
        sync();
        QCOMPARE(db->stored(idOf(u"<b1@x>"_s)).isTrashed, false);
    }

    void anUnansweredSentMessageIsListedUntilItsReplyArrives()
    {
        // The row is inserted straight into the database, dated four days back, which gives the 4
        // days checked below.
        Message sent = makeMessage(u"sent-1"_s, u"acct"_s, QDateTime::currentDateTimeUtc().addDays(-4));
        sent.fromAddress = u"alice@example.org"_s;
        sent.folderPath = u"Sent"_s;
        sent.messageIDRfc5322 = u"<out1@example.org>"_s;
        sent.subject = u"Any news?"_s;
        sent.toAddresses = {u"bob@example.net"_s};
        db->insert(sent);

        awaitTask(m_state->syncAllAccounts(), std::chrono::seconds(120));
        QTRY_COMPARE(followUpIDs(*m_followUps), QStringList{u"sent-1"_s});
        QCOMPARE(m_followUps->pendingFollowUps().front().daysSincesSent, 4);
        // The recipient is the address list as JSON text, not a bare address.
        QCOMPARE(m_followUps->pendingFollowUps().front().recipient, u"[\"bob@example.net\"]"_s);

        // In-Reply-To repeats the sent row's messageIDRfc5322, which ties the answer to it.
        QVERIFY(deliver(listMail("bob@example.net", "answer@x", "In-Reply-To: <out1@example.org>\r\n")));
        awaitTask(m_state->syncAllAccounts(), std::chrono::seconds(120));
        QTRY_COMPARE(followUpIDs(*m_followUps), QStringList());
    }
};

ORVANE_TEST_CLASS(SenderListsDovecotTests)
#include "SenderListsDovecotTests.moc"
