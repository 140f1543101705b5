#pragma once

#include "OrvaneDomain/Repository/RepositoryTypes.h"
#include "OrvaneDomain/Repository/ViewSelection.h"

#include "OrvaneData/Records/Account.h"
#include "OrvaneData/Records/Message.h"

#include "OrvaneCore/Async/Task.h"
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>

#include <optional>

namespace orvane {

class DatabaseManager;

// Single messages and their companions (attachment rows, the remote-images
// mark), and the message lists of the folder views: virtual folders, the
// sidebar's folder paths, snoozed mail and bundles.
// Where a page of a mailbox view ended, in the view's order (priority
// senders first when asked, then date newest first, or wake-up time for
// snoozed mail, then id), so the next page starts right after it even while
// newer mail arrives above.
struct MessageListCursor {
    bool prioritySender = false;
    QDateTime key;
    QString id;

    bool operator==(const MessageListCursor &) const = default;
};

struct MessageListPage {
    QList<Message> messages;
    // The position of the last message; none for an empty page.
    std::optional<MessageListCursor> end;
};

class MessageStore {
public:
    // The repository's own record of a stored attachment row (not the mail
    // model's AttachmentInfo of a parsed part).
    struct AttachmentInfo {
        QString id;
        QString filename;
        QString mimeType;
        qint64 size = 0;
        std::optional<QString> localPath;
        QString downloadState; // as stored: "not_downloaded", "downloading", ...
        std::optional<QString> contentID;
        bool isInline = false;
        std::optional<QString> remotePartID;
        std::optional<QString> transferEncoding;
    };

    explicit MessageStore(DatabaseManager &database) : m_database(database) {}

    orvane::Task<std::optional<Message>> fetchMessage(QString id);
    // The label-based folder view: virtual folder names, or any other text as
    // a label name.
    orvane::Task<QList<Message>> fetchMessages(QString folder, std::optional<QString> accountID = std::nullopt,
                                              int limit = defaultMessagePageLimit, int offset = 0);
    // The message a request to open a message names: by the provider's id,
    // narrowed by subject and sender when given (UIDs repeat across folders
    // and accounts), newest first; else by exact subject (and sender).
    orvane::Task<std::optional<Message>> fetchOpenRequestMessage(QString providerUID, QString subject, QString sender);
    // Never fails: false on any error.
    orvane::Task<bool> remoteImagesLoaded(QString messageID);
    orvane::Task<> setRemoteImagesLoaded(QString id);
    orvane::Task<QList<AttachmentInfo>> fetchAttachments(QString messageID);

    // --- The sidebar's selections ---------------------------------------------

    orvane::Task<QList<Message>> fetchMessagesForFolderPath(ViewSelection selection, QList<Account> accounts,
                                                           int limit = defaultMessagePageLimit);
    orvane::Task<qint64> countMessagesForFolderPath(ViewSelection selection, QList<Account> accounts);
    // The view's messages from just after `after` (the start without it), at
    // most `limit`. prioritySendersFirst puts the messages whose sender is in
    // "priority_senders" (any letter case) before the rest.
    orvane::Task<MessageListPage> fetchMessagesForFolderPathPage(ViewSelection selection, QList<Account> accounts,
                                                                 int limit,
                                                                 std::optional<MessageListCursor> after,
                                                                 bool prioritySendersFirst);
    orvane::Task<QList<Message>> fetchSnoozedMessages(int limit = defaultMessagePageLimit);
    orvane::Task<qint64> fetchSnoozedCount();

    // --- Bundles ---------------------------------------------------------------

    orvane::Task<QList<Message>> fetchBundleMessages(QString bundleID, int limit = defaultMessagePageLimit);
    orvane::Task<QHash<QString, qint64>> fetchBundleMessageCounts();
    orvane::Task<QHash<QString, QDateTime>> fetchBundleLastReceived();

private:
    DatabaseManager &m_database;
};

} // namespace orvane
