#pragma once

#include "OrvaneDomain/Repository/RepositoryTypes.h"

#include "OrvaneData/Records/LinkClick.h"
#include "OrvaneData/Records/TeamInbox.h"

#include "OrvaneCore/Async/Task.h"
#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

namespace orvane {

class DatabaseConnection;
class DatabaseManager;

// The rows of the working tools around mail: kanban moves, shared-inbox
// assignments, the screener queue, saved searches, link clicks, thread
// comments and priority senders.
class WorkflowStore {
public:
    explicit WorkflowStore(DatabaseManager &database) : m_database(database) {}

    orvane::Task<> applyKanbanColumnAction(QString messageID, QString column);

    orvane::Task<std::optional<MessageAssignment>> fetchAssignment(QString messageID);
    orvane::Task<> claimAssignment(QString id, QString assigneeID);
    orvane::Task<> releaseAssignment(QString id);
    orvane::Task<> updateAssignmentStatus(QString id, QString status);
    orvane::Task<QList<SharedInbox>> fetchSharedInboxes();

    orvane::Task<QList<PendingScreenerSender>> pendingScreenerMessages();
    orvane::Task<ScreenerCounts> screenerCounts();

    orvane::Task<> saveSearch(QString name, QString query);
    orvane::Task<QList<SavedSearch>> fetchSavedSearches();
    orvane::Task<> deleteSavedSearch(QString id);
    orvane::Task<> incrementSearchUsage(QString id);

    orvane::Task<> recordLinkClick(QString messageID, QString url, std::optional<QDateTime> clickedAt = std::nullopt);
    orvane::Task<QList<LinkClick>> fetchLinkClicks(QString messageID);

    orvane::Task<ThreadComment> addThreadComment(QString threadID, QString body);
    orvane::Task<QList<ThreadComment>> fetchThreadComments(QString threadID);

    orvane::Task<> addPrioritySender(QString email);
    orvane::Task<> removePrioritySender(QString email);
    orvane::Task<QList<PrioritySender>> fetchPrioritySenders();
    // Never fails: false on any error.
    orvane::Task<bool> isPrioritySender(QString address);
    // Trimmed of white space at both ends and lower-cased; nothing else.
    static QString normalizedEmail(const QString &text);

private:
    DatabaseManager &m_database;
};

} // namespace orvane
