#pragma once

#include "OrvaneData/Records/Account.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

namespace orvane {

// One registry entry that names a known kind of service: enough to rebuild
// the account's row when the database lost it.
struct RecoverableAccount {
    QString id;
    QString email;
    EmailProvider provider{};
    // The server login when it is not the address; none: the address.
    std::optional<QString> userName;

    // A fresh row for the entry: the catalogue servers of its kind (a plain
    // IMAP account gets no host at all, so its stored password is offered to
    // no server until the user sets the servers again), the keychain item
    // the account was saved under, and the record's defaults elsewhere.
    Account makeAccount() const;

    bool operator==(const RecoverableAccount &) const = default;
};

// A second record of every added account (id, address, kind, and the login
// when it is not the address), kept in the
// standard settings file apart from the encrypted database, so start-up can
// tell which accounts the database lost and rebuild them. The value is a map
// from account id to a map with the members "email" and "provider" (and
// "userName" when the account has one); any
// other kind of value, or an entry holding something other than text, reads
// as an empty registry. Each update loads, changes and stores the whole
// value under one lock. Any thread; nothing here reports an error.
class AccountRegistry {
public:
    static QString registryKey();

    // Adds or replaces the account's entry.
    static void backupAccount(const Account &account);
    // Drops the entry; the value is stored again even when there was none.
    static void remove(const QString &accountID);
    // The addresses of the entries whose id is not in `presentIDs`, in no
    // defined order; entries without an address are skipped.
    static QStringList missingAccounts(const QSet<QString> &presentIDs);
    // The entries with an address and a known kind, by address in Unicode
    // scalar order (upper case before lower case for ASCII).
    static QList<RecoverableAccount> recoverableAccounts();
};

} // namespace orvane
