#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <memory>

namespace orvane {

class AppState;
class AccountsSettingsViewModel;

// The main window's question for a password account whose sign-in failed
// (an imported account brings no password, or the server's changed): the
// first time this run that an account needs signing in again, it is asked
// for by name. The answer goes to the keyring and the account signs in with
// it, as the accounts settings' "Update Password" does; a refused password
// keeps the question open with the server's reason. One account at a time,
// the others waiting their turn. Main thread.
class SignInPasswordPromptModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QObject *appState READ appStateObject WRITE setAppStateObject NOTIFY appStateChanged)
    Q_PROPERTY(bool asking READ asking NOTIFY questionChanged)
    Q_PROPERTY(QString accountEmail READ accountEmail NOTIFY questionChanged)
    Q_PROPERTY(QString status READ status NOTIFY statusChanged)
    Q_PROPERTY(bool saving READ saving NOTIFY statusChanged)

public:
    explicit SignInPasswordPromptModel(QObject *parent = nullptr);
    ~SignInPasswordPromptModel() override;

    QObject *appStateObject() const;
    void setAppStateObject(QObject *state);
    void setAppState(AppState *state);

    bool asking() const { return !m_askedID.isEmpty(); }
    QString accountEmail() const { return m_askedEmail; }
    QString status() const;
    bool saving() const;

    // The typed password: stored and signed in with; the question closes
    // once the account is connected.
    Q_INVOKABLE void submit(const QString &password);
    // "Not Now": this account is not asked again this run.
    Q_INVOKABLE void dismiss();

signals:
    void appStateChanged();
    void questionChanged();
    void statusChanged();

private:
    void lookForAccounts();
    void askNext();
    void workerStatusChanged();

    QPointer<AppState> m_state;
    std::unique_ptr<AccountsSettingsViewModel> m_worker;
    QSet<QString> m_seen;
    QList<QString> m_waiting;
    QString m_askedID;
    QString m_askedEmail;
};

} // namespace orvane
