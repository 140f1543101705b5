#pragma once

#include "OrvaneDomain/Repository/MessageRepositoryInterfaces.h"

#include "OrvaneData/Records/EmailTemplate.h"
#include "OrvaneData/Records/Message.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

namespace orvane {

class DatabaseManager;

// What compose writes and reads back: draft rows and email templates.
class CompositionStore final : public DraftManaging {
public:
    explicit CompositionStore(DatabaseManager &database) : m_database(database) {}

    QCoro::Task<> insertDraft(Message draft) override;
    QCoro::Task<> upsertDraft(Message draft) override;
    QCoro::Task<> deleteDraft(QString id) override;

    QCoro::Task<QList<EmailTemplate>> fetchTemplates();
    QCoro::Task<> saveTemplate(EmailTemplate emailTemplate);
    QCoro::Task<> deleteTemplate(QString id);
    // Counts in the database, so concurrent or stale callers never lose a use.
    QCoro::Task<> recordTemplateUsage(EmailTemplate emailTemplate);
    QCoro::Task<QList<EmailTemplate>> fetchEmailTemplates();

private:
    DatabaseManager &m_database;
};

} // namespace orvane
