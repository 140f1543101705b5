#pragma once

#include "OrvaneDomain/Repository/RepositoryTypes.h"
#include "OrvaneDomain/Repository/ViewSelection.h"

#include "OrvaneData/Records/Account.h"
#include "OrvaneData/Records/Message.h"

#include "OrvaneCore/Async/Task.h"
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QSet>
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

// A message as a list row reads it: the columns the row shows and acts on,
// and whether a body is stored, never the bodies themselves. A mailbox view
// pages through tens of thousands of these, so a row reads no more than it
// needs.
struct ListedMessage {
    QString id;
    QString accountID;
    std::optional<QString> threadID;
    QString fromAddress;
    std::optional<QString> fromName;
    std::optional<QString> subject;
    std::optional<QString> snippet;
    // Either body is stored (read as "hasBody").
    bool hasBody = false;
    QDateTime date;
    bool isRead = false;
    bool isStarred = false;
    bool isTrashed = false;
    bool isArchived = false;
    bool isPinned = false;
    bool isDone = false;
    std::optional<QString> flagColor;
    std::optional<float> priorityScore;
    std::optional<QString> bundleID;
    std::optional<QDateTime> snoozedUntil;
    std::optional<ScreenerStatus> screenerStatus;
    QStringList labels;
    bool hasAttachments = false;
    qint64 attachmentCount = 0;
    bool isMuted = false;

    bool operator==(const ListedMessage &) const = default;

    static const RecordTable<ListedMessage> &table();
    // The result columns of a statement over "messages" that reads these.
    static const QString &selectColumns();
    static ListedMessage of(const Message &message);
};

struct MessageListPage {
    QList<ListedMessage> messages;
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
    // The list's summary of each of `ids` that is stored, in one statement;
    // no body is read.
    orvane::Task<QList<ListedMessage>> fetchListedMessages(QStringList ids);
    // The server folders the account's stored mail names (INBOX always).
    orvane::Task<QSet<QString>> fetchFolderPaths(QString accountID);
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
    // The display names a queued message's recipients were given, by address
    // in lower case (its address lists hold bare addresses); none for any
    // other message.
    orvane::Task<QHash<QString, QString>> fetchRecipientNames(QString messageID);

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
    // Those of `ids` that the view lists, as its page reads them (in no
    // order): what a list checks of rows a write moved.
    orvane::Task<QList<ListedMessage>> fetchListedInView(ViewSelection selection, QList<Account> accounts,
                                                         QStringList ids);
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
