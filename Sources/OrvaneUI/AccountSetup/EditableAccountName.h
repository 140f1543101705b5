#pragma once

#include "OrvaneCore/Async/Task.h"

#include <QObject>
#include <QPointer>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

namespace orvane {

class AccountStore;
class AppState;

// The "Name" row of an account's settings: the text being edited, saved
// only when the field is submitted. Showing another account (another id)
// replaces the typed text with that account's name.
class EditableAccountName : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QObject *appState READ appStateObject WRITE setAppStateObject NOTIFY appStateChanged)
    // The account shown: a map with "id" and "displayName".
    Q_PROPERTY(QVariantMap account READ account WRITE setAccount NOTIFY accountChanged)
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY nameChanged)

public:
    explicit EditableAccountName(QObject *parent = nullptr);

    QObject *appStateObject() const;
    void setAppStateObject(QObject *state);
    // None: MessageRepository::shared().accounts().
    void setStore(AccountStore *store) { m_store = store; }

    QVariantMap account() const { return m_account; }
    void setAccount(const QVariantMap &account);
    QString name() const { return m_name; }
    void setName(const QString &name);

    // Return in the field.
    Q_INVOKABLE void submit();
    // Writes the typed name unless it is empty or unchanged (it is not
    // trimmed), then reloads the accounts; a failure is logged and told
    // through the state's transient error, the typed text kept.
    orvane::Task<> save();

Q_SIGNALS:
    void appStateChanged();
    void accountChanged();
    void nameChanged();

private:
    QPointer<AppState> m_state;
    AccountStore *m_store = nullptr;
    QVariantMap m_account;
    QString m_name;
};

} // namespace orvane
