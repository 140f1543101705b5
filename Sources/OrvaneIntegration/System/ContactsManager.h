#pragma once

#include "OrvaneCore/Async/Task.h"
#include "OrvaneDomain/App/NewSender.h"

#include <QList>

namespace orvane {

// The user's address book. Never fails.
class ContactsManager {
public:
    virtual ~ContactsManager() = default;
    // Adds the first-seen senders the address book does not hold yet.
    virtual orvane::Task<> syncSendersToContacts(QList<NewSender> senders) = 0;
};

// Stands in until the program has an address book: adds nothing and says so
// at debug level.
class UnavailableContactsManager final : public ContactsManager {
public:
    orvane::Task<> syncSendersToContacts(QList<NewSender> senders) override;
};

} // namespace orvane
