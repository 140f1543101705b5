#include "ProcessStores.h"
#include "AwaitTask.h"
#include "LogRecorder.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"

#include "OrvaneCore/Mail/MailProviderError.h"
#include "OrvaneData/Store/DatabaseManager.h"
#include "OrvaneDomain/Accounts/AccountManager.h"
#include "OrvaneDomain/Scheduling/BackfillCoordinator.h"
#include "OrvaneDomain/Sync/SyncEngines.h"
#include "OrvaneDomain/Repository/MessageRepository.h"
#include "OrvaneNetwork/Gmail/GmailProvider.h"
#include "OrvaneNetwork/IMAP/IMAPProvider.h"

#include <QTest>

using namespace orvane;
using namespace orvane::test;
using namespace Qt::StringLiterals;

namespace {

imap::BackfillMap backfillMap(std::initializer_list<std::pair<const char *, bool>> folders)
{
    imap::BackfillMap map;
    for (const auto &[name, done] : folders)
        map.insert(QString::fromUtf8(name), imap::BackfillState{100, done});
    return map;
}

} // namespace

Q_DECLARE_METATYPE(orvane::imap::BackfillMap)
Q_DECLARE_METATYPE(QList<orvane::BackfillPosition>)

// Which folder is paged next, and the cases where a batch has nothing to do
// or its fetch fails; the paging itself runs against Dovecot elsewhere.
class BackfillCoordinatorTests : public QObject {
    Q_OBJECT

    std::unique_ptr<TestEnvironment> environment;
    std::unique_ptr<AccountManager> manager;
    std::shared_ptr<BackfillCoordinator> coordinator;
    int writes = 0;

    void useIMAP()
    {
        manager->adoptProvider(
            u"acc"_s, std::make_shared<imap::IMAPProvider>(u"acc"_s, u"127.0.0.1"_s, 1, true, u"user"_s,
                                                           imap::IMAPProvider::IMAPAuthMethod::withPassword(u"pw"_s),
                                                           nullptr));
    }
    void setToken(const QString &value)
    {
        manager->rememberSyncToken(u"acc"_s, SyncToken{value, QDateTime::currentDateTimeUtc()});
    }

private Q_SLOTS:
    void init()
    {
        environment = std::make_unique<TestEnvironment>();
        manager = std::make_unique<AccountManager>(DatabaseManager::shared(), test::processRepository().changes());
        installSyncEngines(*manager);
        writes = 0;
        coordinator = std::make_shared<BackfillCoordinator>(*manager, [this](SyncDelta, QString, std::optional<BackfillPosition>) -> orvane::Task<> {
            ++writes;
            co_return;
        });
    }
    void cleanup()
    {
        coordinator.reset();
        manager.reset();
        environment.reset();
    }

    void folderChoice_data()
    {
        QTest::addColumn<std::optional<QString>>("requested");
        QTest::addColumn<imap::BackfillMap>("map");
        QTest::addColumn<std::optional<QString>>("chosen");
        QTest::addColumn<QStringList>("deferred");
        QTest::addColumn<QStringList>("skipped");
        const auto none = std::optional<QString>();
        QTest::newRow("requested and unfinished")
            << std::optional<QString>(u"Sent"_s) << backfillMap({{"INBOX", false}, {"Sent", false}})
            << std::optional<QString>(u"Sent"_s) << QStringList{} << QStringList{};
        QTest::newRow("requested but done falls back to INBOX")
            << std::optional<QString>(u"Sent"_s) << backfillMap({{"INBOX", false}, {"Sent", true}})
            << std::optional<QString>(u"INBOX"_s) << QStringList{} << QStringList{};
        QTest::newRow("requested but unknown, INBOX done: first by name")
            << std::optional<QString>(u"Nope"_s) << backfillMap({{"INBOX", true}, {"Drafts", false}, {"Archive", false}})
            << std::optional<QString>(u"Archive"_s) << QStringList{} << QStringList{};
        QTest::newRow("INBOX in another letter case")
            << none << backfillMap({{"Archive", false}, {"Inbox", false}}) << std::optional<QString>(u"Inbox"_s)
            << QStringList{} << QStringList{};
        QTest::newRow("code-point order puts capitals first")
            << none << backfillMap({{"archive", false}, {"Zoo", false}}) << std::optional<QString>(u"Zoo"_s)
            << QStringList{} << QStringList{};
        QTest::newRow("everything done")
            << none << backfillMap({{"INBOX", true}}) << none << QStringList{} << QStringList{};
        // Folders the server refused before come after every other one, and
        // a folder refused in this round not at all.
        const auto three = backfillMap({{"INBOX", false}, {"Archive", false}, {"Drafts", false}});
        QTest::newRow("refused INBOX waits for the others")
            << none << three << std::optional<QString>(u"Archive"_s) << QStringList{u"INBOX"_s} << QStringList{};
        QTest::newRow("refused folders alone are tried last")
            << none << three << std::optional<QString>(u"INBOX"_s) << QStringList{u"INBOX"_s, u"Archive"_s, u"Drafts"_s}
            << QStringList{};
        QTest::newRow("refused in this round: passed over")
            << none << three << std::optional<QString>(u"Drafts"_s) << QStringList{u"Archive"_s}
            << QStringList{u"INBOX"_s};
        QTest::newRow("all refused in this round")
            << std::optional<QString>(u"Drafts"_s) << three << none << QStringList{}
            << QStringList{u"INBOX"_s, u"Archive"_s, u"Drafts"_s};
    }

    void folderChoice()
    {
        QFETCH(std::optional<QString>, requested);
        QFETCH(imap::BackfillMap, map);
        QFETCH(std::optional<QString>, chosen);
        QFETCH(QStringList, deferred);
        QFETCH(QStringList, skipped);
        QCOMPARE(BackfillCoordinator::chooseFolder(requested, map, QSet<QString>(deferred.cbegin(), deferred.cend()),
                                                   QSet<QString>(skipped.cbegin(), skipped.cend())),
                 chosen);
    }

    void batchesWithNothingToDo_data()
    {
        QTest::addColumn<bool>("imapProvider");
        QTest::addColumn<QString>("token"); // empty: none
        QTest::addColumn<bool>("hasMore");
        QTest::newRow("no provider") << false << uR"(uid:{"INBOX":50})"_s << false;
        QTest::newRow("no token") << true << QString() << false;
        QTest::newRow("mod-sequence token") << true << u"cs:4711"_s << false;
        QTest::newRow("only folders at UID 1") << true << uR"(uid:{"Sent":1})"_s << false;
        QTest::newRow("every folder done") << true << uR"(uid:{"INBOX":9}|bf:{"INBOX":{"done":true,"low":1}})"_s
                                           << false;
    }

    void batchesWithNothingToDo()
    {
        QFETCH(bool, imapProvider);
        QFETCH(QString, token);
        QFETCH(bool, hasMore);
        if (imapProvider)
            useIMAP();
        if (!token.isEmpty())
            setToken(token);
        QCOMPARE(awaitTask(coordinator->runOneBatch(u"acc"_s, std::nullopt)), qint64(0));
        QCOMPARE(awaitTask(coordinator->hasMoreToBackfill(u"acc"_s)), hasMore);
        QCOMPARE(writes, 0);
        if (!token.isEmpty())
            QCOMPARE(manager->syncTokens().value(u"acc"_s).value, token);
    }

    void failedFetchEndsTheBackgroundTask()
    {
        useIMAP(); // never connected: its fetch fails
        const QString token = uR"(uid:{"INBOX":5000,"Sent":1})"_s;
        setToken(token);
        QVERIFY(!awaitTask(coordinator->hasMoreToBackfill(u"acc"_s))); // no map, none derived here
        ORV_AWAIT_THROWS(coordinator->runOneBatch(u"acc"_s, std::nullopt), MailProviderError);

        LogRecorder log;
        awaitTask(coordinator->startBackground(u"acc"_s));
        QTRY_VERIFY(!manager->backfillTasks().contains(u"acc"_s));
        QCOMPARE(log.count(u"Backfill failed for acc: "_s, QtCriticalMsg), 1);
        QCOMPARE(writes, 0);
        QCOMPARE(manager->syncTokens().value(u"acc"_s).value, token);
    }

    // What a batch reads: the token's paging state, moved on by the
    // positions the database holds wherever they have come further under
    // the folder's UIDVALIDITY.
    void storedPositionsOverTheToken_data()
    {
        QTest::addColumn<QString>("token");
        QTest::addColumn<QList<BackfillPosition>>("positions");
        QTest::addColumn<QString>("read");
        const auto at = [](const char *folder, qint64 validity, qint64 low, bool done = false) {
            return BackfillPosition{.folderPath = QString::fromUtf8(folder), .uidValidity = validity, .low = low,
                                    .pageToken = std::nullopt, .done = done};
        };
        const QString inbox = uR"(uid:{"INBOX":900,"Sent":40}|bf:{"INBOX":{"done":false,"low":500},)"
                              uR"("Sent":{"done":false,"low":30}}|uv:{"INBOX":7})"_s;
        QTest::newRow("none stored") << inbox << QList<BackfillPosition>{} << inbox;
        QTest::newRow("a lower UID under the same UIDVALIDITY")
            << inbox << QList{at("INBOX", 7, 300)}
            << uR"(uid:{"INBOX":900,"Sent":40}|bf:{"INBOX":{"done":false,"low":300},)"
               uR"("Sent":{"done":false,"low":30}}|uv:{"INBOX":7})"_s;
        QTest::newRow("done, and a folder without UIDVALIDITY at 0")
            << inbox << QList{at("INBOX", 7, 1, true), at("Sent", 0, 30, true)}
            << uR"(uid:{"INBOX":900,"Sent":40}|bf:{"INBOX":{"done":true,"low":1},)"
               uR"("Sent":{"done":true,"low":30}}|uv:{"INBOX":7})"_s;
        QTest::newRow("behind the token") << inbox << QList{at("INBOX", 7, 600)} << inbox;
        QTest::newRow("another UIDVALIDITY: other messages") << inbox << QList{at("INBOX", 6, 10, true)} << inbox;
        QTest::newRow("a folder the token no longer lists") << inbox << QList{at("Gone", 0, 1, true)} << inbox;
        QTest::newRow("a token without paging state pages from its cursors")
            << uR"(uid:{"INBOX":900})"_s << QList{at("INBOX", 0, 300)}
            << uR"(uid:{"INBOX":900}|bf:{"INBOX":{"done":false,"low":300}})"_s;
        QTest::newRow("a mod-sequence token has none") << u"cs:4711"_s << QList{at("INBOX", 0, 1, true)}
                                                        << u"cs:4711"_s;
        const QString gmail = GmailProvider::encodeSyncToken({u"77"_s, u"p1"_s, false});
        BackfillPosition page = at("", 0, 0);
        page.pageToken = u"p3"_s;
        QTest::newRow("the Gmail mailbox's page")
            << gmail << QList{page} << GmailProvider::encodeSyncToken({u"77"_s, u"p3"_s, false});
        QTest::newRow("the Gmail mailbox done")
            << gmail << QList{at("", 0, 0, true)} << GmailProvider::encodeSyncToken({u"77"_s, std::nullopt, true});
        QTest::newRow("a finished Gmail token stays finished")
            << GmailProvider::encodeSyncToken({u"77"_s, std::nullopt, true}) << QList{page}
            << GmailProvider::encodeSyncToken({u"77"_s, std::nullopt, true});
    }

    void storedPositionsOverTheToken()
    {
        QFETCH(QString, token);
        QFETCH(QList<BackfillPosition>, positions);
        QFETCH(QString, read);
        QCOMPARE(BackfillCoordinator::withStoredPositions(token, positions), read);
    }

    void cancellingWithoutATaskChangesNothing()
    {
        coordinator->cancelBackground(u"acc"_s);
        QVERIFY(manager->backfillTasks().isEmpty());
    }
};

ORVANE_TEST_CLASS(BackfillCoordinatorTests)
#include "BackfillCoordinatorTests.moc"
