#pragma once

#include "OrvaneCore/Async/Task.h"
#include "OrvaneDomain/Repository/RepositoryTypes.h"
#include "OrvaneIntegration/System/ContactResult.h"

#include <QList>
#include <QString>

#include <functional>
#include <memory>

namespace orvane {

class ContactDirectory;
class ContactsManager;

// The recipient field's suggestions: recent correspondents and address-book
// entries asked at the same time, merged into one entry per address (case
// folded), best first. Keeps nothing between calls. Main thread.
class RecipientSuggestionProvider {
public:
    // The mail history; may throw.
    using RecentLookup = std::function<orvane::Task<QList<RecipientSuggestion>>(QString text, int limit)>;
    // The address book; never throws.
    using ContactLookup = std::function<orvane::Task<QList<ContactResult>>(QString text)>;

    // The program's form: recent correspondents from `history` (which
    // outlives the provider) and entries of `addressBook`.
    RecipientSuggestionProvider(ContactDirectory &history, std::shared_ptr<ContactsManager> addressBook);
    RecipientSuggestionProvider(RecentLookup recentLookup, ContactLookup contactLookup);

    // At most `limit` (0 or more) suggestions for the trimmed prefix; empty
    // for a blank one, with neither source asked. Never throws.
    orvane::Task<QList<RecipientSuggestion>> suggestions(QString prefix, int limit = 8) const;

private:
    RecentLookup m_recentLookup;
    ContactLookup m_contactLookup;
};

} // namespace orvane
