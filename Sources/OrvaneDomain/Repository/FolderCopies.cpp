/*
 * Keeps one message's copies in several folders in step, both in the store and on an IMAP server.
 * Taking removes a folder's row from message_locations together with the labels only that copy
 * gave, and hands back a TakenCopy from which restoring undoes it. The same record describes a
 * copy newly made on the server, so its traces can be dropped from the store or the copy deleted
 * from the server as two separate steps. Store changes run inside one write, with view membership
 * read before and after, and the feed is told once that write has returned.
 */
#include "OrvaneDomain/Repository/FolderCopies.h"

#include "OrvaneDomain/Repository/MessageChanges.h"
#include "OrvaneDomain/Repository/ViewMembership.h"
#include "OrvaneDomain/Repository/ViewSelection.h"

#include "OrvaneCore/Mail/MailProviderError.h"
#include "OrvaneNetwork/IMAP/IMAPProvider.h"

#include "OrvaneData/Database/DatabaseConnection.h"
#include "OrvaneData/Records/RecordSupport.h"
#include "OrvaneData/Records/StoredForms.h"
#include "OrvaneData/Store/DatabaseManager.h"

#include <functional>
#include <vector>

namespace orvane::FolderCopies {

using namespace Qt::StringLiterals;

namespace {

// Returned as the folder of the unified inboxes and compared without regard to case when a taken
// copy is tested for being the inbox one.
const QString inboxName = u"INBOX"_s;

// The views of one account that are not one of its server folders.
bool isStandardView(const QString &name)
{
    // The match is exact, case included. INBOX is not in the set, so an account's INBOX view
    // counts as a server folder.
    static const QSet<QString> names = {u"Set Aside"_s, u"Sent"_s,    u"Drafts"_s,  u"Trash"_s,   u"Archive"_s,
                                        u"Outbox"_s,    u"Pinned"_s,  u"Snoozed"_s, u"All Mail"_s};
    return names.contains(name);
}

QStringList copyLabelsOfRow(const Row &row)
{
    // A null column and text that does not decode both read as no labels, so callers need not tell
    // them apart.
    return StoredForms::decodeTextList(row.optionalText(u"labels"_s).value_or(QString())).value_or(QStringList());
}

// Runs `change` over the rows of `ids` in the caller's transaction and
// answers the moves it made between views.
QList<MessageMove> movesOfCopyChange(DatabaseConnection &db, const QStringList &ids, const std::function<void()> &change)
{
    // Membership has to be read before the change runs: the moves are the difference between the
    // two reads, and both must see the same transaction for that difference to be this change
    // alone.
    const QHash<QString, ViewMembership::Place> before = ViewMembership::read(db, ids);
    change();
    return ViewMembership::movesBetween(before, ViewMembership::read(db, ids));
}

// After the commit: the rows' labels (and inbox) changed, and where they went.
void publishCopyChange(MessageChanges &changes, QStringList ids, QList<MessageMove> moves)
{
    // The id and move lists are consumed here. isInbox is named for every copy change, even one
    // that wrote only labels.
    changes.publish(
        MessageChange{std::move(ids), {u"labels"_s, u"isInbox"_s, u"updatedAt"_s}, std::move(moves)});
}

} // namespace

// The server folder that acting on a message in this view concerns, or nothing when the view
// stands for no single folder. An account folder view named "Projects" gives "Projects", one named
// "Archive" gives nothing, but a label view named "Archive" gives "Archive", because labels are
// not checked against the standard names.
std::optional<QString> actedFolder(const ViewSelection &view)
{
    switch (view.kind()) {
    case ViewSelection::Kind::unified:
        if (view.is(ViewSelection::Unified::inboxes))
            return inboxName;
        return std::nullopt;
    case ViewSelection::Kind::accountFolder:
        if (isStandardView(view.name()))
            return std::nullopt;
        return view.name();
    case ViewSelection::Kind::accountLabel:
        return view.name();
    default:
        return std::nullopt;
    }
}

namespace {

// The copies in `folder` of the rows of `ids` taken, in the caller's
// transaction (see take()).
QHash<QString, TakenCopy> takeCopies(DatabaseConnection &db, const QSet<QString> &ids, const QString &folder)
{
    // Holds only the ids whose copy was really taken. An id that is absent was left untouched, and
    // callers rely on that to know which rows changed.
    QHash<QString, TakenCopy> taken;
    // Folder names compare as the folder views compare them.
    const auto inFolder = [&](const QString &path) { return path.compare(folder, Qt::CaseInsensitive) == 0; };
    for (const QString &id : ids) {
        const std::optional<Row> row =
            db.fetchOne(u"SELECT accountID, messageIDRfc5322, copyKey, labels, isInbox, folderPath, providerUID, "
                        u"isExtraCopy FROM messages WHERE id = ?"_s,
                        {id});
        // The row of a further copy in one folder stands for that copy
        // alone: acting on it is acting on the whole of what it shows.
        if (!row || row->optionalInteger(u"isExtraCopy"_s).value_or(0) != 0)
            continue;
        // Locations are tied to a message by account and Message-ID, so a row without one has no
        // copies that could be found.
        const std::optional<QString> header = row->optionalText(u"messageIDRfc5322"_s);
        if (!header || header->isEmpty())
            continue;
        const QString accountID = row->text(u"accountID"_s);
        // The copies that rows of their own stand for are not this row's
        // to take; one of them in this folder keeps the message here. Nor
        // are those of another message that shares the Message-ID.
        const std::optional<QString> key = row->optionalText(u"copyKey"_s);
        // Read anew for each id, so deletes made for earlier ids of the same call are already
        // seen. A null copyKey on either side matches everything under the Message-ID; only two
        // differing keys keep copies apart. The key is bound twice, once for the null test and
        // once for the comparison.
        const std::vector<Row> copies =
            db.fetchAll(u"SELECT folderPath, providerUID, labels, EXISTS (SELECT 1 FROM messages AS m WHERE "
                        u"m.accountID = l.accountID AND m.folderPath = l.folderPath AND m.providerUID = "
                        u"l.providerUID AND m.isExtraCopy = 1) AS ownRow FROM message_locations AS l "
                        u"WHERE accountID = ? AND messageIDRfc5322 = ? AND (copyKey IS NULL OR ? IS NULL "
                        u"OR copyKey = ?) ORDER BY folderPath, providerUID"_s,
                        {accountID, *header, key, key});
        const std::optional<QString> ownFolder = row->optionalText(u"folderPath"_s);
        const std::optional<QString> ownUID = row->optionalText(u"providerUID"_s);
        // Points into `copies`, which must stay alive and unchanged while it is used.
        const Row *here = nullptr;
        QStringList elsewhere;
        bool hasElsewhere = false;
        for (const Row &copy : copies) {
            if (copy.integer(u"ownRow"_s) != 0) {
                // A copy with its own row counts as another place only when it lies in this
                // folder. One in a different folder neither lets this copy be taken nor protects
                // its labels.
                hasElsewhere = hasElsewhere || inFolder(copy.text(u"folderPath"_s));
                continue;
            }
            if (inFolder(copy.text(u"folderPath"_s))) {
                // The row's own copy, when it lies here, before another.
                const bool own = copy.text(u"folderPath"_s) == ownFolder && copy.text(u"providerUID"_s) == ownUID;
                if (!here || own)
                    here = &copy;
                continue;
            }
            hasElsewhere = true;
            // Labels of the copies that remain; a label found here stays on the row even if the
            // taken copy carries it too.
            elsewhere += copyLabelsOfRow(copy);
        }
        // The last known copy is never taken: with no other place on record the message would
        // vanish from the store's folders, so the id is left out of the result.
        if (!here || !hasElsewhere)
            continue;
        TakenCopy copy;
        copy.accountID = accountID;
        copy.header = *header;
        // The path as stored, not as asked for, since the delete below compares it exactly while
        // the search ignored case.
        copy.folder = here->text(u"folderPath"_s);
        copy.uid = here->text(u"providerUID"_s);
        copy.copyLabels = copyLabelsOfRow(*here);
        QStringList labels = copyLabelsOfRow(*row);
        labels.removeIf([&](const QString &label) {
            const bool gives = copy.copyLabels.contains(label) && !elsewhere.contains(label);
            if (gives)
                copy.rowLabels.append(label);
            return gives;
        });
        // Set only when the row was in the inbox before, so that restoring does not put a message
        // there that was not in it.
        copy.leftInbox = copy.folder.compare(inboxName, Qt::CaseInsensitive) == 0
            && row->optionalInteger(u"isInbox"_s).value_or(0) != 0;
        db.execute(u"DELETE FROM message_locations WHERE accountID = ? AND folderPath = ? AND providerUID = ?"_s,
                   {accountID, copy.folder, copy.uid});
        db.execute(u"UPDATE messages SET labels = ?, isInbox = CASE WHEN ? THEN 0 ELSE isInbox END, updatedAt = ? "
                   u"WHERE id = ?"_s,
                   {StoredForms::encodeTextList(labels), copy.leftInbox, RecordClock::now(), id});
        taken.insert(id, std::move(copy));
    }
    return taken;
}

} // namespace

QHash<QString, TakenCopy> takeIn(DatabaseConnection &db, const QSet<QString> &ids, const QString &folder)
{
    // Runs in the caller's transaction and publishes nothing; telling the feed is left to the
    // caller.
    return takeCopies(db, ids, folder);
}

orvane::Task<QHash<QString, TakenCopy>> take(DatabaseManager &database, MessageChanges &changes, QSet<QString> ids,
                                             QString folder, MessageBatches::AlsoWrite also)
{
    if (ids.isEmpty())
        co_return QHash<QString, TakenCopy>();
    using Taken = std::pair<QHash<QString, TakenCopy>, QList<MessageMove>>;
    // The ids, folder and `also` are captured by value, so the write holds its own copies of them.
    Taken done = co_await database.write([ids, folder, also](DatabaseConnection &db) {
        const QStringList all(ids.cbegin(), ids.cend());
        Taken result;
        result.second = movesOfCopyChange(db, all, [&] { result.first = takeCopies(db, ids, folder); });
        // The extra writes share the transaction with the taking and get the places the copies
        // had. They are skipped when nothing was taken.
        if (also && !result.first.isEmpty())
            also(db, placesOf(result.first));
        return result;
    });
    // Ids without a taken copy are not announced. The keys are read before the map is moved out
    // below.
    if (!done.first.isEmpty())
        publishCopyChange(changes, done.first.keys(), std::move(done.second));
    co_return std::move(done.first);
}

namespace {

// Taken copies put back, in the caller's transaction (see restore()).
QHash<QString, ServerLocation> restoreCopies(DatabaseConnection &db, const QHash<QString, TakenCopy> &copies)
{
    QHash<QString, ServerLocation> places;
    for (auto it = copies.cbegin(); it != copies.cend(); ++it) {
        const TakenCopy &copy = it.value();
        // Matched by account as well as id; a row that has gone since is skipped and gets no place
        // in the result.
        const std::optional<Row> row = db.fetchOne(u"SELECT labels FROM messages WHERE id = ? AND accountID = ?"_s,
                                                   {it.key(), copy.accountID});
        if (!row)
            continue;
        // On record again under the UID it had: once the server has it
        // back there under a new one, the next sync pass trades the old
        // for the new.
        db.execute(u"INSERT INTO message_locations (accountID, folderPath, providerUID, messageIDRfc5322, labels) "
                   u"VALUES (?, ?, ?, ?, ?) ON CONFLICT (accountID, folderPath, providerUID) DO NOTHING"_s,
                   {copy.accountID, copy.folder, copy.uid, copy.header, StoredForms::encodeTextList(copy.copyLabels)});
        QStringList labels = copyLabelsOfRow(*row);
        for (const QString &label : copy.rowLabels) {
            if (!labels.contains(label))
                labels.append(label);
        }
        db.execute(u"UPDATE messages SET labels = ?, isInbox = CASE WHEN ? THEN 1 ELSE isInbox END, updatedAt = ? "
                   u"WHERE id = ?"_s,
                   {StoredForms::encodeTextList(labels), copy.leftInbox, RecordClock::now(), it.key()});
        // Names the old UID even when the insert found that location already on record.
        places.insert(it.key(), ServerLocation{copy.folder, copy.uid});
    }
    return places;
}

} // namespace

orvane::Task<QHash<QString, ServerLocation>> restore(DatabaseManager &database, MessageChanges &changes,
                                                     QHash<QString, TakenCopy> copies)
{
    if (copies.isEmpty())
        co_return QHash<QString, ServerLocation>();
    using Restored = std::pair<QHash<QString, ServerLocation>, QList<MessageMove>>;
    Restored done = co_await database.write([copies](DatabaseConnection &db) {
        Restored result;
        // The keys of `copies` include rows that may no longer exist, while only the restored ones
        // are published.
        result.second = movesOfCopyChange(db, copies.keys(), [&] { result.first = restoreCopies(db, copies); });
        return result;
    });
    if (!done.first.isEmpty())
        publishCopyChange(changes, done.first.keys(), std::move(done.second));
    co_return std::move(done.first);
}

orvane::Task<TakenCopy> copyInto(DatabaseManager &database, MessageChanges &changes,
                                 std::shared_ptr<MailProvider> provider, QString id, QString folder)
{
    // Copying by folder and UID needs the IMAP provider itself; any other provider, or none, is
    // reported as not connected.
    auto *imap = dynamic_cast<imap::IMAPProvider *>(provider.get());
    if (!imap)
        throw MailProviderError::notConnected();
    const std::optional<Row> row = co_await database.read([id](DatabaseConnection &db) {
        return db.fetchOne(u"SELECT accountID, folderPath, providerUID, uidValidity, messageIDRfc5322, labels "
                           u"FROM messages WHERE id = ?"_s,
                           {id});
    });
    const QString from = row ? row->optionalText(u"folderPath"_s).value_or(QString()) : QString();
    const QString uid = row ? row->optionalText(u"providerUID"_s).value_or(QString()) : QString();
    // A missing row gives empty strings above and so ends here too, which is why `row` is
    // dereferenced below without another test.
    if (from.isEmpty() || uid.isEmpty())
        throw MailProviderError::messageNotFound(id);
    TakenCopy copy;
    copy.accountID = row->text(u"accountID"_s);
    copy.header = row->optionalText(u"messageIDRfc5322"_s).value_or(QString());
    copy.folder = folder;
    copy.copyLabels = {folder};
    // The server copies first and the store is written only afterwards, so a copy that throws
    // leaves no trace in the store. No transaction is open across this wait.
    std::optional<QString> made =
        co_await imap->copyMessage(from, uid, folder, row->optionalInteger(u"uidValidity"_s).value_or(0));
    // The server may name no UID for the new copy; then it is searched for by Message-ID, if the
    // message has one.
    if (!made && !copy.header.isEmpty())
        made = co_await imap->findUID(folder, copy.header);
    // An empty UID means not known. forgetMade() then has no location to delete, and removeMade()
    // searches by Message-ID again.
    copy.uid = made.value_or(QString());
    // Recorded only when the row lacked the label before, so forgetting the copy cannot strip a
    // label the message already had.
    if (!copyLabelsOfRow(*row).contains(folder))
        copy.rowLabels = {folder};
    QList<MessageMove> moves = co_await database.write([id, copy](DatabaseConnection &db) {
        return movesOfCopyChange(db, {id}, [&] {
            // A copy without its UID waits for the next sync pass, which
            // finds it by its Message-ID.
            if (!copy.uid.isEmpty() && !copy.header.isEmpty())
                db.execute(u"INSERT INTO message_locations (accountID, folderPath, providerUID, messageIDRfc5322, "
                           u"labels) VALUES (?, ?, ?, ?, ?) ON CONFLICT (accountID, folderPath, providerUID) DO NOTHING"_s,
                           {copy.accountID, copy.folder, copy.uid, copy.header,
                            StoredForms::encodeTextList(copy.copyLabels)});
            // The labels are read again because the row may have changed or gone while the server
            // was working; writing back the earlier list would undo such a change.
            const std::optional<Row> now = db.fetchOne(u"SELECT labels FROM messages WHERE id = ?"_s, {id});
            if (!now)
                return;
            QStringList labels = copyLabelsOfRow(*now);
            if (labels.contains(copy.folder))
                return;
            labels.append(copy.folder);
            db.execute(u"UPDATE messages SET labels = ?, updatedAt = ? WHERE id = ?"_s,
                       {StoredForms::encodeTextList(labels), RecordClock::now(), id});
        });
    });
    publishCopyChange(changes, {id}, std::move(moves));
    co_return copy;
}

orvane::Task<> forgetMade(DatabaseManager &database, MessageChanges &changes, QHash<QString, TakenCopy> copies)
{
    if (copies.isEmpty())
        co_return;
    // Touches the store alone; the copy on the server is removeMade()'s to delete.
    QList<MessageMove> moves = co_await database.write([copies](DatabaseConnection &db) {
        return movesOfCopyChange(db, copies.keys(), [&] {
            for (auto it = copies.cbegin(); it != copies.cend(); ++it) {
                const TakenCopy &copy = it.value();
                // Without a UID no location was recorded for the copy, but its label may still
                // have been added, so the row is handled either way.
                if (!copy.uid.isEmpty())
                    db.execute(
                        u"DELETE FROM message_locations WHERE accountID = ? AND folderPath = ? AND providerUID = ?"_s,
                        {copy.accountID, copy.folder, copy.uid});
                const std::optional<Row> row = db.fetchOne(u"SELECT labels FROM messages WHERE id = ?"_s, {it.key()});
                if (!row)
                    continue;
                // Only labels in rowLabels go. If the row already carried the folder's label when
                // the copy was made, that list is empty and the labels are written back as they
                // were.
                QStringList labels = copyLabelsOfRow(*row);
                for (const QString &label : copy.rowLabels)
                    labels.removeAll(label);
                db.execute(u"UPDATE messages SET labels = ?, updatedAt = ? WHERE id = ?"_s,
                           {StoredForms::encodeTextList(labels), RecordClock::now(), it.key()});
            }
        });
    });
    publishCopyChange(changes, copies.keys(), std::move(moves));
}

orvane::Task<> removeMade(std::shared_ptr<MailProvider> provider, TakenCopy copy)
{
    auto *imap = dynamic_cast<imap::IMAPProvider *>(provider.get());
    if (!imap)
        throw MailProviderError::notConnected();
    // A known UID is used as it is; the search runs only without one. With neither a UID nor a
    // Message-ID the copy cannot be told from other mail in the folder, so nothing is deleted and
    // the call throws.
    std::optional<QString> uid;
    if (!copy.uid.isEmpty())
        uid = copy.uid;
    else if (!copy.header.isEmpty())
        uid = co_await imap->findUID(copy.folder, copy.header);
    if (!uid)
        throw MailProviderError::messageNotFound(copy.header);
    co_await imap->deleteMessage(copy.folder, *uid);
}

QHash<QString, ServerLocation> placesOf(const QHash<QString, TakenCopy> &copies)
{
    // Keeps the ids and reduces each copy to its folder and UID. A copy whose UID is unknown
    // yields a place with an empty one.
    QHash<QString, ServerLocation> places;
    for (auto it = copies.cbegin(); it != copies.cend(); ++it)
        places.insert(it.key(), ServerLocation{it->folder, it->uid});
    return places;
}

} // namespace orvane::FolderCopies
