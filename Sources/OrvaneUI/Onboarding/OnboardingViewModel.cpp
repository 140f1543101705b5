/*
 * Drives the first-run sheet through steps 0 to 2 and decides from the settings, the start-up
 * status and the account list whether to offer it. The step and the added-account flag determine
 * the texts and what the main button does. Accounts can be reported from two sides, by the
 * add-account sheet and by the roster's signal, and both end in the same flag. The model does not
 * close the sheet itself but emits a request that its presenter must answer.
 */
#include "OrvaneUI/Onboarding/OnboardingViewModel.h"

#include "OrvaneCore/Foundation/NotificationCenter.h"
#include "OrvaneCore/Notifications/NotificationNames.h"
#include "OrvaneCore/Settings/PreferenceKeys.h"
#include "OrvaneCore/Settings/UserDefaults.h"
#include "OrvaneDomain/App/AccountRoster.h"
#include "OrvaneDomain/App/StatusBoard.h"

namespace orvane {

using namespace Qt::StringLiterals;

QString OnboardingViewModel::hasSkippedKey()
{
    return prefkeys::onboardingHasSkipped;
}

// The starting count is taken here so that accounts present already are not mistaken for a new
// one.
OnboardingViewModel::OnboardingViewModel(AccountRoster &accounts, UserDefaults &defaults, QObject *parent)
    : QObject(parent), m_accounts(accounts), m_defaults(defaults), m_accountCount(accounts.accounts().size())
{
    connect(&m_accounts, &AccountRoster::accountsChanged, this, &OnboardingViewModel::onAccountsChanged);
}

bool OnboardingViewModel::shouldPresent(const StatusBoard &status, const AccountRoster &accounts,
                                        const UserDefaults &defaults)
{
    // An empty roster counts only once start-up is complete; before that it does not show that the
    // user has no account.
    return status.isBootstrapComplete() && accounts.accounts().isEmpty()
        && !defaults.boolForKey(hasSkippedKey(), false);
}

void OnboardingViewModel::setShowAddAccountSheet(bool show)
{
    if (show == m_showAddAccountSheet)
        return;
    m_showAddAccountSheet = show;
    Q_EMIT stateChanged();
}

QString OnboardingViewModel::subtitle() const
{
    if (m_step == 0)
        return u"Every account. One command."_s;
    if (m_step == 1)
        return u"Start with sensible privacy defaults and change them any time."_s;
    return m_didAddAccount ? u"Your first account is syncing now."_s : u"Add one account to finish setup."_s;
}

QString OnboardingViewModel::primaryTitle() const
{
    if (m_step <= 1)
        return u"Continue"_s;
    return m_didAddAccount ? u"Open Inbox"_s : u"Add Account"_s;
}

bool OnboardingViewModel::blockTrackingPixels() const
{
    // The fallback holds until the user moves the switch: passing through the step writes nothing.
    // Both this and the outgoing scan fall back to on, the Gravatar lookup to off.
    return m_defaults.boolForKey(prefkeys::blockTrackingPixels, true);
}

void OnboardingViewModel::setBlockTrackingPixels(bool on)
{
    setSwitch(prefkeys::blockTrackingPixels, on);
}

bool OnboardingViewModel::phipaScanOutgoing() const
{
    return m_defaults.boolForKey(prefkeys::phipaScanOutgoing, true);
}

void OnboardingViewModel::setPhipaScanOutgoing(bool on)
{
    setSwitch(prefkeys::phipaScanOutgoing, on);
}

bool OnboardingViewModel::gravatarLookupEnabled() const
{
    return m_defaults.boolForKey(prefkeys::privacyGravatarLookupEnabled, false);
}

void OnboardingViewModel::setGravatarLookupEnabled(bool on)
{
    setSwitch(prefkeys::privacyGravatarLookupEnabled, on);
}

void OnboardingViewModel::setSwitch(const QString &key, bool on)
{
    m_defaults.set(key, on);
    Q_EMIT switchesChanged();
}

void OnboardingViewModel::skip()
{
    // Stored before the close request, so a presenter that asks shouldPresent in answer to it
    // already gets false.
    m_defaults.set(hasSkippedKey(), true);
    Q_EMIT closeRequested();
}

void OnboardingViewModel::back()
{
    if (m_step < 1)
        return;
    --m_step;
    Q_EMIT stateChanged();
}

void OnboardingViewModel::primary()
{
    // Steps 0 and 1 only advance, which makes 2 the highest step; from there the button closes the
    // sheet or asks for an account.
    if (m_step <= 1) {
        ++m_step;
        Q_EMIT stateChanged();
        return;
    }
    if (m_didAddAccount) {
        Q_EMIT closeRequested();
        return;
    }
    requestAccount();
}

void OnboardingViewModel::importOrAddAccount()
{
    requestAccount();
}

void OnboardingViewModel::requestAccount()
{
    // The flag may be up already, in which case no state signal goes out, but the request is
    // posted on every call.
    setShowAddAccountSheet(true);
    NotificationCenter::defaultCenter().post(QString(orvAddAccountRequested));
}

void OnboardingViewModel::reset()
{
    // The account count and the stored switches are left alone; only what belongs to one showing
    // of the sheet is cleared.
    if (m_step == 0 && !m_showAddAccountSheet && !m_didAddAccount)
        return;
    m_step = 0;
    m_showAddAccountSheet = false;
    m_didAddAccount = false;
    Q_EMIT stateChanged();
}

void OnboardingViewModel::accountAdded()
{
    // The second of the two reports finds the flag set and does nothing, so their order does not
    // matter.
    if (m_didAddAccount)
        return;
    m_didAddAccount = true;
    Q_EMIT stateChanged();
}

void OnboardingViewModel::onAccountsChanged()
{
    const qsizetype count = m_accounts.accounts().size();
    if (count == m_accountCount)
        return;
    // Stored before the test for zero. When the count goes 1, 0, 1, the last change is compared
    // with 0 and noticed; with the old 1 kept it would pass as no change.
    m_accountCount = count;
    if (count < 1)
        return;
    // The state is updated before the close request, so whoever handles that request sees the
    // account as added.
    accountAdded();
    Q_EMIT closeRequested();
}

} // namespace orvane
