#include "DovecotPipelineCase.h"
#include "ProcessIntegrationServices.h"
#include "TestRegistry.h"

#include "OrvaneData/Store/DatabaseManager.h"
#include "OrvaneDomain/Propagation/ServerPropagation.h"
#include "OrvaneIntegration/MCPServer/MCPServer.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using namespace orvane;
using namespace orvane::test;
using namespace Qt::StringLiterals;

// The agent's tool server over mail synced from a real Dovecot, acting
// through message actions with a server mirror, as the agent's do: a move, a
// snooze or a label changes the server as the window's own actions do, and
// the next sync keeps it.
class ToolServerMovesDovecotTests : public DovecotPipelineCase {
    Q_OBJECT

    std::unique_ptr<MCPServer> m_tools;

    QString toolText(const QString &tool, const QJsonObject &arguments)
    {
        const QJsonObject request{{u"jsonrpc"_s, u"2.0"_s}, {u"id"_s, 1}, {u"method"_s, u"tools/call"_s},
                                  {u"params"_s, QJsonObject{{u"name"_s, tool}, {u"arguments"_s, arguments}}}};
        const std::optional<QByteArray> answer = awaitTask(
            m_tools->processRequest(QJsonDocument(request).toJson(QJsonDocument::Compact)), std::chrono::seconds(60));
        if (!answer)
            return {};
        const QJsonObject reply = QJsonDocument::fromJson(*answer).object();
        if (reply.contains(u"error"_s))
            return reply[u"error"_s][u"message"_s].toString();
        // A tool's own failure is its result, flagged.
        return reply[u"result"_s][u"content"_s].toArray().first()[u"text"_s].toString();
    }

    QByteArray serverFlags(const QString &mailbox)
    {
        QByteArray output;
        m_server.doveadm({u"fetch"_s, u"-u"_s, u"alice"_s, u"flags"_s, u"mailbox"_s, mailbox, u"all"_s}, {}, &output);
        return output;
    }

    void cleanupToolServer()
    {
        m_tools.reset();
        m_server.doveadm({u"expunge"_s, u"-u"_s, u"alice"_s, u"mailbox"_s, u"Archive"_s, u"all"_s});
    }

protected:
    void seed() override
    {
        DovecotPipelineCase::seed();
        // The tools act through the state's message actions, as the desktop
        // program's local servers do; the agent's own are made the same way.
        m_tools = std::make_unique<MCPServer>(test::processMCPServices(m_state->sharedActions()));
    }

private Q_SLOTS:
    void moveEmailMovesTheMessageOnTheServer()
    {
        m_server.doveadm({u"expunge"_s, u"-u"_s, u"alice"_s, u"mailbox"_s, u"Archive"_s, u"all"_s});
        QVERIFY(deliver("From: Anna <anna@example.org>\r\nTo: alice@example.org\r\nSubject: Move me\r\n"
                        "Message-ID: <move@x>\r\nDate: Tue, 14 Nov 2023 09:00:00 +0100\r\n\r\nHello.\r\n"));
        QVERIFY(deliver("From: Bob <bob@example.org>\r\nTo: alice@example.org\r\nSubject: Snooze me\r\n"
                        "Message-ID: <snooze@x>\r\nDate: Tue, 14 Nov 2023 09:01:00 +0100\r\n\r\nLater.\r\n"));
        sync();
        const QString moved = idOf(u"<move@x>"_s);
        const QString snoozed = idOf(u"<snooze@x>"_s);

        QCOMPARE(toolText(u"move_email"_s, {{u"id"_s, moved}, {u"folder"_s, u"Archive"_s}}),
                 u"Moved message "_s + moved + u" to Archive"_s);
        QCOMPARE(m_server.uids(u"alice"_s, u"Archive"_s).size(), 1);
        QCOMPARE(m_server.uids(u"alice"_s, u"INBOX"_s).size(), 1);
        QVERIFY(db->stored(moved).isArchived);

        QVERIFY(toolText(u"orvane_snooze"_s, {{u"id"_s, snoozed}, {u"until"_s, u"2031-01-01T09:00:00Z"_s}})
                    .startsWith(u"Snoozed message "_s));
        QVERIFY2(serverFlags(u"INBOX"_s).contains("\\Seen"), serverFlags(u"INBOX"_s).constData());

        // The next pass finds the server as the tools left it.
        sync();
        QVERIFY(db->stored(moved).isArchived && !db->stored(moved).isInbox);
        QCOMPARE(m_server.uids(u"alice"_s, u"INBOX"_s).size(), 1);
        cleanupToolServer();
    }

    // A folder the account does not have, or none, is refused with the
    // reason: the row stays in the inbox, where the server keeps the
    // message, and nothing waits to be tried again.
    void moveEmailToAFolderTheAccountLacksIsRefused()
    {
        QVERIFY(deliver("From: Anna <anna@example.org>\r\nTo: alice@example.org\r\nSubject: Stay\r\n"
                        "Message-ID: <stay@x>\r\nDate: Tue, 14 Nov 2023 09:00:00 +0100\r\n\r\nHello.\r\n"));
        sync();
        const QString id = idOf(u"<stay@x>"_s);
        QCOMPARE(toolText(u"move_email"_s, {{u"id"_s, id}, {u"folder"_s, u"Nowhere"_s}}),
                 u"The account has no folder 'Nowhere'"_s);
        QCOMPARE(toolText(u"move_email"_s, {{u"id"_s, id}, {u"folder"_s, u""_s}}), u"A folder to move to is needed"_s);
        QCOMPARE(db->stored(id).folderPath, std::optional<QString>(u"INBOX"_s));
        QVERIFY(db->stored(id).isInbox);
        QCOMPARE(db->integer(u"SELECT COUNT(*) FROM pending_server_changes"_s), 0);
        QCOMPARE(m_server.uids(u"alice"_s, u"INBOX"_s).size(), 1);
        cleanupToolServer();
    }

    // A message synced from a folder that was then recreated on the server
    // with another message at its UID, and the account's engine made anew
    // (as after a reconnect) before any pass: the move reaches neither, and
    // the answer does not say the message moved.
    void moveEmailOfARecreatedFolderIsRefused()
    {
        const QString folder = u"Recreated"_s;
        QCOMPARE(m_server.doveadmAs(u"alice"_s, {u"mailbox"_s, u"create"_s, folder}), 0);
        QVERIFY(m_server.deliver(u"alice"_s, folder,
                                 "From: Anna <anna@example.org>\r\nTo: alice@example.org\r\nSubject: Old\r\n"
                                 "Message-ID: <old@x>\r\nDate: Tue, 14 Nov 2023 09:00:00 +0100\r\n\r\nOld.\r\n"));
        sync();
        const QString id = idOf(u"<old@x>"_s);
        QCOMPARE(db->stored(id).folderPath, std::optional<QString>(folder));
        QVERIFY(m_server.recreateMailbox(u"alice"_s, folder));
        QVERIFY(m_server.deliver(u"alice"_s, folder,
                                 "From: Bob <bob@example.org>\r\nTo: alice@example.org\r\nSubject: New\r\n"
                                 "Message-ID: <new@x>\r\nDate: Tue, 14 Nov 2023 09:05:00 +0100\r\n\r\nNew.\r\n"));
        QCOMPARE(m_server.uids(u"alice"_s, folder), QStringList{db->stored(id).providerUID.value_or(QString())});
        const std::shared_ptr<imap::IMAPProvider> fresh = newProvider();
        awaitTask(fresh->connect());
        m_manager->adoptProvider(u"acct"_s, fresh);

        const QString answer = toolText(u"move_email"_s, {{u"id"_s, id}, {u"folder"_s, u"Trash"_s}});
        QVERIFY2(answer.contains(u"refused"_s), qPrintable(answer));
        QVERIFY2(!answer.contains(u"Moved"_s), qPrintable(answer));
        QVERIFY(m_server.uids(u"alice"_s, u"Trash"_s).isEmpty());
        QCOMPARE(m_server.uids(u"alice"_s, folder).size(), 1);
        QCOMPARE(m_server.doveadmAs(u"alice"_s, {u"mailbox"_s, u"delete"_s, folder}), 0);
        cleanupToolServer();
    }

    // A label reaches the server as a keyword of the message, and the next
    // sync keeps it; a label IMAP cannot hold is refused, changing nothing.
    void applyLabelSetsAKeywordOnTheServer()
    {
        QVERIFY(deliver("From: Anna <anna@example.org>\r\nTo: alice@example.org\r\nSubject: Label me\r\n"
                        "Message-ID: <label@x>\r\nDate: Tue, 14 Nov 2023 09:00:00 +0100\r\n\r\nHello.\r\n"));
        sync();
        const QString id = idOf(u"<label@x>"_s);
        QCOMPARE(toolText(u"apply_label"_s, {{u"messageID"_s, id}, {u"labelName"_s, u"Work"_s}}),
                 u"Label 'Work' applied to message "_s + id);
        QVERIFY2(serverFlags(u"INBOX"_s).contains("Work"), serverFlags(u"INBOX"_s).constData());
        QVERIFY(db->stored(id).labels.contains(u"Work"_s));
        QVERIFY(toolText(u"apply_label"_s, {{u"messageID"_s, id}, {u"labelName"_s, u"Two words"_s}})
                    .startsWith(u"'Two words' cannot be a label on the mail server"_s));
        QVERIFY(!db->stored(id).labels.contains(u"Two words"_s));
        QCOMPARE(db->integer(u"SELECT COUNT(*) FROM pending_server_changes"_s), 0);
        sync();
        QVERIFY2(serverFlags(u"INBOX"_s).contains("Work"), serverFlags(u"INBOX"_s).constData());
        cleanupToolServer();
    }
};

ORVANE_TEST_CLASS(ToolServerMovesDovecotTests)
#include "ToolServerMovesDovecotTests.moc"
