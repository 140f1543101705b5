#include "DovecotPipelineCase.h"
#include "ProcessIntegrationServices.h"
#include "TestRegistry.h"
#include "ProcessStores.h"

#include "OrvaneData/Records/WatchForReply.h"
#include "OrvaneData/Store/DatabaseManager.h"
#include "OrvaneDomain/Repository/MessageRepository.h"
#include "OrvaneDomain/SenderLists/ThreadMuteManager.h"
#include "OrvaneIntegration/MCPServer/MCPServer.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using namespace orvane;
using namespace orvane::test;
using namespace Qt::StringLiterals;

namespace {

// Anna's and Bob's conversation "Plans" as Dovecot delivers it: `headers`
// carries the message's In-Reply-To and References lines.
QByteArray conversationMessage(const QByteArray &id, int minute, const QByteArray &headers = {})
{
    return "From: Anna <anna@example.org>\r\nTo: alice@example.org\r\nSubject: Re: Plans\r\nMessage-ID: <" + id
           + "@example.org>\r\nDate: Tue, 14 Nov 2023 09:" + QByteArray::number(minute).rightJustified(2, '0')
           + ":00 +0100\r\n" + headers + "\r\nAbout the plans, part " + id + ".\r\n";
}

QJsonArray conversationToolThread(MCPServer &server, const QString &threadID)
{
    const QByteArray line = R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"get_thread",)"
                            R"("arguments":{"threadID":")"
                            + threadID.toUtf8() + R"("}}})";
    const std::optional<QByteArray> reply = awaitTask(server.processRequest(line));
    const QJsonObject result = QJsonDocument::fromJson(reply.value_or(QByteArray())).object().value(u"result").toObject();
    return QJsonDocument::fromJson(result.value(u"content").toArray().at(0).toObject().value(u"text").toString().toUtf8())
        .array();
}

} // namespace

// IMAP mail from a real Dovecot gets a conversation id when it is stored,
// whichever order the conversation's messages arrive in, and what is keyed
// by the conversation works on it: the mute, the reply watch, the comments
// and the tool server's get_thread.
class ConversationDovecotTests : public DovecotPipelineCase {
    Q_OBJECT

    std::optional<QString> threadOf(const QString &name)
    {
        return db->stored(idOf(u"<"_s + name + u"@example.org>"_s)).threadID;
    }

    // The account's own message, alone in the server's Sent.
    bool sentAlone(const QByteArray &message)
    {
        m_server.doveadm({u"expunge"_s, u"-u"_s, u"alice"_s, u"mailbox"_s, u"Sent"_s, u"all"_s});
        return m_server.deliver(u"alice"_s, u"Sent"_s, message);
    }

    // Whether the watch on that message has ended.
    bool watchFired(const QString &watched)
    {
        const std::optional<Row> watch = db->row(u"SELECT firedAt FROM watch_for_reply WHERE messageID = ?"_s, {watched});
        return watch && watch->optionalText(u"firedAt"_s).has_value();
    }

    // The server's flags of the INBOX message with that Message-ID.
    QByteArray serverFlags(const QByteArray &name)
    {
        QByteArray flags;
        m_server.doveadm({u"fetch"_s, u"-u"_s, u"alice"_s, u"flags"_s, u"mailbox"_s, u"INBOX"_s, u"header"_s,
                          u"message-id"_s, QString::fromLatin1("<" + name + "@example.org>")},
                         {}, &flags);
        return flags;
    }

private Q_SLOTS:
    void aConversationIsOneThreadInAnyOrderOfArrival()
    {
        // A reply first (naming the root in References), then the root.
        QVERIFY(deliver(conversationMessage("b", 2, "In-Reply-To: <a@example.org>\r\nReferences: <a@example.org>\r\n")));
        sync();
        QVERIFY(deliver(conversationMessage("a", 1)));
        // An answer that names only its parent, and one to a message not
        // stored yet (In-Reply-To only), whose parent then arrives with the
        // whole chain in References.
        QVERIFY(deliver(conversationMessage("c", 3, "In-Reply-To: <b@example.org>\r\n")));
        QVERIFY(deliver(conversationMessage("e", 5, "In-Reply-To: <d@example.org>\r\n")));
        sync();
        const std::optional<QString> thread = threadOf(u"a"_s);
        QVERIFY(thread && !thread->isEmpty());
        QCOMPARE(threadOf(u"b"_s), thread);
        QCOMPARE(threadOf(u"c"_s), thread);
        QVERIFY(threadOf(u"e"_s) && threadOf(u"e"_s) != thread);
        // A comment on the half the account saw first follows it into the
        // conversation once the two turn out to be one.
        awaitTask(test::processRepository().workflow().addThreadComment(*threadOf(u"e"_s), u"Ask Bob"_s));

        QVERIFY(deliver(conversationMessage(
            "d", 4, "In-Reply-To: <c@example.org>\r\nReferences: <a@example.org> <b@example.org>\r\n <c@example.org>\r\n")));
        QVERIFY(deliver(conversationMessage("other", 6)));
        sync();
        QCOMPARE(threadOf(u"d"_s), thread);
        QCOMPARE(threadOf(u"e"_s), thread);
        QVERIFY(threadOf(u"other"_s) && threadOf(u"other"_s) != thread);
        const QList<ThreadComment> comments = awaitTask(test::processRepository().workflow().fetchThreadComments(*thread));
        QCOMPARE(comments.size(), 1);
        QCOMPARE(comments.first().body, u"Ask Bob"_s);

        MCPServer server(test::processMCPServices());
        QStringList ids;
        for (const QJsonValue &entry : conversationToolThread(server, *thread))
            ids.append(entry.toObject().value(u"id").toString());
        QStringList expected;
        for (const QString &name : {u"a"_s, u"b"_s, u"c"_s, u"d"_s, u"e"_s})
            expected.append(idOf(u"<"_s + name + u"@example.org>"_s));
        QCOMPARE(ids, expected);
    }

    // New mail of a muted conversation arrives read, here and on the
    // server (so the next pass's flag sweep keeps it read), and is not
    // handed to the notifications; mail outside it is untouched.
    void newMailOfAMutedConversationArrivesReadAndSilent()
    {
        QVERIFY(deliver(conversationMessage("a", 1)));
        sync();
        const QString thread = threadOf(u"a"_s).value_or(QString());
        QVERIFY(!thread.isEmpty());
        auto mutes = std::make_shared<ThreadMuteManager>(DatabaseManager::shared());
        awaitTask(mutes->loadMutedThreads());
        awaitTask(mutes->muteThread(thread));
        m_services.mutedThreads = mutes;
        buildState();
        m_engines.notifications.calls->clear();

        QVERIFY(deliver(conversationMessage("b", 2, "In-Reply-To: <a@example.org>\r\n")));
        QVERIFY(deliver(conversationMessage("other", 3)));
        sync();
        const QString muted = idOf(u"<b@example.org>"_s), other = idOf(u"<other@example.org>"_s);
        QCOMPARE(db->stored(muted).threadID, thread);
        QVERIFY(db->stored(muted).isMuted);
        QStringList notified;
        for (const NotificationRecorder::Call &call : *m_engines.notifications.calls)
            notified.append(call.ids);
        QCOMPARE(notified, QStringList{other});
        QTRY_VERIFY_WITH_TIMEOUT(serverFlags("b").contains("\\Seen"), 30000);
        QVERIFY(!serverFlags("other").contains("\\Seen"));
        sync();
        QVERIFY(db->stored(muted).isRead);
        QVERIFY(!db->stored(other).isRead);
    }

    // A reply from someone else ends a watch on the conversation; the
    // user's own message in it (the sent copy of a nudge) does not.
    void onlySomeoneElsesReplyEndsTheWatch()
    {
        QVERIFY(deliver(conversationMessage("a", 1)));
        sync();
        const QString thread = threadOf(u"a"_s).value_or(QString());
        QVERIFY(!thread.isEmpty());
        const QString watched = idOf(u"<a@example.org>"_s);
        db->insertRecord(WatchForReply(watched, thread, u"acct"_s, QDateTime::currentDateTimeUtc().addDays(3)));
        const auto watchFired = [&] { return this->watchFired(watched); };

        QVERIFY(sentAlone("From: Me <ACCT@example.org>\r\nTo: anna@example.org\r\nSubject: Re: Plans\r\n"
                          "Message-ID: <nudge@example.org>\r\nIn-Reply-To: <a@example.org>\r\n"
                          "Date: Tue, 14 Nov 2023 09:05:00 +0100\r\n\r\nAny news?\r\n"));
        sync();
        QCOMPARE(threadOf(u"nudge"_s), thread);
        QVERIFY(!watchFired());

        QVERIFY(deliver(conversationMessage("b", 6, "In-Reply-To: <nudge@example.org>\r\n")));
        sync();
        m_server.doveadm({u"expunge"_s, u"-u"_s, u"alice"_s, u"mailbox"_s, u"Sent"_s, u"all"_s});
        QCOMPARE(threadOf(u"b"_s), thread);
        QVERIFY(watchFired());
    }

    // A watch on a new message has no conversation yet: the reply naming
    // the message it answers ends it all the same.
    void aReplyToAWatchedNewMessageEndsTheWatch()
    {
        QVERIFY(sentAlone("From: Me <acct@example.org>\r\nTo: anna@example.org\r\nSubject: Lunch\r\n"
                          "Message-ID: <lunch@example.org>\r\nDate: Tue, 14 Nov 2023 09:10:00 +0100\r\n\r\n"
                          "Lunch on Friday?\r\n"));
        sync();
        const QString watched = idOf(u"<lunch@example.org>"_s);
        db->insertRecord(WatchForReply(watched, std::nullopt, u"acct"_s, QDateTime::currentDateTimeUtc().addDays(3)));
        QVERIFY(deliver(conversationMessage("lunch-reply", 12, "In-Reply-To: <lunch@example.org>\r\n")));
        sync();
        m_server.doveadm({u"expunge"_s, u"-u"_s, u"alice"_s, u"mailbox"_s, u"Sent"_s, u"all"_s});
        QVERIFY(watchFired(watched));
    }
};

ORVANE_TEST_CLASS(ConversationDovecotTests)
#include "ConversationDovecotTests.moc"
