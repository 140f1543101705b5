/*
 * Feeds URLs, search activities and dock actions to an AppDelegate and checks what comes out: a
 * notification, an opened link, a log line or nothing. Most tests are table driven, with a _data()
 * method supplying rows to the method of the same name. Results are caught at three places:
 * PostedNotifications listens to the default centre, m_opened collects what LinkHandler is asked
 * to open, and a LogRecorder keeps the messages. Each test first turns off the holding of
 * requests, so that a URL is acted on within the call.
 */
#include "LogRecorder.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"

#include "Orvane/AppDelegate.h"
#include "OrvaneCore/Desktop/LinkHandler.h"
#include "OrvaneCore/Foundation/NotificationCenter.h"
#include "OrvaneCore/Notifications/NotificationNames.h"
#include "OrvaneCore/Settings/UserDefaults.h"

#include <QTest>

#include <memory>

using namespace orvane;

namespace {

// What the default notification centre carried while it lives.
class PostedNotifications {
public:
    // The connection has no context object and the lambda captures this, so nothing but the
    // destructor ends it. A copy of this object would not be the one that receives notifications.
    PostedNotifications()
    {
        m_connection = QObject::connect(&NotificationCenter::defaultCenter(), &NotificationCenter::posted,
                                        [this](const Notification &notification) { posted.append(notification); });
    }
    ~PostedNotifications() { QObject::disconnect(m_connection); }
    QList<Notification> posted;

private:
    QMetaObject::Connection m_connection;
};

} // namespace

// Links, search results and launcher actions as the program receives them.
class AppDelegateURLTests : public QObject {
    Q_OBJECT

    std::unique_ptr<test::TestEnvironment> m_env;
    // Filled by the opener that init() installs. One test object serves all rows, so it is emptied
    // before each.
    QList<QUrl> m_opened;

private Q_SLOTS:
    void init()
    {
        m_env = std::make_unique<test::TestEnvironment>();
        m_opened.clear();
        // Takes the place of the real opening of links, so a test run starts no browser.
        LinkHandler::setOpener([this](const QUrl &url) { m_opened.append(url); });
    }

    void cleanup()
    {
        // Drops the lambda that holds this, so that no later link is appended to this object's
        // list.
        LinkHandler::setOpener({});
        m_env.reset();
    }

    void urlsBecomeTheirNotifications_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QVariantMap>("userInfo");

        const QString mailto = QStringLiteral("mailto:ann@example.org?subject=Hi%20there");
        QTest::newRow("mailto keeps the whole link")
            << mailto << QString(orvComposeRequested) << QVariantMap{{"mailto", QUrl(mailto)}};
        QTest::newRow("compose") << "orvane://compose" << QString(orvComposeRequested) << QVariantMap();
        QTest::newRow("message with query items; a bare item is left out")
            << "orvane://message/ABC?subject=Hello&sender=ann&flag" << QString(orvOpenMessageRequested)
            << QVariantMap{{"messageId", "ABC"}, {"subject", "Hello"}, {"sender", "ann"}};
        QTest::newRow("a messageId item wins over the path")
            << "orvane://message/ABC?messageId=XYZ" << QString(orvOpenMessageRequested)
            << QVariantMap{{"messageId", "XYZ"}};
        // One decoding turns a%2Fb into a/b and a%2526b into a%26b. A second would turn the
        // subject into a&b.
        QTest::newRow("escapes in the path and values resolved once")
            << "orvane://message/a%2Fb?subject=a%2526b" << QString(orvOpenMessageRequested)
            << QVariantMap{{"messageId", "a/b"}, {"subject", "a%26b"}};
    }

    void urlsBecomeTheirNotifications()
    {
        QFETCH(QString, url);
        QFETCH(QString, name);
        QFETCH(QVariantMap, userInfo);
        PostedNotifications notifications;
        AppDelegate delegate;
        delegate.setHoldsRequestsForTheState(false); // what a URL becomes, not when
        // The list form is used here, while the other tests call handleOpenURL() with a single
        // URL.
        delegate.openURLs({QUrl(url)});
        QCOMPARE(notifications.posted.size(), 1);
        QCOMPARE(notifications.posted.constFirst().name, name);
        QCOMPARE(notifications.posted.constFirst().userInfo, userInfo);
    }

    // An empty logged column means that nothing beyond informational messages may appear.
    // Otherwise the given text must be counted exactly once.
    void urlsThatPostNothing_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("logged");

        QTest::newRow("no scheme") << "just/a/path" << QString();
        // Without the two slashes, compose is parsed as the path and the host stays empty.
        QTest::newRow("orvane without host") << "orvane:compose" << QString();
        QTest::newRow("other scheme") << "https://example.org" << "Unhandled URL scheme: https";
        QTest::newRow("unknown host") << "orvane://inbox" << "Unknown orvane:// host: inbox";
        QTest::newRow("empty message id") << "orvane://message/" << "orvane://message/ called with empty message ID";
        QTest::newRow("account is only logged") << "orvane://account/acc-1" << "Account deep link:";
        // Both items are present and well formed. The row is refused because this test does not
        // turn the link tracking setting on.
        QTest::newRow("track with tracking off")
            << "orvane://track?id=L1&url=https%3A%2F%2Fexample.org" << "Invalid orvane://track URL";
    }

    void urlsThatPostNothing()
    {
        QFETCH(QString, url);
        QFETCH(QString, logged);
        PostedNotifications notifications;
        test::LogRecorder log;
        AppDelegate delegate;
        delegate.setHoldsRequestsForTheState(false); // what a URL becomes, not when
        delegate.handleOpenURL(QUrl(url));
        QVERIFY(notifications.posted.isEmpty());
        QVERIFY(m_opened.isEmpty());
        if (logged.isEmpty()) {
            for (const test::LogRecorder::Entry &entry : log.entries())
                QCOMPARE(entry.type, QtInfoMsg);
        } else {
            QCOMPARE(log.count(logged), 1);
        }
    }

    void aTrackedLinkOpensItsWebTargetDecodedOnce_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("opened");

        QTest::newRow("an escape of the target's own stays")
            << "orvane://track?id=L1&url=https%3A%2F%2Fexample.org%2Fs%3Fq%3Da%2526b"
            << "https://example.org/s?q=a%26b";
        QTest::newRow("the first url item counts")
            << "orvane://track?id=L1&url=https%3A%2F%2Fa.example&url=https%3A%2F%2Fb.example" << "https://a.example";
        // An empty opened column means that the opener must not be called, although the attempt to
        // record the click is still expected.
        QTest::newRow("ftp is recorded but not opened") << "orvane://track?id=L1&url=ftp%3A%2F%2Fexample.org%2Ff"
                                                        << QString();
    }

    void aTrackedLinkOpensItsWebTargetDecodedOnce()
    {
        QFETCH(QString, url);
        QFETCH(QString, opened);
        // Set before the URL is handled, since track links are refused while the setting is off.
        UserDefaults::standard().set(QStringLiteral("orvane.feature.link_tracking"), true);
        test::LogRecorder log;
        AppDelegate delegate;
        delegate.setHoldsRequestsForTheState(false); // what a URL becomes, not when
        delegate.handleOpenURL(QUrl(url));
        // No store is open here: the click is not recorded, the target opens all the same.
        QTRY_COMPARE(log.count(QStringLiteral("Failed to record link click")), 1);
        QCOMPARE(log.count(QStringLiteral("Invalid orvane://track URL")), 0);
        // An empty string has to become an empty list: a list holding one empty QUrl would differ
        // from an untouched m_opened.
        QCOMPARE(m_opened, opened.isEmpty() ? QList<QUrl>() : QList<QUrl>{QUrl(opened)});
    }

    void aBrokenTrackURLOpensNothing_data()
    {
        QTest::addColumn<QString>("url");
        QTest::newRow("no id") << "orvane://track?url=https%3A%2F%2Fexample.org";
        // The id key is there but has no equals sign, and it is refused just as a missing id is.
        QTest::newRow("id without a value") << "orvane://track?id&url=https%3A%2F%2Fexample.org";
        QTest::newRow("no url") << "orvane://track?id=L1";
        QTest::newRow("no query") << "orvane://track";
        QTest::newRow("target is no URL") << "orvane://track?id=L1&url=http%3A%2F%2Fexa%20mple.org%3A99999";
    }

    void aBrokenTrackURLOpensNothing()
    {
        QFETCH(QString, url);
        UserDefaults::standard().set(QStringLiteral("orvane.feature.link_tracking"), true);
        test::LogRecorder log;
        AppDelegate delegate;
        delegate.setHoldsRequestsForTheState(false); // what a URL becomes, not when
        delegate.handleOpenURL(QUrl(url));
        // Read straight after the call, without polling, so the refusal has to be logged before
        // handleOpenURL() returns.
        QCOMPARE(log.count(QStringLiteral("Invalid orvane://track URL")), 1);
        // The refusal comes before recording: no attempt to store the click is made for a broken
        // link.
        QCOMPARE(log.count(QStringLiteral("Failed to record link click")), 0);
        QVERIFY(m_opened.isEmpty());
    }

    // An activity is accepted only with the right type and a string identifier. The return value
    // tells whether it was taken, and a refused one posts nothing.
    void searchResultsAndLauncherActions()
    {
        PostedNotifications notifications;
        AppDelegate delegate;
        delegate.setHoldsRequestsForTheState(false); // what a URL becomes, not when
        QVERIFY(!delegate.continueUserActivity({QStringLiteral("other"), QVariantMap{{"searchableItemIdentifier", "M1"}}}));
        QVERIFY(!delegate.continueUserActivity({AppDelegate::searchableItemActivityType(), std::nullopt}));
        // The identifier is the number 7. QVariant could convert it to the string "7", but it must
        // be refused rather than converted.
        QVERIFY(!delegate.continueUserActivity(
            {AppDelegate::searchableItemActivityType(), QVariantMap{{"searchableItemIdentifier", 7}}}));
        QVERIFY(notifications.posted.isEmpty());
        QVERIFY(delegate.continueUserActivity(
            {AppDelegate::searchableItemActivityType(), QVariantMap{{"searchableItemIdentifier", "M1"}}}));
        delegate.dockComposeMessage();
        delegate.dockGetAllMail();

        // One accepted activity and two dock actions make three, in call order. The refused
        // activities add none.
        QCOMPARE(notifications.posted.size(), 3);
        QCOMPARE(notifications.posted.at(0).name, QString(orvSpotlightMessageSelected));
        // The key is messageID here, while message URLs post messageId. Listeners have to read the
        // spelling that belongs to each notification.
        QCOMPARE(notifications.posted.at(0).userInfo, (QVariantMap{{"messageID", "M1"}}));
        QCOMPARE(notifications.posted.at(1).name, QString(orvComposeRequested));
        QVERIFY(notifications.posted.at(1).userInfo.isEmpty());
        QCOMPARE(notifications.posted.at(2).name, QString(orvSyncAllRequested));
        QVERIFY(notifications.posted.at(2).userInfo.isEmpty());
    }
};

ORVANE_TEST_CLASS(AppDelegateURLTests)
#include "AppDelegateURLTests.moc"
