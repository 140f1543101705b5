/*
 * Runs pipeline tests against a real Dovecot server that is started once per class, while account,
 * engines and application state are made anew for each case. seed() prepares a case; deliver()
 * then puts a message on the server, sync() fetches it through the pipeline, and idOf() finds the
 * stored row. A case that changes m_services or m_collaborators calls buildState() again.
 * cleanup() stops all background work before it takes the objects apart.
 */
#include "AppStateEngines.h"
#include "DovecotPipelineCase.h"
#include "ProcessStores.h"

#include "DovecotProvider.h"

#include "OrvaneCore/Async/Async.h"
#include "OrvaneCore/Logging/Log.h"
#include "OrvaneCore/Security/KeychainManager.h"
#include "OrvaneDomain/Accounts/AccountManager.h"
#include "OrvaneDomain/Outbox/OutboxManager.h"
#include "OrvaneNetwork/SMTP/SMTPProvider.h"
#include "OrvaneDomain/Repository/MessageRepository.h"
#include "OrvaneDomain/App/PostSyncHandler.h"
#include "Platform/Files/LinuxFolderBookmarks.h"

#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

namespace orvane::test {

std::shared_ptr<imap::IMAPProvider> DovecotPipelineCase::newProvider()
{
    return dovecotProvider(m_server, u"acct"_s);
}

// Reads from Dovecot and sends through the given SMTP server; it is already connected when
// returned.
std::shared_ptr<imap::IMAPProvider> DovecotPipelineCase::sendingProvider(const SmtpServer &smtp,
                                                                        const QString &accountID, const QString &user)
{
    auto submission = SMTPProvider::create(smtp.host(), smtp.port(), false,
                                           SMTPAuthMethod::plain(smtp.user(), smtp.password()));
    // Each test server brings its own CA certificates, and both sets must be in place before
    // connect() below.
    submission->setExtraCaCertificates(smtp.caCertificates());
    const auto provider = std::make_shared<imap::IMAPProvider>(
        accountID, m_server.host(), m_server.imapsPort(), true, user,
        imap::IMAPProvider::IMAPAuthMethod::withPassword(m_server.password(user)), submission);
    provider->setExtraCaCertificates(m_server.caCertificates());
    awaitTask(provider->connect());
    return provider;
}

// Swaps the recording outbox for the process's real one, so call it after seed(), which would
// install the fake again. The lock file lies in the caller's directory, which must last as long as
// the outbox is used.
OutboxManager &DovecotPipelineCase::realOutbox(const QTemporaryDir &lock)
{
    test::resetProcessOutbox();
    OutboxManager &outbox = test::processOutbox();
    outbox.setLockPath(lock.filePath(u"outbox.lock"_s));
    m_services.outbox = std::make_shared<OutboxMailQueue>(outbox);
    return outbox;
}

bool DovecotPipelineCase::deliver(const QByteArray &message)
{
    return m_server.deliver(u"alice"_s, u"INBOX"_s, message);
}

QByteArray DovecotPipelineCase::reportWithPdf()
{
    return "From: Anna <anna@example.org>\r\nTo: alice@example.org\r\nSubject: Report\r\n"
           "Message-ID: <report@x>\r\nDate: Tue, 14 Nov 2023 10:00:00 +0100\r\nMIME-Version: 1.0\r\n"
           "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
           "--b\r\nContent-Type: text/plain\r\n\r\nAttached.\r\n"
           "--b\r\nContent-Type: application/pdf; name=\"report.pdf\"\r\n"
           "Content-Disposition: attachment; filename=\"report.pdf\"\r\n"
           "Content-Transfer-Encoding: base64\r\n\r\nJVBERi0xLjQK\r\n--b--\r\n";
}

void DovecotPipelineCase::sync()
{
    awaitTask(m_state->accountManager().syncAccount(u"acct"_s), std::chrono::seconds(120));
}

// Takes the Message-ID with its angle brackets, as in "<report@x>". The message must be stored
// already, so sync() comes first.
QString DovecotPipelineCase::idOf(const QString &messageIDHeader)
{
    return db->row(u"SELECT id FROM messages WHERE messageIDRfc5322 = ?"_s, {messageIDHeader})->text(u"id"_s);
}

void DovecotPipelineCase::setUpClass()
{
    QString error;
    // Rights from a dovecot-acl file, where a case puts one; full rights elsewhere.
    QVERIFY2(m_server.start(&error, {u"--acl"_s}), qPrintable(error));
    // The repository outlives this object and the factory captures `this`, which is why
    // tearDownClass() clears it again. The account passed in is ignored; each download uses
    // "acct".
    test::processRepository().attachmentDownloads().setProviderFactory([this](Account) -> orvane::Task<std::shared_ptr<MailProvider>> {
        co_return newProvider();
    });
}

void DovecotPipelineCase::tearDownClass()
{
    test::processRepository().attachmentDownloads().setProviderFactory({});
}

void DovecotPipelineCase::seed()
{
    KeychainManager::resetFallbackStorageForTesting();
    logging::setDebugLoggingEnabled(true);
    m_account = db->addAccount(u"acct"_s);
    // An account that has synced before, whose new mail is news; a case
    // about an account's first sync clears it.
    m_account.lastSyncedAt = QDateTime::currentDateTimeUtc().addDays(-1);
    // New engines, so no calls recorded by the previous case remain. install() has to follow the
    // reset of m_services, which would wipe it out.
    m_engines = RecordingEngines();
    m_services = {};
    m_engines.install(m_services);
    m_services.folderBookmarks = std::make_shared<platform::LinuxFolderBookmarks>();
    m_manager = test::desktopAccountManager();
    // Needs m_account, m_services and m_manager, all set above.
    buildState();
    m_manager->replaceAccounts(QList<Account>{m_account});
    const std::shared_ptr<imap::IMAPProvider> provider = newProvider();
    awaitTask(provider->connect());
    m_manager->adoptProvider(u"acct"_s, provider);
}

void DovecotPipelineCase::buildState()
{
    // Destroys the old state first; otherwise the new one would be built while the old still
    // worked on the same manager and store.
    m_state.reset();
    m_state = std::make_unique<test::DesktopState>(m_manager, test::processStore(), AppState::PlatformHooks{},
                                         test::withPipeline(m_services, test::withPropagation(m_collaborators)));
    m_state->setAccounts({m_account});
    // Belongs to the state object, so each rebuilt state needs it again.
    installPostSyncHandler(*m_state);
}

void DovecotPipelineCase::cleanup()
{
    // Stops body fetching, the delayed list refreshes a pass schedules and
    // the connection, so nothing is left running into the next case or past
    // the end of the run.
    awaitTask(m_state->accountManager().shutdown());
    // The shutdown waits 3 s for cancelled work; a body fetch still opening
    // its connection on a slow machine ends later, and must before the run
    // does.
    QTRY_COMPARE_WITH_TIMEOUT(runningDetachedTasks(), 0, 120000);
    m_state.reset();
    m_manager.reset();
    // The server runs on into the next case, so its INBOX is emptied here. Other mailboxes are
    // not: a case that fills Sent clears it itself.
    m_server.doveadm({u"expunge"_s, u"-u"_s, u"alice"_s, u"mailbox"_s, u"INBOX"_s, u"all"_s});
    logging::setDebugLoggingEnabled(false);
}

} // namespace orvane::test
