#pragma once

#include "OrvaneDomain/Accounts/AccountTaskHandle.h"
#include "OrvaneDomain/Accounts/Observed.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace orvane {

// What the body fetches of every account have under way: the messages being
// fetched, the ones to fetch first (the rows on screen, and the bodies a user
// asked for), the coordinated fetch across accounts and each account's
// history fetch. One per account manager, which owns it; the body fetching
// engine keeps its bookkeeping here through these methods, and the manager
// stops what runs when it shuts down or drops an account.
class BodyFetchTracker {
public:
    // Told the field's name ("bodyFetchesInFlight", "priorityBodyFetchIDs",
    // "coordinatorTask", "bodyFetchTasks") whenever one of them changes.
    void setOnChange(std::function<void(const QString &field)> onChange);

    const QSet<QString> &inFlight() const { return *m_inFlight; }
    const QSet<QString> &priorityIDs() const { return *m_priorityIDs; }
    const std::optional<AccountTaskHandle> &coordinatedFetch() const { return *m_coordinated; }
    const QHash<QString, AccountTaskHandle> &historyFetches() const { return *m_history; }

    void markInFlight(const QString &messageID) { m_inFlight.insert(messageID); }
    void clearInFlight(const QString &messageID) { m_inFlight.remove(messageID); }
    void prioritize(const QString &messageID) { m_priorityIDs.insert(messageID); }
    void clearPriority(const QString &messageID) { m_priorityIDs.remove(messageID); }
    // The rows on screen, in place of the ids to fetch first.
    void setPriorityIDs(const QStringList &ids) { m_priorityIDs = QSet<QString>(ids.begin(), ids.end()); }

    // Holds the running fetch across accounts (none: it ended at once).
    void setCoordinatedFetch(std::optional<AccountTaskHandle> task) { m_coordinated = std::move(task); }
    // Drops the held fetch when it is `own`, not a later one.
    void clearCoordinatedFetch(const AccountTaskHandle &own);
    // Cancels the held fetch and lets go of it.
    void cancelCoordinatedFetch();

    // An account's history fetch (none: it ended at once).
    void setHistoryFetch(const QString &accountID, std::optional<AccountTaskHandle> task);
    void clearHistoryFetch(const QString &accountID, const AccountTaskHandle &own);
    // Cancels the account's history fetch and lets go of it.
    void cancelHistoryFetch(const QString &accountID);
    // Lets go of every history fetch without cancelling it (the manager's
    // shutdown has cancelled them already).
    void forgetHistoryFetches() { m_history.reset(); }

private:
    Observed<QSet<QString>> m_inFlight;
    Observed<QSet<QString>> m_priorityIDs;
    Observed<std::optional<AccountTaskHandle>> m_coordinated;
    Observed<QHash<QString, AccountTaskHandle>> m_history;
};

} // namespace orvane
