#include "AwaitTask.h"
#include "HttpsFakeServer.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"

#include "OrvaneCore/Providers/ProviderEndpoints.h"
#include "OrvaneCore/Settings/UserDefaults.h"
#include "OrvaneIntegration/Updates/AppUpdater.h"

#include <QJsonArray>
#include <QSignalSpy>
#include <QTest>

using namespace orvane;
using namespace orvane::test;
using namespace Qt::StringLiterals;

namespace {

QString feed(const QString &items)
{
    return uR"(<?xml version="1.0" encoding="utf-8"?>
<rss version="2.0" xmlns:orvane="%1"><channel><title>Orvane</title>%2</channel></rss>)"_s
        .arg(updateFeedNamespace(), items);
}

QString item(const QString &version, const QString &link)
{
    return u"<item><title>Orvane %1</title><link>%2</link><orvane:version>%1</orvane:version></item>"_s.arg(version,
                                                                                                            link);
}

QJsonArray answer(int status, const QString &body, const QJsonObject &headers = {})
{
    return {QJsonObject{{u"status"_s, status}, {u"body"_s, body}, {u"headers"_s, headers}}};
}

// Feeds of versions as a release manager writes them, against the running
// version: what the check offers (the link of the item) or none.
struct VersionCase {
    const char *name;
    QList<std::pair<QString, QString>> items; // version, link
    QString running;
    QString offered;
};

const QList<VersionCase> &versionCases()
{
    static const QList<VersionCase> cases{
        {"1.10 after 1.9", {{u"1.9"_s, u"https://o.test/1.9"_s}, {u"1.10"_s, u"https://o.test/1.10"_s}}, u"1.9"_s,
         u"https://o.test/1.10"_s},
        {"trailing zero is the same release", {{u"1.2.0.0"_s, u"https://o.test/1.2.0.0"_s}}, u"1.2.0"_s, {}},
        {"lower release", {{u"1.1.9"_s, u"https://o.test/1.1.9"_s}}, u"1.2.0"_s, {}},
        {"release after its beta", {{u"2.0-beta.1"_s, u"https://o.test/b1"_s}, {u"2.0"_s, u"https://o.test/2.0"_s}},
         u"1.9"_s, u"https://o.test/2.0"_s},
        {"beta 10 after beta 2", {{u"2.0-beta.2"_s, u"https://o.test/b2"_s}, {u"2.0-beta.10"_s, u"https://o.test/b10"_s}},
         u"1.9"_s, u"https://o.test/b10"_s},
        {"candidate after beta", {{u"2.0-rc1"_s, u"https://o.test/rc1"_s}, {u"2.0-beta3"_s, u"https://o.test/b3"_s}},
         u"1.9"_s, u"https://o.test/rc1"_s},
        {"beta of the running release", {{u"1.3-rc.1"_s, u"https://o.test/rc"_s}}, u"1.3"_s, {}},
        {"build of the running release", {{u"1.3+20270101"_s, u"https://o.test/build"_s}}, u"1.3"_s, {}},
    };
    return cases;
}

QString versionPath(qsizetype index)
{
    return u"/versions/%1.xml"_s.arg(index);
}

} // namespace

// The update preferences in the settings, and checks of the channel's feed
// on the scripted HTTPS server standing in for the site.
class AppUpdaterTests : public QObject {
    Q_OBJECT

    TestEnvironment m_env;
    HttpsFakeServer m_site;
    QList<UpdateCheckOutcome> m_shown;

    UserDefaults &defaults() { return UserDefaults::standard(); }

    UpdateCheckOutcome checkOnce(AppUpdater &updater)
    {
        updater.updater().setCurrentVersionForTesting(QVersionNumber(1, 2));
        QSignalSpy finished(&updater.updater(), &UpdateFeedUpdater::checkFinished);
        updater.startUpdater();
        updater.checkForUpdates();
        if (!finished.wait(20'000) || m_shown.isEmpty())
            return {};
        return m_shown.takeLast();
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_env.setEnv("ORVANE_HOME", QFile::encodeName(m_env.root()));
        const QString site = u"https://127.0.0.1:"_s;
        QJsonObject routes{
            {u"/appcast.xml"_s, answer(200, feed(item(u"1.10"_s, u"https://orvane.app/r/1.10"_s)
                                                 + item(u"1.9"_s, u"https://orvane.app/r/1.9"_s)
                                                 + item(u"9.0"_s, u"http://orvane.app/r/9.0"_s)))},
            {u"/appcast-beta.xml"_s, answer(302, {}, {{u"Location"_s, u"https://example.org/appcast.xml"_s}})},
            // Far more than a feed may be, announced as a gigabyte and then
            // left unfinished, as a server that goes on sending would be.
            {u"/endless.xml"_s,
             QJsonArray{QJsonObject{{u"status"_s, 200},
                                    {u"body"_s, u"<!-- 32 bytes of padding ..... -->"_s},
                                    {u"repeat"_s, 40'000},
                                    {u"length"_s, 1 << 30}}}},
        };
        for (qsizetype i = 0; i < versionCases().size(); ++i) {
            QString items;
            for (const auto &[version, link] : versionCases().at(i).items)
                items += item(version, link);
            routes.insert(versionPath(i), answer(200, feed(items)));
        }
        QString error;
        QVERIFY2(m_site.start(routes, &error), qPrintable(error));
        ProviderEndpoints endpoints = ProviderEndpoints::production();
        endpoints.updateFeed = u"https://127.0.0.1:%1"_s.arg(m_site.port());
        endpoints.caFile = m_site.rootPath();
        ProviderEndpoints::setCurrent(endpoints);
        UpdateFeedUpdater::setPresenter([this](const UpdateCheckOutcome &outcome) { m_shown.append(outcome); });
    }

    void cleanupTestCase()
    {
        UpdateFeedUpdater::setPresenter(nullptr);
        ProviderEndpoints::setCurrent(std::nullopt);
    }

    void init()
    {
        for (const QString &key : {u"UpdaterAutoCheckEnabled"_s, u"UpdaterAutoDownloadEnabled"_s,
                                   u"UpdaterUpdateChannel"_s, u"UpdaterCheckInterval"_s, u"UpdaterDefaultsRegistered"_s})
            defaults().remove(key);
    }

    void firstStartRegistersTheDefaults()
    {
        {
            AppUpdater first;
            QCOMPARE(first.updater().automaticallyChecksForUpdates(), false);
            QCOMPARE(first.updater().automaticallyDownloadsUpdates(), false);
            QCOMPARE(first.updater().updateCheckInterval(), 86400.0);
            QVERIFY(first.canCheckForUpdates());
        }
        QCOMPARE(defaults().boolValue(u"UpdaterAutoCheckEnabled"_s), std::optional(true));
        QCOMPARE(defaults().boolValue(u"UpdaterAutoDownloadEnabled"_s), std::optional(false));
        QCOMPARE(defaults().stringValue(u"UpdaterUpdateChannel"_s), std::optional<QString>(u"stable"_s));
        QCOMPARE(defaults().doubleValue(u"UpdaterCheckInterval"_s), std::optional(86400.0));
        QCOMPARE(defaults().boolValue(u"UpdaterDefaultsRegistered"_s), std::optional(true));
        AppUpdater second;
        QCOMPARE(second.updater().automaticallyChecksForUpdates(), true);

        second.setCheckIntervalSeconds(600);
        QCOMPARE(defaults().doubleValue(u"UpdaterCheckInterval"_s), std::optional(3600.0));
        QCOMPARE(second.updater().updateCheckInterval(), 3600.0);
    }

    // The interval is read from the settings file, which an import fills
    // with whatever it holds: background checks stay at least an hour apart,
    // and a long interval is counted out in periods a timer can hold.
    void backgroundChecksKeepASaneSchedule_data()
    {
        QTest::addColumn<double>("stored");
        QTest::addColumn<qint64>("period");
        QTest::addColumn<int>("periods");
        QTest::newRow("one second") << 1.0 << qint64(3'600'000) << 1;
        QTest::newRow("a millisecond") << 0.001 << qint64(3'600'000) << 1;
        QTest::newRow("a day") << 86400.0 << qint64(86'400'000) << 1;
        QTest::newRow("sixty days") << 86400.0 * 60 << qint64(1'728'000'000) << 3;
        QTest::newRow("beyond any timer") << 1e300 << qint64(1'728'000'000) << 1'000'000;
    }
    void backgroundChecksKeepASaneSchedule()
    {
        QFETCH(double, stored);
        QFETCH(qint64, period);
        QFETCH(int, periods);
        // As an import leaves them: the whole domain replaced at once.
        defaults().setPersistentDomain({{u"UpdaterDefaultsRegistered"_s, true},
                                        {u"UpdaterAutoCheckEnabled"_s, true},
                                        {u"UpdaterCheckInterval"_s, stored}});
        AppUpdater updater;
        updater.startUpdater();
        const auto schedule = updater.updater().backgroundScheduleForTesting();
        QVERIFY(schedule.has_value());
        QCOMPARE(schedule->first, period);
        QCOMPARE(schedule->second, periods);
    }

    void channels_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("path");
        QTest::newRow("stable") << u"stable"_s << u"/appcast.xml"_s;
        QTest::newRow("beta") << u"beta"_s << u"/appcast-beta.xml"_s;
        QTest::newRow("wrong case") << u"Beta"_s << u"/appcast.xml"_s;
    }

    void channels()
    {
        QFETCH(QString, stored);
        QFETCH(QString, path);
        defaults().set(u"UpdaterDefaultsRegistered"_s, true);
        defaults().set(u"UpdaterUpdateChannel"_s, stored);
        AppUpdater updater;
        QCOMPARE(QUrl(updater.feedURLString().value_or(QString())).path(), path);
        updater.toggleBetaChannel();
        QVERIFY(updater.updateChannel() == (path == u"/appcast.xml"_s ? UpdateChannel::beta : UpdateChannel::stable));
    }

    void checkReadsTheFeedOnce()
    {
        AppUpdater updater;
        const qsizetype before = m_site.requests().size();
        const UpdateCheckOutcome outcome = checkOnce(updater);
        // 9.0 has an http link and does not count; 1.10 is newer than 1.9.
        QVERIFY(outcome.kind == UpdateCheckOutcome::Kind::updateAvailable);
        QCOMPARE(outcome.update->version, QVersionNumber(1, 10));
        QCOMPARE(outcome.update->link, QUrl(u"https://orvane.app/r/1.10"_s));
        const QList<QJsonObject> requests = m_site.requests().mid(before);
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests.constFirst().value(u"method"_s).toString(), u"GET"_s);
        QCOMPARE(requests.constFirst().value(u"target"_s).toString(), u"/appcast.xml"_s);
        QCOMPARE(requests.constFirst().value(u"body"_s).toString(), QString());
        QVERIFY(updater.lastCheckDate());

        updater.updater().setCurrentVersionForTesting(QVersionNumber(1, 10));
        QSignalSpy finished(&updater.updater(), &UpdateFeedUpdater::checkFinished);
        updater.checkForUpdates();
        QVERIFY(finished.wait(20'000));
        QVERIFY(m_shown.takeLast().kind == UpdateCheckOutcome::Kind::upToDate);
    }

    // One check of a feed at `path` on the site, the program running
    // `running`.
    UpdateCheckOutcome checkFeed(const QString &path, const QString &running = u"1.0"_s)
    {
        UpdateFeedUpdater updater([url = m_site.url(path).toString()]() -> std::optional<QString> { return url; });
        const auto [version, preRelease] = splitVersionText(running);
        updater.setCurrentVersionForTesting(version, preRelease);
        updater.setTLSConfigurationForTesting(m_site.trustingConfiguration());
        return awaitTask(updater.check());
    }

    void versionsOrderAsReleasesDo_data()
    {
        QTest::addColumn<qsizetype>("index");
        for (qsizetype i = 0; i < versionCases().size(); ++i)
            QTest::newRow(versionCases().at(i).name) << i;
    }
    void versionsOrderAsReleasesDo()
    {
        QFETCH(qsizetype, index);
        const VersionCase &row = versionCases().at(index);
        const UpdateCheckOutcome outcome = checkFeed(versionPath(index), row.running);
        QCOMPARE(outcome.errorDescription, QString());
        QCOMPARE(outcome.update ? outcome.update->link.toString() : QString(), row.offered);
        if (outcome.update) {
            // Shown as the feed wrote it, a pre-release with its tag.
            const auto it = std::find_if(row.items.begin(), row.items.end(),
                                         [&](const auto &entry) { return entry.second == row.offered; });
            QCOMPARE(outcome.update->versionText(), it->first);
        }
    }

    // The feed's limit holds while the answer arrives: a server that goes on
    // sending is cut off, not read into memory until the time-out.
    void endlessFeedIsCutOff()
    {
        const UpdateCheckOutcome outcome = checkFeed(u"/endless.xml"_s);
        QVERIFY(outcome.kind == UpdateCheckOutcome::Kind::failed);
        QCOMPARE(outcome.errorDescription, u"The update feed is larger than 1 MiB."_s);
    }

    void redirectIsNotFollowed()
    {
        defaults().set(u"UpdaterDefaultsRegistered"_s, true);
        defaults().set(u"UpdaterUpdateChannel"_s, u"beta"_s);
        AppUpdater updater;
        const UpdateCheckOutcome outcome = checkOnce(updater);
        QVERIFY(outcome.kind == UpdateCheckOutcome::Kind::failed);
        QCOMPARE(outcome.errorDescription, u"The update feed answered HTTP 302."_s);
        QCOMPARE(m_site.requests().constLast().value(u"target"_s).toString(), u"/appcast-beta.xml"_s);
    }
};

ORVANE_TEST_CLASS(AppUpdaterTests)
#include "AppUpdaterTests.moc"
