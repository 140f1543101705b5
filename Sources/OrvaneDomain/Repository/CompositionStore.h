#pragma once

#include "OrvaneDomain/Repository/MessageChanges.h"
#include "OrvaneDomain/Repository/MessageRepositoryInterfaces.h"
#include "OrvaneDomain/Repository/ViewMembership.h"

#include "OrvaneData/Records/EmailTemplate.h"
#include "OrvaneData/Records/Message.h"

#include "OrvaneCore/Async/Task.h"
#include <QList>
#include <QString>

#include <functional>
#include <optional>

namespace orvane {

class DatabaseConnection;
class DatabaseManager;

// Where a mail server keeps a stored draft: the draft came from the server
// (written on another device or in webmail) and a compose window went on
// with it.
struct ServerDraftCopy {
    QString accountID;
    QString folder;
    QString uid;
    // The folder's UIDVALIDITY the UID was read under; 0 when not known.
    qint64 uidValidity = 0;
};

// What compose writes and reads back: draft rows and email templates. The
// draft rows it writes are told on `changes`, the feed of the repository
// over `database`, with the views they entered and left.
class CompositionStore final : public DraftManaging {
public:
    CompositionStore(DatabaseManager &database, MessageChanges &changes) : m_database(database), m_changes(changes) {}

    orvane::Task<> insertDraft(Message draft) override;
    orvane::Task<> upsertDraft(Message draft, QHash<QString, QString> recipientNames,
                               QList<Attachment> files = {}) override;
    orvane::Task<> deleteDraft(QString id) override;
    // The server's copy of draft row `id`, when the row came from a server's
    // folder. A row whose text was never downloaded has none to offer: its
    // copy there is then the only one of that text.
    orvane::Task<std::optional<ServerDraftCopy>> serverCopyOfDraft(QString id);
    // What became of an edit or removal of a row named as a draft.
    enum class DraftWrite { notFound, notDraft, written };
    // Applies `edit` to the stored draft and writes it back whole, in one
    // transaction; a row that is no draft is left as it is.
    orvane::Task<DraftWrite> editDraft(QString id, std::function<void(Message &)> edit);
    // Deletes the row when it is a draft.
    orvane::Task<DraftWrite> removeDraft(QString id);

    orvane::Task<QList<EmailTemplate>> fetchTemplates();
    // Inserts the template or writes it over the row of its id, whose use
    // count and last use are kept: only recordTemplateUsage changes them.
    orvane::Task<> saveTemplate(EmailTemplate emailTemplate);
    orvane::Task<> deleteTemplate(QString id);
    // Counts in the database, so concurrent or stale callers never lose a use.
    orvane::Task<> recordTemplateUsage(EmailTemplate emailTemplate);
    orvane::Task<QList<EmailTemplate>> fetchEmailTemplates();

private:
    // Runs `change` on the stored draft in one transaction (`before`: the
    // views it was in) and tells what it answers.
    using DraftChange = std::function<MessageChange(DatabaseConnection &db, Message &row,
                                                    const QHash<QString, ViewMembership::Place> &before)>;
    orvane::Task<DraftWrite> writeDraft(QString id, DraftChange change);

    DatabaseManager &m_database;
    MessageChanges &m_changes;
};

} // namespace orvane
