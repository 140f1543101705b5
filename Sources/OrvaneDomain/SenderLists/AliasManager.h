#pragma once

#include "OrvaneCore/Async/Task.h"
#include "OrvaneDomain/Accounts/Observed.h"
#include "OrvaneDomain/App/BootstrapServices.h"

#include <QHash>
#include <QList>
#include <QLoggingCategory>
#include <QObject>
#include <QString>

#include <optional>

namespace orvane {

class DatabaseManager;

// Further addresses an account sends under, kept in "email_aliases" and
// mirrored by account in memory. Read once at start-up; nothing in the
// programs sends with them yet.
//
// Main thread only. Nothing throws: failures are logged, and a failed add
// or remove leaves its description in lastError, which nothing clears.
class AliasManager final : public QObject, public AliasLoader {
    Q_OBJECT

public:
    struct EmailAlias {
        QString id;
        QString accountID;
        // As given: neither normalised nor checked.
        QString address;
        std::optional<QString> displayName;
        bool isDefault = false;
        std::optional<QString> replyTo;

        bool operator==(const EmailAlias &) const = default;
    };
    using AliasMap = QHash<QString, QList<EmailAlias>>;

    static const QLoggingCategory &logger();
    // A fresh upper-case UUID, the default id of a new alias.
    static QString newAliasID();

    explicit AliasManager(DatabaseManager &database, QObject *parent = nullptr);

    const std::optional<QString> &lastError() const { return *m_lastError; }
    const AliasMap &aliasesByAccount() const { return *m_aliasesByAccount; }

    orvane::Task<> loadAliases() override;
    // The account's aliases, led by its own address (marked default, a new id
    // each call, kept nowhere) unless an alias already is that address in
    // any letter case.
    QList<EmailAlias> aliases(const QString &accountID, const QString &primaryEmail) const;
    // Stores the alias over any row with its id or its account and address,
    // and lists it in their place.
    orvane::Task<> addAlias(EmailAlias alias);
    // Deletes the row by id; `accountID` only picks the list it leaves.
    orvane::Task<> removeAlias(QString id, QString accountID);

Q_SIGNALS:
    void lastErrorChanged();
    void aliasesByAccountChanged();

private:

    DatabaseManager &m_database;
    Observed<std::optional<QString>> m_lastError;
    Observed<AliasMap> m_aliasesByAccount;
};

} // namespace orvane
