#include "AppStateEngines.h"
#include "BreachService.h"
#include "LogRecorder.h"
#include "RepositoryFixture.h"
#include "TestRegistry.h"

#include "OrvaneCore/Foundation/NotificationCenter.h"
#include "OrvaneCore/Logging/Log.h"
#include "OrvaneCore/Notifications/NotificationNames.h"
#include "OrvaneDomain/App/AppState.h"

#include <QRegularExpression>
#include <QScopeGuard>
#include <QTest>

using namespace orvane;
using namespace orvane::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

const QString kKey = u"hibp-key-7f3a"_s;
const QString kCategory = u"com.orvane.app.SecuritySentinel"_s;

QJsonArray listed(const QJsonArray &breaches)
{
    return {BreachService::found(breaches)};
}

} // namespace

// The sentinel's breach check: one lookup per address through the real
// client, the alerts stored in the encrypted database, the breached domains
// it learns, the pauses between addresses and the notification at the end.
class BreachCheckRunTests : public RepositoryTestCase {
    Q_OBJECT

    std::unique_ptr<BreachService> m_service;
    std::unique_ptr<NotificationCenter> m_center;
    QList<qint64> m_posted; // breachCount of each orvBreachDetected
    std::shared_ptr<SecuritySentinel> m_sentinel;

    void startService(const QJsonObject &answers)
    {
        m_service = std::make_unique<BreachService>();
        QString error;
        QVERIFY2(m_service->start(answers, &error), qPrintable(error));
        m_center = std::make_unique<NotificationCenter>();
        m_center->addObserver(orvBreachDetected, m_center.get(), [this](const Notification &notification) {
            m_posted.append(notification.userInfo.value(u"breachCount"_s).toLongLong());
        });
        m_sentinel = m_service->makeSentinel(m_center.get());
    }

    QStringList sentinelLines(const LogRecorder &log) const
    {
        QStringList lines;
        for (const LogRecorder::Entry &entry : log.entries()) {
            if (entry.category == kCategory)
                lines.append(entry.message);
        }
        return lines;
    }

    static void keyNeverLogged(const LogRecorder &log)
    {
        for (const LogRecorder::Entry &entry : log.entries())
            QVERIFY2(!entry.message.contains(kKey), qPrintable(entry.message));
    }

protected:
    void seed() override
    {
        db->execute(u"DELETE FROM breach_alerts"_s);
        m_posted.clear();
    }

private Q_SLOTS:
    void cleanup()
    {
        m_sentinel.reset();
        m_center.reset();
        m_service.reset();
        logging::setDebugLoggingEnabled(false);
    }

    void withoutAKeyNothingIsAsked()
    {
        startService({{u"a@example.org"_s, listed({BreachService::breach(u"A"_s, u"a.example"_s)})}});
        LogRecorder log;
        awaitTask(m_sentinel->checkAllAccounts({u"a@example.org"_s}, QString()));
        QCOMPARE(sentinelLines(log), QStringList{u"HIBP API key not configured \u2014 skipping breach check"_s});
        QCOMPARE(log.countIn(kCategory, u"HIBP API key not configured"_s), log.count(u"HIBP API key not configured"_s, QtCriticalMsg));
        QVERIFY(m_service->lookedUp().isEmpty());
        QCOMPARE(db->integer(u"SELECT COUNT(*) FROM breach_alerts"_s), 0);
        QVERIFY(m_posted.isEmpty());

        awaitTask(m_sentinel->checkAllAccounts({}, kKey));
        QCOMPARE(log.countIn(kCategory, u"HIBP: no breaches found for 0 account(s)"_s), 1);
        QVERIFY(m_service->lookedUp().isEmpty());
        QVERIFY(m_posted.isEmpty());
    }

    // A failing address in the middle: the others are stored, the failure
    // is named, and the pause follows successes only.
    void aFailedAddressIsLoggedAndSkipped()
    {
        startService({
            {u"first@example.org"_s,
             listed({BreachService::breach(u"Adobe"_s, u"adobe.com"_s, {u"Email addresses"_s, u"Passwords"_s}),
                     BreachService::breach(u"Forum"_s, u"Forum.Example"_s, {u"IP addresses/ports"_s})})},
            {u"middle@example.org"_s, QJsonArray{BreachService::answer(401)}},
            {u"third@example.org"_s, listed({BreachService::breach(u"Combo"_s, QString())})},
        });
        logging::setDebugLoggingEnabled(true);
        LogRecorder log;
        const QStringList addresses{u"first@example.org"_s, u"middle@example.org"_s, u"third@example.org"_s};
        awaitTask(m_sentinel->checkAllAccounts(addresses, kKey));

        QCOMPARE(m_service->lookedUp(), addresses);
        QCOMPARE(m_service->keys(), QStringList(3, kKey));
        QCOMPARE(m_service->sentinelClock->requested, QList<net::ContinuousClock::Duration>{1500ms});
        QCOMPARE(log.count(u"HIBP check failed for middle@example.org: HIBP API key is invalid or missing"_s, QtCriticalMsg), 1);
        QCOMPARE(log.count(u"HIBP check failed for"_s), 1);
        QCOMPARE(log.countIn(kCategory, u"HIBP: 2 breach(es) found for first@example.org"_s), 1);
        QCOMPARE(log.countIn(kCategory, u"HIBP: total 3 breach(es) detected across 3 account(s)"_s), 1);
        QCOMPARE(m_posted, QList<qint64>{3});
        keyNeverLogged(log);

        const std::vector<Row> rows =
            db->rows(u"SELECT id, email, breachDomain, dataClasses, checkedAt, dismissed, isVerified, isSensitive "
                     "FROM breach_alerts ORDER BY id"_s);
        QCOMPARE(rows.size(), size_t(3));
        QCOMPARE(rows[0].text(u"id"_s), u"first@example.org_Adobe"_s);
        QCOMPARE(rows[0].text(u"dataClasses"_s), u"[\"Email addresses\",\"Passwords\"]"_s);
        QCOMPARE(rows[1].text(u"id"_s), u"first@example.org_Forum"_s);
        QCOMPARE(rows[1].text(u"dataClasses"_s), u"[\"IP addresses\\/ports\"]"_s);
        QCOMPARE(rows[1].text(u"breachDomain"_s), u"Forum.Example"_s);
        QCOMPARE(rows[2].text(u"id"_s), u"third@example.org_Combo"_s);
        QCOMPARE(rows[2].text(u"breachDomain"_s), QString());
        static const QRegularExpression stamp(u"^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ$"_s);
        for (const Row &row : rows) {
            QVERIFY2(stamp.match(row.text(u"checkedAt"_s)).hasMatch(), qPrintable(row.text(u"checkedAt"_s)));
            QCOMPARE(row.text(u"checkedAt"_s), rows[0].text(u"checkedAt"_s));
            QCOMPARE(row.integer(u"dismissed"_s), 0);
            QCOMPARE(row.integer(u"isVerified"_s), 1);
            QCOMPARE(row.integer(u"isSensitive"_s), 0);
        }
        // Domains are learnt lower case; an empty one is not a domain.
        QCOMPARE(m_sentinel->breachedDomains(), (QSet<QString>{u"adobe.com"_s, u"forum.example"_s}));
        QVERIFY(m_sentinel->checkBreachStatus(u"Someone@FORUM.example"_s));
    }

    // What each kind of answer makes of an address: none known, a rate
    // limit honoured once with or without Retry-After, and a body that is
    // no list of breaches. Nothing is asked again beyond the client's retry.
    void eachAnswerOfTheService()
    {
        startService({
            {u"clean@example.org"_s, QJsonArray{BreachService::answer(404)}},
            {u"later@example.org"_s,
             QJsonArray{BreachService::answer(429, {}, {{u"Retry-After"_s, u"3"_s}}),
                        BreachService::found({BreachService::breach(u"Late"_s, u"late.example"_s)})}},
            {u"limited@example.org"_s, QJsonArray{BreachService::answer(429)}},
            {u"garbled@example.org"_s, QJsonArray{BreachService::answer(200, u"<html>busy</html>"_s)}},
            {u"last@example.org"_s, QJsonArray{BreachService::answer(404)}},
        });
        logging::setDebugLoggingEnabled(true);
        LogRecorder log;
        awaitTask(m_sentinel->checkAllAccounts({u"clean@example.org"_s, u"later@example.org"_s, u"limited@example.org"_s,
                                                u"garbled@example.org"_s, u"last@example.org"_s},
                                               kKey));
        QCOMPARE(m_service->lookedUp(),
                 (QStringList{u"clean@example.org"_s, u"later@example.org"_s, u"later@example.org"_s,
                              u"limited@example.org"_s, u"limited@example.org"_s, u"garbled@example.org"_s,
                              u"last@example.org"_s}));
        // After the two that answered, none after a failure or the last.
        QCOMPARE(m_service->sentinelClock->requested, (QList<net::ContinuousClock::Duration>{1500ms, 1500ms}));
        QVERIFY(m_service->clientClock->requested.contains(3s));
        QVERIFY(m_service->clientClock->requested.contains(2s));
        QCOMPARE(log.count(u"HIBP check failed for limited@example.org: HIBP API rate limit exceeded \u2014 retry later"_s), 1);
        QCOMPARE(log.count(u"HIBP check failed for garbled@example.org: "_s), 1);
        QCOMPARE(log.count(u"HIBP check failed for"_s), 2);
        QCOMPARE(log.countIn(kCategory, u"found for clean@example.org"_s), 0);
        QCOMPARE(db->integer(u"SELECT COUNT(*) FROM breach_alerts"_s), 1);
        QCOMPARE(db->integer(u"SELECT COUNT(*) FROM breach_alerts WHERE id = 'later@example.org_Late'"_s), 1);
        QCOMPARE(m_posted, QList<qint64>{1});
    }

    // Alerts are kept as first stored; a run finding only those still
    // counts and posts them.
    void aSecondRunStoresNothingNewAndPostsTheSameTotal()
    {
        const QJsonArray two = listed({BreachService::breach(u"A"_s, u"a.example"_s), BreachService::breach(u"B"_s, u"b.example"_s)});
        startService({{u"me@example.org"_s, two}, {u"Me@Example.org"_s, two}});
        LogRecorder log;
        awaitTask(m_sentinel->checkAllAccounts({u"me@example.org"_s, u"Me@Example.org"_s}, kKey));
        QCOMPARE(db->integer(u"SELECT COUNT(*) FROM breach_alerts"_s), 4);
        db->execute(u"UPDATE breach_alerts SET checkedAt = '2020-01-01T00:00:00Z', dismissed = 1 WHERE email = 'me@example.org'"_s);

        // The same address twice: asked twice, counted twice, stored once,
        // and no pause before the second, which equals the last.
        m_service->sentinelClock->requested.clear();
        awaitTask(m_sentinel->checkAllAccounts({u"me@example.org"_s, u"me@example.org"_s}, kKey));
        QVERIFY(m_service->sentinelClock->requested.isEmpty());
        QCOMPARE(db->integer(u"SELECT COUNT(*) FROM breach_alerts"_s), 4);
        QCOMPARE(db->integer(u"SELECT COUNT(*) FROM breach_alerts WHERE checkedAt = '2020-01-01T00:00:00Z' "
                             "AND dismissed = 1"_s),
                 2);
        QCOMPARE(m_posted, (QList<qint64>{4, 4}));
    }

    // The state recounts its undismissed alerts when the check posts.
    void theStateFollowsTheNotification()
    {
        startService({{u"me@example.org"_s, listed({BreachService::breach(u"A"_s, u"a.example"_s),
                                                    BreachService::breach(u"B"_s, u"b.example"_s)})}});
        AppState state{test::desktopAccountManager(), test::processStore()};
        state.observeNotifications();
        const std::shared_ptr<SecuritySentinel> sentinel = m_service->makeSentinel();
        awaitTask(sentinel->checkAllAccounts({u"me@example.org"_s}, kKey));
        QTRY_COMPARE(state.breachAlertCount(), 2);
        db->execute(u"UPDATE breach_alerts SET dismissed = 1 WHERE breachName = 'A'"_s);
        awaitTask(sentinel->checkAllAccounts({u"me@example.org"_s}, kKey));
        QTRY_COMPARE(state.breachAlertCount(), 1);
    }
};

ORVANE_TEST_CLASS(BreachCheckRunTests)
#include "BreachCheckRunTests.moc"
