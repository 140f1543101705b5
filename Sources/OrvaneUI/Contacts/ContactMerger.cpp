/*
 * Joins the application's contacts and the address book into one list, matching them by
 * lower-cased address. Two hash tables are built first, one from address to book entry and one
 * from address to record; each record then becomes a row, and the book entries left over follow.
 * The tables point into the two argument lists, which must stay unchanged until merge is done.
 * Walking a hash gives no fixed order, so the final sort is what puts the rows in order.
 */
#include "OrvaneUI/Contacts/ContactMerger.h"

#include <QCollator>
#include <QHash>
#include <QLocale>
#include <QSet>

#include <algorithm>

namespace orvane::ui::ContactMerger {

namespace {

// Locale-free Unicode lower case and nothing else: " a@x" and "a@x" differ.
QString matchingKey(const QString &address)
{
    return address.toLower();
}

// Empty parts are left out, so a single name carries no stray space. With both missing the result
// is empty, and merge falls back on another name.
QString bookName(const ContactResult &entry)
{
    QStringList parts;
    if (!entry.givenName.isEmpty())
        parts << entry.givenName;
    if (!entry.familyName.isEmpty())
        parts << entry.familyName;
    return parts.join(u' ');
}

} // namespace

void sortByDisplayName(QList<MergedContact> &contacts)
{
    // A plain string comparison goes by code units and would put "Zoe" before "anna"; the collator
    // follows the user's alphabet.
    QCollator collator(QLocale::system());
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::stable_sort(contacts.begin(), contacts.end(), [&collator](const MergedContact &a, const MergedContact &b) {
        return collator.compare(a.displayName, b.displayName) < 0;
    });
}

QList<MergedContact> merge(const QList<Contact> &appContacts, const QList<ContactResult> &appleContacts)
{
    QHash<QString, const ContactResult *> book;
    for (const ContactResult &entry : appleContacts) {
        for (const QString &address : entry.emails) {
            const QString key = matchingKey(address);
            // QHash::insert replaces an existing value, so this test is what lets the first entry
            // listing an address win.
            if (!book.contains(key))
                book.insert(key, &entry);
        }
    }

    QHash<QString, const Contact *> records;
    for (const Contact &record : appContacts) {
        const QString key = matchingKey(record.email);
        auto found = records.find(key);
        // The comparison is strict, so a tie keeps the earlier record: counts of 3, 7 and 7 under
        // one address leave the second.
        if (found == records.end())
            records.insert(key, &record);
        else if ((*found)->messageCount < record.messageCount)
            *found = &record;
    }

    QList<MergedContact> merged;
    merged.reserve(records.size());
    for (auto it = records.cbegin(); it != records.cend(); ++it) {
        const Contact &record = *it.value();
        MergedContact value;
        value.id = record.id;
        value.email = record.email;
        value.messageCount = record.messageCount;
        value.lastMessageDate = record.lastSeenDate;
        value.company = record.companyName;
        value.title = record.title;
        const QString fallbackName = record.name.value_or(record.email);
        value.displayName = fallbackName;
        // A missing key gives a null pointer, and the record's own values stand. Otherwise the
        // book's name, phone, company and title win only where it has them, while the picture and
        // identifier are taken as they are.
        if (const ContactResult *entry = book.value(it.key())) {
            const QString name = bookName(*entry);
            if (!name.isEmpty())
                value.displayName = name;
            if (!entry->phoneNumbers.isEmpty())
                value.phone = entry->phoneNumbers.first();
            if (entry->company)
                value.company = entry->company;
            if (entry->jobTitle)
                value.title = entry->jobTitle;
            value.avatarData = entry->imageData;
            value.appleContactID = entry->id;
        }
        merged.append(std::move(value));
    }
    // Entries no application contact names are listed too, once each: an
    // entry joins under its first address that neither a record nor an
    // earlier entry holds, and is named by its own identifier.
    QSet<QString> listed(records.keyBegin(), records.keyEnd());
    for (const ContactResult &entry : appleContacts) {
        // One shared address is enough: if an entry lists a@x and b@x and a record holds b@x, the
        // entry gets no row of its own.
        const bool joined = std::any_of(entry.emails.cbegin(), entry.emails.cend(), [&](const QString &address) {
            return records.contains(matchingKey(address));
        });
        // The test for an empty list has to precede first(), which requires an element.
        if (joined || entry.emails.isEmpty() || listed.contains(matchingKey(entry.emails.first())))
            continue;
        // Every address is marked, not just the one shown: after an entry with a@x and b@x, a
        // later entry that begins with b@x adds no row.
        for (const QString &address : entry.emails)
            listed.insert(matchingKey(address));
        MergedContact value;
        value.id = entry.id;
        value.email = entry.emails.first();
        const QString name = bookName(entry);
        value.displayName = name.isEmpty() ? value.email : name;
        if (!entry.phoneNumbers.isEmpty())
            value.phone = entry.phoneNumbers.first();
        value.company = entry.company;
        value.title = entry.jobTitle;
        value.avatarData = entry.imageData;
        value.appleContactID = entry.id;
        merged.append(std::move(value));
    }
    sortByDisplayName(merged);
    return merged;
}

} // namespace orvane::ui::ContactMerger
