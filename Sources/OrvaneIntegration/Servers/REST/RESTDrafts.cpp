// The draft routes. A draft is a messages row marked as one, whoever wrote
// it; these routes change only the local store, upload nothing and post
// nothing.

#include "OrvaneIntegration/Servers/REST/RESTHandlers.h"

#include "OrvaneCore/Logging/Log.h"
#include "OrvaneData/Store/DatabaseManager.h"
#include "OrvaneData/Records/Message.h"
#include "OrvaneData/Records/RecordStore.h"
#include "OrvaneIntegration/Servers/REST/LocalRESTServer.h"
#include "OrvaneIntegration/Servers/REST/RESTError.h"

#include <functional>

namespace orvane {

using namespace Qt::StringLiterals;

namespace {

// Reads the draft, applies `change` (which may delete it) in the same write
// transaction: 404 when no row has the id, 400 when the row is no draft.
orvane::Task<> changeDraft(DatabaseManager &database, QString id,
                           std::function<void(DatabaseConnection &, Message &)> change)
{
    LocalRESTServer::validateIdentifier(id, u"draft ID"_s);
    enum class Found { none, notDraft, changed };
    const Found found = co_await database.write([id, change](DatabaseConnection &db) {
        std::optional<Message> message = records::fetchOne<Message>(db, id);
        if (!message)
            return Found::none;
        if (!message->isDraft)
            return Found::notDraft;
        change(db, *message);
        return Found::changed;
    });
    if (found == Found::none)
        throw RESTError(404, u"Draft not found: "_s + id);
    if (found == Found::notDraft)
        throw RESTError(400, u"Message is not a draft"_s);
}

} // namespace

orvane::Task<QList<APIDraftSummary>> RESTHandlers::handleListDrafts(std::optional<QString> account) const
{
    RecordRequest<Message> request{u"isDraft = 1"_s, {}, u"date DESC"_s, maxDraftsListed};
    if (account) {
        request.filter += u" AND accountID = ?"_s;
        request.arguments.push_back(DatabaseValue(*account));
    }
    co_return co_await m_services.database.read([request](DatabaseConnection &db) {
        QList<APIDraftSummary> list;
        // Trashed drafts are listed with the others.
        for (const Message &draft : records::fetchAll<Message>(db, request))
            list.append({draft.id, draft.accountID, draft.toAddresses, draft.subject, draft.snippet,
                         apiDateText(draft.date)});
        return list;
    });
}

orvane::Task<APISuccessResponse> RESTHandlers::handleCreateDraft(APIDraftRequest request) const
{
    const Account account = co_await loadAccount(request.accountID);
    // Every other column keeps the record's empty default: no folder, no
    // snippet, not in the inbox, unread but never counted as such.
    Message draft;
    draft.accountID = account.id;
    draft.fromAddress = account.email;
    draft.fromName = account.displayName;
    draft.toAddresses = request.to.value_or(QStringList());
    draft.ccAddresses = request.cc.value_or(QStringList());
    draft.bccAddresses = request.bcc.value_or(QStringList());
    draft.subject = request.subject;
    if (request.isHTML.value_or(false))
        draft.bodyHTML = request.body;
    else
        draft.bodyText = request.body;
    draft.isDraft = true;
    draft.date = QDateTime::currentDateTimeUtc();
    draft.createdAt = QDateTime::currentDateTimeUtc();
    draft.updatedAt = QDateTime::currentDateTimeUtc();
    co_await m_services.database.write([draft](DatabaseConnection &db) { records::insert(db, draft); });
    qCInfo(LocalRESTServer::logger(), "Created draft via REST API");
    co_return succeeded(u"Draft created"_s);
}

orvane::Task<APISuccessResponse> RESTHandlers::handleUpdateDraft(QString id, APIDraftRequest payload) const
{
    // The payload's accountID is required by its decoding and not used: a
    // draft stays with its account.
    co_await changeDraft(m_services.database, id, [payload](DatabaseConnection &db, Message &draft) {
        if (payload.to)
            draft.toAddresses = *payload.to;
        if (payload.cc)
            draft.ccAddresses = *payload.cc;
        if (payload.bcc)
            draft.bccAddresses = *payload.bcc;
        if (payload.subject)
            draft.subject = payload.subject;
        // The other body column keeps what it holds.
        if (payload.body) {
            if (payload.isHTML.value_or(false))
                draft.bodyHTML = payload.body;
            else
                draft.bodyText = payload.body;
        }
        // updatedAt, date and snippet stay as they were.
        records::update(db, draft);
    });
    co_return succeeded(u"Draft updated"_s);
}

orvane::Task<APISuccessResponse> RESTHandlers::handleDeleteDraft(QString id) const
{
    co_await changeDraft(m_services.database, id,
                         [](DatabaseConnection &db, Message &draft) { records::deleteRecord(db, draft); });
    co_return succeeded(u"Draft deleted"_s);
}

} // namespace orvane
