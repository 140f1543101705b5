#include "OrvaneIntegration/System/RecipientSuggestionProvider.h"

#include "OrvaneCore/Foundation/OrvaneError.h"
#include "OrvaneCore/Logging/Log.h"
#include "OrvaneDomain/Repository/MessageRepository.h"
#include "OrvaneIntegration/System/ContactsManager.h"

#include <QHash>

#include <algorithm>

namespace orvane {

ORVANE_LOG_CATEGORY(lcRecipientSuggestions, "RecipientSuggestionProvider")

namespace {

orvane::Task<QList<RecipientSuggestion>> repositorySuggestions(QString text, int limit)
{
    co_return co_await MessageRepository::shared().contacts().recipientSuggestions(std::move(text), limit);
}

orvane::Task<QList<ContactResult>> addressBookMatches(QString text)
{
    co_return co_await ContactsManager::shared()->searchContacts(std::move(text));
}

} // namespace

RecipientSuggestionProvider::RecipientSuggestionProvider(RecentLookup recentLookup, ContactLookup contactLookup)
    : m_recentLookup(recentLookup ? std::move(recentLookup) : RecentLookup(&repositorySuggestions)),
      m_contactLookup(contactLookup ? std::move(contactLookup) : ContactLookup(&addressBookMatches))
{
}

std::shared_ptr<RecipientSuggestionProvider> RecipientSuggestionProvider::shared()
{
    static const std::shared_ptr<RecipientSuggestionProvider> provider =
        std::make_shared<RecipientSuggestionProvider>();
    return provider;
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
        const RecentLookup recentLookup = m_recentLookup;
        recents = co_await recentLookup(trimmed, limit);
    } catch (...) {
        qCCritical(lcRecipientSuggestions, "Recent recipient suggestions failed: %s",
                   qUtf8Printable(errorDescription(std::current_exception())));
    }
    const QList<ContactResult> contacts = co_await contactsTask;

    QHash<QString, RecipientSuggestion> byKey;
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
        const std::optional<QByteArray> picture = contact.thumbnailData ? contact.thumbnailData : contact.imageData;
        for (const QString &address : contact.emails) {
            const QString key = address.toLower();
            const auto existing = byKey.find(key);
            if (existing == byKey.end()) {
                byKey.insert(key, RecipientSuggestion{name, address, RecipientSuggestion::Source::contacts, 0.9,
                                                      std::nullopt, picture});
                order.append(key);
                continue;
            }
            RecipientSuggestion &merged = *existing;
            if (name)
                merged.displayName = name;
            merged.source = RecipientSuggestion::Source::contacts;
            if (picture)
                merged.avatarData = picture;
        }
    }

    QList<RecipientSuggestion> ranked;
    ranked.reserve(order.size());
    for (const QString &key : std::as_const(order))
        ranked.append(byKey.value(key));
    std::stable_sort(ranked.begin(), ranked.end(), [](const RecipientSuggestion &a, const RecipientSuggestion &b) {
        if (a.score != b.score)
            return a.score > b.score;
        return QString::localeAwareCompare(a.email.toLower(), b.email.toLower()) < 0;
    });
    if (limit >= 0 && ranked.size() > limit)
        ranked.resize(limit);
    co_return ranked;
}

} // namespace orvane
