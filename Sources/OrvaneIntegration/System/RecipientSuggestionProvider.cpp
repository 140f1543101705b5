/*
 * Answers a typed prefix with one ranked list drawn from the mail history and the address book.
 * The sources are held as two callables, so the merging code is the same whether they wrap the
 * real objects or were passed in directly. A call starts the address book, awaits the history,
 * then awaits the book; history entries are filed by lower-cased address, contacts are laid over
 * them, and the best are sorted out and copied. A failing history is logged and the contacts then
 * stand alone.
 */
#include "OrvaneIntegration/System/RecipientSuggestionProvider.h"

#include "OrvaneCore/Foundation/OrvaneError.h"
#include "OrvaneCore/Logging/Log.h"
#include "OrvaneDomain/Repository/ContactDirectory.h"
#include "OrvaneIntegration/System/ContactsManager.h"

#include <QHash>

#include <algorithm>
#include <vector>

namespace orvane {

ORVANE_LOG_CATEGORY(lcRecipientSuggestions, "RecipientSuggestionProvider")

namespace {

// The text is taken by value so that the coroutine's frame owns it across suspensions. The
// directory is held by reference and must outlive the task.
orvane::Task<QList<RecipientSuggestion>> repositorySuggestions(ContactDirectory &history, QString text, int limit)
{
    co_return co_await history.recipientSuggestions(std::move(text), limit);
}

// The book is kept for as long as its search runs.
orvane::Task<QList<ContactResult>> addressBookMatches(std::shared_ptr<ContactsManager> book, QString text)
{
    co_return co_await book->searchContacts(std::move(text));
}

} // namespace

RecipientSuggestionProvider::RecipientSuggestionProvider(ContactDirectory &history,
                                                         std::shared_ptr<ContactsManager> addressBook)
    : m_recentLookup(
          [&history](QString text, int limit) { return repositorySuggestions(history, std::move(text), limit); }),
      m_contactLookup([addressBook = std::move(addressBook)](QString text) {
          // The pointer is copied into the coroutine's parameter, so a running search does not
          // depend on this lambda still existing.
          return addressBookMatches(addressBook, std::move(text));
      })
{
}

RecipientSuggestionProvider::RecipientSuggestionProvider(RecentLookup recentLookup, ContactLookup contactLookup)
    : m_recentLookup(std::move(recentLookup)), m_contactLookup(std::move(contactLookup))
{
}

orvane::Task<QList<RecipientSuggestion>> RecipientSuggestionProvider::suggestions(QString prefix, int limit) const
{
    const QString trimmed = prefix.trimmed();
    if (trimmed.isEmpty())
        co_return QList<RecipientSuggestion>();

    // Both sources run at once: the address book's task starts here and is
    // awaited after the history's.
    const ContactLookup contactLookup = m_contactLookup;
    orvane::Task<QList<ContactResult>> contactsTask = contactLookup(trimmed);

    QList<RecipientSuggestion> recents;
    try {
        // Like the contact lookup above, this is a local copy: the callable and its captures stay
        // alive in this frame while the task is suspended. After the first co_await no member of
        // the provider is read.
        const RecentLookup recentLookup = m_recentLookup;
        recents = co_await recentLookup(trimmed, limit);
    } catch (...) {
        qCCritical(lcRecipientSuggestions, "Recent recipient suggestions failed: %s",
                   qUtf8Printable(errorDescription(std::current_exception())));
    }
    // Reached after a failed history too, with `recents` still empty. It stands outside the try
    // because a ContactLookup does not throw.
    const QList<ContactResult> contacts = co_await contactsTask;

    QHash<QString, RecipientSuggestion> byKey;
    // A QHash has no dependable iteration order, so the keys are also listed in order of arrival:
    // history first, then new contacts.
    QStringList order;
    for (const RecipientSuggestion &recent : std::as_const(recents)) {
        const QString key = recent.email.toLower();
        // Two history entries can fold to one key (letters the history does
        // not case-fold): the first, the better ranked, stays.
        if (byKey.contains(key))
            continue;
        byKey.insert(key, recent);
        order.append(key);
    }
    for (const ContactResult &contact : contacts) {
        const QString fullName = contact.fullName();
        const std::optional<QString> name = fullName.isEmpty() ? std::nullopt : std::optional<QString>(fullName);
        // The thumbnail is preferred to the full image; with neither, the picture stays empty.
        const std::optional<QByteArray> picture = contact.thumbnailData ? contact.thumbnailData : contact.imageData;
        // A contact with two addresses gives two suggestions that share its name and picture.
        for (const QString &address : contact.emails) {
            const QString key = address.toLower();
            const auto existing = byKey.find(key);
            if (existing == byKey.end()) {
                // A contact unknown to the history gets a fixed score, so it ranks above history
                // entries under 0.9 and below those over it.
                byKey.insert(key, RecipientSuggestion{name, address, RecipientSuggestion::Source::contacts, 0.9,
                                                      std::nullopt, picture});
                order.append(key);
                continue;
            }
            // The history's score and spelling of the address are kept, and the contact supplies
            // name and picture where it has them. An entry scored 0.4 thus stays at 0.4 but shows
            // the contact's name. If two contacts share an address, the later one's name wins. The
            // reference is valid only until the next insert into the hash.
            RecipientSuggestion &merged = *existing;
            if (name)
                merged.displayName = name;
            merged.source = RecipientSuggestion::Source::contacts;
            if (picture)
                merged.avatarData = picture;
        }
    }

    // A short prefix can match thousands of entries and only `limit` are
    // shown: rank just those, each address lowered once. The position breaks
    // the remaining ties, so the result is what a stable sort of them all
    // would begin with.
    struct Candidate {
        // Points into `byKey`, which must not change until the results have been copied out.
        const RecipientSuggestion *suggestion;
        QString emailLower;
        qsizetype position;
    };
    std::vector<Candidate> candidates;
    candidates.reserve(size_t(order.size()));
    for (qsizetype i = 0; i < order.size(); ++i) {
        const RecipientSuggestion &suggestion = *byKey.constFind(order.at(i));
        candidates.push_back({&suggestion, suggestion.email.toLower(), i});
    }
    // Higher score first, then address in locale order, then earlier arrival. Positions are
    // unique, so no two candidates compare equal.
    const auto before = [](const Candidate &a, const Candidate &b) {
        if (a.suggestion->score != b.suggestion->score)
            return a.suggestion->score > b.suggestion->score;
        const int byAddress = QString::localeAwareCompare(a.emailLower, b.emailLower);
        if (byAddress != 0)
            return byAddress < 0;
        return a.position < b.position;
    };
    // With 5 candidates a limit of 8 keeps 5 and a limit of 3 keeps 3; a negative limit keeps them
    // all.
    const size_t kept = limit >= 0 ? std::min(candidates.size(), size_t(limit)) : candidates.size();
    // Only the first `kept` places end up sorted; the order of the rest is unspecified, so nothing
    // beyond them may be read as ranked.
    std::partial_sort(candidates.begin(), candidates.begin() + qsizetype(kept), candidates.end(), before);
    QList<RecipientSuggestion> ranked;
    ranked.reserve(qsizetype(kept));
    for (size_t i = 0; i < kept; ++i)
        ranked.append(*candidates[i].suggestion);
    co_return ranked;
}

} // namespace orvane
