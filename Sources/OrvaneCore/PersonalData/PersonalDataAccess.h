#pragma once

#include "OrvaneCore/Async/Task.h"
#include "OrvaneCore/Foundation/OrvaneError.h"

#include <QString>

#include <functional>
#include <memory>

namespace orvane {

// The desktop's personal-data stores the program may be allowed to use.
enum class PersonalDataStore { contacts, calendars, reminders };

// Asks the user whether the program may use a store. The desktop program
// installs the dialog; answers true for "Allow", false for "Don't Allow",
// and throws when it cannot ask.
class AccessPrompt {
public:
    virtual ~AccessPrompt() = default;
    virtual orvane::Task<bool> ask(PersonalDataStore store) = 0;
};

// No prompt is installed, or the prompt could not be shown.
class AccessPromptError : public OrvaneError {
public:
    explicit AccessPromptError(QString description) : m_description(std::move(description)) {}
    QString description() const override { return m_description; }

private:
    QString m_description;
};

// The program's own gate in front of the personal-data stores: Linux asks no
// permission for them, so the user's answer is kept in the settings under
// "privacy.personalDataAccess.<store>" ("authorized" or "denied"), and a
// store that does not answer on the bus reads as restricted. Main thread.
class PersonalDataAccess {
public:
    // The status numbers every store's manager speaks.
    static constexpr int notDetermined = 0;
    static constexpr int restricted = 1;
    static constexpr int denied = 2;
    static constexpr int authorized = 3;

    // "contacts", "calendars", "reminders".
    static QString storeName(PersonalDataStore store);
    static QString defaultsKey(PersonalDataStore store);

    // The stored answer, read anew on every call; restricted when the
    // store does not answer.
    static int authorizationStatus(PersonalDataStore store, bool storeAnswers);
    // Asks through the installed prompt while no answer is stored and keeps
    // the answer; a stored answer is given without asking. Throws
    // AccessPromptError when no prompt is installed, and what the prompt
    // throws.
    static orvane::Task<bool> requestAccess(PersonalDataStore store);
    // Stores the answer (the settings dialog's switch).
    static void setAccess(PersonalDataStore store, bool allowed);
    // Forgets the answer, so the next request asks again.
    static void resetAccess(PersonalDataStore store);

    static void installPrompt(std::shared_ptr<AccessPrompt> prompt);
    static std::shared_ptr<AccessPrompt> prompt();
};

} // namespace orvane
