#include "LogRecorder.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"

#include "OrvaneCore/Desktop/InstalledApplications.h"
#include "OrvaneCore/Desktop/LinkHandler.h"
#include "OrvaneIntegration/System/MeetingLinkDetector.h"
#include "PlatformDesktop/Links/DesktopLinkOpener.h"
#include "PlatformDesktop/Links/GioInstalledApplications.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <memory>

using namespace orvane;

namespace {

struct Expected {
    QString url;
    QString provider;
    QString meetingID;
    QString passcode;
};

QString describe(const QList<DetectedMeetingLink> &links)
{
    QStringList parts;
    for (const DetectedMeetingLink &link : links) {
        parts << QStringLiteral("%1 %2 id=%3 pass=%4")
                     .arg(MeetingProviders::rawValue(link.provider), link.url.toString(),
                          link.meetingID.value_or(QStringLiteral("-")), link.passcode.value_or(QStringLiteral("-")));
    }
    return parts.join(QStringLiteral(" | "));
}

} // namespace

class MeetingLinkDetectionTests : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void detectsLinks_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        const QString digits201(201, u'x');
        QTest::newRow("same link twice: one, first passcode")
            << "Join https://us02web.zoom.us/j/111 Passcode: 123456 or https://us02web.zoom.us/j/111 pwd 999999"
            << "zoom https://us02web.zoom.us/j/111 id=111 pass=123456";
        QTest::newRow("capitals found") << "HTTPS://US02WEB.ZOOM.US/J/123"
                                        << "zoom https://us02web.zoom.us/J/123 id=123 pass=-";
        QTest::newRow("look-alike host") << "https://evilzoom.us/j/1" << "";
        QTest::newRow("pwd query stays, digits are the id")
            << "see https://zoom.us/j/8581234567?pwd=ab, thanks"
            << "zoom https://zoom.us/j/8581234567?pwd=ab id=8581234567 pass=-";
        QTest::newRow("teams ends at the query")
            << "https://teams.microsoft.com/l/meetup-join/19%3ameeting_abc?context=x"
            << "microsoft_teams https://teams.microsoft.com/l/meetup-join/19%3Ameeting_abc id=- pass=-";
        QTest::newRow("zoom my keeps the full stop") << "Room: https://zoom.us/my/ann. Bye"
                                                     << "zoom https://zoom.us/my/ann. id=- pass=-";
        QTest::newRow("bare webex not found") << "https://webex.com/meet/x" << "";
        QTest::newRow("webex subdomain") << "https://acme.webex.com/meet/x"
                                         << "webex https://acme.webex.com/meet/x id=- pass=-";
        QTest::newRow("PWD eleven digits gives ten") << "https://zoom.us/my/ann PWD 12345678901"
                                                     << "zoom https://zoom.us/my/ann id=- pass=1234567890";
        QTest::newRow("pwd= gives none") << "https://zoom.us/my/ann pwd=1234"
                                         << "zoom https://zoom.us/my/ann id=- pass=-";
        QTest::newRow("passcode 201 units on") << "https://zoom.us/my/ann " + digits201 + " passcode 123456"
                                               << "zoom https://zoom.us/my/ann id=- pass=-";
        QTest::newRow("passcode only before") << "passcode 123456 https://zoom.us/my/ann"
                                              << "zoom https://zoom.us/my/ann id=- pass=-";
        QTest::newRow("teams written first comes after zoom")
            << "https://teams.live.com/meet/abc then https://meet.google.com/abc-defg-hij and https://zoom.us/j/5"
            << "zoom https://zoom.us/j/5 id=5 pass=- | microsoft_teams https://teams.live.com/meet/abc id=- pass=- | "
               "google_meet https://meet.google.com/abc-defg-hij id=- pass=-";
        QTest::newRow("goto and facetime")
            << "https://gotomeet.me/room1 https://global.gotomeeting.com/join/123 https://facetime.apple.com/join#v=1"
            << "gotomeeting https://gotomeet.me/room1 id=- pass=- | gotomeeting https://global.gotomeeting.com/join/123 "
               "id=- pass=- | facetime https://facetime.apple.com/join#v id=- pass=-";
        QTest::newRow("empty") << "" << "";
    }

    void detectsLinks()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(describe(MeetingLinkDetector::detectLinks(text)), expected);
    }

    void textBodyBeatsHTML()
    {
        const auto links = MeetingLinkDetector::detectLinks(
            QStringLiteral("https://zoom.us/j/42 passcode 1111"),
            QStringLiteral("<a href=\"https://zoom.us/j/42\">https://zoom.us/j/42</a> passcode 2222 "
                           "https://meet.google.com/xyz"));
        QCOMPARE(describe(links), QStringLiteral("zoom https://zoom.us/j/42 id=42 pass=1111 | "
                                                 "google_meet https://meet.google.com/xyz id=- pass=-"));
        QVERIFY(links[0].id != links[1].id);
        QVERIFY(MeetingLinkDetector::detectLinks(std::nullopt, std::nullopt).isEmpty());
    }

    void providersRoundTrip()
    {
        for (MeetingProvider provider : MeetingProviders::allCases())
            QCOMPARE(MeetingProviders::fromRawValue(MeetingProviders::rawValue(provider)), provider);
        QVERIFY(!MeetingProviders::fromRawValue(QStringLiteral("Zoom")));
        QVERIFY(MeetingProviders::desktopIDs(MeetingProvider::googleMeet).isEmpty());
    }
};

// Every launch, of the browser or of an application, is written down by one
// recorder script behind fake desktop entries.
class MeetingLinkOpeningTests : public QObject {
    Q_OBJECT
    std::unique_ptr<test::TestEnvironment> m_env;
    QString m_launches;

    QStringList launches() const
    {
        QFile file(m_launches);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
    }

    void writeEntry(const QString &name, const QString &tag, const QString &mimeType)
    {
        QFile entry(m_env->dataHome() + QStringLiteral("/applications/") + name);
        QVERIFY(entry.open(QIODevice::WriteOnly));
        entry.write(QStringLiteral("[Desktop Entry]\nType=Application\nName=%1\nExec=%2/recorder %1 %u\n%3")
                        .arg(tag, m_env->root(), mimeType.isEmpty() ? QString() : "MimeType=" + mimeType + ";\n")
                        .toUtf8());
    }

    DetectedMeetingLink link(MeetingProvider provider, const QString &url)
    {
        return DetectedMeetingLink(provider, QUrl(url), std::nullopt, std::nullopt);
    }

private Q_SLOTS:
    void initTestCase()
    {
        // One home for the class: GIO reads the application folders once
        // per process.
        m_env = std::make_unique<test::TestEnvironment>();
        m_launches = m_env->root() + QStringLiteral("/launches");
        QVERIFY(QDir().mkpath(m_env->dataHome() + QStringLiteral("/applications")));
        QVERIFY(QDir().mkpath(m_env->configHome()));
        QFile recorder(m_env->root() + QStringLiteral("/recorder"));
        QVERIFY(recorder.open(QIODevice::WriteOnly));
        recorder.write("#!/bin/sh\nprintf '%s %s\\n' \"$1\" \"$2\" >> \"" + m_launches.toUtf8() + "\"\n");
        recorder.close();
        QVERIFY(recorder.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        writeEntry(QStringLiteral("Zoom.desktop"), QStringLiteral("zoom"), QString());
        writeEntry(QStringLiteral("test-browser.desktop"), QStringLiteral("browser"),
                   QStringLiteral("x-scheme-handler/https"));
        QFile mimeapps(m_env->configHome() + QStringLiteral("/mimeapps.list"));
        QVERIFY(mimeapps.open(QIODevice::WriteOnly));
        mimeapps.write("[Default Applications]\nx-scheme-handler/https=test-browser.desktop\n"
                       "x-scheme-handler/http=test-browser.desktop\n");
        mimeapps.close();
        m_env->setEnv("XDG_CURRENT_DESKTOP", "");
        m_env->setEnv("XDG_DATA_DIRS", m_env->dataHome().toLocal8Bit());
        installDesktopLinkOpener();
        installDesktopApplications();
    }

    void cleanupTestCase()
    {
        InstalledApplications::install(nullptr);
        m_env.reset();
    }

    void init() { QFile::remove(m_launches); }

    void zoomOpensInItsApplicationAsHttps()
    {
        test::LogRecorder log;
        SystemMeetingLinkDetector detector;
        detector.openMeeting(link(MeetingProvider::zoom, QStringLiteral("http://us02web.zoom.us/j/1?pwd=secret")));
        QTRY_COMPARE(launches(), QStringList{QStringLiteral("zoom https://us02web.zoom.us/j/1?pwd=secret")});
        QCOMPARE(log.count(QStringLiteral("Opened Zoom meeting:")), 1);
        QCOMPARE(log.count(QStringLiteral("secret")), 0);
        QCOMPARE(MeetingLinkDetector::installedMeetingApps(), QList<MeetingProvider>{MeetingProvider::zoom});
    }

    void otherServicesOpenInTheBrowser_data()
    {
        QTest::addColumn<int>("provider");
        QTest::addColumn<QString>("url");
        QTest::newRow("meet") << int(MeetingProvider::googleMeet) << "https://meet.google.com/abc-defg-hij";
        QTest::newRow("webex not installed") << int(MeetingProvider::webex) << "https://acme.webex.com/meet/x";
    }

    void otherServicesOpenInTheBrowser()
    {
        QFETCH(int, provider);
        QFETCH(QString, url);
        SystemMeetingLinkDetector detector;
        detector.openMeeting(link(MeetingProvider(provider), url));
        QTRY_COMPARE(launches(), QStringList{QStringLiteral("browser ") + url});
    }

    void unsafeLinksAreRefused_data()
    {
        QTest::addColumn<QString>("url");
        QTest::newRow("suspicious word") << "https://login-x.zoom.us/j/1";
        QTest::newRow("empty label") << "https://a..zoom.us/j/1";
        QTest::newRow("user name") << "https://ann@us02web.zoom.us/j/1";
        QTest::newRow("password") << "https://ann:pw@us02web.zoom.us/j/1";
        QTest::newRow("emoji host") << QStringLiteral("https://\U0001F600.zoom.us/j/1");
        QTest::newRow("punycode") << "https://xn--zm-zia.zoom.us/j/1";
        QTest::newRow("other host") << "https://zoom.us.evil.example/j/1";
        QTest::newRow("other scheme") << "zoommtg://zoom.us/j/1";
    }

    void unsafeLinksAreRefused()
    {
        QFETCH(QString, url);
        test::LogRecorder log;
        SystemMeetingLinkDetector detector;
        detector.openMeeting(link(MeetingProvider::zoom, url));
        QCOMPARE(log.count(QStringLiteral("Blocked unsafe Zoom meeting URL:"), QtCriticalMsg), 1);
        // A safe link opened after it is the only launch.
        detector.openMeeting(link(MeetingProvider::zoom, QStringLiteral("https://zoom.us/j/2")));
        QTRY_COMPARE(launches(), QStringList{QStringLiteral("zoom https://zoom.us/j/2")});
    }

    void suspiciousWordsInThePathDoNotMatter()
    {
        QCOMPARE(MeetingLinkDetector::safeURLForOpening(
                     link(MeetingProvider::zoom, QStringLiteral("https://zoom.us/j/1?x=login-password"))),
                 QUrl(QStringLiteral("https://zoom.us/j/1?x=login-password")));
    }
};

ORVANE_TEST_CLASS(MeetingLinkDetectionTests)
ORVANE_TEST_CLASS(MeetingLinkOpeningTests)

#include "MeetingLinkTests.moc"
