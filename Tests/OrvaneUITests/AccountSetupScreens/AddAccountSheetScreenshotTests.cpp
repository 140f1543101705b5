/*
 * Opens the program's real main window, drives its add-account and mail-import sheets with mouse,
 * keys and model calls, and keeps a picture of the main stages. Both tests install the sheet's
 * services on the window's model, post the menu's notification, and only then fetch the view model
 * that the request created. An item counts as shown when it is found in the item tree and is also
 * visible in a grabbed frame, so a new frame is taken after a change of content. The engine lives
 * in an inner block, which tears the window down before the wait for background tasks.
 */
#include "AppStateEngines.h"
#include "MainWindowLoading.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"
#include "ViewCapture.h"

#include "OrvaneCore/Async/Async.h"
#include "OrvaneCore/Foundation/NotificationCenter.h"
#include "OrvaneCore/Notifications/NotificationNames.h"
#include "OrvaneDomain/App/AppState.h"
#include "DesktopState.h"
#include "OrvaneUI/AccountSetup/AddAccountViewModel.h"
#include "OrvaneUI/MainWindow/MainWindowModel.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

using namespace orvane;
using namespace Qt::StringLiterals;
using test::ViewCapture;

namespace {

// The item named `name`, when a person sees it in `frame`.
QQuickItem *shownItem(QQuickWindow *window, const QString &name, const QImage &frame)
{
    // The sheet draws on the window's overlay, which is in the item tree too.
    QQuickItem *item = test::findItem(window->contentItem(), name);
    // Receives the reason from isShown(). It goes into the warning because the caller sees a null
    // pointer and nothing more.
    QString why;
    // The null test comes first so that isShown() is not handed a missing item. The warning tells
    // an item absent from the tree apart from one that is there but cannot be seen.
    if (!item || !ViewCapture::isShown(item, frame, &why)) {
        qWarning("%s not shown: %s", qPrintable(name), item ? qPrintable(why) : "missing");
        return nullptr;
    }
    return item;
}

// Clicks the item's centre in scene coordinates. An item of 100 by 40 at (20, 30) is clicked at
// (70, 50). The item must not be null.
void click(QQuickWindow *window, QQuickItem *item)
{
    QTest::mouseClick(window, Qt::LeftButton, {}, item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint());
}

// Sends one key press and release per character to the window, which passes them to the focused
// item. The field has to be clicked first. The text is read byte by byte, so it must be plain
// ASCII.
void typeText(QQuickWindow *window, const char *text)
{
    for (const char *character = text; *character; ++character)
        QTest::keyClick(window, *character);
}

// A Thunderbird profile under `home` whose prefs.js holds `prefs`.
void placeProfile(const QString &home, const QByteArray &prefs)
{
    // A failed QVERIFY here returns from this helper but not from the test that called it; the
    // failure is still recorded.
    QVERIFY(QDir().mkpath(home + u"/.thunderbird/p.default"_s));
    QFile ini(home + u"/.thunderbird/profiles.ini"_s);
    QVERIFY(ini.open(QIODevice::WriteOnly));
    // IsRelative=1 makes Path count from the folder of profiles.ini, which leads to the p.default
    // directory created above.
    ini.write("[Profile0]\nName=default\nIsRelative=1\nPath=p.default\nDefault=1\n");
    QFile file(home + u"/.thunderbird/p.default/prefs.js"_s);
    // Opening with WriteOnly truncates, so a second call for the same home replaces the accounts
    // and does not add to them. The file is flushed and closed when the function returns.
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(prefs);
}

} // namespace

// The add-account sheet in the program's window, opened as the menu opens
// it: the provider choice without OAuth clients, the form with the
// administrator's box and an error, and both outcomes.
class AddAccountSheetScreenshotTests : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // One window is taken through the steps in order, and each stage starts from what the previous
    // one left on screen. Moving a stage changes the starting point of those after it.
    void theSheetsSteps()
    {
        test::TestEnvironment env;
        test::DesktopState state{test::desktopAccountManager(), test::processStore()};
        test::addAlice(state);
        state.setIsBootstrapComplete(true);
        {
            // The engine is declared after the state and inside this block, so the window and its
            // models are gone before the state they use.
            QQmlApplicationEngine engine;
            auto *window = qobject_cast<QQuickWindow *>(test::loadMainWindow(engine, state));
            QVERIFY(window);
            QTRY_VERIFY(window->isExposed());
            QTRY_VERIFY(test::findItem(window->contentItem(), u"mainSplit"_s));
            // The sheet's keys are the window's shortcuts.
            window->requestActivate();
            QTRY_VERIFY(window->isActive());
            auto *host = window->findChild<MainWindowModel *>();
            QVERIFY(host);
            auto *sheet = window->findChild<QObject *>(u"addAccountSheet"_s);
            QVERIFY(sheet);
            // Makes sure the sheet starts closed, so that the later wait for it to open shows an
            // effect of the notification.
            QVERIFY(!sheet->property("visible").toBool());

            // Accounts › Add Account…, with no OAuth client configured (and a
            // tenant no consent link can be made for).
            host->setAddAccountServices([] {
                // No client id is set, which is why the Gmail row below is disabled. The malformed
                // tenant is used later, when copying the consent link has to fail and put an error
                // on the form.
                AddAccountViewModel::Services services;
                ProviderCredentials credentials;
                credentials.graphTenantID = u"not a tenant"_s;
                services.credentials = credentials;
                return services;
            });
            NotificationCenter::defaultCenter().post(QString(orvAddAccountRequested));
            // Waits for "opened" and not "visible": a popup is visible while its opening
            // transition still runs, and a picture taken then would show it half drawn.
            QTRY_VERIFY(sheet->property("opened").toBool());
            AddAccountViewModel *vm = host->addAccount();
            QVERIFY(vm);
            // The height depends on the step: 460 for the providers, 540 for the form and 300 for
            // an outcome. Waiting for it also tells that the new step has been laid out before the
            // frame is taken.
            QTRY_COMPARE(sheet->property("height").toInt(), 460);
            QCOMPARE(sheet->property("width").toInt(), 460);
            QImage frame = test::grabAndKeep(window, u"add-account-providers"_s);
            for (const QString &name : {u"addAccountSheet.title"_s, u"addAccountSheet.subtitle"_s, u"oauthSetupBanner"_s,
                                        u"addAccountSheet.row.gmail"_s, u"addAccountSheet.row.outlook"_s,
                                        u"addAccountSheet.row.yahoo"_s, u"addAccountSheet.cancel"_s})
                QVERIFY2(shownItem(window, name, frame), qPrintable(name));
            // The row is drawn at half opacity and stays in view, and a click on it must leave the
            // model on the provider step.
            QQuickItem *gmail = shownItem(window, u"addAccountSheet.row.gmail"_s, frame);
            QVERIFY(!gmail->isEnabled());
            QCOMPARE(gmail->opacity(), 0.5);
            click(window, gmail);
            QCOMPARE(vm->step(), AddAccountViewModel::Step::chooseProvider);

            // Yahoo takes the password road; Fastmail fills its servers and
            // shows its note; Connect once the three are typed.
            click(window, shownItem(window, u"addAccountSheet.row.yahoo"_s, frame));
            QCOMPARE(vm->step(), AddAccountViewModel::Step::credentials);
            QCOMPARE(vm->selectedProviderID(), u"yahoo"_s);
            vm->back();
            // Chosen on the model and not by a click, so the Fastmail row need not be scrolled
            // into view. back() is called first to leave the form that Yahoo opened.
            vm->selectProvider(u"fastmail"_s);
            QCOMPARE(vm->step(), AddAccountViewModel::Step::credentials);
            QTRY_COMPARE(sheet->property("height").toInt(), 540);
            // The form's fields have to exist before the grab, or the lookups in that frame would
            // fail.
            QTRY_VERIFY(test::findItem(window->contentItem(), u"addAccountSheet.email"_s));
            frame = test::grabAndKeep(window, u"add-account-fastmail"_s);
            QQuickItem *connect = shownItem(window, u"addAccountSheet.connect"_s, frame);
            QVERIFY(connect);
            QVERIFY(!connect->isEnabled());
            QVERIFY(shownItem(window, u"addAccountSheet.note"_s, frame));
            QQuickItem *email = shownItem(window, u"addAccountSheet.email"_s, frame);
            click(window, email);
            typeText(window, "someone@fastmail.com");
            QCOMPARE(vm->email(), u"someone@fastmail.com"_s);
            // An address alone is not enough. The button becomes enabled once the password is
            // typed as well, since Fastmail has already supplied the servers and ports.
            QVERIFY(!connect->isEnabled());
            // The frame from before typing is reused here to find the password field; it is not
            // evidence of what the form shows now.
            click(window, shownItem(window, u"addAccountSheet.password"_s, frame));
            typeText(window, "app-password");
            QVERIFY(connect->isEnabled());
            QCOMPARE(vm->imapPort(), u"993"_s);
            QCOMPARE(vm->smtpPort(), u"465"_s);

            // The administrator's box and a failure on the form.
            vm->enterAdminConsentFallback();
            // With the tenant set above no link can be built, so this call produces the form error
            // that the next lines look for.
            vm->copyAdminConsentLink();
            // The error, at the form's end, is scrolled into view above the footer.
            QQuickItem *formError = test::findItem(window->contentItem(), u"addAccountSheet.formError"_s);
            // A positive width is required too, because an item can be visible before its layout
            // has given it a size.
            QTRY_VERIFY(formError->isVisible() && formError->width() > 0);
            // Compares the error's bottom edge with the button's top edge in scene coordinates. A
            // bottom edge of 450 against a top edge of 470 passes; 480 would mean the error is
            // still behind the footer.
            QTRY_VERIFY(formError->mapToScene(QPointF(0, formError->height())).y() <= connect->mapToScene(QPointF()).y());
            frame = test::grabAndKeep(window, u"add-account-consent-error"_s);
            QVERIFY(shownItem(window, u"addAccountSheet.adminConsent"_s, frame));
            QQuickItem *error = shownItem(window, u"addAccountSheet.formError"_s, frame);
            QVERIFY(error);

            // The outcomes.
            vm->finishWithError(u"Could not connect to 127.0.0.1:143 \u2014 Authentication failed."_s);
            QTRY_COMPARE(sheet->property("height").toInt(), 300);
            frame = test::grabAndKeep(window, u"add-account-failed"_s);
            for (const QString &name : {u"addAccountSheet.outcome"_s, u"addAccountSheet.failure"_s,
                                        u"addAccountSheet.tryAgain"_s})
                QVERIFY2(shownItem(window, name, frame), qPrintable(name));
            // Success replaces the failure without going back through the form. The wait below is
            // on the Done button, because this change stays within the outcome step.
            vm->finishWithAccount(Account{.email = u"someone@fastmail.com"_s, .provider = EmailProvider::imap});
            QTRY_VERIFY(test::findItem(window->contentItem(), u"addAccountSheet.done"_s)->isVisible());
            frame = test::grabAndKeep(window, u"add-account-added"_s);
            for (const QString &name : {u"addAccountSheet.outcome"_s, u"addAccountSheet.createdEmail"_s,
                                        u"addAccountSheet.createdProvider"_s, u"addAccountSheet.done"_s})
                QVERIFY2(shownItem(window, name, frame), qPrintable(name));

            // Escape closes it; the menu's request opens a fresh one.
            QTest::keyClick(window, Qt::Key_Escape);
            // Closing is awaited on "visible", which stays true until the closing transition has
            // ended.
            QTRY_VERIFY(!sheet->property("visible").toBool());
            QVERIFY(!host->showsAddAccount());
            NotificationCenter::defaultCenter().post(QString(orvAddAccountRequested));
            QTRY_VERIFY(sheet->property("opened").toBool());
            // The model is fetched from the host again: the second request must start with a new
            // one at the provider step, not with the finished one from before.
            QCOMPARE(host->addAccount()->step(), AddAccountViewModel::Step::chooseProvider);
            host->closeAddAccount();
        }
        // Background tasks may outlast the window. They are waited for here, while the state and
        // the environment are still alive.
        QTRY_COMPARE(runningDetachedTasks(), 0);
    }

    // The import row opens the import sheet over the add-account sheet:
    // with the profile's two accounts, then with none.
    void theImportSheet()
    {
        test::TestEnvironment env;
        QTemporaryDir home;
        placeProfile(home.path(),
                     "user_pref(\"mail.accountmanager.accounts\", \"account1,account2\");\n"
                     "user_pref(\"mail.account.account1.identities\", \"id1\");\n"
                     "user_pref(\"mail.account.account1.server\", \"server1\");\n"
                     "user_pref(\"mail.identity.id1.useremail\", \"alice@example.org\");\n"
                     "user_pref(\"mail.identity.id1.fullName\", \"Alice Doe\");\n"
                     "user_pref(\"mail.server.server1.type\", \"imap\");\n"
                     "user_pref(\"mail.server.server1.hostname\", \"imap.example.org\");\n"
                     "user_pref(\"mail.account.account2.server\", \"server2\");\n"
                     "user_pref(\"mail.server.server2.type\", \"pop3\");\n"
                     "user_pref(\"mail.server.server2.userName\", \"bob@gmail.com\");\n"
                     "user_pref(\"mail.server.server2.hostname\", \"pop.gmail.com\");\n");
        test::DesktopState state{test::desktopAccountManager(), test::processStore()};
        state.setIsBootstrapComplete(true);
        {
            QQmlApplicationEngine engine;
            auto *window = qobject_cast<QQuickWindow *>(test::loadMainWindow(engine, state));
            QVERIFY(window);
            QTRY_VERIFY(window->isExposed());
            auto *host = window->findChild<MainWindowModel *>();
            QVERIFY(host);
            // The directory is captured by reference, which holds because it is declared outside
            // the block and outlives the window.
            host->setAddAccountServices([&home] {
                AddAccountViewModel::Services services;
                services.credentials = ProviderCredentials();
                services.homeFolder = home.path();
                return services;
            });
            NotificationCenter::defaultCenter().post(QString(orvAddAccountRequested));
            auto *sheet = window->findChild<QObject *>(u"addAccountSheet"_s);
            QTRY_VERIFY(sheet->property("opened").toBool());
            AddAccountViewModel *vm = host->addAccount();
            // The row sits below the fold of the provider list: pressed as a
            // keyboard or accessibility user would press it.
            QQuickItem *row = test::findItem(window->contentItem(), u"addAccountSheet.row.import"_s);
            // Being enabled is checked by hand, because emitting "clicked" on the row directly
            // would work on a disabled row as well.
            QVERIFY(row && row->isEnabled());
            QVERIFY(QMetaObject::invokeMethod(row, "clicked"));
            auto *importSheet = window->findChild<QObject *>(u"mailImportSheet"_s);
            QVERIFY(importSheet);
            QTRY_VERIFY(importSheet->property("opened").toBool());
            QCOMPARE(importSheet->property("width").toInt(), 640);
            QCOMPARE(importSheet->property("height").toInt(), 420);
            QTRY_VERIFY(test::findItem(window->contentItem(), u"mailImportSheet.import.thunderbird:bob@gmail.com"_s));
            QImage frame = test::grabAndKeep(window, u"mail-import-accounts"_s);
            for (const QString &name : {u"mailImportSheet.title"_s, u"mailImportSheet.done"_s,
                                        u"mailImportSheet.import.thunderbird:alice@example.org"_s,
                                        u"mailImportSheet.import.thunderbird:bob@gmail.com"_s})
                QVERIFY2(shownItem(window, name, frame), qPrintable(name));
            QVERIFY(!test::findItem(window->contentItem(), u"mailImportSheet.empty"_s)->isVisible());
            click(window, shownItem(window, u"mailImportSheet.done"_s, frame));
            QTRY_VERIFY(!importSheet->property("visible").toBool());
            // Closing the sheet from its own button must also clear the model's flag, or the next
            // discovery would find it already set.
            QVERIFY(!vm->showingAppleMailAccounts());

            // Rewrites the same profile with an empty account list. The home folder is unchanged,
            // so the same model can simply run discovery again.
            placeProfile(home.path(), "user_pref(\"mail.accountmanager.accounts\", \"\");\n");
            vm->startAppleMailDiscovery();
            QTRY_VERIFY(importSheet->property("opened").toBool());
            frame = test::grabAndKeep(window, u"mail-import-empty"_s);
            QVERIFY(shownItem(window, u"mailImportSheet.empty"_s, frame));
            QVERIFY(!test::findItem(window->contentItem(), u"mailImportSheet.list"_s)->isVisible());
            // The import sheet is still open on top at this point; closing the sheet beneath has
            // to take it away too.
            host->closeAddAccount();
            QTRY_VERIFY(!importSheet->property("visible").toBool());
        }
        QTRY_COMPARE(runningDetachedTasks(), 0);
    }
};

ORVANE_TEST_CLASS(AddAccountSheetScreenshotTests)
#include "AddAccountSheetScreenshotTests.moc"
