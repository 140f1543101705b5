/*
 * Pins down fixed values and small process-wide services: application constants, build details,
 * the terminating flag, the clocks and the feature flags. Most checks call the code directly and
 * compare results, while the constants' types and port offsets are checked at compile time.
 * AppLifecycle is a shared instance whose first use has a side effect on UserDefaults, so that one
 * case runs in a child process where nothing has touched it yet. Tests that store preferences
 * create a TestEnvironment before they reach for UserDefaults.
 */
#include "ChildProcess.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"

#include "OrvaneCore/App/AppConstants.h"
#include "OrvaneCore/Lifecycle/AppLifecycle.h"
#include "OrvaneCore/App/BuildProvenance.h"
#include "OrvaneCore/Foundation/DateProvider.h"
#include "OrvaneCore/Logging/Log.h"
#include "OrvaneCore/Settings/FeatureFlag.h"
#include "OrvaneCore/Settings/UserDefaults.h"

#include <QRegularExpression>
#include <QTest>
#include <QThread>

#include <atomic>
#include <type_traits>
#include <vector>

using namespace orvane;

class AppConstantsTests : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void namesAgreeWithTheLoggingCategories()
    {
        QCOMPARE(AppConstants::bundleIdentifier(), QStringLiteral("com.orvane.app"));
        // The category name is the bundle identifier, a dot and the short name: "X" becomes
        // "com.orvane.app.X". Changing the identifier therefore renames the logging categories
        // too.
        QCOMPARE(QString::fromLatin1(logging::category(QStringLiteral("X")).categoryName()),
                 AppConstants::bundleIdentifier() + QStringLiteral(".X"));
        QCOMPARE(AppConstants::displayName(), AppConstants::appName());
        // Texts are built once and shared.
        QCOMPARE(&AppConstants::appShortName(), &AppConstants::appShortName());
    }

    void webAddressesHangOffTheSiteRoot()
    {
        using namespace AppConstants::URLs;
        QVERIFY(website().startsWith(QStringLiteral("https://")));
        // The other addresses are made by appending text that starts with a slash, so a trailing
        // slash here would give "//support".
        QVERIFY(!website().endsWith(u'/'));
        QCOMPARE(trackingBaseURL(), website());
        QCOMPARE(support(), website() + QStringLiteral("/support"));
        QCOMPARE(updateFeed(), website() + QStringLiteral("/appcast.xml"));
        QCOMPARE(updateFeedBeta(), website() + QStringLiteral("/appcast-beta.xml"));
    }

    void tablesKeepTheirTypes()
    {
        using namespace AppConstants;
        // The three ports are consecutive, with the API port first. Moving one without the others
        // stops the build.
        static_assert(defaultWSPort == defaultAPIPort + 1 && defaultMCPPort == defaultAPIPort + 2);
        // decltype keeps the const of the variable, so the types are compared as const. A change
        // between double and an integer type then fails at compile time instead of quietly
        // altering arithmetic at the places of use.
        static_assert(std::is_same_v<decltype(IMAP::idleTimeoutSeconds), const double>);
        static_assert(std::is_same_v<decltype(IMAP::noopIntervalSeconds), const quint64>);
        static_assert(std::is_same_v<decltype(Sync::periodicSyncIntervalSeconds), const quint64>);
        static_assert(std::is_same_v<decltype(defaultAPIPort), const quint16>);
        // The limit is 2000, since 2000 × 1048576 = 2097152000. Widening to qint64 comes before
        // the multiplication and also gives both sides of QCOMPARE the same type.
        QCOMPARE(qint64(Limits::attachmentCacheMaxMB) * 1048576, Q_INT64_C(2097152000));
        QVERIFY(Colors::sidebarBackgroundBlue != Colors::sidebarBackgroundRed);
        QCOMPARE(Colors::sidebarBackgroundGreen, Colors::sidebarBackgroundRed);
        QVERIFY(QRegularExpression(QStringLiteral("^[A-Z0-9]{10}$")).match(teamID()).hasMatch());
    }

    void buildProvenanceHasItsForms()
    {
        // Exactly eight lowercase hex digits are accepted; a longer hash or a placeholder word
        // fails and is printed.
        QVERIFY2(QRegularExpression(QStringLiteral("^[0-9a-f]{8}$")).match(BuildProvenance::gitCommit()).hasMatch(),
                 qPrintable(BuildProvenance::gitCommit()));
        QVERIFY2(QRegularExpression(QStringLiteral("^\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}Z$"))
                     .match(BuildProvenance::buildDate())
                     .hasMatch(),
                 qPrintable(BuildProvenance::buildDate()));
        // The pattern above checks digits only and would let month 13 through; parsing proves that
        // it is a real date and time.
        QVERIFY(QDateTime::fromString(BuildProvenance::buildDate(), Qt::ISODate).isValid());
        QVERIFY(!BuildProvenance::gitBranch().isEmpty());
        QVERIFY(BuildProvenance::buildNumber() >= 0);
    }
};

class LifecycleAndClockTests : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void terminatingFlagIsSeenFromEveryThread()
    {
        AppLifecycle &lifecycle = AppLifecycle::shared();
        // The flag is shared by the whole process, so the starting state is set here instead of
        // assumed.
        lifecycle.resetForTesting();
        QVERIFY(!lifecycle.isTerminating());

        std::atomic<int> seenTrue{0};
        lifecycle.markTerminating();
        // Marking twice is deliberate: the second call must leave the flag set, not toggle it.
        lifecycle.markTerminating();
        std::vector<QThread *> threads;
        for (int i = 0; i < 4; ++i) {
            // The lambda refers to the local counter, which works because the threads are waited
            // for before this function returns at its end. Each thread adds at most one, and the
            // counter is atomic because they may do so at the same moment.
            threads.push_back(QThread::create([&] {
                if (AppLifecycle::shared().isTerminating())
                    ++seenTrue;
            }));
            threads.back()->start();
        }
        for (QThread *thread : threads) {
            // QThread::create hands ownership to the caller, and a QThread must have finished
            // before it is deleted, hence the wait first.
            QVERIFY(thread->wait(5000));
            delete thread;
        }
        QCOMPARE(seenTrue.load(), 4);

        // Later tests in this process would otherwise find the application already terminating.
        lifecycle.resetForTesting();
        QVERIFY(!lifecycle.isTerminating());
    }

    void outgoingScanDefaultsToOnOnceTheLifecycleExists()
    {
        // The default is registered when the shared instance is first made,
        // which happens once per process: check it in a fresh one.
        const test::ChildResult child = test::runChildTestClass("LifecycleFirstUseChild");
        QVERIFY(child.started);
        // A failed check in the child shows up as a non-zero exit code, and its captured output is
        // printed to tell which one it was.
        QVERIFY2(child.exitStatus == QProcess::NormalExit && child.exitCode == 0, child.output.constData());
    }

    void fixedClockParsesInternetDateTimes_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QDateTime>("expected"); // invalid: frozen at construction

        const QDateTime nine(QDate(2026, 1, 15), QTime(9, 30), Qt::UTC);
        QTest::newRow("utc") << QStringLiteral("2026-01-15T09:30:00Z") << nine;
        // The offset is taken off to reach UTC: 10:30 at +01:00 is 09:30, and below 04:30 at
        // -05:00 is 09:30 as well.
        QTest::newRow("offset") << QStringLiteral("2026-01-15T10:30:00+01:00") << nine;
        QTest::newRow("negative offset") << QStringLiteral("2026-01-15T04:30:00-05:00") << nine;
        // Date, time and zone are all required. Text lacking one of them is not completed by a
        // guess but treated like garbage.
        QTest::newRow("date only") << QStringLiteral("2026-01-15") << QDateTime();
        QTest::newRow("no zone") << QStringLiteral("2026-01-15T09:30:00") << QDateTime();
        QTest::newRow("empty") << QString() << QDateTime();
        QTest::newRow("garbage") << QStringLiteral("next tuesday") << QDateTime();
        QTest::newRow("impossible date") << QStringLiteral("2026-02-30T09:30:00Z") << QDateTime();
    }

    void fixedClockParsesInternetDateTimes()
    {
        QFETCH(QString, text);
        QFETCH(QDateTime, expected);
        // The times before and after construction enclose the fallback value, so it can be checked
        // without knowing the exact moment.
        const QDateTime before = QDateTime::currentDateTimeUtc();
        const FixedDateProvider clock(text);
        const QDateTime after = QDateTime::currentDateTimeUtc();
        if (expected.isValid()) {
            QCOMPARE(clock.now(), expected);
        } else {
            QVERIFY(clock.now() >= before && clock.now() <= after);
        }
        const QDateTime first = clock.now();
        // Two milliseconds exceed the resolution of QDateTime, so a clock that still ran would
        // give a different value.
        QThread::msleep(2);
        QCOMPARE(clock.now(), first);
    }

    void clocksAreInterchangeable()
    {
        const QDateTime instant(QDate(2030, 5, 1), QTime(12, 0), Qt::UTC);
        const FixedDateProvider fixed(instant);
        // Read through the base class, as code that is handed some DateProvider would do.
        const DateProvider &frozen = fixed;
        QCOMPARE(frozen.now(), instant);

        const DateProvider &system = SystemDateProvider::shared();
        const QDateTime before = QDateTime::currentDateTimeUtc();
        const QDateTime now = system.now();
        QVERIFY(now >= before && now <= QDateTime::currentDateTimeUtc());
    }
};

// Runs only in a child process (see outgoingScanDefaultsToOnOnceTheLifecycleExists).
class LifecycleFirstUseChild : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void firstUseRegistersTheOutgoingScanDefault()
    {
        test::TestEnvironment env;
        UserDefaults &defaults = UserDefaults::standard();
        // Must come before the first call of AppLifecycle::shared(): it proves that the value is
        // absent until then, so the true seen afterwards stems from that call.
        QCOMPARE(defaults.boolValue(QStringLiteral("phipaScanOutgoing")), std::nullopt);
        QVERIFY(!AppLifecycle::shared().isTerminating());
        QCOMPARE(defaults.boolValue(QStringLiteral("phipaScanOutgoing")), std::optional<bool>(true));
        // A registered default only fills a gap; a stored value takes precedence over it.
        defaults.set(QStringLiteral("phipaScanOutgoing"), false);
        QCOMPARE(defaults.boolValue(QStringLiteral("phipaScanOutgoing")), std::optional<bool>(false));
    }
};

class FeatureFlagTests : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void rawValuesRoundTrip()
    {
        // The order matters, as the keys are compared with allFeatureFlags() by index. A new flag
        // needs its key here at the same position.
        const QStringList keys{QStringLiteral("feature.gmail_push_sync"), QStringLiteral("feature.ai_compose"),
                               QStringLiteral("feature.mcp_server"), QStringLiteral("feature.software_updates")};
        const QList<FeatureFlag> flags = allFeatureFlags();
        QCOMPARE(flags.size(), keys.size());
        for (qsizetype i = 0; i < flags.size(); ++i) {
            QCOMPARE(toString(flags[i]), keys[i]);
            QCOMPARE(featureFlagFromString(keys[i]), std::optional<FeatureFlag>(flags[i]));
        }
        // Only the exact raw value is recognised: an extra prefix or different letter case yields
        // no flag.
        QCOMPARE(featureFlagFromString(QStringLiteral("orvane.feature.ai_compose")), std::nullopt);
        QCOMPARE(featureFlagFromString(QStringLiteral("feature.AI_COMPOSE")), std::nullopt);
    }

    void switchesAreOnUntilStoredOff()
    {
        test::TestEnvironment env;
        UserDefaults &defaults = UserDefaults::standard();
        for (FeatureFlag flag : allFeatureFlags())
            QVERIFY(isEnabled(flag));

        setEnabled(FeatureFlag::aiCompose, false);
        QVERIFY(!isEnabled(FeatureFlag::aiCompose));
        QVERIFY(isEnabled(FeatureFlag::mcpServer));
        // The switch is stored under the flag's raw value, so renaming a raw value would lose what
        // users have stored.
        QCOMPARE(defaults.boolValue(QStringLiteral("feature.ai_compose")), std::optional<bool>(false));

        // Removing the entry brings back the default of on, which differs from storing false.
        defaults.remove(QStringLiteral("feature.ai_compose"));
        QVERIFY(isEnabled(FeatureFlag::aiCompose));

        // The user's own toggle of the same name is another family.
        defaults.set(QStringLiteral("orvane.feature.ai_compose"), false);
        QVERIFY(isEnabled(FeatureFlag::aiCompose));
    }

    // Numbers and texts are read as truth values. An entry that cannot be read as one, such as the
    // list or the empty text, counts as off, although an absent entry counts as on.
    void storedValuesReadAsTruthValues_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("true") << QVariant(true) << true;
        QTest::newRow("zero") << QVariant(qint64(0)) << false;
        QTest::newRow("one") << QVariant(qint64(1)) << true;
        QTest::newRow("YES") << QVariant(QStringLiteral("YES")) << true;
        QTest::newRow("true text") << QVariant(QStringLiteral("true")) << true;
        QTest::newRow("no") << QVariant(QStringLiteral("no")) << false;
        QTest::newRow("false text") << QVariant(QStringLiteral("false")) << false;
        QTest::newRow("zero text") << QVariant(QStringLiteral("0")) << false;
        QTest::newRow("empty text") << QVariant(QString()) << false;
        QTest::newRow("list") << QVariant(QVariantList{true}) << false;
    }

    void storedValuesReadAsTruthValues()
    {
        QFETCH(QVariant, stored);
        QFETCH(bool, enabled);
        test::TestEnvironment env;
        UserDefaults::standard().set(toString(FeatureFlag::softwareUpdates), stored);
        QCOMPARE(isEnabled(FeatureFlag::softwareUpdates), enabled);
    }
};

// The child class has its own macro, and the string given to runChildTestClass is its class name;
// the two must change together.
ORVANE_TEST_CLASS(AppConstantsTests)
ORVANE_TEST_CLASS(LifecycleAndClockTests)
ORVANE_TEST_CLASS(FeatureFlagTests)
ORVANE_CHILD_TEST_CLASS(LifecycleFirstUseChild)

#include "ConstantsAndClockTests.moc"
