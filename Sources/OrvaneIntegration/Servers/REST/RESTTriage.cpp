// Triage of one message: the assistant's summary, priority and snooze
// suggestion, and the three actions on its answer (archive, snooze, reply).
// Nothing the assistant says is stored; the archive and the snooze are the
// program's message actions, here and on the server, and the reply goes to
// the outbox like any other.

#include "OrvaneIntegration/Servers/REST/RESTHandlers.h"

#include "OrvaneCore/Logging/Log.h"
#include "OrvaneCore/Mail/JsonCodec.h"
#include "OrvaneData/Store/DatabaseManager.h"
#include "OrvaneData/Records/Message.h"
#include "OrvaneData/Records/RecordStore.h"
#include "OrvaneDomain/AI/AIAssistant.h"
#include "OrvaneDomain/AI/AIServiceError.h"
#include "OrvaneDomain/Outbox/OutboxManager.h"
#include "OrvaneIntegration/Servers/REST/LocalRESTServer.h"
#include "OrvaneIntegration/Servers/REST/RESTError.h"

namespace orvane {

using namespace Qt::StringLiterals;

namespace {

// What the assistant is shown of a message.
struct TriageSubject {
    std::optional<QString> subject;
    QString fromAddress;
    std::optional<QString> snippet;
    QString bodyText;
};

// The assistant's refusal as the client can act on it: a key to store, a
// switch to turn on, a wait, or the service failing (502).
[[noreturn]] void refuseTriage(const AIServiceError &error)
{
    int status = 502;
    switch (error.kind()) {
    case AIServiceError::Kind::noAPIKey:
        status = 400;
        break;
    case AIServiceError::Kind::aiDisabled:
        status = 403;
        break;
    case AIServiceError::Kind::phiDetected:
        status = 422;
        break;
    case AIServiceError::Kind::rateLimited:
        status = 429;
        break;
    case AIServiceError::Kind::requestFailed:
    case AIServiceError::Kind::serverError:
    case AIServiceError::Kind::invalidResponse:
        break;
    }
    throw RESTError(status, error.description());
}

} // namespace

orvane::Task<APITriageResponse> RESTHandlers::handleTriage(QString id, APITriageRequest payload) const
{
    LocalRESTServer::validateIdentifier(id, u"message ID"_s);
    const std::optional<TriageSubject> seen =
        co_await m_services.database.read([id](DatabaseConnection &db) -> std::optional<TriageSubject> {
            const std::optional<Message> message = records::fetchOne<Message>(db, id);
            if (!message)
                return std::nullopt;
            return TriageSubject{message->subject, message->fromAddress, message->snippet,
                                 message->bodyText.value_or(message->snippet.value_or(QString()))};
        });
    if (!seen)
        throw RESTError(404, u"Message not found: "_s + id);

    const QStringList operations = payload.operations.value_or(QStringList{u"summarize"_s, u"score"_s});
    const QString providerName = payload.provider.value_or(u"claude"_s);
    const std::optional<AIProvider> provider = ai::providerFromRawValue(providerName);
    if (!provider)
        throw RESTError(400, u"Unknown AI provider: "_s + providerName);

    // One after another, in this order, whatever order the list names them
    // in; a failure ends the request and drops what came before.
    APITriageResponse response;
    response.messageID = id;
    try {
        if (operations.contains(u"summarize"_s)) {
            const EmailSummary summary = co_await runOnMainActor([this, &seen, &provider] {
                return m_services.assistant.summarizeThread({{seen->subject, seen->fromAddress, seen->bodyText}},
                                                             *provider);
            });
            response.summary = summary.summary;
            response.keyPoints = summary.keyPoints;
            response.actionItems = summary.actionItems;
        }
        if (operations.contains(u"score"_s)) {
            const AIAssistant::PriorityResult priority = co_await runOnMainActor([this, &seen, &provider] {
                return m_services.assistant.scorePriority(seen->subject, seen->bodyText, seen->fromAddress, seen->snippet,
                                                           *provider);
            });
            response.priorityScore = apiPriorityScore(priority.score);
            response.priorityTier = toString(priority.tier);
            response.priorityReasoning = priority.reasoning;
        }
        if (operations.contains(u"snooze"_s)) {
            const SnoozePreset suggestion = co_await runOnMainActor([this, &seen, &provider] {
                return m_services.assistant.predictSnooze(seen->subject, seen->bodyText, seen->fromAddress,
                                                           QDateTime::currentDateTime(), *provider);
            });
            response.snoozeSuggestion = displayName(suggestion);
        }
    } catch (const AIServiceError &error) {
        refuseTriage(error);
    } catch (const JsonDecodingError &) {
        // The service answered with something that is no JSON (an HTML page
        // of a proxy, a cut body): its failure, not ours.
        refuseTriage(AIServiceError::invalidResponse());
    }
    co_return response;
}

orvane::Task<APISuccessResponse> RESTHandlers::handleTriageAction(QString id, APITriageActionRequest payload) const
{
    LocalRESTServer::validateIdentifier(id, u"message ID"_s);
    const QString action = payload.action.toLower();
    if (action == u"archive") {
        co_await actOn(id, [](MessageActions &actions, QString message) { return actions.archive({message}); });
        co_return succeeded(u"Archived via triage"_s);
    }
    if (action == u"snooze") {
        if (!payload.snoozePreset)
            throw RESTError(400, u"snoozePreset required for snooze action"_s);
        const SnoozePreset preset = snoozePresetFromAPI(*payload.snoozePreset);
        const std::optional<QDateTime> until = targetDate(preset);
        if (!until)
            // Tonight has no moment left once 20:00 has come.
            throw RESTError(400, displayName(preset) + u" has passed: choose another snooze preset"_s);
        co_await actOn(id, [until = *until](MessageActions &actions, QString message) {
            return actions.snooze(message, until);
        });
        co_return succeeded(u"Snoozed until "_s + displayName(preset));
    }
    if (action == u"reply") {
        if (!payload.replyBody)
            throw RESTError(400, u"replyBody required for reply action"_s);
        const Message source = co_await loadSourceMessage(id);
        const Account account = co_await loadAccount(source.accountID);
        // To the sender alone, as plain text, without a quotation.
        co_await enqueueOutgoing(outgoingFrom(account, {source.fromAddress}, {}, {},
                                              prefixedSubject(u"Re: "_s, source.subject), *payload.replyBody, false));
        qCInfo(LocalRESTServer::logger(), "Queued triage reply to %s via REST API",
               qUtf8Printable(privateValue(source.fromAddress)));
        co_return succeeded(u"Reply queued via triage"_s);
    }
    throw RESTError(400, u"Unknown triage action: "_s + payload.action);
}

} // namespace orvane
