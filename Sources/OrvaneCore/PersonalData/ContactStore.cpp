/*
 * Holds the process-wide contact store and an in-memory store that plays the same role without a
 * desktop service. The slot starts with a store that refuses reads and writes, and install() swaps
 * in another under a mutex. In the in-memory store, reads and writes pass through countCall()
 * first, which counts them and throws the set failure before anything is read or changed. Reads
 * then work on a sorted copy of the entries, while writes change the entries under the state's
 * mutex.
 */
#include "OrvaneCore/PersonalData/ContactStore.h"

#include <QCollator>
#include <QCollatorSortKey>
#include <QMutex>
#include <QUuid>

#include <algorithm>
#include <numeric>
#include <vector>

namespace orvane {

namespace {

// Until the desktop program installs its store nothing answers, so every
// status reads as restricted.
class NoContactStore final : public ContactStore {
public:
    bool isAvailable() const override { return false; }
    void enumerateContacts(const QList<ContactKey> &, const std::function<void(const StoredContact &)> &) const override
    {
        throw ContactStoreError(QStringLiteral("No address book is available."));
    }
    QList<StoredContact> contactsMatchingEmail(const QString &, const QList<ContactKey> &) const override
    {
        throw ContactStoreError(QStringLiteral("No address book is available."));
    }
    void addContact(const NewContactEntry &) override
    {
        throw ContactStoreError(QStringLiteral("No address book is available."));
    }
    QString saveContact(const std::optional<QString> &, const QString &, const NewContactEntry &) override
    {
        throw ContactStoreError(QStringLiteral("No address book is available."));
    }
    void removeContact(const QString &) override
    {
        throw ContactStoreError(QStringLiteral("No address book is available."));
    }
};

struct ContactStoreSlot {
    QMutex mutex;
    std::shared_ptr<ContactStore> store = std::make_shared<NoContactStore>();
};

ContactStoreSlot &contactStoreSlot()
{
    static ContactStoreSlot instance;
    return instance;
}

// Cuts a full entry down to what a read asked for. Names, addresses and the identifier stay filled
// in even when their keys were not asked for; only isKeyAvailable() then tells that they were not
// fetched.
StoredContact withKeys(StoredContact contact, const QList<ContactKey> &keys)
{
    if (!keys.contains(ContactKey::phoneNumbers))
        contact.phoneNumbers.clear();
    if (!keys.contains(ContactKey::organizationName))
        contact.organizationName.clear();
    if (!keys.contains(ContactKey::jobTitle))
        contact.jobTitle.clear();
    if (!keys.contains(ContactKey::imageDataAvailable))
        contact.imageDataAvailable = false;
    if (!keys.contains(ContactKey::imageData))
        contact.imageData.reset();
    if (!keys.contains(ContactKey::thumbnailImageData))
        contact.thumbnailImageData.reset();
    contact.fetchedKeys = keys;
    return contact;
}

} // namespace

void sortByGivenName(QList<StoredContact> &contacts)
{
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    // One collation key per entry, made once: a search can answer thousands
    // of entries, and collating both names anew at every comparison of the
    // sort was most of its time.
    std::vector<QCollatorSortKey> keys;
    keys.reserve(size_t(contacts.size()));
    for (const StoredContact &contact : std::as_const(contacts))
        keys.push_back(collator.sortKey(contact.givenName));
    // Positions are sorted instead of the entries, because the keys are found by original position
    // and must keep matching while the order changes. Names Cy, Al, Bo give the order 1, 2, 0.
    std::vector<qsizetype> order(size_t(contacts.size()));
    std::iota(order.begin(), order.end(), qsizetype(0));
    std::stable_sort(order.begin(), order.end(), [&](qsizetype a, qsizetype b) {
        const int byName = keys[size_t(a)].compare(keys[size_t(b)]);
        if (byName != 0)
            return byName < 0;
        // Names that differ only in case compare equal under this collator, so they too are
        // ordered by identifier.
        return contacts.at(a).identifier < contacts.at(b).identifier;
    });
    QList<StoredContact> sorted;
    sorted.reserve(contacts.size());
    // Each position occurs once in `order`, so no entry is read again after it was moved out.
    for (const qsizetype index : order)
        sorted.append(std::move(contacts[index]));
    contacts = std::move(sorted);
}

std::shared_ptr<ContactStore> ContactStore::shared()
{
    QMutexLocker lock(&contactStoreSlot().mutex);
    return contactStoreSlot().store;
}

void ContactStore::install(std::shared_ptr<ContactStore> store)
{
    QMutexLocker lock(&contactStoreSlot().mutex);
    contactStoreSlot().store = store ? std::move(store) : std::make_shared<NoContactStore>();
}

// Held through a shared pointer, so a copy of the store works on the same entries, switches and
// counter. The mutex guards every other field.
struct InMemoryContactStore::State {
    mutable QMutex mutex;
    QList<StoredContact> entries;
    bool available = true;
    std::optional<QString> failure;
    mutable int calls = 0;
};

// Defined here because the header only declares State, and make_shared needs the complete type.
std::shared_ptr<InMemoryContactStore::State> InMemoryContactStore::makeState()
{
    return std::make_shared<State>();
}

// Takes and releases the mutex itself. Callers must run it before they lock, since QMutex is not
// recursive and a second lock on the same thread would hang. The counter rises before the failure
// is thrown, so failed calls count too.
void InMemoryContactStore::countCall() const
{
    QMutexLocker lock(&m_state->mutex);
    ++m_state->calls;
    if (m_state->failure)
        throw ContactStoreError(*m_state->failure);
}

// The lock covers only the copy. Sorting happens afterwards, and `visit` in enumerateContacts()
// runs with no lock held, so it may call back into the store; changes it makes do not show in the
// running pass.
QList<StoredContact> InMemoryContactStore::sorted() const
{
    QList<StoredContact> list;
    {
        QMutexLocker lock(&m_state->mutex);
        list = m_state->entries;
    }
    sortByGivenName(list);
    return list;
}

// Neither counted nor subject to the set failure: availability is a switch of its own, and turning
// it off does not make reads or writes throw.
bool InMemoryContactStore::isAvailable() const
{
    QMutexLocker lock(&m_state->mutex);
    return m_state->available;
}

void InMemoryContactStore::enumerateContacts(const QList<ContactKey> &keys,
                                             const std::function<void(const StoredContact &)> &visit) const
{
    countCall();
    for (const StoredContact &contact : sorted())
        visit(withKeys(contact, keys));
}

QList<StoredContact> InMemoryContactStore::contactsMatchingEmail(const QString &address,
                                                                 const QList<ContactKey> &keys) const
{
    countCall();
    QList<StoredContact> matches;
    for (const StoredContact &contact : sorted()) {
        const bool holds = std::any_of(contact.emailAddresses.cbegin(), contact.emailAddresses.cend(),
                                       [&](const QString &email) { return email.compare(address, Qt::CaseInsensitive) == 0; });
        if (holds)
            matches.append(withKeys(contact, keys));
    }
    return matches;
}

void InMemoryContactStore::addContact(const NewContactEntry &entry)
{
    countCall();
    StoredContact contact;
    contact.givenName = entry.givenName;
    contact.familyName = entry.familyName;
    contact.emailAddresses = {entry.email};
    contact.organizationName = entry.organizationName.value_or(QString());
    if (entry.phoneNumber)
        contact.phoneNumbers = {*entry.phoneNumber};
    contact.jobTitle = entry.jobTitle.value_or(QString());
    // The identifier is still empty here, so insert() gives the entry a fresh one. No search for
    // an existing entry is made, so adding the same person twice leaves two entries.
    insert(std::move(contact));
}

// Looks for the entry by identifier, then by previous address, then by new address, and creates
// one only when all three miss. The mutex stays held from search to write, so no other call can
// remove or move the entry that `found` points to.
QString InMemoryContactStore::saveContact(const std::optional<QString> &identifier, const QString &previousEmail,
                                          const NewContactEntry &entry)
{
    countCall();
    QMutexLocker lock(&m_state->mutex);
    const auto holds = [](const StoredContact &c, const QString &address) {
        // An empty address matches nothing; otherwise a contact saved without an address could
        // overwrite an entry that holds an empty one.
        return !address.isEmpty() && c.emailAddresses.contains(address, Qt::CaseInsensitive);
    };
    auto found = m_state->entries.end();
    if (identifier)
        found = std::find_if(m_state->entries.begin(), m_state->entries.end(),
                             [&](const StoredContact &c) { return c.identifier == *identifier; });
    for (const QString &address : {previousEmail, entry.email}) {
        // Once an entry is found the remaining addresses are skipped, so the previous address wins
        // over the new one when different entries hold them.
        if (found == m_state->entries.end())
            found = std::find_if(m_state->entries.begin(), m_state->entries.end(),
                                 [&](const StoredContact &c) { return holds(c, address); });
    }
    if (found == m_state->entries.end()) {
        StoredContact fresh;
        fresh.identifier = QUuid::createUuid().toString(QUuid::WithoutBraces);
        m_state->entries.append(fresh);
        // Appending may move the list's storage, so the iterator is taken again instead of reusing
        // the old end.
        found = m_state->entries.end() - 1;
    }
    StoredContact &stored = *found;
    stored.givenName = entry.givenName;
    stored.familyName = entry.familyName;
    stored.emailAddresses = contactValuesLeadingWith(entry.email, previousEmail, stored.emailAddresses);
    // The first stored number counts as the one edited; value(0) is empty when there is none.
    // Without a new number, stored 111 and 222 become just 222.
    stored.phoneNumbers = contactValuesLeadingWith(entry.phoneNumber.value_or(QString()),
                                                   stored.phoneNumbers.value(0), stored.phoneNumbers);
    stored.organizationName = entry.organizationName.value_or(QString());
    stored.jobTitle = entry.jobTitle.value_or(QString());
    return stored.identifier;
}

void InMemoryContactStore::removeContact(const QString &identifier)
{
    countCall();
    QMutexLocker lock(&m_state->mutex);
    // Removes nothing, and does not throw, when no entry has this identifier.
    m_state->entries.removeIf([&identifier](const StoredContact &c) { return c.identifier == identifier; });
}

// The kept items stay in their stored order. With A, B, C stored, value D replacing A gives D, B,
// C; value B replacing A gives B, C, because the old B is dropped as a repeat.
QStringList contactValuesLeadingWith(const QString &value, const QString &replaced, const QStringList &stored)
{
    QStringList values;
    if (!value.isEmpty())
        values.append(value);
    for (const QString &item : stored) {
        if (item.compare(value, Qt::CaseInsensitive) != 0 && item.compare(replaced, Qt::CaseInsensitive) != 0)
            values.append(item);
    }
    return values;
}

// Skips countCall(), so entries can be put in place while a failure is set and without changing
// the call count. An identifier already in use is not rejected.
void InMemoryContactStore::insert(StoredContact contact)
{
    if (contact.identifier.isEmpty())
        contact.identifier = QUuid::createUuid().toString(QUuid::WithoutBraces);
    QMutexLocker lock(&m_state->mutex);
    m_state->entries.append(std::move(contact));
}

// A copy in insertion order, unlike the sorted reads.
QList<StoredContact> InMemoryContactStore::entries() const
{
    QMutexLocker lock(&m_state->mutex);
    return m_state->entries;
}

void InMemoryContactStore::setAvailable(bool available)
{
    QMutexLocker lock(&m_state->mutex);
    m_state->available = available;
}

// Passing nullopt ends the failing state.
void InMemoryContactStore::setFailure(std::optional<QString> description)
{
    QMutexLocker lock(&m_state->mutex);
    m_state->failure = std::move(description);
}

int InMemoryContactStore::callCount() const
{
    QMutexLocker lock(&m_state->mutex);
    return m_state->calls;
}

} // namespace orvane
