#pragma once

#include "OrvaneDomain/Repository/MessageRepositoryInterfaces.h"

#include "OrvaneData/Records/EmailTemplate.h"
#include "OrvaneData/Records/Message.h"

#include "OrvaneCore/Async/Task.h"
#include <QList>
#include <QString>

namespace orvane {

class DatabaseManager;

// What compose writes and reads back: draft rows and email templates.
class CompositionStore final : public DraftManaging {
public:
    explicit CompositionStore(DatabaseManager &database) : m_database(database) {}

    orvane::Task<> insertDraft(Message draft) override;
    orvane::Task<> upsertDraft(Message draft) override;
    orvane::Task<> deleteDraft(QString id) override;

    orvane::Task<QList<EmailTemplate>> fetchTemplates();
    orvane::Task<> saveTemplate(EmailTemplate emailTemplate);
    orvane::Task<> deleteTemplate(QString id);
    // Counts in the database, so concurrent or stale callers never lose a use.
    orvane::Task<> recordTemplateUsage(EmailTemplate emailTemplate);
    orvane::Task<QList<EmailTemplate>> fetchEmailTemplates();

private:
    DatabaseManager &m_database;
};

} // namespace orvane
