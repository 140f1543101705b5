#pragma once

#include "OrvaneDomain/Repository/RepositoryTypes.h"

#include "OrvaneData/Records/LinkClick.h"
#include "OrvaneData/Records/TeamInbox.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

namespace orvane {

class DatabaseManager;

// The rows of the working tools around mail: kanban moves, shared-inbox
// assignments, the screener queue, saved searches, link clicks, thread
// comments and priority senders.
class WorkflowStore {
public:
    explicit WorkflowStore(DatabaseManager &database) : m_database(database) {}

    QCoro::Task<> applyKanbanColumnAction(QString messageID, QString column);

    QCoro::Task<std::optional<MessageAssignment>> fetchAssignment(QString messageID);
    QCoro::Task<> claimAssignment(QString id, QString assigneeID);
    QCoro::Task<> releaseAssignment(QString id);
    QCoro::Task<> updateAssignmentStatus(QString id, QString status);
    QCoro::Task<QList<SharedInbox>> fetchSharedInboxes();

    QCoro::Task<QList<PendingScreenerSender>> pendingScreenerMessages();
    QCoro::Task<ScreenerCounts> screenerCounts();

    QCoro::Task<> saveSearch(QString name, QString query);
    QCoro::Task<QList<SavedSearch>> fetchSavedSearches();
    QCoro::Task<> deleteSavedSearch(QString id);
    QCoro::Task<> incrementSearchUsage(QString id);

    QCoro::Task<> recordLinkClick(QString messageID, QString url, std::optional<QDateTime> clickedAt = std::nullopt);
    QCoro::Task<QList<LinkClick>> fetchLinkClicks(QString messageID);

    QCoro::Task<ThreadComment> addThreadComment(QString threadID, QString body);
    QCoro::Task<QList<ThreadComment>> fetchThreadComments(QString threadID);

    QCoro::Task<> addPrioritySender(QString email);
    QCoro::Task<> removePrioritySender(QString email);
    QCoro::Task<QList<PrioritySender>> fetchPrioritySenders();
    // Never fails: false on any error.
    QCoro::Task<bool> isPrioritySender(QString address);
    // Trimmed of white space at both ends and lower-cased; nothing else.
    static QString normalizedEmail(const QString &text);

private:
    DatabaseManager &m_database;
};

} // namespace orvane
