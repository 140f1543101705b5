// The outgoing routes: send, reply and forward. Each builds one message and
// hands it to the outbox's queue, the one road by which mail leaves (policy
// check, "sending" in "Outbox", expiry, counters), so the desktop program's
// send loop delivers it.

#include "OrvaneIntegration/Servers/REST/RESTHandlers.h"

#include "OrvaneCore/Logging/Log.h"
#include "OrvaneCore/Mail/EmailAddress.h"
#include "OrvaneData/Store/DatabaseManager.h"
#include "OrvaneData/Records/Message.h"
#include "OrvaneData/Records/RecordStore.h"
#include "OrvaneDomain/Outbox/OutboxManager.h"
#include "OrvaneIntegration/Servers/REST/LocalRESTServer.h"
#include "OrvaneIntegration/Servers/REST/RESTError.h"

namespace orvane {

using namespace Qt::StringLiterals;

orvane::Task<Message> RESTHandlers::loadSourceMessage(QString id) const
{
    LocalRESTServer::validateIdentifier(id, u"message ID"_s);
    const std::optional<Message> message = co_await m_services.database.read(
        [id](DatabaseConnection &db) { return records::fetchOne<Message>(db, id); });
    if (!message)
        throw RESTError(404, u"Message not found: "_s + id);
    co_return *message;
}

namespace {

// An empty `from` counts as none; any other must be the account's address
// exactly.
void checkFrom(const std::optional<QString> &from, const Account &account)
{
    if (from && !from->isEmpty() && *from != account.email)
        throw RESTError(400, u"from must match the account email for the supplied accountID"_s);
}

// Every address the request itself names must be one the outbox can send
// to. A name with the address in brackets, or a line break inside one, would
// be queued and answered as queued, and the whole message then refused at
// sending.
void checkRecipients(const QString &field, const std::optional<QStringList> &addresses)
{
    for (const QString &address : addresses.value_or(QStringList())) {
        if (!EmailAddress::isMailbox(address))
            throw RESTError(400, u"Not an email address in "_s + field + u": "_s + address);
    }
}

} // namespace

OutgoingMessage RESTHandlers::outgoingFrom(const Account &account, QStringList to, QStringList cc, QStringList bcc,
                                           QString subject, const QString &body, bool isHTML)
{
    OutgoingMessage message;
    message.accountID = account.id;
    message.from = account.email;
    message.fromName = account.displayName;
    message.to = std::move(to);
    message.cc = std::move(cc);
    message.bcc = std::move(bcc);
    message.subject = std::move(subject);
    // The queue keeps a text body always: an HTML message has an empty one.
    if (isHTML)
        message.bodyHTML = body;
    else
        message.bodyText = body;
    return message;
}

QString RESTHandlers::prefixedSubject(const QString &prefix, const std::optional<QString> &subject)
{
    if (!subject)
        return QString();
    return subject->startsWith(prefix) ? *subject : prefix + *subject;
}

orvane::Task<> RESTHandlers::enqueueOutgoing(OutgoingMessage message) const
{
    const std::optional<QString> stored = co_await m_services.outbox.enqueue(std::move(message));
    if (!stored) {
        qCCritical(LocalRESTServer::logger(), "The outbox refused a message from the REST API: %s",
                   qUtf8Printable(m_services.outbox.lastError().value_or(u"no reason given"_s)));
        throw RESTError(500, u"Something went wrong."_s);
    }
}

orvane::Task<APISuccessResponse> RESTHandlers::handleSendMessage(APISendRequest request) const
{
    if (request.to.isEmpty())
        throw RESTError(400, u"At least one recipient is required"_s);
    const Account account = co_await loadAccount(request.accountID);
    checkFrom(request.from, account);
    checkRecipients(u"to"_s, request.to);
    checkRecipients(u"cc"_s, request.cc);
    checkRecipients(u"bcc"_s, request.bcc);
    co_await enqueueOutgoing(outgoingFrom(account, request.to, request.cc.value_or(QStringList()),
                                  request.bcc.value_or(QStringList()), request.subject, request.body,
                                  request.isHTML.value_or(false)));
    qCInfo(LocalRESTServer::logger(), "Queued message for sending via REST API from account %s",
           qUtf8Printable(account.id));
    co_return succeeded(u"Message queued for sending"_s);
}

orvane::Task<APISuccessResponse> RESTHandlers::handleReply(QString id, APIReplyRequest payload) const
{
    const Message source = co_await loadSourceMessage(id);
    // A reply leaves from the account that holds the message answered.
    const Account account = co_await loadAccount(source.accountID);
    checkRecipients(u"cc"_s, payload.cc);
    checkRecipients(u"bcc"_s, payload.bcc);

    QStringList to{source.fromAddress};
    QStringList cc;
    if (payload.replyAll.value_or(false)) {
        for (const QString &address : source.toAddresses) {
            if (address != source.fromAddress)
                to.append(address);
        }
        cc = source.ccAddresses;
    }
    if (payload.cc)
        cc += *payload.cc;

    OutgoingMessage message = outgoingFrom(account, std::move(to), std::move(cc), payload.bcc.value_or(QStringList()),
                                           prefixedSubject(u"Re: "_s, source.subject), payload.body,
                                           payload.isHTML.value_or(false));
    // Threaded like any reply: In-Reply-To and References go on the wire
    // from the parent's Message-ID, and the row joins its conversation.
    message.inReplyTo = source.messageIDRfc5322;
    message.threadID = source.threadID;
    co_await enqueueOutgoing(std::move(message));
    qCInfo(LocalRESTServer::logger(), "Queued reply to %s via REST API", qUtf8Printable(privateValue(source.fromAddress)));
    co_return succeeded(u"Reply queued for sending"_s);
}

orvane::Task<APISuccessResponse> RESTHandlers::handleForward(QString id, APISendRequest payload) const
{
    const Message source = co_await loadSourceMessage(id);
    const Account account = co_await loadAccount(payload.accountID);
    checkFrom(payload.from, account);
    // A forward may go to copies alone, but not to nobody: the outbox could
    // never send it.
    if (payload.to.isEmpty() && payload.cc.value_or(QStringList()).isEmpty() &&
        payload.bcc.value_or(QStringList()).isEmpty())
        throw RESTError(400, u"At least one recipient is required"_s);
    checkRecipients(u"to"_s, payload.to);
    checkRecipients(u"cc"_s, payload.cc);
    checkRecipients(u"bcc"_s, payload.bcc);

    // The separator follows the source's body, whatever the request's
    // isHTML says about where the result is stored.
    const QString body = source.bodyHTML
                             ? payload.body + u"<br><hr><b>Forwarded message:</b><br>"_s + *source.bodyHTML
                             : payload.body + u"\n\n--- Forwarded message ---\n"_s + source.bodyText.value_or(QString());
    co_await enqueueOutgoing(outgoingFrom(account, payload.to, payload.cc.value_or(QStringList()),
                                  payload.bcc.value_or(QStringList()), prefixedSubject(u"Fwd: "_s, source.subject), body,
                                  payload.isHTML.value_or(false)));
    qCInfo(LocalRESTServer::logger(), "Queued forward to %s via REST API",
           qUtf8Printable(privateValue(payload.to.join(u", "_s))));
    co_return succeeded(u"Forward queued for sending"_s);
}

} // namespace orvane
