#pragma once

#include "OrvaneUI/Support/ViewServices.h"

#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QtQml/qqmlparserstatus.h>
#include <QtQml/qqmlregistration.h>

#include <memory>

namespace orvane {

class AccountManager;
class AccountsSettingsViewModel;

// The main window's question for a password account whose sign-in failed
// (an imported account brings no password, or the server's changed): the
// first time this run that an account needs signing in again, it is asked
// for by name. The answer goes to the keyring and the account signs in with
// it, as the accounts settings' "Update Password" does; a refused password
// keeps the question open with the server's reason. One account at a time,
// the others waiting their turn. Main thread. It watches the account
// manager of the view services and hands them to its worker.
class SignInPasswordPromptModel : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    Q_PROPERTY(bool asking READ asking NOTIFY questionChanged)
    Q_PROPERTY(QString accountEmail READ accountEmail NOTIFY questionChanged)
    Q_PROPERTY(QString status READ status NOTIFY statusChanged)
    Q_PROPERTY(bool saving READ saving NOTIFY statusChanged)

public:
    explicit SignInPasswordPromptModel(QObject *parent = nullptr);
    ~SignInPasswordPromptModel() override;

    void classBegin() override { useServices(ViewServices::of(this)); }
    void componentComplete() override {}
    void useServices(ViewServices services);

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
    void questionChanged();
    void statusChanged();

private:
    void lookForAccounts();
    void askNext();
    void workerStatusChanged();

    QPointer<AccountManager> m_manager;
    std::unique_ptr<AccountsSettingsViewModel> m_worker;
    QSet<QString> m_seen;
    QList<QString> m_waiting;
    QString m_askedID;
    QString m_askedEmail;
};

} // namespace orvane
