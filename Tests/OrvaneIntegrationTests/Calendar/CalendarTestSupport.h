/*
 * Puts an in-memory event store behind EventStore for as long as one object lives, so that tests
 * can read back what was written; access is granted only once a test calls allow().
 */
#pragma once

#include "../Contacts/ContactsTestSupport.h"

#include "OrvaneCore/PersonalData/EventStore.h"

namespace orvane::test {

// Calendars in memory installed while it lives, with "Work" and
// "Tasks" the defaults.
struct InstalledCalendars {
    std::shared_ptr<InMemoryEventStore> store = std::make_shared<InMemoryEventStore>();

    InstalledCalendars()
    {
        store->addCalendar({QStringLiteral("work"), QStringLiteral("Work")});
        store->addCalendar({QStringLiteral("home"), QStringLiteral("Home")});
        store->addList({QStringLiteral("tasks"), QStringLiteral("Tasks")});
        EventStore::install(store);
    }
    ~InstalledCalendars()
    {
        EventStore::install(nullptr);
        // A test may have installed its own prompt meanwhile, so it is cleared too.
        PersonalDataAccess::installPrompt(nullptr);
    }
    void allow()
    {
        PersonalDataAccess::setAccess(PersonalDataStore::calendars, true);
        PersonalDataAccess::setAccess(PersonalDataStore::reminders, true);
    }
};

} // namespace orvane::test
