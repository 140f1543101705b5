/*
 * Answers suggestion lookups from the shared message repository, turning a blank prefix or a
 * thrown exception into an empty list.
 */
#include "OrvaneUI/ComposeWidgets/RecipientSuggestionProvider.h"

#include "OrvaneCore/Foundation/OrvaneError.h"
#include "OrvaneCore/Logging/Log.h"
#include "OrvaneDomain/Repository/MessageRepository.h"

ORVANE_LOG_CATEGORY(lcSuggestions, "RecipientSuggestions")

namespace orvane::ui {

namespace {

class RepositorySuggestions final : public RecipientSuggestionProvider {
public:
    // The prefix is taken by value so that the coroutine owns it while suspended; a reference
    // could outlive the caller's string.
    orvane::Task<QList<RecipientSuggestion>> suggestions(QString prefix, int limit) override
    {
        const QString trimmed = prefix.trimmed();
        // Blank input is answered here, without asking the repository.
        if (trimmed.isEmpty())
            co_return QList<RecipientSuggestion>();
        try {
            co_return co_await MessageRepository::shared().contacts().recipientSuggestions(trimmed, limit);
        } catch (const std::exception &error) {
            qCCritical(lcSuggestions).noquote() << "Recent recipient suggestions failed:" << errorDescription(error);
        }
        co_return QList<RecipientSuggestion>();
    }
};

} // namespace

std::shared_ptr<RecipientSuggestionProvider> RecipientSuggestionProvider::shared()
{
    // Made on the first call, then shared by all callers.
    static const std::shared_ptr<RecipientSuggestionProvider> provider = std::make_shared<RepositorySuggestions>();
    return provider;
}

} // namespace orvane::ui
