#include "OrvaneDomain/Repository/CompositionStore.h"

#include "OrvaneDomain/Repository/RepositoryRecords.h"

#include "OrvaneData/Store/DatabaseManager.h"

namespace orvane {

using namespace Qt::StringLiterals;
using RepositoryRecords::fetchAll;
using RepositoryRecords::fetchOne;

// --- Drafts ----------------------------------------------------------------

orvane::Task<> CompositionStore::insertDraft(Message draft)
{
    return m_database.write([draft](DatabaseConnection &db) { records::insert(db, draft); });
}

orvane::Task<> CompositionStore::upsertDraft(Message draft)
{
    return m_database.write([draft](DatabaseConnection &db) {
        auto stored = fetchOne<Message>(db, u"SELECT * FROM messages WHERE id = ?"_s, {draft.id});
        if (!stored) {
            records::insert(db, draft);
            return;
        }
        // Only what the compose window edits; flags, folder and the rest of
        // the stored row stay as they are.
        stored->fromAddress = draft.fromAddress;
        stored->fromName = draft.fromName;
        stored->toAddresses = draft.toAddresses;
        stored->ccAddresses = draft.ccAddresses;
        stored->bccAddresses = draft.bccAddresses;
        stored->subject = draft.subject;
        stored->bodyText = draft.bodyText;
        stored->bodyHTML = draft.bodyHTML;
        stored->hasAttachments = draft.hasAttachments;
        stored->attachmentCount = draft.attachmentCount;
        stored->updatedAt = RecordClock::now();
        records::update(db, *stored);
    });
}

orvane::Task<> CompositionStore::deleteDraft(QString id)
{
    return m_database.write(
        [id](DatabaseConnection &db) { db.execute(u"DELETE FROM messages WHERE id = ? AND isDraft = 1"_s, {id}); });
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
    return m_database.write(
        [emailTemplate](DatabaseConnection &db) { records::save(db, emailTemplate); });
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
