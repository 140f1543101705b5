#pragma once

#include "OrvaneCore/Async/Task.h"
#include "OrvaneUI/Support/ViewServices.h"

#include <QObject>
#include <QVariantMap>
#include <QtQml/qqmlparserstatus.h>
#include <QtQml/qqmlregistration.h>

namespace orvane {

class AccountStore;

// The "Name" row of an account's settings: the text being edited, saved
// only when the field is submitted. Showing another account (another id)
// replaces the typed text with that account's name. It uses the reload of
// the accounts and the status board of the view services.
class EditableAccountName : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    // The account shown: a map with "id" and "displayName".
    Q_PROPERTY(QVariantMap account READ account WRITE setAccount NOTIFY accountChanged)
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY nameChanged)

public:
    explicit EditableAccountName(QObject *parent = nullptr);

    void classBegin() override { useServices(ViewServices::of(this)); }
    void componentComplete() override {}
    void useServices(ViewServices services) { m_services = std::move(services); }
    // None: the accounts of the views' store.
    void setStore(AccountStore *store) { m_store = store; }

    QVariantMap account() const { return m_account; }
    void setAccount(const QVariantMap &account);
    QString name() const { return m_name; }
    void setName(const QString &name);

    // Return in the field.
    Q_INVOKABLE void submit();
    // Writes the typed name unless it is empty or unchanged (it is not
    // trimmed), then reloads the accounts; a failure is logged and told
    // through the status board's passing error, the typed text kept.
    orvane::Task<> save();

Q_SIGNALS:
    void accountChanged();
    void nameChanged();

private:
    ViewServices m_services;
    AccountStore *m_store = nullptr;
    QVariantMap m_account;
    QString m_name;
};

} // namespace orvane
