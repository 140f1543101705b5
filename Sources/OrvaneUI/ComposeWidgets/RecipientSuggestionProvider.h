#pragma once

#include "OrvaneCore/Async/Task.h"
#include "OrvaneDomain/Repository/RepositoryTypes.h"

#include <QList>
#include <QString>

#include <memory>

namespace orvane::ui {

// Where the token field's suggestions come from. Never fails: a lookup that
// cannot be made answers an empty list.
class RecipientSuggestionProvider {
public:
    virtual ~RecipientSuggestionProvider() = default;
    virtual orvane::Task<QList<RecipientSuggestion>> suggestions(QString prefix, int limit) = 0;

    // The process-wide provider: the message repository's recipient
    // suggestions (recent correspondents and contacts).
    static std::shared_ptr<RecipientSuggestionProvider> shared();
};

} // namespace orvane::ui
