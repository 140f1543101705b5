/*
 * Drives the breach check and the alert count of AppState, then compares what reached the service
 * with the log, the stored date and the alert table. The state and seed share one RecoveryServices
 * object, so the sentinel and clock assigned after construction still take effect. The tests vary
 * the last-check date, the key, the accounts or the table before calling the state. A completed
 * check writes the last-check date, so a second one in the same test needs that date removed
 * first.
 */
#include "AppStateEngines.h"
#include "BreachService.h"
#include "LogRecorder.h"
#include "RepositoryFixture.h"
#include "TestRegistry.h"

#include "OrvaneCore/Security/KeychainManager.h"
#include "OrvaneCore/Settings/UserDefaults.h"
#include "OrvaneDomain/App/AppState.h"
#include "OrvaneDomain/Security/SecuritySentinel.h"

#include <QFile>
#include <QTest>

using namespace orvane;
using namespace orvane::test;
using namespace Qt::StringLiterals;

namespace {

const QString kLastCheck = SecuritySentinel::breachLastCheckDateKey();

} // namespace

// The weekly breach check on an injected clock, with the sentinel asking the
// breach service's stand-in, the in-memory secret store and the encrypted
// database's alert table.
class BreachCheckTests : public RepositoryTestCase {
    Q_OBJECT

    std::unique_ptr<AppState> m_state;
    std::unique_ptr<BreachService> m_service;
    QDateTime m_now;

    // Adds a row to the database, then sets the address and the enabled flag on the returned copy
    // alone; the row keeps what addAccount gave it. The check sees the changed values through
    // setAccounts. Since seed already adds the id a, further accounts in a test use other ids,
    // such as a1.
    Account account(const QString &id, const QString &email, bool enabled = true)
    {
        Account made = db->addAccount(id);
        made.email = email;
        made.isEnabled = enabled;
        return made;
    }

    // Waits until the save is done, so a check started next finds the key. A null string makes the
    // check report that no key is configured.
    void storeKey(const QString &key)
    {
        awaitTask(KeychainManager::shared().save(SecuritySentinel::breachAPIKeyItem(), key));
    }

protected:
    void seed() override
    {
        KeychainManager::resetFallbackStorageForTesting();
        // The row without an earlier check stores no date and relies on this removal; a recent
        // date left behind would make it skip.
        UserDefaults::standard().remove(kLastCheck);
        db->execute(u"DELETE FROM breach_alerts"_s);
        const auto recovery = std::make_shared<RecoveryServices>();
        m_state = std::make_unique<AppState>(test::desktopAccountManager(), test::processStore(),
                                             AppState::PlatformHooks{}, AppState::Collaborators{.recovery = recovery});
        // Every address the tests pass is listed in one breach.
        m_service = std::make_unique<BreachService>();
        // Both spellings need an entry because the check passes addresses on with their case kept.
        const QJsonArray listed{BreachService::found({BreachService::breach(u"Example"_s, u"example.net"_s)})};
        QString error;
        QVERIFY2(m_service->start({{u"alice@example.org"_s, listed}, {u"Alice@Example.org"_s, listed}}, &error),
                 qPrintable(error));
        // Local time, as no time zone is named, which is why the stored date is compared with
        // toUTC().
        m_now = QDateTime(QDate(2026, 3, 10), QTime(12, 0));
        recovery->breachSentinel = m_service->makeSentinel();
        recovery->now = [this]() { return m_now; };
        m_state->setAccounts({account(u"a"_s, u"alice@example.org"_s)});
        storeKey(u"key-123"_s);
    }

private Q_SLOTS:
    void cleanup()
    {
        // The state goes before the service, because it holds the sentinel that the service made.
        m_state.reset();
        m_service.reset();
    }

    void weeklyWindow_data()
    {
        QTest::addColumn<QVariant>("lastCheck");
        QTest::addColumn<bool>("runs");
        QTest::addColumn<QString>("skipLine");

        // Has to stay the same instant as m_now in seed, or the ages below no longer match their
        // names.
        const QDateTime now(QDate(2026, 3, 10), QTime(12, 0));
        QTest::newRow("never") << QVariant() << true << QString();
        // Seven days less 3600 seconds is 6 days 23 hours, which is cut to 6 whole days and skips.
        // Exactly 7 days runs, so the limit itself belongs to the running side.
        QTest::newRow("6 days 23 hours") << QVariant(now.addDays(-7).addSecs(3600)) << false
                                         << u"HIBP: last check was 6 day(s) ago — skipping (weekly)"_s;
        QTest::newRow("7 days") << QVariant(now.addDays(-7)) << true << QString();
        // A date ahead of the clock gives a negative age, here -3. That is below 7, so the check
        // is skipped as if it had run recently.
        QTest::newRow("in the future") << QVariant(now.addDays(3)) << false
                                       << u"HIBP: last check was -3 day(s) ago — skipping (weekly)"_s;
        // Text is not parsed, although it reads like a date. As a date it would be about one day
        // old and the check would skip; as text it counts as no date and the check runs.
        QTest::newRow("text is no date") << QVariant(u"2026-03-09T12:00:00Z"_s) << true << QString();
    }

    void weeklyWindow()
    {
        QFETCH(QVariant, lastCheck);
        QFETCH(bool, runs);
        QFETCH(QString, skipLine);
        if (lastCheck.isValid())
            UserDefaults::standard().set(kLastCheck, lastCheck);
        LogRecorder log;
        awaitTask(m_state->scheduleBreachCheck());
        // The account from seed is the one enabled, so a run makes a single lookup.
        QCOMPARE(m_service->lookedUp().size(), runs ? 1 : 0);
        if (runs) {
            QCOMPARE(m_service->keys(), QStringList{u"key-123"_s});
            QCOMPARE(UserDefaults::standard().dateValue(kLastCheck), m_now.toUTC());
            QCOMPARE(log.count(u"HIBP: starting weekly breach check for 1 account(s)"_s), 1);
            QCOMPARE(log.count(u"HIBP: weekly breach check complete"_s), 1);
        } else {
            QCOMPARE(log.count(skipLine), 1);
            // A skip must leave the date alone. If it wrote the current time, frequent starts
            // would keep pushing the check away.
            QCOMPARE(UserDefaults::standard().object(kLastCheck), std::optional<QVariant>(lastCheck.toDateTime().toUTC()));
        }
    }

    void skipsWithoutKeyOrEnabledAccountAndKeepsTheDate()
    {
        // Thirty days is well past the weekly limit, so the date cannot be the reason for either
        // skip below.
        const QDateTime old = m_now.addDays(-30);
        UserDefaults::standard().set(kLastCheck, old);
        LogRecorder log;
        storeKey(QString());
        awaitTask(m_state->scheduleBreachCheck());
        QCOMPARE(log.count(u"HIBP: no API key configured at hibp.api_key — skipping breach check"_s), 1);

        // The key is restored first, which leaves the missing enabled account as the sole cause of
        // the second skip.
        storeKey(u"key-123"_s);
        m_state->setAccounts({account(u"b"_s, u"bob@example.org"_s, false)});
        awaitTask(m_state->scheduleBreachCheck());
        QCOMPARE(log.count(u"HIBP: no enabled accounts — skipping breach check"_s), 1);
        QVERIFY(m_service->lookedUp().isEmpty());
        QCOMPARE(UserDefaults::standard().dateValue(kLastCheck), old.toUTC());
    }

    void everyEnabledAddressIsPassedAndTheAlertsCounted()
    {
        m_state->setAccounts({account(u"a1"_s, u"alice@example.org"_s), account(u"b"_s, u"Alice@Example.org"_s),
                              account(u"c"_s, u"alice@example.org"_s), account(u"d"_s, u"off@example.org"_s, false)});
        db->execute(u"INSERT INTO breach_alerts (id, email, breachName, checkedAt, dismissed) "
                    "VALUES ('old', 'x@example.org', 'Old', '2025-01-01T00:00:00Z', 1)"_s);
        LogRecorder log;
        awaitTask(m_state->scheduleBreachCheck());
        // Unchanged and in list order: the same address twice, case kept.
        const QStringList passed{u"alice@example.org"_s, u"Alice@Example.org"_s, u"alice@example.org"_s};
        QCOMPARE(m_service->lookedUp(), passed);
        const qint64 undismissed = db->integer(u"SELECT COUNT(*) FROM breach_alerts WHERE dismissed = 0"_s);
        // Three lookups find one breach each, but the repeated spelling adds no second alert, so
        // two rows remain. The row inserted above is dismissed and does not count.
        QCOMPARE(undismissed, 2);
        QCOMPARE(m_state->breachAlertCount(), undismissed);
        QCOMPARE(log.count(u"Breach alert count: 2"_s), 1);
    }

    void aFailingCountReadGivesZero()
    {
        // The dismissed column is left out, so its default has to count as not dismissed for the
        // total to be 3. Starting from 3 also shows that the later zero comes from the failed
        // read.
        db->execute(u"INSERT INTO breach_alerts (id, email, breachName, checkedAt) VALUES "
                    "('1', 'a', 'A', 'x'), ('2', 'a', 'B', 'x'), ('3', 'a', 'C', 'x')"_s);
        awaitTask(m_state->refreshBreachAlertCount());
        QCOMPARE(m_state->breachAlertCount(), 3);
        db->execute(u"ALTER TABLE breach_alerts RENAME TO breach_alerts_aside"_s);
        LogRecorder log;
        awaitTask(m_state->refreshBreachAlertCount());
        // The table gets its name back before the comparisons, because a failed QCOMPARE leaves
        // the function at once and later tests would miss the table.
        db->execute(u"ALTER TABLE breach_alerts_aside RENAME TO breach_alerts"_s);
        QCOMPARE(m_state->breachAlertCount(), 0);
        QCOMPARE(log.count(u"Failed to refresh breach alert count: "_s, QtCriticalMsg), 1);
    }

    void aKeyInTheSettingsFileMovesIntoTheSecretStore()
    {
        // The key stored by seed has to go, since a key in the store takes precedence over the
        // settings file.
        awaitTask(KeychainManager::shared().deleteItem(SecuritySentinel::breachAPIKeyItem()));
        UserDefaults &defaults = UserDefaults::standard();
        defaults.set(u"orvane.hibp.apiKey"_s, u"from-settings"_s);
        // Written out now, so that the search of the file below shows a removal and not a value
        // that never got there.
        defaults.synchronize();
        LogRecorder log;
        awaitTask(m_state->scheduleBreachCheck());
        QCOMPARE(m_service->keys(), QStringList{u"from-settings"_s});
        QCOMPARE(awaitTask(KeychainManager::shared().loadString(SecuritySentinel::breachAPIKeyItem())), u"from-settings"_s);
        QVERIFY(!defaults.hasStoredValue(u"orvane.hibp.apiKey"_s));
        // The raw bytes are searched because a value gone from the settings object could still be
        // on disk.
        QFile file(defaults.filePath());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(!file.readAll().contains("from-settings"));
        for (const LogRecorder::Entry &entry : log.entries())
            QVERIFY2(!entry.message.contains(u"from-settings"_s), qPrintable(entry.message));

        // A key already in the store wins; the file's copy is only removed.
        defaults.set(u"orvane.hibp.apiKey"_s, u"stale"_s);
        // The first check has just stored its date. Without this removal the second would be
        // skipped, and the comparison of the last key would hold without any new lookup.
        UserDefaults::standard().remove(kLastCheck);
        awaitTask(m_state->scheduleBreachCheck());
        QCOMPARE(m_service->keys().last(), u"from-settings"_s);
        QVERIFY(!defaults.hasStoredValue(u"orvane.hibp.apiKey"_s));
    }
};
ORVANE_TEST_CLASS(BreachCheckTests)

#include "BreachCheckTests.moc"
