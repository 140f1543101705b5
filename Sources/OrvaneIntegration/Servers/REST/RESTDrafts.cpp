// The draft routes. A draft is a messages row marked as one, whoever wrote
// it; these routes change only the local store and upload nothing. The rows
// are written through the repository's drafts, which tell the window.

#include "OrvaneIntegration/Servers/REST/RESTHandlers.h"

#include "OrvaneCore/Logging/Log.h"
#include "OrvaneData/Store/DatabaseManager.h"
#include "OrvaneData/Records/Message.h"
#include "OrvaneData/Records/RecordStore.h"
#include "OrvaneDomain/Repository/CompositionStore.h"
#include "OrvaneIntegration/Servers/REST/LocalRESTServer.h"
#include "OrvaneIntegration/Servers/REST/RESTError.h"

#include <functional>

namespace orvane {

using namespace Qt::StringLiterals;

namespace {

// 404 when no row has the id, 400 when the row is no draft.
void requireDraft(CompositionStore::DraftWrite written, const QString &id)
{
    if (written == CompositionStore::DraftWrite::notFound)
        throw RESTError(404, u"Draft not found: "_s + id);
    if (written == CompositionStore::DraftWrite::notDraft)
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
    // In the account's Drafts, as the tool server's drafts are; every other
    // column keeps the record's empty default: no snippet, not in the inbox,
    // unread but never counted as such.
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
    draft.folderPath = u"Drafts"_s;
    draft.date = QDateTime::currentDateTimeUtc();
    draft.createdAt = QDateTime::currentDateTimeUtc();
    draft.updatedAt = QDateTime::currentDateTimeUtc();
    co_await m_services.drafts.insertDraft(draft);
    qCInfo(LocalRESTServer::logger(), "Created draft via REST API");
    co_return succeeded(u"Draft created"_s);
}

orvane::Task<APISuccessResponse> RESTHandlers::handleUpdateDraft(QString id, APIDraftRequest payload) const
{
    // The payload's accountID is required by its decoding and not used: a
    // draft stays with its account.
    LocalRESTServer::validateIdentifier(id, u"draft ID"_s);
    requireDraft(co_await m_services.drafts.editDraft(id, [payload](Message &draft) {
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
    }),
                 id);
    co_return succeeded(u"Draft updated"_s);
}

orvane::Task<APISuccessResponse> RESTHandlers::handleDeleteDraft(QString id) const
{
    LocalRESTServer::validateIdentifier(id, u"draft ID"_s);
    requireDraft(co_await m_services.drafts.removeDraft(id), id);
    co_return succeeded(u"Draft deleted"_s);
}

} // namespace orvane
