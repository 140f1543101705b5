#include "OrvaneDomain/Repository/FolderCopies.h"

#include "OrvaneDomain/Repository/ViewSelection.h"

#include "OrvaneData/Database/DatabaseConnection.h"
#include "OrvaneData/Records/RecordSupport.h"
#include "OrvaneData/Records/StoredForms.h"
#include "OrvaneData/Store/DatabaseManager.h"

#include <vector>

namespace orvane::FolderCopies {

using namespace Qt::StringLiterals;

namespace {

const QString inboxName = u"INBOX"_s;

// The views of one account that are not one of its server folders.
bool isStandardView(const QString &name)
{
    static const QSet<QString> names = {u"Set Aside"_s, u"Sent"_s,    u"Drafts"_s,  u"Trash"_s,   u"Archive"_s,
                                        u"Outbox"_s,    u"Pinned"_s,  u"Snoozed"_s, u"All Mail"_s};
    return names.contains(name);
}

QStringList copyLabelsOfRow(const Row &row)
{
    return StoredForms::decodeTextList(row.optionalText(u"labels"_s).value_or(QString())).value_or(QStringList());
}

} // namespace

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

orvane::Task<QHash<QString, TakenCopy>> take(DatabaseManager &database, QSet<QString> ids, QString folder)
{
    if (ids.isEmpty())
        co_return QHash<QString, TakenCopy>();
    co_return co_await database.write([ids, folder](DatabaseConnection &db) {
        QHash<QString, TakenCopy> taken;
        // Folder names compare as the folder views compare them.
        const auto inFolder = [&](const QString &path) { return path.compare(folder, Qt::CaseInsensitive) == 0; };
        for (const QString &id : ids) {
            const std::optional<Row> row =
                db.fetchOne(u"SELECT accountID, messageIDRfc5322, labels, isInbox FROM messages WHERE id = ?"_s, {id});
            const std::optional<QString> header = row ? row->optionalText(u"messageIDRfc5322"_s) : std::nullopt;
            if (!header || header->isEmpty())
                continue;
            const QString accountID = row->text(u"accountID"_s);
            const std::vector<Row> copies =
                db.fetchAll(u"SELECT folderPath, providerUID, labels FROM message_locations WHERE accountID = ? "
                            u"AND messageIDRfc5322 = ? ORDER BY folderPath, providerUID"_s,
                            {accountID, *header});
            const Row *here = nullptr;
            QStringList elsewhere;
            bool hasElsewhere = false;
            for (const Row &copy : copies) {
                if (inFolder(copy.text(u"folderPath"_s))) {
                    if (!here)
                        here = &copy;
                    continue;
                }
                hasElsewhere = true;
                elsewhere += copyLabelsOfRow(copy);
            }
            if (!here || !hasElsewhere)
                continue;
            TakenCopy copy;
            copy.accountID = accountID;
            copy.header = *header;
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
    });
}

orvane::Task<QHash<QString, ServerLocation>> restore(DatabaseManager &database, QHash<QString, TakenCopy> copies)
{
    if (copies.isEmpty())
        co_return QHash<QString, ServerLocation>();
    co_return co_await database.write([copies](DatabaseConnection &db) {
        QHash<QString, ServerLocation> places;
        for (auto it = copies.cbegin(); it != copies.cend(); ++it) {
            const TakenCopy &copy = it.value();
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
            places.insert(it.key(), ServerLocation{copy.folder, copy.uid});
        }
        return places;
    });
}

QHash<QString, ServerLocation> placesOf(const QHash<QString, TakenCopy> &copies)
{
    QHash<QString, ServerLocation> places;
    for (auto it = copies.cbegin(); it != copies.cend(); ++it)
        places.insert(it.key(), ServerLocation{it->folder, it->uid});
    return places;
}

} // namespace orvane::FolderCopies
