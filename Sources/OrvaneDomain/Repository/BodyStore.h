#pragma once

#include "OrvaneCore/Async/Task.h"
#include "OrvaneCore/Mail/MessageBody.h"

#include <QDateTime>
#include <QHash>
#include <QString>
#include <QStringList>

#include <chrono>
#include <exception>
#include <optional>

namespace orvane {

class DatabaseManager;
class MessageChanges;

// What the body fetches read and write: which stored messages still lack a
// body, where on the server each one lives, and the fetched body with its
// attachment rows.
//
// A message is body-less while both bodyText and bodyHTML are NULL. A fetched
// body with neither part is stored as an empty text, so the message leaves
// the body-less selection instead of being fetched again on every pass.
class BodyStore {
public:
    // `changes`: the feed of the repository over `database`, which the writes
    // tell their rows on.
    BodyStore(DatabaseManager &database, MessageChanges &changes) : m_database(database), m_changes(changes) {}

    // Where a message is fetched from: its folder, the id the provider fetches
    // by (the UID, or the row id when none is stored) and its Message-ID.
    struct Location {
        std::optional<QString> folder;
        QString fetchID;
        std::optional<QString> msgIDHeader;
        bool operator==(const Location &) const = default;
    };
    static Location fallbackLocation(const QString &messageID) { return Location{std::nullopt, messageID, std::nullopt}; }

    // The row's location; the fallback when there is no row.
    orvane::Task<Location> location(QString messageID);
    // The locations of many rows, 900 ids per statement.
    orvane::Task<QHash<QString, Location>> locations(QStringList messageIDs);

    // Those of `messageIDs` that have no body yet, 900 per statement, each
    // chunk in the order the database returns it.
    orvane::Task<QStringList> bodyless(QStringList messageIDs);
    // The account's newest body-less messages in (or outside) the inbox,
    // leaving out those set aside until after `now`.
    orvane::Task<QStringList> newestBodyless(QString accountID, bool inInbox, int limit, QDateTime now);
    // Counts one failed fetch of the account's message's body at `now`. At
    // `limit` failures and after each later one, the message is set aside
    // until `now` + `setAside`: answers that time then, none otherwise.
    orvane::Task<std::optional<QDateTime>> recordFetchFailure(QString messageID, QString accountID, QDateTime now,
                                                              int limit, std::chrono::seconds setAside);
    // The same for many messages of the account in one transaction; answers
    // those set aside now (until `now` + `setAside`).
    orvane::Task<QStringList> recordFetchFailures(QStringList messageIDs, QString accountID, QDateTime now, int limit,
                                                  std::chrono::seconds setAside);
    // Whether a body (text or HTML, even empty) is stored for the message.
    orvane::Task<bool> hasBody(QString messageID);

    // Up to `limit` of the account's messages queued for the attachment
    // check (bodies stored, outside the inbox, before every body kept its
    // attachment rows) that still have neither an attachment row nor the
    // flag.
    orvane::Task<QStringList> bodiesToCheckForAttachments(QString accountID, int limit);
    // Takes `messageIDs` off the account's queue: they have been fetched
    // again, or could not be.
    orvane::Task<> attachmentsChecked(QString accountID, QStringList messageIDs);
    // Empties the account's queue, once nothing in it lacks its rows.
    orvane::Task<> endAttachmentCheck(QString accountID);

    enum class Extras {
        none,                      // the body and snippet only
        attachments,               // also the attachment flag, count and rows
        attachmentsAndUnsubscribe  // also the List-Unsubscribe header while none is stored
    };
    // Stores a fetched body of the account's message in one transaction.
    // Attachment rows already stored for the message (same remote part, or
    // same id) are kept as they are, so a refetch adds none. Nothing is
    // written when the message is not a row of the account.
    orvane::Task<> storeBody(QString messageID, QString accountID, MessageBody body, std::optional<QString> snippet,
                             Extras extras);

    // One fetched body with its snippet, as storeBodies takes them.
    struct FetchedBody {
        QString messageID;
        MessageBody body;
        std::optional<QString> snippet;
    };
    // Stores many fetched bodies of the account in one transaction, each as
    // storeBody does and under its own savepoint, so one that cannot be
    // written takes none of the others with it. Groups that wait for the
    // writer at the same time share its next transaction, and one such
    // transaction at most waits in the writer's queue. Answers each one's
    // failure (none: stored), in order, once the transaction has committed
    // (envelope pages waiting for the writer go first: EnvelopePageTurn);
    // throws when the transaction as a whole fails.
    orvane::Task<QList<std::exception_ptr>> storeBodies(QString accountID, QList<FetchedBody> bodies, Extras extras);

    // Held by an envelope page's write from before it is queued until it has
    // committed: while one waits, the body writes of storeBodies let it go
    // first, but never more than `pagesBeforeBodies` pages in a row, so a
    // stream of pages cannot hold the bodies back for good.
    class EnvelopePageTurn {
    public:
        explicit EnvelopePageTurn(DatabaseManager &database);
        ~EnvelopePageTurn();
        EnvelopePageTurn(const EnvelopePageTurn &) = delete;
        EnvelopePageTurn &operator=(const EnvelopePageTurn &) = delete;

    private:
        DatabaseManager &m_database;
    };
    static constexpr int pagesBeforeBodies = 4;

    // The List-Unsubscribe header of a fetched body, under either spelling.
    static std::optional<QString> listUnsubscribe(const MessageBody &body);

private:
    DatabaseManager &m_database;
    // Each write takes it before its first wait: an area made for one call
    // may be gone by the time the write commits.
    MessageChanges &m_changes;
};

} // namespace orvane
