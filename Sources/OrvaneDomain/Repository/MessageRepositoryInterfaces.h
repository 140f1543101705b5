#pragma once

#include "OrvaneCore/Async/Task.h"
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>



namespace orvane {

struct Account;
struct Message;
enum class FlagColor;

// The narrow faces of the message repository that other parts depend on, so
// that a view model or a handler can be given a test double. MessageRepository
// is the one real implementation of each.

class MessageReading {
public:
    virtual ~MessageReading() = default;
    virtual orvane::Task<std::optional<Message>> fetchMessage(QString id) = 0;
    virtual orvane::Task<QList<Message>> fetchMessages(QString folder, std::optional<QString> accountID, int limit,
                                                      int offset) = 0;
    virtual orvane::Task<QList<Message>> fetchMessagesForFolderPath(QString folderPath, QList<Account> accounts,
                                                                   int limit) = 0;
    virtual orvane::Task<QList<Message>> searchFTS(QString query, std::optional<QString> accountID,
                                                  std::optional<QString> folder, std::optional<bool> hasAttachments,
                                                  std::optional<QDateTime> dateFrom, std::optional<QDateTime> dateTo,
                                                  int limit, int offset) = 0;
};

class MessageWriting {
public:
    virtual ~MessageWriting() = default;
    virtual orvane::Task<> markRead(QString id) = 0;
    virtual orvane::Task<> toggleRead(QString id) = 0;
    virtual orvane::Task<> toggleStarred(QString id) = 0;
    virtual orvane::Task<> trash(QString id) = 0;
    virtual orvane::Task<> archive(QString id) = 0;
    virtual orvane::Task<> moveToFolder(QString id, QString folder) = 0;
    virtual orvane::Task<> updateLabels(QString id, QStringList labels) = 0;
};

class MessageFlagging {
public:
    virtual ~MessageFlagging() = default;
    virtual orvane::Task<> setFlag(QString id, std::optional<FlagColor> flag) = 0;
    virtual orvane::Task<QHash<QString, qint64>> fetchFlagCounts() = 0;
};

class DraftManaging {
public:
    virtual ~DraftManaging() = default;
    virtual orvane::Task<> insertDraft(Message draft) = 0;
    virtual orvane::Task<> upsertDraft(Message draft) = 0;
    virtual orvane::Task<> deleteDraft(QString id) = 0;
};

} // namespace orvane
