#include "OrvaneDomain/Repository/MessageRepository.h"

#include "OrvaneDomain/Repository/RepositoryRecords.h"

#include "OrvaneData/Database/DatabaseManager.h"

namespace orvane {

using namespace Qt::StringLiterals;
using RepositoryRecords::fetchAll;
using RepositoryRecords::fetchOne;

// --- Contacts ---------------------------------------------------------------

QCoro::Task<QList<Contact>> MessageRepository::fetchContacts()
{
    return DatabaseManager::shared().read(
        [](DatabaseConnection &db) { return fetchAll<Contact>(db, u"SELECT * FROM contacts"_s); });
}

QCoro::Task<> MessageRepository::upsertContact(QString id, QString email, std::optional<QString> name,
                                               std::optional<QString> companyName, std::optional<QString> title,
                                               qint64 messageCount, QDateTime firstSeenDate, QDateTime lastSeenDate,
                                               QDateTime createdAt, std::optional<QDateTime> updatedAt)
{
    const QDateTime stamp = updatedAt.value_or(RecordClock::now());
    return DatabaseManager::shared().write([=](DatabaseConnection &db) {
        db.execute(u"INSERT INTO contacts\n"
                   "(id, email, name, companyName, title,\n"
                   "firstSeenDate, lastSeenDate, messageCount,\n"
                   "createdAt, updatedAt)\n"
                   "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)\n"
                   "ON CONFLICT(id) DO UPDATE SET\n"
                   "email       = excluded.email,\n"
                   "name        = excluded.name,\n"
                   "companyName = excluded.companyName,\n"
                   "title       = excluded.title,\n"
                   "updatedAt   = excluded.updatedAt"_s,
                   {id, email, name, companyName, title, firstSeenDate, lastSeenDate, messageCount, createdAt,
                    stamp});
    });
}

QCoro::Task<> MessageRepository::deleteContact(QString id)
{
    return DatabaseManager::shared().write(
        [id](DatabaseConnection &db) { db.execute(u"DELETE FROM contacts WHERE id = ?"_s, {id}); });
}

// --- Drafts ----------------------------------------------------------------

QCoro::Task<> MessageRepository::insertDraft(Message draft)
{
    return DatabaseManager::shared().write([draft](DatabaseConnection &db) { records::insert(db, draft); });
}

QCoro::Task<> MessageRepository::upsertDraft(Message draft)
{
    return DatabaseManager::shared().write([draft](DatabaseConnection &db) {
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

QCoro::Task<> MessageRepository::deleteDraft(QString id)
{
    return DatabaseManager::shared().write(
        [id](DatabaseConnection &db) { db.execute(u"DELETE FROM messages WHERE id = ? AND isDraft = 1"_s, {id}); });
}

// --- Bundles ---------------------------------------------------------------

QCoro::Task<QList<Message>> MessageRepository::fetchBundleMessages(QString bundleID, int limit)
{
    return DatabaseManager::shared().read([=](DatabaseConnection &db) {
        return fetchAll<Message>(db,
                                 u"SELECT * FROM messages WHERE bundleID = ? AND isTrashed = 0 "
                                 "ORDER BY date DESC LIMIT ?"_s,
                                 {bundleID, limit});
    });
}

QCoro::Task<QHash<QString, qint64>> MessageRepository::fetchBundleMessageCounts()
{
    return DatabaseManager::shared().read([](DatabaseConnection &db) {
        QHash<QString, qint64> counts;
        for (const Row &row : db.fetchAll(u"SELECT bundleID, COUNT(*) AS count\nFROM messages\n"
                                          "WHERE bundleID IS NOT NULL AND isTrashed = 0\nGROUP BY bundleID"_s)) {
            const auto bundle = row.optionalText(u"bundleID"_s);
            const auto count = row.optionalInteger(u"count"_s);
            if (bundle && count)
                counts.insert(*bundle, *count);
        }
        return counts;
    });
}

QCoro::Task<QHash<QString, QDateTime>> MessageRepository::fetchBundleLastReceived()
{
    return DatabaseManager::shared().read([](DatabaseConnection &db) {
        QHash<QString, QDateTime> dates;
        for (const Row &row : db.fetchAll(u"SELECT bundleID, MAX(date) AS lastDate\nFROM messages\n"
                                          "WHERE bundleID IS NOT NULL AND isTrashed = 0\nGROUP BY bundleID"_s)) {
            const auto bundle = row.optionalText(u"bundleID"_s);
            const auto date = row.optionalDate(u"lastDate"_s);
            if (bundle && date)
                dates.insert(*bundle, *date);
        }
        return dates;
    });
}

// --- Templates -------------------------------------------------------------

QCoro::Task<QList<EmailTemplate>> MessageRepository::fetchTemplates()
{
    return DatabaseManager::shared().read([](DatabaseConnection &db) {
        return fetchAll<EmailTemplate>(db, u"SELECT * FROM email_templates ORDER BY name ASC"_s);
    });
}

QCoro::Task<QList<EmailTemplate>> MessageRepository::fetchEmailTemplates()
{
    return DatabaseManager::shared().read([](DatabaseConnection &db) {
        return fetchAll<EmailTemplate>(db, u"SELECT * FROM email_templates ORDER BY usageCount DESC"_s);
    });
}

QCoro::Task<> MessageRepository::saveTemplate(EmailTemplate emailTemplate)
{
    emailTemplate.updatedAt = RecordClock::now();
    return DatabaseManager::shared().write(
        [emailTemplate](DatabaseConnection &db) { records::save(db, emailTemplate); });
}

QCoro::Task<> MessageRepository::deleteTemplate(QString id)
{
    return DatabaseManager::shared().write(
        [id](DatabaseConnection &db) { db.execute(u"DELETE FROM email_templates WHERE id = ?"_s, {id}); });
}

QCoro::Task<> MessageRepository::recordTemplateUsage(EmailTemplate emailTemplate)
{
    const QString id = emailTemplate.id;
    return DatabaseManager::shared().write([id](DatabaseConnection &db) {
        db.execute(u"UPDATE email_templates SET usageCount = usageCount + 1, lastUsedAt = ?, updatedAt = ? "
                   "WHERE id = ?"_s,
                   {RecordClock::now(), RecordClock::now(), id});
        if (db.changes() == 0)
            throw RecordNotFoundError(u"email_templates"_s, id);
    });
}

} // namespace orvane
