#include "OrvaneDomain/Repository/CompositionStore.h"

#include "OrvaneDomain/Repository/MessageChanges.h"
#include "OrvaneDomain/Repository/OutboxRows.h"
#include "OrvaneDomain/Repository/RepositoryRecords.h"
#include "OrvaneDomain/Repository/ViewMembership.h"

#include "OrvaneData/Store/DatabaseManager.h"

#include <QSet>

namespace orvane {

using namespace Qt::StringLiterals;
using RepositoryRecords::fetchAll;
using RepositoryRecords::fetchOne;

// --- Drafts ----------------------------------------------------------------

namespace {

// A draft row stored or deleted whole: the views it entered or left.
MessageChange wholeRow(DatabaseConnection &db, const QString &id, const QHash<QString, ViewMembership::Place> &before)
{
    return MessageChange{{id}, ViewMembership::placingColumns(),
                         ViewMembership::movesBetween(before, ViewMembership::read(db, {id}))};
}

// The columns the compose window edits, with where the row went.
MessageChange editedRow(DatabaseConnection &db, const QString &id, const QHash<QString, ViewMembership::Place> &before)
{
    return MessageChange{{id},
                         {u"fromAddress"_s, u"fromName"_s, u"toAddresses"_s, u"ccAddresses"_s, u"bccAddresses"_s,
                          u"subject"_s, u"bodyText"_s, u"bodyHTML"_s, u"hasAttachments"_s, u"attachmentCount"_s,
                          u"receivedDate"_s, u"updatedAt"_s},
                         ViewMembership::movesBetween(before, ViewMembership::read(db, {id}))};
}

// The draft's attached files become `files`, matched by the path each is
// read from: a file already listed keeps its row, one no longer attached
// loses it. Rows without a local file (a server draft's part never
// downloaded) and inline images are no attached files and are left alone.
void replaceDraftFiles(DatabaseConnection &db, const QString &draftID, const QList<Attachment> &files)
{
    QSet<QString> attached;
    for (const Attachment &file : files)
        attached.insert(file.localPath.value_or(QString()));
    QSet<QString> listed;
    for (const Attachment &row : records::fetchSQL<Attachment>(db, u"SELECT * FROM attachments WHERE messageID = ?"_s,
                                                               {draftID})) {
        const QString path = row.localPath.value_or(QString());
        if (path.isEmpty() || row.isInline)
            continue;
        if (attached.contains(path))
            listed.insert(path);
        else
            records::deleteRecord(db, row);
    }
    for (Attachment file : files) {
        const QString path = file.localPath.value_or(QString());
        if (path.isEmpty() || file.isInline || listed.contains(path))
            continue;
        listed.insert(path);
        file.id = newRecordID();
        file.messageID = draftID;
        file.downloadState = DownloadState::downloaded;
        records::insert(db, file);
    }
}

} // namespace

orvane::Task<> CompositionStore::insertDraft(Message draft)
{
    MessageChanges &changes = m_changes;
    MessageChange stored = co_await m_database.write([draft](DatabaseConnection &db) {
        records::insert(db, draft);
        return wholeRow(db, draft.id, {});
    });
    changes.publish(std::move(stored));
}

orvane::Task<> CompositionStore::upsertDraft(Message draft, QHash<QString, QString> recipientNames,
                                            QList<Attachment> files)
{
    MessageChanges &changes = m_changes;
    MessageChange stored = co_await m_database.write([draft, recipientNames, files](DatabaseConnection &db) {
        auto row = fetchOne<Message>(db, u"SELECT * FROM messages WHERE id = ?"_s, {draft.id});
        if (!row) {
            records::insert(db, draft);
            OutboxRows::replaceRecipientNames(db, draft, recipientNames);
            replaceDraftFiles(db, draft.id, files);
            return wholeRow(db, draft.id, {});
        }
        const QHash<QString, ViewMembership::Place> before = ViewMembership::read(db, {draft.id});
        // Only what the compose window edits; flags, folder and the rest of
        // the stored row stay as they are.
        row->fromAddress = draft.fromAddress;
        row->fromName = draft.fromName;
        row->toAddresses = draft.toAddresses;
        row->ccAddresses = draft.ccAddresses;
        row->bccAddresses = draft.bccAddresses;
        row->subject = draft.subject;
        row->bodyText = draft.bodyText;
        row->bodyHTML = draft.bodyHTML;
        row->hasAttachments = draft.hasAttachments;
        row->attachmentCount = draft.attachmentCount;
        // No server received this text: a server's draft written on here is
        // the user's own from now on, and outlives that server's copy.
        row->receivedDate.reset();
        row->updatedAt = RecordClock::now();
        records::update(db, *row);
        OutboxRows::replaceRecipientNames(db, *row, recipientNames);
        replaceDraftFiles(db, draft.id, files);
        return editedRow(db, draft.id, before);
    });
    changes.publish(std::move(stored));
}

orvane::Task<> CompositionStore::deleteDraft(QString id)
{
    MessageChanges &changes = m_changes;
    std::optional<MessageChange> deleted =
        co_await m_database.write([id](DatabaseConnection &db) -> std::optional<MessageChange> {
            const QHash<QString, ViewMembership::Place> before = ViewMembership::read(db, {id});
            db.execute(u"DELETE FROM messages WHERE id = ? AND isDraft = 1"_s, {id});
            if (db.changes() == 0)
                return std::nullopt;
            return wholeRow(db, id, before);
        });
    if (deleted)
        changes.publish(std::move(*deleted));
}

orvane::Task<std::optional<ServerDraftCopy>> CompositionStore::serverCopyOfDraft(QString id)
{
    // A row the compose window wrote itself names no folder and UID.
    co_return co_await m_database.read([id](DatabaseConnection &db) -> std::optional<ServerDraftCopy> {
        const std::optional<Row> row =
            db.fetchOne(u"SELECT accountID, folderPath, providerUID, uidValidity FROM messages "
                        u"WHERE id = ? AND isDraft = 1 AND outboxStatus IS NULL "
                        u"AND (bodyText IS NOT NULL OR bodyHTML IS NOT NULL)"_s,
                        {id});
        if (!row)
            return std::nullopt;
        const std::optional<QString> folder = row->optionalText(u"folderPath"_s);
        const std::optional<QString> uid = row->optionalText(u"providerUID"_s);
        if (!folder || folder->isEmpty() || !uid || uid->isEmpty())
            return std::nullopt;
        ServerDraftCopy copy{row->text(u"accountID"_s), *folder, *uid, 0};
        std::optional<qint64> validity = row->optionalInteger(u"uidValidity"_s);
        if (!validity) {
            const std::optional<Row> place =
                db.fetchOne(u"SELECT uidValidity FROM message_locations WHERE accountID = ? AND folderPath = ? "
                            u"AND providerUID = ?"_s,
                            {copy.accountID, copy.folder, copy.uid});
            validity = place ? place->optionalInteger(u"uidValidity"_s) : std::nullopt;
        }
        copy.uidValidity = validity.value_or(0);
        return copy;
    });
}

orvane::Task<CompositionStore::DraftWrite> CompositionStore::writeDraft(QString id, DraftChange change)
{
    MessageChanges &changes = m_changes;
    std::pair<DraftWrite, std::optional<MessageChange>> written = co_await m_database.write(
        [id, change](DatabaseConnection &db) -> std::pair<DraftWrite, std::optional<MessageChange>> {
            std::optional<Message> row = fetchOne<Message>(db, u"SELECT * FROM messages WHERE id = ?"_s, {id});
            if (!row)
                return {DraftWrite::notFound, std::nullopt};
            if (!row->isDraft)
                return {DraftWrite::notDraft, std::nullopt};
            const QHash<QString, ViewMembership::Place> before = ViewMembership::read(db, {id});
            return {DraftWrite::written, change(db, *row, before)};
        });
    if (written.second)
        changes.publish(std::move(*written.second));
    co_return written.first;
}

orvane::Task<CompositionStore::DraftWrite> CompositionStore::editDraft(QString id, std::function<void(Message &)> edit)
{
    return writeDraft(std::move(id), [edit](DatabaseConnection &db, Message &row, const auto &before) {
        edit(row);
        records::update(db, row);
        return editedRow(db, row.id, before);
    });
}

orvane::Task<CompositionStore::DraftWrite> CompositionStore::removeDraft(QString id)
{
    return writeDraft(std::move(id), [](DatabaseConnection &db, Message &row, const auto &before) {
        db.execute(u"DELETE FROM messages WHERE id = ?"_s, {row.id});
        return wholeRow(db, row.id, before);
    });
}

// --- Templates -------------------------------------------------------------

orvane::Task<QList<EmailTemplate>> CompositionStore::fetchTemplates()
{
    return m_database.read([](DatabaseConnection &db) {
        return fetchAll<EmailTemplate>(db, u"SELECT * FROM email_templates ORDER BY name ASC"_s);
    });
}

orvane::Task<QList<EmailTemplate>> CompositionStore::fetchEmailTemplates()
{
    return m_database.read([](DatabaseConnection &db) {
        return fetchAll<EmailTemplate>(db, u"SELECT * FROM email_templates ORDER BY usageCount DESC"_s);
    });
}

orvane::Task<> CompositionStore::saveTemplate(EmailTemplate emailTemplate)
{
    emailTemplate.updatedAt = RecordClock::now();
    return m_database.write([emailTemplate](DatabaseConnection &db) mutable {
        // The editor hands back the row as the library last read it; uses
        // counted since then (the compose window's, in the database) stay.
        if (const auto stored = fetchOne<EmailTemplate>(db, u"SELECT * FROM email_templates WHERE id = ?"_s,
                                                        {emailTemplate.id})) {
            emailTemplate.usageCount = stored->usageCount;
            emailTemplate.lastUsedAt = stored->lastUsedAt;
        }
        records::save(db, emailTemplate);
    });
}

orvane::Task<> CompositionStore::deleteTemplate(QString id)
{
    return m_database.write(
        [id](DatabaseConnection &db) { db.execute(u"DELETE FROM email_templates WHERE id = ?"_s, {id}); });
}

orvane::Task<> CompositionStore::recordTemplateUsage(EmailTemplate emailTemplate)
{
    const QString id = emailTemplate.id;
    return m_database.write([id](DatabaseConnection &db) {
        db.execute(u"UPDATE email_templates SET usageCount = usageCount + 1, lastUsedAt = ?, updatedAt = ? "
                   "WHERE id = ?"_s,
                   {RecordClock::now(), RecordClock::now(), id});
        if (db.changes() == 0)
            throw RecordNotFoundError(u"email_templates"_s, id);
    });
}

} // namespace orvane
