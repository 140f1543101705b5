#pragma once

#include <QObject>
#include <QString>

namespace orvane {

class AccountRoster;
class StatusBoard;
class UserDefaults;

// The first-run sheet: welcome, three privacy defaults, then the first
// account. The switches are user-defaults keys written on every change; the
// step and the added-account state live only as long as the sheet, and start
// afresh each time the sheet is offered. Asking for an account posts the
// same request as the Accounts menu, so one place answers both.
class OnboardingViewModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(int step READ step NOTIFY stateChanged)
    Q_PROPERTY(bool didAddAccount READ didAddAccount NOTIFY stateChanged)
    Q_PROPERTY(bool showAddAccountSheet READ showAddAccountSheet WRITE setShowAddAccountSheet NOTIFY stateChanged)
    Q_PROPERTY(bool showsBack READ showsBack NOTIFY stateChanged)
    Q_PROPERTY(QString subtitle READ subtitle NOTIFY stateChanged)
    Q_PROPERTY(QString primaryTitle READ primaryTitle NOTIFY stateChanged)
    Q_PROPERTY(bool blockTrackingPixels READ blockTrackingPixels WRITE setBlockTrackingPixels NOTIFY switchesChanged)
    Q_PROPERTY(bool phipaScanOutgoing READ phipaScanOutgoing WRITE setPhipaScanOutgoing NOTIFY switchesChanged)
    Q_PROPERTY(bool gravatarLookupEnabled READ gravatarLookupEnabled WRITE setGravatarLookupEnabled NOTIFY
                   switchesChanged)

public:
    static QString hasSkippedKey();

    // Follows `accounts`: the first account added closes it.
    OnboardingViewModel(AccountRoster &accounts, UserDefaults &defaults, QObject *parent = nullptr);

    // Whether the main window presents the sheet: start-up done, no account,
    // never skipped.
    static bool shouldPresent(const StatusBoard &status, const AccountRoster &accounts, const UserDefaults &defaults);

    int step() const { return m_step; }
    bool didAddAccount() const { return m_didAddAccount; }
    bool showAddAccountSheet() const { return m_showAddAccountSheet; }
    void setShowAddAccountSheet(bool show);
    bool showsBack() const { return m_step >= 1; }
    QString subtitle() const;
    QString primaryTitle() const;

    bool blockTrackingPixels() const;
    void setBlockTrackingPixels(bool on);
    bool phipaScanOutgoing() const;
    void setPhipaScanOutgoing(bool on);
    bool gravatarLookupEnabled() const;
    void setGravatarLookupEnabled(bool on);

    // Remembered: the sheet does not come back.
    Q_INVOKABLE void skip();
    Q_INVOKABLE void back();
    // Continue, Add Account or Open Inbox, by state; also the Return key.
    Q_INVOKABLE void primary();
    Q_INVOKABLE void importOrAddAccount();
    // Back to the first step, as a sheet offered anew begins.
    void reset();
    // The add-account sheet's report.
    Q_INVOKABLE void accountAdded();

Q_SIGNALS:
    void stateChanged();
    void switchesChanged();
    // The presenter lowers its flag.
    void closeRequested();

private:
    void onAccountsChanged();
    void requestAccount();
    void setSwitch(const QString &key, bool on);

    AccountRoster &m_accounts;
    UserDefaults &m_defaults;
    int m_step = 0;
    bool m_showAddAccountSheet = false;
    bool m_didAddAccount = false;
    qsizetype m_accountCount = 0;
};

} // namespace orvane
