/*
 * Renders the accounts settings tab and the sign-in password prompt from QML over a seeded
 * database, and checks both the captured frames and the items' properties. Each case prepares its
 * rows and loads the accounts or adds one to the manager, then builds a ViewCapture on the
 * services of that state and grabs images by name. Data has to be in place before the capture is
 * made, since the view reads it from there.
 */
#include "ProcessViewServices.h"
#include "AppStateEngines.h"
#include "AwaitTask.h"
#include "RepositoryFixture.h"
#include "TestRegistry.h"
#include "ViewCapture.h"

#include "OrvaneCore/Settings/UserDefaults.h"
#include "OrvaneDomain/App/AppState.h"
#include "OrvaneUI/AccountSetup/AccountsSettingsViewModel.h"

#include <QQuickItem>
#include <QTest>

using namespace orvane;
using namespace orvane::test;
using namespace Qt::StringLiterals;

namespace {

const QByteArray tabView = R"(
    import QtQuick
    import Orvane.AccountSetup
    AccountsSettingsTab { }
)";

// The question a password account's failed sign-in puts over the main window.
const QByteArray passwordPromptView = R"(
    import QtQuick
    import Orvane.AccountSetup
    Rectangle {
        id: root
        color: "white"
        SignInPasswordPromptModel { id: promptModel }
        SignInPasswordPrompt {
            model: promptModel
            x: (root.width - width) / 2
            y: (root.height - height) / 2
        }
    }
)";

// The item named `name` anywhere under `item` (a dialog's items sit on the
// window's overlay).
QQuickItem *promptItemNamed(QQuickItem *item, const QString &name)
{
    // A null item ends the search, so a caller may pass an item it has not checked.
    if (!item)
        return nullptr;
    if (item->objectName() == name)
        return item;
    // Goes depth first through the visual children and stops at the first match, so with two items
    // of the same name the earlier branch wins.
    for (QQuickItem *child : item->childItems())
        if (QQuickItem *found = promptItemNamed(child, name))
            return found;
    return nullptr;
}

} // namespace

// The accounts page as the settings window shows it, over the real database.
class AccountsSettingsScreenshotTests : public RepositoryTestCase {
    Q_OBJECT

    std::unique_ptr<test::DesktopState> m_state;

protected:
    // Cleanup destroys the state, so each case starts with a new one.
    void seed() override { m_state = std::make_unique<test::DesktopState>(desktopAccountManager(), processStore()); }

private Q_SLOTS:
    void cleanup()
    {
        // Drained before the state goes, since detached tasks may still refer to it.
        QVERIFY(drainDetachedTasks());
        m_state.reset();
    }

    void twoAccountsAndAForm()
    {
        UserDefaults::standard().set(u"orvane.feature.send_as_identities"_s, true);
        // The two accounts differ on purpose: work has a token id and reads as Authenticated,
        // while home has none and reads as Not Configured. The updates go straight to the rows, so
        // the returned copies do not show them.
        Account work = db->addAccount(u"work"_s);
        db->execute(u"UPDATE accounts SET displayName = 'Work Mail', email = 'ana.lopez@clinic.example.org', "
                    "color = '#c9a84c', owner = 'clinic_kmr', syncState = 'syncing', oauthTokenID = 'tok' "
                    "WHERE id = 'work'"_s);
        Account home = db->addAccount(u"home"_s, EmailProvider::gmail, 1);
        // The last sync is set 600 seconds back, which is 10 minutes and is shown later as "10 min
        // ago".
        db->execute(u"UPDATE accounts SET displayName = 'Home', email = 'ana@gmail.example.com', "
                    "lastSyncedAt = ? WHERE id = 'home'"_s,
                    {QDateTime::currentDateTimeUtc().addSecs(-600)});
        db->insertRecord(SendIdentity{.accountID = u"work"_s,
                                      .fromName = u"Ana Lopez"_s,
                                      .fromAddress = u"ana.lopez@clinic.example.org"_s,
                                      .replyTo = u"front-desk@clinic.example.org"_s,
                                      .isDefault = true});
        UserDefaults::standard().set(AccountsSettingsViewModel::signatureKey(u"work"_s), u"Ana Lopez\nClinic KMR"_s);
        // Comes after the updates above, so that the state picks up the final names and addresses.
        ORV_AWAIT(m_state->loadAccounts());

        ViewCapture capture(tabView, QSize(720, 1160),
                            {}, test::processViewServices(*m_state));
        QVERIFY2(capture.root(), qPrintable(capture.errors()));
        // The view model is made by the QML tab, so the test takes the page's own instance from
        // its property.
        auto *page = capture.root()->property("viewModel").value<AccountsSettingsViewModel *>();
        QVERIFY(page);
        QCOMPARE(page->selectedAccountID(), u"work"_s);
        QTRY_COMPARE(page->shownAuthState(), u"Authenticated"_s);
        // The grab below is a still image, so the identity's row has to exist before it is taken.
        QTRY_VERIFY(capture.item(u"accountsSettings.identity.delete"_s));
        const QImage frame = capture.grab(u"accounts-settings-form"_s);

        for (const QString &name :
             {u"accountsSettings.row.work"_s, u"accountsSettings.row.home"_s, u"accountsSettings.add"_s,
              u"accountsSettings.remove"_s, u"accountsSettings.help"_s, u"accountsSettings.name"_s,
              u"accountsSettings.email"_s, u"accountsSettings.authState"_s, u"accountsSettings.reauthenticate"_s,
              u"accountsSettings.resync"_s, u"accountsSettings.signature"_s, u"accountsSettings.identities"_s,
              u"accountsSettings.identity.delete"_s, u"accountsSettings.addIdentity"_s})
            QVERIFY2(ViewCapture::isShown(capture.item(name), frame), qPrintable(name));
        QCOMPARE(capture.item(u"accountsSettings.name"_s)->property("text").toString(), u"Work Mail"_s);
        QCOMPARE(capture.item(u"accountsSettings.signature"_s)->property("text").toString(),
                 u"Ana Lopez\nClinic KMR"_s);

        // The other account's form, reached by a click on its row.
        QQuickItem *homeRow = capture.item(u"accountsSettings.row.home"_s);
        // The row's centre is mapped from its own coordinates to the window's, where the click is
        // delivered. This goes through the row's real mouse handling instead of calling select.
        QTest::mouseClick(&capture.window(), Qt::LeftButton, {},
                          homeRow->mapToScene(QPointF(homeRow->width() / 2, homeRow->height() / 2)).toPoint());
        QTRY_COMPARE(page->selectedAccountID(), u"home"_s);
        // The selection changes first and the form's field may follow later, so both are waited
        // for.
        QTRY_COMPARE(capture.item(u"accountsSettings.name"_s)->property("text").toString(), u"Home"_s);
        QCOMPARE(page->lastSyncedText(), u"10 min ago"_s);
        QTRY_COMPARE(page->shownAuthState(), u"Not Configured"_s);
        const QImage other = capture.grab(u"accounts-settings-second-account"_s);
        QVERIFY(ViewCapture::isShown(capture.item(u"accountsSettings.authState"_s), other));
    }

    // An imported account that brought no password fails to sign in: the
    // question names it, with the field and both buttons in view.
    void aFailedSignInAsksForThePassword()
    {
        Account imported = db->addAccount(u"imported"_s);
        imported.email = u"dora@vale.example"_s;
        // Without a token id the account stands for one that was imported with no password.
        imported.oauthTokenID = std::nullopt;
        imported.isEnabled = false; // no connection attempt of its own here
        ORV_AWAIT(m_state->accountManager().addAccount(imported));
        ViewCapture capture(passwordPromptView, QSize(720, 420),
                            {}, test::processViewServices(*m_state));
        QVERIFY2(capture.root(), qPrintable(capture.errors()));
        // Marks the failure directly in the manager, so no server is needed. The view already
        // exists by then and has to react to the change.
        m_state->accountManager().markNeedsSignIn(u"imported"_s);
        // This search follows object ownership, so it finds the dialog even though its visible
        // items lie outside the root's visual tree.
        QObject *prompt = capture.root()->findChild<QObject *>(u"signInPasswordPrompt"_s);
        QVERIFY(prompt);
        QTRY_VERIFY(prompt->property("opened").toBool());
        const QImage frame = capture.grab(u"sign-in-password-prompt"_s);
        // The dialog draws on the window's overlay, outside the root's items.
        QQuickItem *overlay = capture.window().contentItem();
        for (const QString &name : {u"signInPasswordPrompt.password"_s, u"signInPasswordPrompt.notNow"_s,
                                    u"signInPasswordPrompt.signIn"_s}) {
            // The null check comes first, so a missing item fails with its name instead of
            // crashing.
            QQuickItem *item = promptItemNamed(overlay, name);
            QVERIFY2(item && ViewCapture::isShown(item, frame), qPrintable(name));
        }
        // Nothing has been typed yet, and an empty password cannot be submitted.
        QVERIFY(!promptItemNamed(overlay, u"signInPasswordPrompt.signIn"_s)->isEnabled());
    }

    // With no rows stored, the tab shows its empty state and a button to add the first account.
    // The remove button still exists then, but it is disabled, as there is nothing to remove.
    void noAccounts()
    {
        ORV_AWAIT(m_state->loadAccounts());
        ViewCapture capture(tabView, QSize(720, 520),
                            {}, test::processViewServices(*m_state));
        QVERIFY2(capture.root(), qPrintable(capture.errors()));
        const QImage frame = capture.grab(u"accounts-settings-empty"_s);
        QVERIFY(ViewCapture::isShown(capture.item(u"accountsSettings.emptyState"_s), frame));
        QVERIFY(ViewCapture::isShown(capture.item(u"accountsSettings.addFirst"_s), frame));
        QVERIFY(!capture.item(u"accountsSettings.remove"_s)->isEnabled());
    }
};

ORVANE_TEST_CLASS(AccountsSettingsScreenshotTests)
#include "AccountsSettingsScreenshotTests.moc"
