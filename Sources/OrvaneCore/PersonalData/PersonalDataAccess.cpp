/*
 * Keeps one yes-or-no answer per personal-data store in the settings, and asks the user through an
 * installed prompt while there is none. Reading, writing and forgetting go through the same key,
 * so what setAccess() stores is what the next status or request sees. The prompt is shared by the
 * whole process and stays empty until installPrompt() is called; requestAccess() needs it only
 * when no answer is stored.
 */
#include "OrvaneCore/PersonalData/PersonalDataAccess.h"

#include "OrvaneCore/Settings/UserDefaults.h"

namespace orvane {

namespace {

const QString authorizedText = QStringLiteral("authorized");
const QString deniedText = QStringLiteral("denied");

std::shared_ptr<AccessPrompt> &installedPrompt()
{
    // Built on first use, so it does not depend on the order in which globals are initialised.
    static std::shared_ptr<AccessPrompt> prompt;
    return prompt;
}

} // namespace

QString PersonalDataAccess::storeName(PersonalDataStore store)
{
    switch (store) {
    case PersonalDataStore::contacts:
        return QStringLiteral("contacts");
    case PersonalDataStore::calendars:
        return QStringLiteral("calendars");
    case PersonalDataStore::reminders:
        return QStringLiteral("reminders");
    }
    return {};
}

QString PersonalDataAccess::defaultsKey(PersonalDataStore store)
{
    return QStringLiteral("privacy.personalDataAccess.") + storeName(store);
}

int PersonalDataAccess::authorizationStatus(PersonalDataStore store, bool storeAnswers)
{
    // Checked before the stored answer: an "authorized" store still reads as restricted while it
    // does not answer.
    if (!storeAnswers)
        return restricted;
    const std::optional<QString> answer = UserDefaults::standard().stringValue(defaultsKey(store));
    if (answer == authorizedText)
        return authorized;
    if (answer == deniedText)
        return denied;
    // Unknown text ends here just like a missing key.
    return notDetermined;
}

orvane::Task<bool> PersonalDataAccess::requestAccess(PersonalDataStore store)
{
    const std::optional<QString> answer = UserDefaults::standard().stringValue(defaultsKey(store));
    if (answer == authorizedText || answer == deniedText)
        co_return answer == authorizedText;
    // This local copy keeps the prompt alive across the co_await, even if installPrompt() replaces
    // it meanwhile.
    const std::shared_ptr<AccessPrompt> asker = installedPrompt();
    if (!asker)
        throw AccessPromptError(QStringLiteral("No access prompt is available to ask for access to ")
                                + storeName(store) + QLatin1Char('.'));
    // When this throws, nothing is stored and the next request asks again.
    const bool allowed = co_await asker->ask(store);
    setAccess(store, allowed);
    co_return allowed;
}

void PersonalDataAccess::setAccess(PersonalDataStore store, bool allowed)
{
    UserDefaults::standard().set(defaultsKey(store), allowed ? authorizedText : deniedText);
}

void PersonalDataAccess::resetAccess(PersonalDataStore store)
{
    UserDefaults::standard().remove(defaultsKey(store));
}

void PersonalDataAccess::installPrompt(std::shared_ptr<AccessPrompt> prompt)
{
    installedPrompt() = std::move(prompt);
}

std::shared_ptr<AccessPrompt> PersonalDataAccess::prompt()
{
    return installedPrompt();
}

} // namespace orvane
