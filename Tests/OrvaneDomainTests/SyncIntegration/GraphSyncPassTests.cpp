#include "ProcessStores.h"
#include "GraphStub.h"
#include "LogRecorder.h"
#include "RepositoryFixture.h"
#include "TestRegistry.h"

#include "OrvaneData/Store/DatabaseManager.h"
#include "OrvaneDomain/Accounts/AccountManager.h"
#include "OrvaneDomain/Sync/DeltaSyncPass.h"
#include "OrvaneDomain/Sync/SyncEngines.h"
#include "OrvaneDomain/Repository/MessageRepository.h"

#include "OrvaneCore/Providers/ProviderEndpoints.h"
#include "OrvaneCore/Security/KeychainManager.h"
#include "OrvaneNetwork/Graph/GraphProvider.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using namespace orvane;
using namespace orvane::test;
using namespace Qt::StringLiterals;

namespace {

class FixedToken final : public OAuthAccessTokenSource {
public:
    orvane::Task<QString> validAccessToken() override { co_return u"graph-token"_s; }
};

} // namespace

// A Microsoft Graph account through the real sync pass against the Graph
// stand-in: every folder synced by its own delta query, the links kept byte
// for byte in the token, deletions and moves followed, new child folders
// picked up under their full paths and followed when renamed or deleted, an
// expired link answered by one re-sync, and a failing folder leaving the
// token as it was.
class GraphSyncPassTests : public RepositoryTestCase {
    Q_OBJECT

    GraphStub m_stub;
    std::unique_ptr<AccountManager> m_manager;
    std::shared_ptr<GraphProvider> m_provider;

public:
    GraphSyncPassTests() : RepositoryTestCase(Seeding::once) {}

private:
    qint64 rows() { return db->integer(u"SELECT COUNT(*) FROM messages WHERE accountID = 'acct'"_s); }

    QString folderPathOf(const QString &id)
    {
        const std::optional<Row> row = db->row(u"SELECT folderPath FROM messages WHERE id = ?"_s, {id});
        return row ? row->text(u"folderPath"_s) : QString();
    }

    QStringList rowIDs(const QString &folderPath)
    {
        QStringList ids;
        for (const Row &row : db->rows(u"SELECT id FROM messages WHERE accountID = 'acct' AND folderPath = ? ORDER BY id"_s,
                                       {folderPath}))
            ids.append(row.text(u"id"_s));
        return ids;
    }

    // The delta requests since `start`, as their targets.
    QStringList deltaTargets(qsizetype start) const
    {
        QStringList targets;
        for (const QJsonObject &request : m_stub.requests().mid(start)) {
            if (request.value("path").toString().endsWith(u"/messages/delta"_s))
                targets.append(request.value("target").toString());
        }
        return targets;
    }

    QMap<QString, QString> storedLinks() const
    {
        const SyncToken token = m_manager->syncTokens().value(u"acct"_s);
        return GraphProvider::decodeSyncToken(token.value).value_or(QMap<QString, QString>());
    }

    void sync() { awaitTask(m_manager->syncAccount(u"acct"_s), std::chrono::seconds(60)); }

    // A rename made elsewhere (another client), so this engine's own cache
    // does not learn of it.
    void renameOnServer(const QString &folderID, const QString &name)
    {
        QNetworkRequest request =
            awaitTask(m_provider->authorizedRequest(u"/me/mailFolders/"_s + GraphProvider::apiPathComponent(folderID)));
        request.setRawHeader("Content-Type", "application/json");
        const QByteArray body = QJsonDocument(QJsonObject{{u"displayName"_s, name}}).toJson(QJsonDocument::Compact);
        QCOMPARE(awaitTask(m_provider->session().send("PATCH", request, body)).statusCode, std::optional(200));
    }

    void deleteOnServer(const QString &id)
    {
        const QNetworkRequest request =
            awaitTask(m_provider->authorizedRequest(u"/me/messages/"_s + GraphProvider::apiPathComponent(id)));
        QCOMPARE(awaitTask(m_provider->session().send("DELETE", request)).statusCode, std::optional(204));
    }

protected:
    void setUpClass() override
    {
        GraphStub::Options options;
        options.tokens = {u"graph-token"_s};
        options.messages = {u"inbox=23"_s, u"sentitems=4"_s, u"archive=2"_s, u"p2024=2"_s};
        // Inbox/Projects/2024.
        options.childFolders = {u"inbox/Projects:p2024=2024"_s};
        options.deltaPageSize = 10;
        QString error;
        QVERIFY2(m_stub.start(options, &error), qPrintable(error));
        ProviderEndpoints::setCurrent(m_stub.endpoints());
    }

    void tearDownClass() override
    {
        if (m_manager) {
            if (m_manager->coordinatorTask().has_value())
                m_manager->coordinatorTask().value().cancel();
            for (const AccountTaskHandle &task : m_manager->bodyFetchTasks())
                task.cancel();
            QTRY_VERIFY(!m_manager->coordinatorTask().has_value() && m_manager->bodyFetchTasks().isEmpty());
            const auto clock = m_manager->clock();
            QTRY_VERIFY(m_manager->pendingUIRefreshTasks().isEmpty()
                        && clock->now() - m_manager->lastUIRefreshAt().value(u"acct"_s)
                               > std::chrono::nanoseconds(AccountManager::uiRefreshIntervalNanos));
            m_manager.reset();
        }
        m_provider.reset();
        ProviderEndpoints::setCurrent(std::nullopt);
    }

    void seed() override
    {
        KeychainManager::resetFallbackStorageForTesting();
        const Account account = db->addAccount(u"acct"_s, EmailProvider::outlookGraph);
        m_manager = std::make_unique<AccountManager>(DatabaseManager::shared(), test::processRepository().changes());
        installSyncEngines(*m_manager);
        m_manager->replaceAccounts(QList<Account>{account});
        m_provider = std::make_shared<GraphProvider>(u"acct"_s, std::make_shared<FixedToken>(), std::nullopt);
        awaitTask(m_provider->connect());
        m_manager->adoptProvider(u"acct"_s, m_provider);
    }

private Q_SLOTS:
    void cleanup() { m_stub.setMode(u"normal"_s); }

    // One delta request per folder, none mailbox-wide, and a token holding
    // each folder's last link.
    void firstPassSyncsEveryFolder()
    {
        const qsizetype start = m_stub.requests().size();
        sync();
        QCOMPARE(rows(), 31);
        QCOMPARE(rowIDs(u"INBOX"_s).size(), 23);
        QCOMPARE(rowIDs(u"INBOX/Projects/2024"_s).size(), 2);
        QCOMPARE(rowIDs(u"Sent"_s).size(), 4);
        QCOMPARE(rowIDs(u"Archive"_s).size(), 2);
        const QStringList targets = deltaTargets(start);
        QStringList fresh;
        for (const QString &target : targets) {
            QVERIFY2(target != u"/v1.0/me/messages/delta"_s, qPrintable(target));
            if (!target.contains(u'?'))
                fresh.append(target);
        }
        // Seven well-known folders, the inbox's child and the one below it.
        QCOMPARE(fresh.size(), 9);
        QString archive;
        for (const GraphMailFolder &folder : m_provider->folderIDMap()) {
            if (folder.displayName == u"Archive"_s)
                archive = folder.id;
        }
        QVERIFY(fresh.contains(u"/v1.0/me/mailFolders/"_s + GraphProvider::apiPathComponent(archive) + u"/messages/delta"_s));
        const SyncToken token = m_manager->syncTokens().value(u"acct"_s);
        QVERIFY(token.value.startsWith(u"graph:{"_s));
        const QMap<QString, QString> links = storedLinks();
        QCOMPARE(links.size(), 9);
        for (const QString &link : links)
            QVERIFY2(link.contains(u"$deltatoken="_s) && link.contains(u"%2B"_s) && link.contains(u"%3d"_s)
                         && link.contains(u'~'),
                     qPrintable(link));
    }

    // A message deleted and another moved on the server: the next pass
    // resumes every folder from its link as it was, removes one row and
    // re-points the other.
    void nextPassFollowsDeletionAndMove()
    {
        const QStringList inbox = rowIDs(u"INBOX"_s);
        const QString gone = inbox.at(0);
        const QString moved = inbox.at(1);
        deleteOnServer(gone);
        awaitTask(m_provider->moveMessage(moved, u"archive"_s));
        const QMap<QString, QString> links = storedLinks();

        const qsizetype start = m_stub.requests().size();
        LogRecorder log;
        sync();
        // The links go out as stored: only the letter case of an escape may
        // change ("%3d" is the octet "%3D" names), and no escape is decoded.
        QStringList expected;
        for (const QString &link : links)
            expected.append(QString::fromUtf8(QUrl::fromEncoded(link.toUtf8()).toEncoded()).mid(m_stub.base().size()));
        QStringList targets = deltaTargets(start);
        for (const QString &target : std::as_const(targets))
            QVERIFY2(target.contains(u"%2B"_s) && target.contains(u"%3D%3D"_s) && target.contains(u'~'), qPrintable(target));
        targets.sort();
        expected.sort();
        QCOMPARE(targets, expected);
        QCOMPARE(rows(), 30);
        QVERIFY(folderPathOf(gone).isEmpty());
        QCOMPARE(folderPathOf(moved), u"Archive"_s);
        QCOMPARE(rowIDs(u"Archive"_s).size(), 3);
        QVERIFY(storedLinks() != links);
        QCOMPARE(log.count(u"History stale"_s), 0);
    }

    // Folders created since, a child of the inbox and one below that, are
    // synced from scratch in the next pass, and their mail is filed under
    // their full paths.
    void newChildFolderJoins()
    {
        const MailFolder team = awaitTask(m_provider->createFolder(u"Team"_s, u"inbox"_s));
        QCOMPARE(team.fullPath, u"INBOX/Team"_s);
        const MailFolder year = awaitTask(m_provider->createFolder(u"2024"_s, u"INBOX/Team"_s));
        QCOMPARE(year.fullPath, u"INBOX/Team/2024"_s);
        const QStringList inbox = rowIDs(u"INBOX"_s);
        awaitTask(m_provider->moveMessage(inbox.at(0), team.id));
        awaitTask(m_provider->moveMessage(inbox.at(1), u"INBOX/Team/2024"_s));
        const qsizetype start = m_stub.requests().size();
        sync();
        for (const MailFolder &folder : {team, year})
            QVERIFY(deltaTargets(start).contains(u"/v1.0/me/mailFolders/"_s + GraphProvider::apiPathComponent(folder.id)
                                                 + u"/messages/delta"_s));
        QCOMPARE(storedLinks().size(), 11);
        QCOMPARE(rowIDs(u"INBOX/Team"_s), QStringList{inbox.at(0)});
        QCOMPARE(rowIDs(u"INBOX/Team/2024"_s), QStringList{inbox.at(1)});
        QCOMPARE(rows(), 30);
        const QList<MailFolder> folders = awaitTask(m_provider->listFolders());
        QVERIFY(std::any_of(folders.cbegin(), folders.cend(),
                            [](const MailFolder &folder) { return folder.fullPath == u"INBOX/Team/2024"_s; }));
    }

    // A folder renamed on the server takes the rows of the folders below it
    // to their new paths; a child folder deleted takes its rows away.
    void renamedAndDeletedChildFoldersFollow()
    {
        QString projectsID;
        for (const GraphMailFolder &folder : m_provider->folderIDMap()) {
            if (folder.displayName == u"Projects"_s)
                projectsID = folder.id;
        }
        QVERIFY(!projectsID.isEmpty());
        const QStringList inYear = rowIDs(u"INBOX/Projects/2024"_s);
        QCOMPARE(inYear.size(), 2);
        renameOnServer(projectsID, u"Work"_s);
        sync();
        QCOMPARE(rowIDs(u"INBOX/Work/2024"_s), inYear);
        QVERIFY(rowIDs(u"INBOX/Projects/2024"_s).isEmpty());
        QCOMPARE(rows(), 30);

        awaitTask(m_provider->deleteFolder(GraphProvider::mailFolder(m_provider->folderIDMap().value(u"p2024"_s))));
        sync();
        for (const QString &id : inYear)
            QVERIFY(folderPathOf(id).isEmpty());
        QCOMPARE(rows(), 28);
        QCOMPARE(storedLinks().size(), 10);
    }

    // 410 Gone on one folder's link: the pass drops the token and syncs once
    // more from nothing, and the rows end up as the server's mailbox, less
    // a message deleted meanwhile.
    void expiredLinkResyncsOnce()
    {
        const QString gone = rowIDs(u"Sent"_s).at(0);
        deleteOnServer(gone);
        m_stub.setMode(u"delta_gone"_s);
        const qsizetype start = m_stub.requests().size();
        LogRecorder log;
        sync();
        QCOMPARE(log.count(u"History stale"_s), 1);
        QStringList fresh;
        for (const QString &target : deltaTargets(start)) {
            if (!target.contains(u'?'))
                fresh.append(target);
        }
        QCOMPARE(fresh.size(), 10);
        QCOMPARE(rows(), 27);
        QVERIFY(folderPathOf(gone).isEmpty());
        QCOMPARE(rowIDs(u"Sent"_s).size(), 3);
        QCOMPARE(storedLinks().size(), 10);
    }

    // Sent Items answering 503: the pass fails and the token stays.
    void failingFolderKeepsToken()
    {
        const SyncToken before = m_manager->syncTokens().value(u"acct"_s);
        const QString moved = rowIDs(u"INBOX"_s).at(0);
        awaitTask(m_provider->moveMessage(moved, u"junkemail"_s));
        m_stub.setMode(u"delta_unavailable"_s);
        LogRecorder log;
        sync();
        QCOMPARE(log.count(u"Sync FAILED"_s), 1);
        QCOMPARE(m_manager->syncTokens().value(u"acct"_s), before);

        m_stub.setMode(u"normal"_s);
        sync();
        QCOMPARE(folderPathOf(moved), u"Junk"_s);
        QVERIFY(m_manager->syncTokens().value(u"acct"_s) != before);
    }
};

ORVANE_TEST_CLASS(GraphSyncPassTests)
#include "GraphSyncPassTests.moc"
