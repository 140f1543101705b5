#include "DovecotPipelineCase.h"
#include "LogRecorder.h"
#include "TestRegistry.h"

#include "OrvaneCore/Settings/UserDefaults.h"
#include "OrvaneDomain/AI/AIAssistant.h"
#include "OrvaneDomain/Outbox/OutboxManager.h"
#include "OrvaneDomain/Rules/AutomationEngine.h"
#include "DovecotProvider.h"
#include "OrvaneNetwork/IMAP/IMAPProvider.h"
#include "Platform/Files/LinuxFolderBookmarks.h"
#include "TestServers.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include "TestMetaTypes.h"

using namespace orvane;
using namespace orvane::test;
using namespace Qt::StringLiterals;


namespace {

QByteArray ruleMail(const QByteArray &headers, const QByteArray &messageID)
{
    return headers + "\r\nMessage-ID: <" + messageID +
           ">\r\nDate: Tue, 14 Nov 2023 09:00:00 +0100\r\n\r\nHello.\r\n";
}

// A rule's condition on the sender's address.
RuleCondition senderContains(const QString &text)
{
    return RuleCondition{.field = RuleCondition::ConditionField::from,
                         .comparison = RuleCondition::ConditionComparison::contains,
                         .value = text};
}

// The rule action that saves a message's attachments into `folder`.
RuleAction saveAttachmentsTo(const QString &folder)
{
    const platform::LinuxFolderBookmarks bookmarks;
    return RuleAction{.type = RuleAction::ActionType::saveAttachments,
                      .value = QString::fromLatin1(bookmarks.make(folder).toBase64())};
}

// The value of the header field `name` of a message as sent, empty when it
// has none.
QByteArray headerField(const QByteArray &message, const QByteArray &name)
{
    for (const QByteArray &line : message.left(message.indexOf("\r\n\r\n")).split('\n'))
        if (line.toLower().startsWith(name.toLower() + ':'))
            return line.mid(name.size() + 1).trimmed();
    return {};
}

} // namespace

// The real rules engine and spam scorer in the pipeline, over mail synced
// from a real Dovecot, with the settings file of a private home.
class RulesDovecotTests : public DovecotPipelineCase {
    Q_OBJECT

    std::shared_ptr<AutomationEngine> m_engine;

    // The engine reads its settings when it is made: arrange them first.
    void useRealEngines()
    {
        m_engine = std::make_shared<AutomationEngine>();
        m_services.automationEngine = m_engine;
        m_services.spamScorer = std::make_shared<SpamScorer>();
        buildState();
    }

    // The flags of every message of alice's `mailbox` on the server.
    QByteArray serverFlags(const QString &mailbox)
    {
        QByteArray output;
        m_server.doveadm({u"fetch"_s, u"-u"_s, u"alice"_s, u"flags"_s, u"mailbox"_s, mailbox, u"all"_s}, {}, &output);
        return output;
    }

protected:
    void seed() override
    {
        UserDefaults::standard().remove(AutomationEngine::rulesDefaultsKey());
        UserDefaults::standard().remove(AutomationEngine::bundlePatternsDefaultsKey());
        UserDefaults::standard().remove(u"autoCategorization"_s);
        UserDefaults::standard().remove(u"orvane.pref.aiEnabled"_s);
        DovecotPipelineCase::seed();
    }

private Q_SLOTS:
    void shoutedOffersToNobodyScoreAsSpam()
    {
        useRealEngines();
        QVERIFY(deliver(ruleMail("From: Deals <deals@example.net>\r\nSubject: Act Now!!!", "spam@x")));
        QVERIFY(deliver(ruleMail("From: Anna <anna@example.org>\r\nTo: alice@example.org\r\nSubject: Lunch", "plain@x")));
        sync();
        const Message spam = db->stored(idOf(u"<spam@x>"_s));
        QVERIFY(spam.spamScore);
        QVERIFY2(std::fabs(*spam.spamScore - 0.32) < 1e-6, qPrintable(QString::number(*spam.spamScore, 'g', 9)));
        QCOMPARE(db->stored(idOf(u"<plain@x>"_s)).spamScore, std::nullopt);
    }

    void storedDomainPatternsBundleNewMail()
    {
        UserDefaults::standard().set(AutomationEngine::bundlePatternsDefaultsKey(),
                                     QVariantMap{{u"example.com"_s, u"receipts"_s}});
        useRealEngines();
        QVERIFY(deliver(ruleMail("From: a@example.com\r\nTo: alice@example.org\r\nSubject: Your order", "order@x")));
        QVERIFY(deliver(ruleMail("From: b@sub.example.com\r\nTo: alice@example.org\r\nSubject: Hi", "sub@x")));
        sync();
        QCOMPARE(db->stored(idOf(u"<order@x>"_s)).bundleID, u"receipts"_s);
        QCOMPARE(db->stored(idOf(u"<sub@x>"_s)).bundleID, std::nullopt);
    }

    // Mail no stored pattern bundles goes by the assistant's keywords, and
    // only while classification and the AI switch are both on.
    void theAssistantBundlesTheRest_data()
    {
        QTest::addColumn<bool>("aiEnabled");
        QTest::addColumn<std::optional<QString>>("bundle");
        QTest::newRow("the AI switch on") << true << std::optional(u"receipts"_s);
        QTest::newRow("the AI switch off") << false << std::optional<QString>();
    }
    void theAssistantBundlesTheRest()
    {
        QFETCH(bool, aiEnabled);
        QFETCH(std::optional<QString>, bundle);
        UserDefaults::standard().set(u"autoCategorization"_s, true);
        UserDefaults::standard().set(u"orvane.pref.aiEnabled"_s, aiEnabled);
        m_services.bundleCategorizer = std::make_shared<AssistantBundleCategorizer>();
        useRealEngines();
        QVERIFY(deliver(ruleMail("From: Billing <billing@shop.example>\r\nTo: alice@example.org\r\nSubject: Your invoice",
                             "invoice@x")));
        QVERIFY(deliver(ruleMail("From: Anna <anna@example.org>\r\nTo: alice@example.org\r\nSubject: Lunch", "lunch@x")));
        sync();
        QCOMPARE(db->stored(idOf(u"<invoice@x>"_s)).bundleID, bundle);
        QCOMPARE(db->stored(idOf(u"<lunch@x>"_s)).bundleID, std::nullopt);
    }

    // The rule's folder and flag actions reach the server like the user's
    // (INBOX empties, the Archive copy is flagged), but they are done in the
    // background and offered for no undo: Undo stays with the user's own
    // last change.
    void aRuleArchivesAndStarsOnTheServer()
    {
        m_server.doveadm({u"expunge"_s, u"-u"_s, u"alice"_s, u"mailbox"_s, u"Archive"_s, u"all"_s});
        useRealEngines();
        m_engine->addRule(AutomationRule{
            .name = u"File Anna"_s,
            .conditions = {senderContains(u"anna@example.org"_s)},
            .actions = {RuleAction{.type = RuleAction::ActionType::archive},
                        RuleAction{.type = RuleAction::ActionType::star}}});
        QVERIFY(deliver(ruleMail("From: Anna <anna@example.org>\r\nTo: alice@example.org\r\nSubject: Filed", "filed@x")));
        QVERIFY(deliver(ruleMail("From: Bob <bob@example.org>\r\nTo: alice@example.org\r\nSubject: Stays", "stays@x")));
        sync();
        QTRY_COMPARE_WITH_TIMEOUT(m_server.uids(u"alice"_s, u"Archive"_s).size(), 1, 60000);
        QTRY_COMPARE_WITH_TIMEOUT(m_server.uids(u"alice"_s, u"INBOX"_s).size(), 1, 60000);
        QTRY_VERIFY_WITH_TIMEOUT(serverFlags(u"Archive"_s).contains("\\Flagged"), 60000);
        const Message filed = db->stored(idOf(u"<filed@x>"_s));
        QVERIFY(filed.isArchived && !filed.isInbox && filed.isStarred);
        const Message stays = db->stored(idOf(u"<stays@x>"_s));
        QVERIFY(!stays.isArchived && !stays.isStarred);

        QVERIFY(!m_state->actions().canUndo());
        m_server.doveadm({u"expunge"_s, u"-u"_s, u"alice"_s, u"mailbox"_s, u"Archive"_s, u"all"_s});
    }

    // IMAP mail's attachments are known only once its body is stored, after
    // the pipeline ran: the save waits for the body and then writes the file
    // once; mail without attachments writes nothing.
    void aRuleSavesAttachmentsOnceTheBodyLands()
    {
        QTemporaryDir root;
        const QString folder = QDir(root.filePath(u"saved"_s)).absolutePath();
        QVERIFY(QDir().mkpath(folder));
        useRealEngines();
        m_engine->addRule(AutomationRule{
            .name = u"Keep everything"_s,
            .conditions = {senderContains(u"@example.org"_s)},
            .actions = {saveAttachmentsTo(folder)}});

        QVERIFY(deliver(reportWithPdf()));
        QVERIFY(deliver(ruleMail("From: Bob <bob@example.org>\r\nTo: alice@example.org\r\nSubject: No files", "none@x")));
        sync();
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(folder + u"/report.pdf"_s), 60000);
        QFile saved(folder + u"/report.pdf"_s);
        QVERIFY(saved.open(QIODevice::ReadOnly));
        QCOMPARE(saved.readAll(), QByteArray("%PDF-1.4\n"));
        // Every body is in by now; a second save would have made "report (1).pdf".
        QTRY_COMPARE_WITH_TIMEOUT(
            db->integer(u"SELECT COUNT(*) FROM messages WHERE bodyText IS NULL AND bodyHTML IS NULL"_s), 0, 60000);
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{u"report.pdf"_s});
    }

    // A rule's automatic reply answers people, marked as automatic (the
    // outbox sends a row recorded so with Auto-Submitted), and never another
    // responder, a list, bulk mail, a bounce or a machine: two responders
    // would answer each other without end.
    void anAutomaticReplyAnswersOnlyPeople()
    {
        useRealEngines();
        const RuleAction answer{.type = RuleAction::ActionType::autoReply, .value = u"Thanks, got it."_s};
        m_engine->addRule(AutomationRule{.name = u"Thanks"_s, .conditions = {senderContains(u"example"_s)},
                                         .actions = {answer}});
        // Mail that names no sender has no one to answer.
        m_engine->addRule(AutomationRule{.name = u"Orders"_s,
                                         .conditions = {RuleCondition{
                                             .field = RuleCondition::ConditionField::subject,
                                             .comparison = RuleCondition::ConditionComparison::contains,
                                             .value = u"Order"_s}},
                                         .actions = {answer}});
        QVERIFY(deliver(ruleMail("From: Anna <anna@example.org>\r\nTo: alice@example.org\r\nSubject: Plans",
                                 "person@x")));
        const QList<std::pair<QByteArray, QByteArray>> machines = {
            {"From: Bob <bob@example.net>\r\nTo: alice@example.org\r\nAuto-Submitted: auto-replied\r\n"
             "Subject: Re: Plans", "responder@x"},
            {"From: News <news@example.com>\r\nList-Id: <news.example.com>\r\nSubject: Weekly", "list@x"},
            {"From: Deals <deals@example.com>\r\nPrecedence: bulk\r\nSubject: Sale", "bulk@x"},
            {"From: Mail System <MAILER-DAEMON@example.net>\r\nSubject: Undelivered", "bounce@x"},
            {"Return-Path: <>\r\nFrom: Gate <gate@example.net>\r\nSubject: Delivery Status", "dsn@x"},
            {"To: alice@example.org\r\nSubject: Order 1", "nobody@x"},
            {"From: undisclosed-recipients:;\r\nTo: alice@example.org\r\nSubject: Order 2", "group@x"},
        };
        for (const auto &[headers, id] : machines)
            QVERIFY(deliver(ruleMail(headers, id)));
        LogRecorder log;
        sync();
        QTRY_COMPARE_WITH_TIMEOUT(log.count(u"autoReply: queued an answer"_s) + log.count(u"autoReply: no answer to"_s),
                                  qsizetype(1 + machines.size()), 60000);
        QCOMPARE(m_engines.outbox->enqueued.size(), 1);
        const OutgoingMessage reply = m_engines.outbox->enqueued.first();
        QCOMPARE(reply.to, QStringList{u"anna@example.org"_s});
        QCOMPARE(reply.subject, u"Re: Plans"_s);
        QVERIFY(reply.id);
        QCOMPARE(db->integer(u"SELECT COUNT(*) FROM vacation_replies WHERE id = ? AND accountID = 'acct'"_s, {*reply.id}),
                 1);
        QCOMPARE(db->integer(u"SELECT COUNT(*) FROM vacation_replies"_s), 1);
    }

    // A blocked sender's mail goes to the trash, and a rule it matches too
    // neither takes it out again nor answers or forwards it: the user asked
    // to hear no more from that sender. Its other actions still run.
    void aBlockedSendersMailStaysTrashedAndUnanswered()
    {
        m_server.doveadm({u"expunge"_s, u"-u"_s, u"alice"_s, u"mailbox"_s, u"Archive"_s, u"all"_s});
        m_engines.blocked->blockedDomains = {u"pest.example"_s};
        useRealEngines();
        m_engine->addRule(AutomationRule{
            .name = u"Thank and file"_s,
            .conditions = {senderContains(u"example"_s)},
            .actions = {RuleAction{.type = RuleAction::ActionType::autoReply, .value = u"Thanks."_s},
                        RuleAction{.type = RuleAction::ActionType::forward, .value = u"boss@example.org"_s},
                        RuleAction{.type = RuleAction::ActionType::archive},
                        RuleAction{.type = RuleAction::ActionType::star}}});
        QVERIFY(deliver(ruleMail("From: Pest <pest@pest.example>\r\nTo: alice@example.org\r\nSubject: Again",
                                 "pest@x")));
        QVERIFY(deliver(ruleMail("From: Anna <anna@example.org>\r\nTo: alice@example.org\r\nSubject: Plans",
                                 "anna@x")));
        sync();
        QTRY_VERIFY_WITH_TIMEOUT(db->stored(idOf(u"<anna@x>"_s)).isArchived, 60000);
        QTRY_VERIFY_WITH_TIMEOUT(db->stored(idOf(u"<pest@x>"_s)).isStarred, 60000);
        QTRY_COMPARE_WITH_TIMEOUT(m_engines.outbox->enqueued.size(), 2, 60000);
        settlePostedWork();
        for (const OutgoingMessage &sent : std::as_const(m_engines.outbox->enqueued))
            QVERIFY2(!sent.to.contains(u"pest@pest.example"_s) && !sent.subject.contains(u"Again"_s),
                     qPrintable(sent.subject));
        const Message pest = db->stored(idOf(u"<pest@x>"_s));
        QVERIFY(pest.isTrashed && !pest.isArchived);
        // Anna's move reaches the server in the background.
        QTRY_COMPARE_WITH_TIMEOUT(m_server.uids(u"alice"_s, u"Archive"_s).size(), 1, 60000);
        m_server.doveadm({u"expunge"_s, u"-u"_s, u"alice"_s, u"mailbox"_s, u"Archive"_s, u"all"_s});
    }

    // The address of a forward is typed or pasted as people write them:
    // with a name before it in angle brackets, several in a row. Each goes
    // out as the bare address, once.
    void aForwardGoesToTheAddressesAsWritten()
    {
        useRealEngines();
        m_engine->addRule(AutomationRule{
            .name = u"To the team"_s,
            .conditions = {senderContains(u"anna@example.org"_s)},
            .actions = {RuleAction{.type = RuleAction::ActionType::forward,
                                   .value = u"Boss Man <boss@example.org>; \"Doe, Jane\" <jane@example.org>,"
                                            " deputy@example.org BOSS@example.org"_s}}});
        QVERIFY(deliver(ruleMail("From: Anna <anna@example.org>\r\nTo: alice@example.org\r\nSubject: Plans",
                                 "plans@x")));
        sync();
        QTRY_COMPARE_WITH_TIMEOUT(m_engines.outbox->enqueued.size(), 1, 60000);
        QCOMPARE(m_engines.outbox->enqueued.first().to,
                 (QStringList{u"boss@example.org"_s, u"jane@example.org"_s, u"deputy@example.org"_s}));
    }

    // An account's first sync brings its mailbox as it stood: rules still
    // file it, but none of it is answered, forwarded or announced as news.
    void aFirstSyncIsFiledButNotAnsweredOrForwarded()
    {
        m_account.lastSyncedAt.reset();
        m_manager->replaceAccounts(QList<Account>{m_account});
        useRealEngines();
        m_engine->addRule(AutomationRule{
            .name = u"Clients"_s,
            .conditions = {senderContains(u"anna@example.org"_s)},
            .actions = {RuleAction{.type = RuleAction::ActionType::star},
                        RuleAction{.type = RuleAction::ActionType::autoReply, .value = u"Thanks."_s},
                        RuleAction{.type = RuleAction::ActionType::forward, .value = u"boss@example.org"_s},
                        RuleAction{.type = RuleAction::ActionType::notify}}});
        for (const QByteArray id : {"old1@x", "old2@x"})
            QVERIFY(deliver(ruleMail("From: Anna <anna@example.org>\r\nTo: alice@example.org\r\nSubject: Old", id)));
        LogRecorder log;
        sync();
        QTRY_VERIFY_WITH_TIMEOUT(db->stored(idOf(u"<old2@x>"_s)).isStarred, 60000);
        QVERIFY(db->stored(idOf(u"<old1@x>"_s)).isStarred);
        QCOMPARE(log.count(u"Automation: 6 answer, forward or notification action(s) left out of the first sync"_s), 1);
        QVERIFY(m_engines.outbox->enqueued.isEmpty());
    }

    // Two of the user's accounts that forward to each other (Alice's
    // invoices to Bob, Bob's to Alice) would pass a message round without
    // end. Through the real outbox to aiosmtpd, each forward goes out marked
    // with the addresses that forwarded it, and one that comes back to an
    // account it passed through goes no further; the rules file the mail in
    // Archive first, which takes it from where its marks are read. Mail
    // another system marked (a list's X-Loop) is forwarded as any other.
    void forwardsBetweenOwnAccountsStopWhenTheyComeBack()
    {
        SmtpServer smtp;
        QString error;
        QVERIFY2(smtp.start(&error), qPrintable(error));
        const std::shared_ptr<imap::IMAPProvider> alice = sendingProvider(smtp, u"acct"_s, u"alice"_s);
        const std::shared_ptr<imap::IMAPProvider> bob = sendingProvider(smtp, u"acct-bob"_s, u"bob"_s);
        Account bobAccount = db->addAccount(u"acct-bob"_s);
        bobAccount.lastSyncedAt = m_account.lastSyncedAt;
        m_manager->replaceAccounts(QList<Account>{m_account, bobAccount});
        const std::shared_ptr<imap::IMAPProvider> bobSync = dovecotProvider(m_server, u"acct-bob"_s, u"bob"_s);
        awaitTask(bobSync->connect());
        m_manager->adoptProvider(u"acct-bob"_s, bobSync);

        QTemporaryDir lock;
        OutboxManager &outbox = realOutbox(lock);
        useRealEngines();
        m_state->setAccounts({m_account, bobAccount});
        const auto invoicesTo = [](const QString &name, const QString &recipient, const QString &forwardTo) {
            using C = RuleCondition;
            return AutomationRule{
                .name = name,
                .conditions = {C{.field = C::ConditionField::to, .comparison = C::ConditionComparison::contains,
                                 .value = recipient},
                               C{.field = C::ConditionField::subject,
                                 .comparison = C::ConditionComparison::contains, .value = u"invoice"_s}},
                .actions = {RuleAction{.type = RuleAction::ActionType::archive},
                            RuleAction{.type = RuleAction::ActionType::forward, .value = forwardTo}}};
        };
        m_engine->addRule(invoicesTo(u"Alice's invoices to Bob"_s, m_account.email, bobAccount.email));
        m_engine->addRule(invoicesTo(u"Bob's invoices to Alice"_s, bobAccount.email, m_account.email));

        const auto outgoing = [this]() {
            return db->integer(u"SELECT COUNT(*) FROM messages WHERE outboxStatus IS NOT NULL"_s);
        };
        const auto sendAll = [&](qsizetype expected) {
            outbox.start([alice, bob](const QString &id) -> std::shared_ptr<MailProvider> {
                return id == u"acct" ? alice : id == u"acct-bob" ? bob : nullptr;
            });
            QTRY_COMPARE_WITH_TIMEOUT(smtp.receivedMessages().size(), expected, 60000);
            outbox.stop();
            QTRY_COMPARE(outbox.sendsInFlight(), 0);
        };
        const auto syncBob = [this]() {
            awaitTask(m_state->accountManager().syncAccount(u"acct-bob"_s), std::chrono::seconds(120));
        };
        LogRecorder log;
        QVERIFY(deliver(ruleMail("From: Billing <billing@lists.example>\r\nTo: acct@example.org\r\n"
                                 "X-Loop: team@lists.example\r\nSubject: Your invoice", "invoice@x")));
        sync();
        QTRY_COMPARE_WITH_TIMEOUT(outgoing(), 1, 60000);
        sendAll(1);
        const QByteArray toBob = smtp.receivedMessages().last();
        QCOMPARE(headerField(toBob, "To"), bobAccount.email.toUtf8());
        QCOMPARE(headerField(toBob, "X-Loop"), m_account.email.toUtf8());

        QVERIFY(m_server.deliver(u"bob"_s, u"INBOX"_s, toBob));
        syncBob();
        QTRY_COMPARE_WITH_TIMEOUT(outgoing(), 2, 60000);
        sendAll(2);
        const QByteArray backToAlice = smtp.receivedMessages().last();
        QCOMPARE(headerField(backToAlice, "To"), m_account.email.toUtf8());
        QCOMPARE(headerField(backToAlice, "X-Loop"), (m_account.email + u", "_s + bobAccount.email).toUtf8());

        QVERIFY(deliver(backToAlice));
        sync();
        QTRY_VERIFY_WITH_TIMEOUT(outgoing() > 2 || log.count(u"forward: not sent again"_s) == 1, 60000);
        syncBob();
        sync();
        settlePostedWork();
        QCOMPARE(outgoing(), 2);

        awaitTask(alice->disconnect());
        awaitTask(bob->disconnect());
        for (const QString &user : {u"alice"_s, u"bob"_s})
            m_server.doveadm({u"expunge"_s, u"-u"_s, user, u"mailbox"_s, u"*"_s, u"all"_s});
    }

    // A rule that files new mail in another folder runs once: the copy the
    // next passes find there is the message it handled, so neither the rules
    // nor a notification come again. The mail it filed keeps its attachment:
    // the rule's save writes the file once and its forward carries it.
    void aRuleFilesMailOnceAndItKeepsItsAttachments()
    {
        QCOMPARE(m_server.doveadm({u"mailbox"_s, u"create"_s, u"-u"_s, u"alice"_s, u"Work"_s}), 0);
        QTemporaryDir root;
        const QString folder = QDir(root.filePath(u"saved"_s)).absolutePath();
        QVERIFY(QDir().mkpath(folder));
        useRealEngines();
        m_engine->addRule(AutomationRule{
            .name = u"File reports"_s,
            .conditions = {senderContains(u"anna@example.org"_s)},
            .actions = {RuleAction{.type = RuleAction::ActionType::moveToFolder, .value = u"Work"_s},
                        saveAttachmentsTo(folder),
                        RuleAction{.type = RuleAction::ActionType::forward, .value = u"boss@example.org"_s}}});
        QVERIFY(deliver(reportWithPdf()));
        LogRecorder log;
        sync();
        QTRY_COMPARE_WITH_TIMEOUT(m_server.uids(u"alice"_s, u"Work"_s).size(), 1, 60000);
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(folder + u"/report.pdf"_s), 60000);
        QTRY_COMPARE_WITH_TIMEOUT(m_engines.outbox->enqueued.size(), 1, 60000);
        // The passes that find the copy in Work.
        sync();
        sync();

        const QString report = idOf(u"<report@x>"_s);
        QCOMPARE(db->stored(report).folderPath, std::optional(u"Work"_s));
        QCOMPARE(db->integer(u"SELECT COUNT(*) FROM attachments WHERE messageID = ?"_s, {report}), 1);
        QVERIFY(db->stored(report).hasAttachments);
        QCOMPARE(log.count(u"Automation: 1 message(s) matched rules"_s), 1);
        QCOMPARE(m_engines.notifications.calls->size(), 1);
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{u"report.pdf"_s});
        QCOMPARE(m_engines.outbox->enqueued.size(), 1);
        const OutgoingMessage forwarded = m_engines.outbox->enqueued.first();
        QCOMPARE(forwarded.to, QStringList{u"boss@example.org"_s});
        QCOMPARE(forwarded.draftAttachments.size(), 1);
        QCOMPARE(forwarded.draftAttachments.first().filename, u"report.pdf"_s);
        QCOMPARE(forwarded.draftAttachments.first().data, QByteArray("%PDF-1.4\n"));
        m_server.doveadm({u"mailbox"_s, u"delete"_s, u"-u"_s, u"alice"_s, u"-r"_s, u"Work"_s});
    }

    // A rule on "Has Attachment" sees the attachment of new mail when it
    // runs, before the body is fetched, and the mark it saw is the one the
    // stored body leaves on the row.
    void aRuleOnAttachmentsFilesNewMailWithAFile()
    {
        useRealEngines();
        m_engine->addRule(AutomationRule{
            .name = u"Files"_s,
            .conditions = {RuleCondition{.field = RuleCondition::ConditionField::hasAttachment,
                                         .comparison = RuleCondition::ConditionComparison::exists}},
            .actions = {RuleAction{.type = RuleAction::ActionType::addLabel, .value = u"Files"_s}}});
        QVERIFY(deliver(reportWithPdf()));
        QVERIFY(deliver(ruleMail("From: Bob <bob@example.org>\r\nTo: alice@example.org\r\nSubject: No files", "none@x")));
        sync();
        QTRY_COMPARE_WITH_TIMEOUT(
            db->integer(u"SELECT COUNT(*) FROM messages WHERE bodyText IS NULL AND bodyHTML IS NULL"_s), 0, 60000);
        const Message report = db->stored(idOf(u"<report@x>"_s));
        QVERIFY2(report.labels.contains(u"Files"_s), qPrintable(report.labels.join(u',')));
        QVERIFY(report.hasAttachments);
        const Message none = db->stored(idOf(u"<none@x>"_s));
        QVERIFY2(!none.labels.contains(u"Files"_s), qPrintable(none.labels.join(u',')));
        QVERIFY(!none.hasAttachments);
    }

    // A rule's label is the user's own Add Label: a keyword of the message
    // on the server, which every other client of the account sees. A label
    // no keyword can spell stays on the row.
    void aRuleLabelsOnTheServer()
    {
        useRealEngines();
        m_engine->addRule(AutomationRule{
            .name = u"Clients"_s,
            .conditions = {senderContains(u"anna@example.org"_s)},
            .actions = {RuleAction{.type = RuleAction::ActionType::addLabel, .value = u"Clients"_s},
                        RuleAction{.type = RuleAction::ActionType::addLabel, .value = u"Key clients"_s}}});
        QVERIFY(deliver(ruleMail("From: Anna <anna@example.org>\r\nTo: alice@example.org\r\nSubject: Order", "order@x")));
        sync();
        QTRY_VERIFY_WITH_TIMEOUT(serverFlags(u"INBOX"_s).contains("Clients"), 60000);
        QVERIFY(!serverFlags(u"INBOX"_s).contains("Key"));
        const QStringList labels = db->stored(idOf(u"<order@x>"_s)).labels;
        QVERIFY2(labels.contains(u"Clients"_s) && labels.contains(u"Key clients"_s), qPrintable(labels.join(u',')));
    }
};

ORVANE_TEST_CLASS(RulesDovecotTests)
#include "RulesDovecotTests.moc"
