/*
 * Checks three small desktop services against fakes instead of real back ends. Analytics calls end
 * in a recording client, link requests end in a lambda that stores the URL, and the dock badge
 * count is a plain function of its arguments. The client, app ID and opener are installed through
 * static setters and so outlive a test function, which is why cleanup slots reset them. The
 * consent tests also go through UserDefaults, where accepting the terms and switching analytics on
 * or off leave their values.
 */
#include "TestEnvironment.h"
#include "TestRegistry.h"

#include "OrvaneCore/App/BuildProvenance.h"
#include "OrvaneCore/Consent/Analytics.h"
#include "OrvaneCore/Consent/EULAManager.h"
#include "OrvaneCore/Desktop/DockBadgeCounter.h"
#include "OrvaneCore/Desktop/LinkHandler.h"
#include "OrvaneCore/Settings/UserDefaults.h"

#include <QTest>

using namespace orvane;

namespace {
// Keeps calls in arrival order, so the tests can address a signal by its position. Initialisation
// is recorded apart from sending because the two have different conditions: an app ID for the
// first, an app ID and consent for the second.
struct RecordingClient final : UsageAnalyticsClient {
    QStringList initialized;
    QList<QPair<QString, QMap<QString, QString>>> sent;
    void initialize(const QString &appID) override { initialized << appID; }
    void sendSignal(const QString &name, const QMap<QString, QString> &parameters) override
    {
        sent.append({name, parameters});
    }
};
} // namespace

class ConsentTests : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // QTest runs this after each test function, also after a failed one, so a recording client or
    // test ID cannot reach the next test.
    void cleanup()
    {
        Analytics::setClient(nullptr);
        Analytics::setAppIDForTesting(QString());
    }

    void termsAcceptance()
    {
        test::TestEnvironment env;
        EULAManager eula;
        QVERIFY(!eula.hasAccepted());
        QVERIFY(!eula.isAnalyticsEnabled());

        UserDefaults &defaults = UserDefaults::standard();
        // The stored version must equal "1.0" exactly: an older version, a space on either side
        // and the shorter "1" all count as not accepted. A comparison that trimmed or parsed
        // numbers would fail here.
        for (const QString &stored : {QStringLiteral("0.9"), QStringLiteral(" 1.0"), QStringLiteral("1.0 "),
                                      QStringLiteral("1")}) {
            defaults.set(QStringLiteral("com.orvane.eula.acceptedVersion"), stored);
            QVERIFY2(!eula.hasAccepted(), qPrintable(stored));
        }

        // The argument covers analytics alone; the terms are accepted either way.
        eula.markAccepted(false);
        QVERIFY(eula.hasAccepted());
        QVERIFY(!eula.isAnalyticsEnabled());
        eula.markAccepted(true);
        QVERIFY(eula.isAnalyticsEnabled());
        // The last loop pass left "1" behind, so this also shows that accepting overwrites an
        // older value.
        QCOMPARE(defaults.stringValue(QStringLiteral("com.orvane.eula.acceptedVersion")), QStringLiteral("1.0"));
    }

    void signalsNeedConsentAndAnIdentifier()
    {
        test::TestEnvironment env;
        auto client = std::make_shared<RecordingClient>();
        Analytics::setClient(client);

        // No identifier (the default build): nothing, even with consent.
        EULAManager().markAccepted(true);
        Analytics::configure();
        Analytics::appLaunched();
        QVERIFY(client->initialized.isEmpty());
        QVERIFY(client->sent.isEmpty());

        Analytics::setAppIDForTesting(QStringLiteral("APP-1"));
        EULAManager().markAccepted(false);
        Analytics::configure(); // consent plays no part here
        QCOMPARE(client->initialized, QStringList{QStringLiteral("APP-1")});
        Analytics::appLaunched();
        Analytics::searchUsed();
        // The client is initialised by now, so it is the refused consent alone that holds these
        // two signals back.
        QVERIFY(client->sent.isEmpty());

        EULAManager().markAccepted(true);
        Analytics::appLaunched();
        Analytics::errorOccurred(QStringLiteral("IMAP"), -42);
        Analytics::accountAdded(QStringLiteral("gmail"));
        Analytics::composeSent();
        Analytics::featureUsed(QStringLiteral("snooze"));
        // Five calls since consent was given, five signals: the two made earlier were dropped, not
        // queued for later.
        QCOMPARE(client->sent.size(), 5);
        QCOMPARE(client->sent[0].first, QStringLiteral("app.launched"));
        QCOMPARE(client->sent[0].second,
                 (QMap<QString, QString>{{"build", BuildProvenance::gitCommit()},
                                         {"dirty", BuildProvenance::isDirty() ? "true" : "false"}}));
        // Parameters travel as text, so the integer -42 arrives as "-42".
        QCOMPARE(client->sent[1].second, (QMap<QString, QString>{{"domain", "IMAP"}, {"code", "-42"}}));
        QCOMPARE(client->sent[2].second, (QMap<QString, QString>{{"provider", "gmail"}}));
        QVERIFY(client->sent[3].second.isEmpty());
        QCOMPARE(client->sent[4].first, QStringLiteral("feature.used"));

        // Withdrawing consent stops the very next signal.
        UserDefaults::standard().set(QStringLiteral("com.orvane.analytics.enabled"), false);
        // No configure() call comes in between, so consent has to be looked up at sending time and
        // not remembered from setup.
        Analytics::composeSent();
        QCOMPARE(client->sent.size(), 5);
    }
};

class LinkHandlerTests : public QObject {
    Q_OBJECT
private:
    QList<QUrl> m_opened;

private Q_SLOTS:
    // Runs before each data row as well, so the count in m_opened belongs to one row only.
    void init()
    {
        m_opened.clear();
        LinkHandler::setOpener([this](const QUrl &url) { m_opened << url; });
    }
    // The opener captures this object, so it must not stay installed after the tests are done.
    void cleanup() { LinkHandler::setOpener(nullptr); }

    // The "<default>" marker selects the overload without a list. An empty list cannot play that
    // part, because it is a case of its own: it allows nothing, as the last row shows.
    void allowList_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QStringList>("allowed"); // empty list + "default" marker
        QTest::addColumn<bool>("opens");
        const QStringList byDefault{QStringLiteral("<default>")};

        QTest::newRow("https") << "https://example.com/a?b=c" << byDefault << true;
        QTest::newRow("capital scheme") << "HTTPS://example.com" << byDefault << true;
        QTest::newRow("mixed-case mailto") << "MailTo:bob@example.com" << byDefault << true;
        QTest::newRow("data") << "data:text/html,<b>x</b>" << byDefault << false;
        QTest::newRow("ftp") << "ftp://example.com/file" << byDefault << false;
        QTest::newRow("custom scheme") << "evilapp://run?cmd=x" << byDefault << false;
        QTest::newRow("file by default") << "file:///etc/passwd" << byDefault << false;
        QTest::newRow("file when allowed") << "file:///tmp" << QStringList{"file"} << true;
        QTest::newRow("custom scheme allowed") << "x-fantastical3://parse?s=x" << QStringList{"x-fantastical3", "https"}
                                               << true;
        // QUrl lowercases the scheme of the address but the list entries are compared as given, so
        // "notes" does not equal "Notes". Entries must be written in lower case.
        QTest::newRow("capitalised entry never matches") << "notes://x" << QStringList{"Notes"} << false;
        QTest::newRow("empty text") << "" << byDefault << false;
        QTest::newRow("relative") << "/just/a/path" << byDefault << false;
        QTest::newRow("not an address") << "https://exa mple.com" << byDefault << false;
        QTest::newRow("empty allow-list") << "https://example.com" << QStringList() << false;
    }

    void allowList()
    {
        QFETCH(QString, address);
        QFETCH(QStringList, allowed);
        QFETCH(bool, opens);
        const bool result = allowed == QStringList{QStringLiteral("<default>")}
            ? LinkHandler::openSafe(address)
            : LinkHandler::openSafe(address, QSet<QString>(allowed.begin(), allowed.end()));
        QCOMPARE(result, opens);
        // Compares the effect with the return value: one URL handed over on true, none on false.
        QCOMPARE(m_opened.size(), opens ? 1 : 0);
    }

    void namedSetsAndMissingOpener()
    {
        QVERIFY(LinkHandler::openSafe(QUrl(QStringLiteral("x-apple.systempreferences:com.apple.x")),
                                      LinkHandler::macOSSystemSettingsSchemes()));
        QVERIFY(LinkHandler::openSafe(QUrl::fromLocalFile(QStringLiteral("/tmp")), LinkHandler::fileURLSchemes()));
        QCOMPARE(m_opened.size(), 2);

        // Without a desktop opener nothing is opened, and nothing claims so.
        LinkHandler::setOpener(nullptr);
        // The address passes the default list in the "https" row, so false here can only come from
        // the absent opener.
        QVERIFY(!LinkHandler::openSafe(QStringLiteral("https://example.com")));
    }
};

class DockBadgeCounterTests : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The expected numbers come from the unread counts a=3 and b=4 with a and c as primary
    // accounts. "primary" gives 3, since c has no entry and adds nothing; the total is 3 + 4 = 7.
    // An absent or unknown source falls back to the total, and the switch overrides the source.
    void countsBySource_data()
    {
        QTest::addColumn<bool>("show");
        QTest::addColumn<QString>("source"); // "<absent>" for none
        QTest::addColumn<qint64>("expected");
        QTest::newRow("primary") << true << "primary" << qint64(3);
        QTest::newRow("absent") << true << "<absent>" << qint64(7);
        QTest::newRow("all") << true << "all" << qint64(7);
        QTest::newRow("unknown text") << true << "favourites" << qint64(7);
        QTest::newRow("none") << true << "none" << qint64(0);
        QTest::newRow("switched off") << false << "all" << qint64(0);
    }

    void countsBySource()
    {
        QFETCH(bool, show);
        QFETCH(QString, source);
        QFETCH(qint64, expected);
        const std::optional<QString> badgeSource =
            source == QLatin1String("<absent>") ? std::nullopt : std::optional<QString>(source);
        const QHash<QString, qint64> unread{{"a", 3}, {"b", 4}};
        QCOMPARE(DockBadgeCounter::dockUnreadCount(unread, {"a", "c"}, show, badgeSource), expected);
        // With no unread counts the result is 0 for every row, including those that expect 3 or 7
        // above.
        QCOMPARE(DockBadgeCounter::dockUnreadCount({}, {"a"}, show, badgeSource), qint64(0));
    }
};

// The .moc include at the end brings in the meta-object code for Q_OBJECT classes defined in a
// .cpp; without it they do not link.
ORVANE_TEST_CLASS(ConsentTests)
ORVANE_TEST_CLASS(LinkHandlerTests)
ORVANE_TEST_CLASS(DockBadgeCounterTests)

#include "ConsentAndLinksTests.moc"
