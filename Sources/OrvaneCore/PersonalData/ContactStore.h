#pragma once

#include "OrvaneCore/Foundation/OrvaneError.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace orvane {

// The properties a read asks of the address book; what was not asked for
// is absent from the entry (StoredContact::isKeyAvailable).
enum class ContactKey {
    givenName,
    familyName,
    emailAddresses,
    phoneNumbers,
    organizationName,
    jobTitle,
    imageDataAvailable,
    imageData,
    thumbnailImageData,
    identifier,
};

// One address-book entry as the store hands it over.
struct StoredContact {
    QString identifier;
    QString givenName;
    QString familyName;
    QStringList emailAddresses;
    QStringList phoneNumbers;
    QString organizationName;
    QString jobTitle;
    bool imageDataAvailable = false;
    std::optional<QByteArray> imageData;
    std::optional<QByteArray> thumbnailImageData;
    // The keys the read fetched.
    QList<ContactKey> fetchedKeys;

    bool isKeyAvailable(ContactKey key) const { return fetchedKeys.contains(key); }
};

// A new entry: the names, one home address and, when given, an organisation,
// a phone number and a job title.
struct NewContactEntry {
    QString givenName;
    QString familyName;
    QString email;
    std::optional<QString> organizationName;
    std::optional<QString> phoneNumber;
    std::optional<QString> jobTitle;
};

// A stored list of addresses or numbers with `value` put first: `replaced`
// (the value the user edited) and every repeat of `value` go, ignoring
// case; an empty `value` only drops `replaced`.
QStringList contactValuesLeadingWith(const QString &value, const QString &replaced, const QStringList &stored);

// Given-name order as the user's locale sorts names; equal names by
// identifier, so the order is the same on every read.
void sortByGivenName(QList<StoredContact> &contacts);

// The address book could not do what was asked.
class ContactStoreError : public OrvaneError {
public:
    explicit ContactStoreError(QString description) : m_description(std::move(description)) {}
    QString description() const override { return m_description; }

private:
    QString m_description;
};

// The desktop's address book. Every call blocks until the store answered and
// may run on any thread (the contacts manager calls it from the pool); reads
// throw ContactStoreError when the store cannot answer. The desktop program
// installs the real form at start-up; until then no store answers.
class ContactStore {
public:
    virtual ~ContactStore() = default;

    // Whether the store answers at all (its service is there to ask).
    virtual bool isAvailable() const = 0;
    // Every entry, in given-name order (ties by identifier), each handed to
    // `visit` as it comes.
    virtual void enumerateContacts(const QList<ContactKey> &keys,
                                   const std::function<void(const StoredContact &)> &visit) const = 0;
    // The entries that may match a search for `text`, lower-cased and
    // trimmed: at least every entry whose given name, family name or an
    // address contains it ignoring case, in given-name order. A store that
    // cannot narrow the read hands over every entry.
    virtual void enumerateContactsContaining(const QString &text, const QList<ContactKey> &keys,
                                             const std::function<void(const StoredContact &)> &visit) const
    {
        (void)text;
        enumerateContacts(keys, visit);
    }
    // The entries that hold `address` (compared as the store compares
    // addresses), in given-name order.
    virtual QList<StoredContact> contactsMatchingEmail(const QString &address, const QList<ContactKey> &keys) const = 0;
    // Adds the entry to the default address book; throws when it cannot.
    virtual void addContact(const NewContactEntry &entry) = 0;
    // Writes a contact the user made or changed: into the entry named
    // `identifier` when the store holds it, else into the first entry that
    // holds `previousEmail` or the entry's address, else as a new entry of
    // the default address book. The entry's address and phone number come
    // first, replacing the previous address and first number; its names,
    // organisation and job title replace the stored ones (absent clears).
    // Answers the entry's identifier; throws when it cannot write.
    virtual QString saveContact(const std::optional<QString> &identifier, const QString &previousEmail,
                                const NewContactEntry &entry) = 0;
    // Removes the entry named `identifier`; one the store no longer holds is
    // gone already. Throws when it cannot remove it.
    virtual void removeContact(const QString &identifier) = 0;

    static std::shared_ptr<ContactStore> shared();
    static void install(std::shared_ptr<ContactStore> store);
};

// An address book in memory, for tests: entries as given, in given-name
// order (ties by identifier), with a switch that makes every call fail.
class InMemoryContactStore final : public ContactStore {
public:
    bool isAvailable() const override;
    void enumerateContacts(const QList<ContactKey> &keys,
                           const std::function<void(const StoredContact &)> &visit) const override;
    QList<StoredContact> contactsMatchingEmail(const QString &address, const QList<ContactKey> &keys) const override;
    void addContact(const NewContactEntry &entry) override;
    QString saveContact(const std::optional<QString> &identifier, const QString &previousEmail,
                        const NewContactEntry &entry) override;
    void removeContact(const QString &identifier) override;

    // Adds an entry as it is; an empty identifier gets a fresh one.
    void insert(StoredContact contact);
    QList<StoredContact> entries() const;
    void setAvailable(bool available);
    // A description makes every following read and write throw it.
    void setFailure(std::optional<QString> description);
    // How many reads and writes reached the store.
    int callCount() const;

private:
    QList<StoredContact> sorted() const;
    void countCall() const;

    struct State;
    std::shared_ptr<State> m_state = makeState();
    static std::shared_ptr<State> makeState();
};

} // namespace orvane
