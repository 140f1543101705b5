#pragma once

#include "OrvaneCore/Async/Task.h"
#include "OrvaneCore/Mail/MessageBody.h"
#include "OrvaneCore/Mail/MessageEnvelope.h"

#include <QHash>
#include <QList>
#include <QString>

#include <optional>

namespace orvane {

// What an owner of the account manager hears from it, and the answers the
// manager asks of it when it orders body fetches. The manager awaits each
// call where it makes it (a sync pass goes on only once its new mail has
// been handled). Every member does nothing or answers nothing by default, so
// an observer overrides only what it follows.
class AccountManagerObserver {
public:
    virtual ~AccountManagerObserver() = default;

    // New mail of a sync pass, a streamed page or the final delta; each
    // message reaches observers once per pass.
    virtual orvane::Task<> newMessagesSynced(QString accountID, QList<MessageEnvelope> envelopes);
    // A pass of the account ended (whatever its outcome), or its lists
    // changed and are due a refresh.
    virtual orvane::Task<> accountSynced(QString accountID);
    // A body was fetched and stored.
    virtual orvane::Task<> bodyFetched(QString messageID, QString accountID, MessageBody body);

    // The unread count of each account, and the account on screen: the
    // coordinated body fetch serves them first.
    virtual orvane::Task<QHash<QString, int>> unreadCounts();
    virtual orvane::Task<std::optional<QString>> currentViewedAccount();
};

} // namespace orvane
