#pragma once

#include "OrvaneCore/PersonalData/ContactStore.h"

#include <memory>

namespace orvane {

// The desktop's default address book in Evolution Data Server (libebook).
// Entries are read as a whole and sorted here; addresses are matched only
// through EDS's own field test, never by a query text built from them. The
// id of an entry is its UID, a new entry carries one EMAIL;TYPE=HOME and
// the picture is PHOTO, with a thumbnail of at most 128 px made from it.
// Its calls block and may come from any thread: one connection, made on the
// first call, serves them one at a time.
class EdsContactStore final : public ContactStore {
public:
    EdsContactStore();
    ~EdsContactStore() override;

    bool isAvailable() const override;
    void enumerateContacts(const QList<ContactKey> &keys,
                           const std::function<void(const StoredContact &)> &visit) const override;
    void enumerateContactsContaining(const QString &text, const QList<ContactKey> &keys,
                                     const std::function<void(const StoredContact &)> &visit) const override;
    QList<StoredContact> contactsMatchingEmail(const QString &address, const QList<ContactKey> &keys) const override;
    void addContact(const NewContactEntry &entry) override;
    QString saveContact(const std::optional<QString> &identifier, const QString &previousEmail,
                        const NewContactEntry &entry) override;
    void removeContact(const QString &identifier) override;

private:
    struct Connection;
    std::unique_ptr<Connection> m_connection;
};

// The desktop program calls it once at start-up.
void installDesktopContactStore();

} // namespace orvane
