/*
 * Drives the first-run sheet's view model and the OAuth config file helper directly, with no QML
 * loaded. A test changes UserDefaults::standard() or the accounts in the DesktopState from init(),
 * then reads the view model's answers or counts its closeRequested signals. The config file tests
 * work in a temporary folder and swap LinkHandler's opener for a lambda that records URLs, so
 * nothing is opened on the desktop.
 */
#include "AppStateEngines.h"
#include "LogRecorder.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"

#include "OrvaneCore/Desktop/LinkHandler.h"
#include "OrvaneCore/Settings/UserDefaults.h"
#include "OrvaneDomain/App/AppState.h"
#include "DesktopState.h"
#include "OrvaneUI/Onboarding/OAuthCredentialsSetup.h"
#include "OrvaneUI/Onboarding/OnboardingViewModel.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <sys/stat.h>

using namespace orvane;
using namespace Qt::StringLiterals;

namespace {

Account makeAccount(const QString &id)
{
    Account a;
    a.id = id;
    return a;
}

// Permission bits of a path, or -1 when stat fails, which no expected value such as 0600 can
// equal. The mask drops the file type, so a regular file's 0100600 comes back as 0600.
int mode(const QString &path)
{
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return -1;
    return int(info.st_mode & 0777);
}

} // namespace

class OnboardingTests : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Qt Test runs this before each test function. The rebuild matters because
    // switchesDefaultAndPersist stores the skip flag, while presentationAndTheAccountWatch after
    // it needs that flag absent.
    void init()
    {
        m_env = std::make_unique<test::TestEnvironment>();
        m_state = std::make_unique<test::DesktopState>(test::desktopAccountManager(), test::processStore());
    }
    void cleanup()
    {
        m_state.reset();
        m_env.reset();
    }

    // Forward through the three steps and back, with each step's texts.
    void stepsAndTexts()
    {
        OnboardingViewModel vm(m_state->parts().roster, UserDefaults::standard());
        QSignalSpy closed(&vm, &OnboardingViewModel::closeRequested);
        const QList<std::tuple<int, bool, QString, QString>> expected = {
            {0, false, u"Every account. One command."_s, u"Continue"_s},
            {1, true, u"Start with sensible privacy defaults and change them any time."_s, u"Continue"_s},
            {2, true, u"Add one account to finish setup."_s, u"Add Account"_s},
        };
        // Each round checks a step and then presses the primary button. The first two presses go
        // from 0 to 1 and from 1 to 2; the third finds no further step.
        for (const auto &[step, back, subtitle, primary] : expected) {
            QCOMPARE(vm.step(), step);
            QCOMPARE(vm.showsBack(), back);
            QCOMPARE(vm.subtitle(), subtitle);
            QCOMPARE(vm.primaryTitle(), primary);
            vm.primary();
        }
        // At the last step the primary button opens the add-account sheet.
        QCOMPARE(vm.step(), 2);
        QVERIFY(vm.showAddAccountSheet());
        // Closing it without an account leaves the step as it was.
        vm.setShowAddAccountSheet(false);
        QCOMPARE(vm.primaryTitle(), u"Add Account"_s);
        vm.accountAdded();
        QCOMPARE(vm.subtitle(), u"Your first account is syncing now."_s);
        QCOMPARE(vm.primaryTitle(), u"Open Inbox"_s);
        // accountAdded() changes the texts but leaves the sheet open; it takes one more primary
        // press to ask for closing.
        QCOMPARE(closed.count(), 0);
        vm.primary();
        QCOMPARE(closed.count(), 1);
        QVERIFY(!UserDefaults::standard().hasStoredValue(OnboardingViewModel::hasSkippedKey()));
        // Two calls lead from step 2 to 0; the third checks that the step stops there instead of
        // reaching -1.
        vm.back();
        vm.back();
        vm.back();
        QCOMPARE(vm.step(), 0);
    }

    void switchesDefaultAndPersist()
    {
        UserDefaults &defaults = UserDefaults::standard();
        OnboardingViewModel vm(m_state->parts().roster, defaults);
        // With nothing stored, the first two switches start on and the Gravatar lookup starts off.
        // Both values changed below are the opposite of these, so a default can't pass for a
        // stored choice.
        QCOMPARE((QList<bool>{vm.blockTrackingPixels(), vm.phipaScanOutgoing(), vm.gravatarLookupEnabled()}),
                 (QList<bool>{true, true, false}));
        vm.primary();
        vm.setPhipaScanOutgoing(false);
        vm.setGravatarLookupEnabled(true);
        vm.skip();
        // The keys are spelled out here, so renaming one, which would lose users' stored choices,
        // fails the test.
        QCOMPARE(defaults.boolValue(u"phipaScanOutgoing"_s), std::optional<bool>(false));
        QCOMPARE(defaults.boolValue(u"privacy.gravatarLookupEnabled"_s), std::optional<bool>(true));
        QCOMPARE(defaults.boolValue(u"onboarding.hasSkipped"_s), std::optional<bool>(true));
        // A second view model picks up the stored choices but not the position: the first had
        // moved on from step 0, this one starts there again.
        OnboardingViewModel again(m_state->parts().roster, defaults);
        QVERIFY(!again.phipaScanOutgoing());
        QCOMPARE(again.step(), 0);
    }

    void presentationAndTheAccountWatch()
    {
        UserDefaults &defaults = UserDefaults::standard();
        // The roster is empty and no skip is stored, so only the unfinished bootstrap keeps the
        // answer at false.
        QVERIFY(!OnboardingViewModel::shouldPresent(m_state->parts().statusBoard, m_state->parts().roster, defaults));
        m_state->setIsBootstrapComplete(true);
        QVERIFY(OnboardingViewModel::shouldPresent(m_state->parts().statusBoard, m_state->parts().roster, defaults));

        OnboardingViewModel vm(m_state->parts().roster, defaults);
        QSignalSpy closed(&vm, &OnboardingViewModel::closeRequested);
        m_state->setAccounts({});
        QCOMPARE(closed.count(), 0);
        // An account added by any road closes the sheet, without remembering.
        m_state->setAccounts({makeAccount(u"a"_s)});
        QCOMPARE(closed.count(), 1);
        QVERIFY(vm.didAddAccount());
        QVERIFY(!OnboardingViewModel::shouldPresent(m_state->parts().statusBoard, m_state->parts().roster, defaults));
        // Emptying the roster sends no second close request, and since no skip was stored the
        // sheet may be presented again.
        m_state->setAccounts({});
        QCOMPARE(closed.count(), 1);
        QVERIFY(OnboardingViewModel::shouldPresent(m_state->parts().statusBoard, m_state->parts().roster, defaults));
        defaults.set(OnboardingViewModel::hasSkippedKey(), true);
        QVERIFY(!OnboardingViewModel::shouldPresent(m_state->parts().statusBoard, m_state->parts().roster, defaults));
    }

    void configFileIsWrittenPrivatelyAndOpened()
    {
        QTemporaryDir home;
        QList<QUrl> opened;
        // The lambda holds `opened` by reference, so it is taken out again at the end, before that
        // list goes out of scope.
        LinkHandler::setOpener([&](const QUrl &url) { opened.append(url); });
        OAuthCredentialsSetup setup(home.path());
        QVERIFY(setup.createConfigFile());
        const QString path = home.filePath(u".orvane/oauth-clients.json"_s);
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray content = file.readAll();
        file.close();
        QCOMPARE(content, OAuthCredentialsSetup::configTemplate());
        QVERIFY(content.startsWith("{\n    \"gmail\": {\n        \"client_id\": \"YOUR_GOOGLE_CLIENT_ID."));
        QVERIFY(content.endsWith("\"tenant_id\": \"common\"\n    }\n}"));
        QCOMPARE(mode(path), 0600);
        QCOMPARE(mode(home.filePath(u".orvane"_s)), 0700);
        QCOMPARE(opened, QList<QUrl>{QUrl::fromLocalFile(path)});
        QCOMPARE(QDir(home.filePath(u".orvane"_s)).entryList(QDir::Files), QStringList{u"oauth-clients.json"_s});

        // A second press, and an existing file of the user's, are only opened.
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write("{\"mine\": true}");
        file.close();
        // 0640 differs from the 0600 a fresh file gets, so finding it again below shows that the
        // second call changed neither content nor mode.
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup);
        QVERIFY(setup.createConfigFile());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("{\"mine\": true}"));
        QCOMPARE(mode(path), 0640);
        QCOMPARE(opened.size(), 2);
        LinkHandler::setOpener({});
    }

    void folderBlockedByAFile()
    {
        test::LogRecorder log;
        QTemporaryDir home;
        QList<QUrl> opened;
        LinkHandler::setOpener([&](const QUrl &url) { opened.append(url); });
        // A plain file under the folder's name makes creating the folder impossible, whatever
        // rights the test runs with.
        QFile blocker(home.filePath(u".orvane"_s));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        OAuthCredentialsSetup setup(home.path());
        QVERIFY(!setup.createConfigFile());
        QVERIFY(setup.configErrorText().startsWith(u"Failed to create config file: "_s));
        // The prefix is 30 characters long, so a longer text means that a reason follows it.
        QVERIFY(setup.configErrorText().size() > 30);
        QVERIFY(opened.isEmpty());
        QVERIFY(log.contains(u"Unhandled error in OAuthCredentialsSetupBanner"_s));

        // Once the way is clear a success clears the old message.
        QVERIFY(blocker.remove());
        QVERIFY(setup.createConfigFile());
        QVERIFY(!setup.configError());
        QCOMPARE(opened.size(), 1);
        LinkHandler::setOpener({});
    }

private:
    std::unique_ptr<test::TestEnvironment> m_env;
    std::unique_ptr<test::DesktopState> m_state;
};

ORVANE_TEST_CLASS(OnboardingTests)
#include "OnboardingTests.moc"
