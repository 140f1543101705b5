#include "AppStateEngines.h"
#include "DovecotProvider.h"
#include "InstantComposeServices.h"
#include "ProcessViewServices.h"
#include "RepositoryFixture.h"
#include "TestRegistry.h"
#include "TestServers.h"
#include "ProcessStores.h"

#include "OrvaneCore/Async/Async.h"
#include "OrvaneCore/Security/KeychainManager.h"
#include "OrvaneData/Store/DatabaseManager.h"
#include "OrvaneDomain/Accounts/AccountManager.h"
#include "OrvaneDomain/Accounts/MailProviderFactory.h"
#include "OrvaneDomain/App/AppState.h"
#include "OrvaneDomain/Outbox/OutboxManager.h"
#include "OrvaneDomain/Sync/SyncEngines.h"
#include "OrvaneDomain/Repository/MessageRepository.h"
#include "OrvaneNetwork/SMTP/SMTPProvider.h"
#include "OrvaneNetwork/Timing/ManualContinuousClock.h"
#include "OrvaneUI/Compose/ComposeAttachmentsModel.h"
#include "OrvaneUI/Compose/ComposeDrafts.h"
#include "OrvaneUI/Compose/ComposeEditorModel.h"
#include "OrvaneUI/Compose/ComposeRecipientsModel.h"
#include "OrvaneUI/Compose/ComposeSendingModel.h"
#include "OrvaneUI/Compose/ComposeSession.h"
#include "OrvaneUI/Support/ViewServices.h"

#include <QAbstractTextDocumentLayout>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFragment>

using namespace orvane;
using namespace orvane::test;
using namespace orvane::ui;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

const char pdfRaw[] = "%PDF-1.4\n\x00\x01\x02\xff binary\n";
const QByteArray pdfBytes(pdfRaw, sizeof(pdfRaw) - 1);

QByteArray forwardedMessage()
{
    return "From: Anna <anna@example.org>\r\nTo: acct@example.org\r\nSubject: Files\r\n"
           "Message-ID: <fwd@example.org>\r\nDate: Tue, 14 Nov 2023 10:00:00 +0100\r\nMIME-Version: 1.0\r\n"
           "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
           "--b\r\nContent-Type: multipart/related; boundary=\"r\"\r\n\r\n"
           "--r\r\nContent-Type: text/html; charset=utf-8\r\n\r\n<p>See <img src=\"cid:logo@x\"> the files.</p>\r\n"
           "--r\r\nContent-Type: image/png\r\nContent-ID: <logo@x>\r\nContent-Disposition: inline; filename=\"logo.png\"\r\n"
           "Content-Transfer-Encoding: base64\r\n\r\niVBORw0KGgo=\r\n--r--\r\n"
           "--b\r\nContent-Type: application/pdf; name=\"../../x.pdf\"\r\n"
           "Content-Disposition: attachment; filename=\"../../x.pdf\"\r\nContent-Transfer-Encoding: base64\r\n\r\n"
           + pdfBytes.toBase64() + "\r\n"
           "--b\r\nContent-Type: text/csv; name=\"b.csv\"\r\nContent-Disposition: attachment; filename=\"b.csv\"\r\n\r\n"
           "x,y\r\n1,2\r\n"
           "--b--\r\n";
}

QByteArray trackedMessage(const QString &captureBase)
{
    return "From: Ann <ann@example.org>\r\nTo: acct@example.org\r\nSubject: Tracked\r\n"
           "Message-ID: <tracked@example.org>\r\nDate: Tue, 14 Nov 2023 11:00:00 +0100\r\nMIME-Version: 1.0\r\n"
           "Content-Type: text/html; charset=utf-8\r\n\r\n"
           "<html><body onload=\"steal()\"><p>Hello <b>Alice</b></p>"
           "<img src=\"" + captureBase.toUtf8() + "/i.png\"><img src=\"file:///etc/hostname\">"
           "<script>document.write('x')</script><p style=\"background:url(" + captureBase.toUtf8() + "/bg.png)\">end</p>"
           "</body></html>\r\n";
}

QByteArray serverDraft()
{
    return "From: Alice <acct@example.org>\r\nTo: carol@example.org\r\nSubject: Plans\r\n"
           "Message-ID: <draft-plans@example.org>\r\nDate: Tue, 14 Nov 2023 12:00:00 +0100\r\nMIME-Version: 1.0\r\n"
           "Content-Type: text/plain; charset=utf-8\r\n\r\nStarted on the phone.\r\n";
}

// The decoded bytes of the part whose headers name `fileName`.
QByteArray partNamed(const QByteArray &eml, const QByteArray &fileName)
{
    const qsizetype name = eml.indexOf("filename=\"" + fileName + "\"");
    if (name < 0)
        return {};
    const qsizetype headersStart = eml.lastIndexOf("\r\n--", name);
    const qsizetype bodyStart = eml.indexOf("\r\n\r\n", name) + 4;
    const qsizetype bodyEnd = eml.indexOf("\r\n--", bodyStart);
    const QByteArray headers = eml.mid(headersStart, bodyStart - headersStart).toLower();
    const QByteArray body = eml.mid(bodyStart, bodyEnd - bodyStart);
    if (headers.contains("content-transfer-encoding: base64"))
        return QByteArray::fromBase64(QByteArray(body).replace("\r\n", ""));
    return body;
}

} // namespace

class ComposeDovecotTests : public RepositoryTestCase {
    Q_OBJECT

    DovecotServer m_dovecot;
    SmtpServer m_smtp;
    FixtureServer m_capture;
    std::unique_ptr<AccountManager> m_manager;
    std::shared_ptr<imap::IMAPProvider> m_provider;
    Account m_account;
    std::unique_ptr<test::DesktopState> m_state;
    QObject m_owner;
    int m_connectionsMade = 0; // engines made for downloads since the case began

    QString captureBase() const
    {
        return u"http://127.0.0.1:"_s + QString::number(m_capture.info().value(u"httpPort"_s).toInt());
    }

    // The draft begun on another device, in the server's Drafts with its
    // \Draft flag, synchronised here with its text: the id of its row, or
    // empty text when it did not arrive so.
    QString syncedServerDraft()
    {
        if (!m_dovecot.deliver(u"alice"_s, u"Drafts"_s, serverDraft())
            || m_dovecot.doveadmAs(u"alice"_s, {u"flags"_s, u"add"_s, u"\\Draft"_s, u"mailbox"_s, u"Drafts"_s,
                                                u"header"_s, u"Message-ID"_s, u"draft-plans@example.org"_s})
                   != 0)
            return {};
        awaitTask(m_manager->syncAccount(u"acct"_s), std::chrono::seconds(60));
        if (!QTest::qWaitFor([&] { return !messageID(u"<draft-plans@example.org>"_s).isEmpty(); }, 30000))
            return {};
        const QString id = messageID(u"<draft-plans@example.org>"_s);
        const bool arrived = QTest::qWaitFor(
            [&] {
                return db->integer(u"SELECT COUNT(*) FROM messages WHERE id = ? AND isDraft = 1 AND bodyText IS NOT NULL"_s,
                                   {id})
                       == 1;
            },
            30000);
        return arrived ? id : QString();
    }

    QString messageID(const QString &rfc)
    {
        const auto row = db->row(u"SELECT id FROM messages WHERE messageIDRfc5322 = ?"_s, {rfc});
        return row ? row->text(u"id"_s) : QString();
    }

    // A compose window opened in `mode` over the case's account; the state it
    // reads lives until the case ends.
    QPointer<ComposeSession> open(ComposeContext::Mode mode, std::shared_ptr<net::ManualContinuousClock> clock)
    {
        m_state = std::make_unique<test::DesktopState>(test::desktopAccountManager(), test::processStore());
        m_state->setAccounts({m_account});
        ComposeContext context;
        context.mode = std::move(mode);
        m_state->setComposeContext(context);
        ViewServices engines;
        engines.accountManager = m_manager.get();
        ComposeServices services = ComposeServices::standard(test::withProcessEngines(engines));
        services.clock = std::move(clock);
        services.inlineImageFolder = db->root() + u"/inline"_s;
        services.help.forwardFolder = db->root() + u"/private/orvane-forward"_s;
        auto *session = test::openComposeSession(*m_state, services, &m_owner);
        session->windowShown();
        return session;
    }

    // Send, then the whole undo countdown, until the outbox holds the message.
    void sendThroughCountdown(const QPointer<ComposeSession> &session, net::ManualContinuousClock &clock)
    {
        ComposeViewModel &vm = *session->viewModel();
        vm.sending()->send();
        QTRY_VERIFY(vm.sending()->showUndoOverlay());
        for (int i = 0; i < 40 && session && !vm.sending()->hasCommittedSend(); ++i) {
            clock.advance(1s);
            QCoreApplication::processEvents();
        }
        QTRY_VERIFY(db->integer(u"SELECT COUNT(*) FROM messages WHERE outboxStatus IS NOT NULL"_s) == 1);
    }

protected:
    void setUpClass() override
    {
        QString error;
        QVERIFY2(m_dovecot.start(&error), qPrintable(error));
        QVERIFY2(m_smtp.start(&error), qPrintable(error));
        QVERIFY2(m_capture.start(u"capture_server.py"_s, {}, &error), qPrintable(error));
        QVERIFY(m_dovecot.deliver(u"alice"_s, u"INBOX"_s, forwardedMessage()));
        QVERIFY(m_dovecot.deliver(u"alice"_s, u"INBOX"_s, trackedMessage(captureBase())));
    }

    void seed() override
    {
        KeychainManager::resetFallbackStorageForTesting();
        m_account = db->addAccount(u"acct"_s);
        auto smtp = SMTPProvider::create(m_smtp.host(), m_smtp.port(), false,
                                         SMTPAuthMethod::plain(m_smtp.user(), m_smtp.password()));
        smtp->setExtraCaCertificates(m_smtp.caCertificates());
        m_provider = std::make_shared<imap::IMAPProvider>(
            u"acct"_s, m_dovecot.host(), m_dovecot.imapsPort(), true, u"alice"_s,
            imap::IMAPProvider::IMAPAuthMethod::withPassword(m_dovecot.password(u"alice"_s)), smtp);
        m_provider->setExtraCaCertificates(m_dovecot.caCertificates());
        m_manager = std::make_unique<AccountManager>(DatabaseManager::shared(), test::processRepository().changes());
        installSyncEngines(*m_manager);
        m_manager->replaceAccounts(QList<Account>{m_account});
        awaitTask(m_provider->connect());
        m_manager->adoptProvider(u"acct"_s, m_provider);
        awaitTask(m_manager->syncAccount(u"acct"_s), std::chrono::seconds(60));
        // The delivered messages' bodies come first; the copies that earlier
        // cases' sends filed in Sent wait for the later history pass.
        QTRY_COMPARE_WITH_TIMEOUT(db->integer(u"SELECT COUNT(*) FROM messages WHERE isInbox = 1 "
                                              "AND bodyText IS NULL AND bodyHTML IS NULL"_s),
                                  0, 30000);
        m_connectionsMade = 0;
        awaitTask(MailProviderFactory::setOverrideFactory([this](Account) -> orvane::Task<std::shared_ptr<MailProvider>> {
            ++m_connectionsMade;
            co_return dovecotProvider(m_dovecot, u"acct"_s);
        }));
        test::resetProcessOutbox();
        test::processOutbox().setLockPath(db->root() + u"/outbox.lock"_s);
    }

private Q_SLOTS:
    void cleanup()
    {
        m_state.reset();
        test::processOutbox().stop();
        QTRY_COMPARE(test::processOutbox().sendsInFlight(), 0);
        test::resetProcessOutbox();
        awaitTask(MailProviderFactory::setOverrideFactory({}));
        if (m_manager->coordinatorTask().has_value())
            m_manager->coordinatorTask().value().cancel();
        for (const AccountTaskHandle &task : m_manager->bodyFetchTasks())
            task.cancel();
        for (const AccountTaskHandle &task : m_manager->backfillTasks())
            task.cancel();
        QTRY_VERIFY(!m_manager->coordinatorTask().has_value() && m_manager->bodyFetchTasks().isEmpty());
        const auto clock = m_manager->clock();
        QTRY_VERIFY(m_manager->pendingUIRefreshTasks().isEmpty()
                    && clock->now() - m_manager->lastUIRefreshAt().value(u"acct"_s)
                           > std::chrono::nanoseconds(AccountManager::uiRefreshIntervalNanos));
        awaitTask(m_provider->disconnect());
        m_manager.reset();
    }

    // Forward: the non-inline parts are downloaded and copied, the hostile
    // name cut to its last component inside the private folder; the message
    // then goes through the outbox to aiosmtpd with the bytes unchanged.
    void forwardCopiesAndSendsTheAttachments()
    {
        const QString id = messageID(u"<fwd@example.org>"_s);
        QVERIFY(!id.isEmpty());
        auto clock = std::make_shared<net::ManualContinuousClock>();
        QPointer<ComposeSession> session = open(ComposeContext::Mode::forward(id), clock);
        ComposeViewModel &vm = *session->viewModel();
        QTRY_VERIFY_WITH_TIMEOUT(vm.editor()->bodyPlainText().contains(u"wrote:"_s), 30000);
        QCOMPARE(vm.editor()->subject(), u"Fwd: Files"_s);
        QCOMPARE(vm.attachments()->values().size(), 2);
        const QString folder = QFileInfo(db->root() + u"/private/orvane-forward"_s).absoluteFilePath();
        QStringList names;
        for (const ComposeAttachment &attachment : vm.attachments()->values()) {
            const QFileInfo copy(attachment.fileURL.toLocalFile());
            QCOMPARE(copy.absolutePath(), folder);
            QCOMPARE(copy.permissions() & 0x0777, QFileDevice::ReadUser | QFileDevice::WriteUser);
            names.append(copy.fileName());
        }
        QVERIFY2(QRegularExpression(u"^orvane-forward-[0-9A-F-]{36}-x\\.pdf$"_s).match(names.filter(u"pdf"_s).value(0)).hasMatch(),
                 qPrintable(names.join(u", "_s)));
        QHash<QString, QByteArray> copies;
        for (const ComposeAttachment &attachment : vm.attachments()->values()) {
            QFile copy(attachment.fileURL.toLocalFile());
            QVERIFY(copy.open(QIODevice::ReadOnly));
            copies.insert(attachment.fileName, copy.readAll());
        }
        QCOMPARE(copies.value(u"x.pdf"_s), pdfBytes);
        // Both came over one connection (a login each before).
        QCOMPARE(m_connectionsMade, 1);

        vm.recipients()->setToTokens({{u"bob@example.org"_s, QString(), u"bob@example.org"_s}});
        sendThroughCountdown(session, *clock);
        test::processOutbox().start([provider = m_provider](const QString &account) -> std::shared_ptr<MailProvider> {
            return account == u"acct" ? provider : nullptr;
        });
        QTRY_COMPARE_WITH_TIMEOUT(m_smtp.receivedMessages().size(), 1, 30000);
        const QByteArray eml = m_smtp.receivedMessages().first();
        QCOMPARE(partNamed(eml, "x.pdf"), pdfBytes);
        QCOMPARE(partNamed(eml, "b.csv"), copies.value(u"b.csv"_s));
        QVERIFY(copies.value(u"b.csv"_s).startsWith("x,y\r\n1,2"));
        session->windowClosed();
        clock->advance(10s);
        QTRY_VERIFY(!session);
    }

    // A draft begun on another device, reopened here and sent: once the
    // outbox holds the message, the server's Drafts no longer has it, and a
    // later sync does not bring it back among the drafts. Edits and saves
    // before the send change nothing of that.
    void sendingAServerDraftRemovesItFromTheServer()
    {
        const QString id = syncedServerDraft();
        QVERIFY(!id.isEmpty());
        QCOMPARE(m_dovecot.uids(u"alice"_s, u"Drafts"_s).size(), 1);

        auto clock = std::make_shared<net::ManualContinuousClock>();
        QPointer<ComposeSession> session = open(ComposeContext::Mode::draft(id), clock);
        ComposeViewModel &vm = *session->viewModel();
        QTRY_VERIFY_WITH_TIMEOUT(vm.editor()->bodyPlainText().contains(u"Started on the phone."_s), 30000);
        QCOMPARE(vm.editor()->subject(), u"Plans"_s);
        for (const QString &subject : {u"Plans for Friday"_s, u"Plans for Saturday"_s}) {
            vm.editor()->setSubject(subject);
            awaitTask(vm.drafts()->save());
        }
        QCOMPARE(db->row(u"SELECT subject FROM messages WHERE id = ?"_s, {id})->text(u"subject"_s), u"Plans for Saturday"_s);

        sendThroughCountdown(session, *clock);
        QTRY_COMPARE_WITH_TIMEOUT(m_dovecot.uids(u"alice"_s, u"Drafts"_s), QStringList(), 30000);
        QCOMPARE(db->integer(u"SELECT COUNT(*) FROM messages WHERE id = ?"_s, {id}), 0);

        awaitTask(m_manager->syncAccount(u"acct"_s), std::chrono::seconds(60));
        QCOMPARE(db->integer(u"SELECT COUNT(*) FROM messages WHERE isDraft = 1 AND outboxStatus IS NULL"_s), 0);
        session->windowClosed();
        clock->advance(10s);
        QTRY_VERIFY(!session);
    }

    // A server draft continued here while another device replaced it there:
    // what was written here is still a draft after the next sync.
    void aDraftEditedHereOutlivesTheServersNewerCopy()
    {
        const QString id = syncedServerDraft();
        QVERIFY(!id.isEmpty());

        auto clock = std::make_shared<net::ManualContinuousClock>();
        QPointer<ComposeSession> session = open(ComposeContext::Mode::draft(id), clock);
        ComposeViewModel &vm = *session->viewModel();
        QTRY_VERIFY_WITH_TIMEOUT(vm.editor()->bodyPlainText().contains(u"Started on the phone."_s), 30000);
        vm.editor()->setSubject(u"Plans written on the desktop"_s);
        session->windowClosed();
        clock->advance(10s);
        QTRY_VERIFY(!session);
        QTRY_COMPARE(db->integer(u"SELECT COUNT(*) FROM messages WHERE subject = 'Plans written on the desktop'"_s), 1);

        // The phone saves its own version: a new message in Drafts, the old
        // one expunged.
        QByteArray phone = serverDraft();
        phone.replace("draft-plans@", "draft-plans-2@").replace("Started on the phone.", "Finished on the phone.");
        QVERIFY(m_dovecot.deliver(u"alice"_s, u"Drafts"_s, phone));
        QCOMPARE(m_dovecot.doveadmAs(u"alice"_s, {u"expunge"_s, u"mailbox"_s, u"Drafts"_s, u"header"_s,
                                                  u"Message-ID"_s, u"<draft-plans@example.org>"_s}),
                 0);
        QCOMPARE(m_dovecot.uids(u"alice"_s, u"Drafts"_s).size(), 1);
        awaitTask(m_manager->syncAccount(u"acct"_s), std::chrono::seconds(60));
        QTRY_VERIFY_WITH_TIMEOUT(!messageID(u"<draft-plans-2@example.org>"_s).isEmpty(), 30000);
        // A draft of this device alone now: later syncs leave it be.
        awaitTask(m_manager->syncAccount(u"acct"_s), std::chrono::seconds(60));
        QCOMPARE(db->integer(u"SELECT COUNT(*) FROM messages WHERE id = ? AND isDraft = 1 AND providerUID IS NULL "
                             u"AND subject = 'Plans written on the desktop'"_s,
                             {id}),
                 1);
    }

    // Reply to HTML with remote and local images, an event attribute and a
    // script: nothing reaches the capture server, and the quote keeps the
    // text without any of them.
    void replyToHTMLFetchesNothing()
    {
        const QString id = messageID(u"<tracked@example.org>"_s);
        QVERIFY(!id.isEmpty());
        auto clock = std::make_shared<net::ManualContinuousClock>();
        QPointer<ComposeSession> session = open(ComposeContext::Mode::reply(id), clock);
        ComposeViewModel &vm = *session->viewModel();
        QTRY_VERIFY_WITH_TIMEOUT(vm.editor()->bodyPlainText().contains(u"Hello Alice"_s), 30000);
        QCOMPARE(vm.editor()->subject(), u"Re: Tracked"_s);
        (void)vm.editor()->body().documentLayout()->documentSize();
        const QString html = vm.editor()->body().toHtml();
        for (const QString &gone : {u"script"_s, u"steal"_s, u"onload"_s, u"file:"_s, u"<img"_s, u"i.png"_s, u"bg.png"_s})
            QVERIFY2(!html.contains(gone, Qt::CaseInsensitive), qPrintable(gone));
        QVERIFY(vm.editor()->bodyPlainText().contains(u"end"_s));
        // Reading the quote is synchronous: a fetch it made would be logged
        // by now.
        QFile log(m_capture.info().value(u"log"_s).toString());
        QVERIFY(!log.exists() || (log.open(QIODevice::ReadOnly) && log.readAll().trimmed().isEmpty()));
        session->windowClosed();
        clock->advance(10s);
        QTRY_VERIFY(!session);
    }
};

ORVANE_TEST_CLASS(ComposeDovecotTests)
#include "ComposeDovecotTests.moc"
