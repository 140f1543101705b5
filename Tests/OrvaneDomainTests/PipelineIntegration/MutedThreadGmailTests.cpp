/*
 * Checks that a mute already in the database reaches mail synced afterwards: both messages of
 * thread T1 must be stored muted and read, while the one in T2 stays unmuted and unread. The class
 * setup starts a token stub and a mail stub holding three messages, then connects one provider to
 * them. The test records and loads the mute, builds the state around it, and only then hands over
 * that provider and syncs, so the mute is known before the first message arrives.
 */
#include "AppStateEngines.h"
#include "GmailStubAccount.h"
#include "RepositoryFixture.h"
#include "TestRegistry.h"
#include "TestWaits.h"

#include "OrvaneCore/Async/Async.h"
#include "OrvaneCore/Security/KeychainManager.h"
#include "OrvaneCore/Security/SecurityAuditLog.h"
#include "OrvaneData/Store/DatabaseManager.h"
#include "OrvaneDomain/SenderLists/ThreadMuteManager.h"
#include "OrvaneNetwork/Gmail/GmailConversion.h"
#include "OrvaneNetwork/Gmail/GmailProvider.h"
#include "OrvaneDomain/App/PostSyncHandler.h"

#include <QJsonArray>
#include <QTemporaryDir>
#include <QTest>

using namespace orvane;
using namespace orvane::test;
using namespace Qt::StringLiterals;

namespace {

const QString accountID = u"gm"_s;
const QString grant = u"1//muted-thread-refresh"_s;
const QString accessToken = u"ya29.muted-thread-access"_s;

QJsonObject seeded(const QString &id, const QString &thread, const QString &from, const QString &extraHeaders = {})
{
    const QString raw = u"From: "_s + from + u"\r\nTo: me@example.org\r\nSubject: Plans\r\nMessage-ID: <"_s + id +
                        u"@example.net>\r\nDate: "_s + QDateTime::currentDateTimeUtc().toString(Qt::RFC2822Date) +
                        u"\r\n"_s + extraHeaders + u"\r\nHello.\r\n"_s;
    // Each message starts out unread, so a row stored as read shows that the mute changed it.
    return {{u"id"_s, id}, {u"threadId"_s, thread}, {u"labelIds"_s, QJsonArray{u"INBOX"_s, u"UNREAD"_s}},
            {u"raw"_s, raw}};
}

} // namespace

// IMAP mail carries no thread id, so a muted thread is seen on mail that
// does: a Gmail mailbox on the Gmail stand-in, synced by the real account
// manager and run through the real pipeline, which asks the real manager.
class MutedThreadGmailTests : public RepositoryTestCase {
    Q_OBJECT

    OAuthStub m_oauth;
    GmailStub m_gmail;
    QTemporaryDir m_caDir;
    SecurityAuditLog m_audit;
    std::shared_ptr<GmailProvider> m_provider;
    std::unique_ptr<AppState> m_state;

protected:
    void setUpClass() override
    {
        m_audit.initialize();
        QString error;
        QVERIFY2(m_oauth.start({{grant}, {}, accessToken}, &error), qPrintable(error));
        QJsonObject seed;
        seed.insert(u"messages"_s,
                    QJsonArray{seeded(u"first"_s, u"T1"_s, u"bob@example.net"_s),
                               seeded(u"reply"_s, u"T1"_s, u"carol@example.net"_s,
                                      u"In-Reply-To: <first@example.net>\r\nReferences: <first@example.net>\r\n"_s),
                               seeded(u"other"_s, u"T2"_s, u"dave@example.net"_s)});
        // The mail stub gets the same access token as the token stub; the two must match for the
        // provider's requests to be accepted.
        QVERIFY2(m_gmail.start({{accessToken}, seed}, &error), qPrintable(error));
        const auto authenticator = gmailStubAccount(m_oauth, m_gmail, m_caDir, accountID, grant, &m_audit);
        QVERIFY(authenticator);
        m_provider = std::make_shared<GmailProvider>(accountID, authenticator);
        awaitTask(m_provider->connect());
    }

    void tearDownClass() override
    {
        // Endpoints and keychain fallback are process-wide, so they are put back for the test
        // classes that run later.
        m_provider.reset();
        ProviderEndpoints::setCurrent(std::nullopt);
        KeychainManager::resetFallbackStorageForTesting();
    }

private Q_SLOTS:
    void newMailOfAMutedThreadIsStoredMutedAndRead()
    {
        const Account account = db->addAccount(accountID, EmailProvider::gmail);
        // The row has to exist before loadMutedThreads() below, which reads the mutes into the
        // manager.
        db->execute(u"INSERT INTO muted_threads (threadID, mutedAt) VALUES ('T1', ?)"_s,
                    {QDateTime::currentDateTimeUtc()});
        auto muted = std::make_shared<ThreadMuteManager>(DatabaseManager::shared());
        awaitTask(muted->loadMutedThreads());

        PipelineServices services;
        services.mutedThreads = muted;
        m_state = std::make_unique<AppState>(desktopAccountManager(), processStore(), AppState::PlatformHooks{},
                                             withPipeline(std::move(services), withPropagation()));
        m_state->setAccounts({account});
        // Installed ahead of the sync, so that the synced mail is passed on to the pipeline.
        installPostSyncHandler(*m_state);
        m_state->accountManager().replaceAccounts(QList<Account>{account});
        m_state->accountManager().adoptProvider(accountID, m_provider);
        awaitTask(m_state->accountManager().syncAccount(accountID), std::chrono::seconds(120));

        for (const QString &id : {u"first"_s, u"reply"_s}) {
            const Message stored = db->stored(gmail::messageIdentity(accountID, id));
            QCOMPARE(stored.threadID, u"T1"_s);
            QCOMPARE(stored.isMuted, true);
            QCOMPARE(stored.isRead, true);
        }
        // The control: without it, a pipeline that muted everything would pass.
        const Message other = db->stored(gmail::messageIdentity(accountID, u"other"_s));
        QCOMPARE(other.isMuted, false);
        QCOMPARE(other.isRead, false);

        // Shutdown comes first, then the wait for detached tasks to reach zero; destroying the
        // state earlier could leave a running task using it.
        awaitTask(m_state->accountManager().shutdown());
        QTRY_COMPARE_WITH_TIMEOUT(runningDetachedTasks(), 0, 120000);
        m_state.reset();
    }
};

ORVANE_TEST_CLASS(MutedThreadGmailTests)
#include "MutedThreadGmailTests.moc"
