/*
 * Gives contact tests a prompt with a preset answer, a shorthand for stored contacts, and a guard
 * that puts an in-memory address book in place of the installed one. The store and the prompt are
 * installed through static calls and so shared by the whole process. The guard therefore has to
 * outlive the code that looks contacts up.
 */
#pragma once

#include "OrvaneCore/Desktop/InstalledApplications.h"
#include "OrvaneCore/PersonalData/ContactStore.h"
#include "OrvaneCore/PersonalData/PersonalDataAccess.h"

#include <QStringList>

#include <memory>

namespace orvane::test {

// Answers as the user would, or fails, and counts how often it was asked.
class ScriptedPrompt final : public AccessPrompt {
public:
    enum class Answer { allow, deny, fail };
    explicit ScriptedPrompt(Answer answer) : m_answer(answer) {}

    orvane::Task<bool> ask(PersonalDataStore) override
    {
        // Counted before the answer is chosen, so a prompt that fails is counted too.
        ++asked;
        if (m_answer == Answer::fail)
            throw AccessPromptError(QStringLiteral("The prompt could not be shown."));
        co_return m_answer == Answer::allow;
    }

    int asked = 0;

private:
    Answer m_answer;
};

inline StoredContact entry(QString given, QString family, QStringList emails, QString identifier = {})
{
    StoredContact contact;
    contact.identifier = std::move(identifier);
    contact.givenName = std::move(given);
    contact.familyName = std::move(family);
    contact.emailAddresses = std::move(emails);
    return contact;
}

// An address book in memory installed while it lives, and the prompt.
struct InstalledBook {
    std::shared_ptr<InMemoryContactStore> store = std::make_shared<InMemoryContactStore>();

    InstalledBook() { ContactStore::install(store); }
    ~InstalledBook()
    {
        // Removes the prompt as well, although the constructor installs just the store, so one
        // that a test installed does not reach the next test.
        ContactStore::install(nullptr);
        PersonalDataAccess::installPrompt(nullptr);
    }
    void allow() { PersonalDataAccess::setAccess(PersonalDataStore::contacts, true); }
};

} // namespace orvane::test
