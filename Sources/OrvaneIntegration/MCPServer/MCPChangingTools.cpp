// The tools that change mail data: outgoing mail, drafts, folders, labels
// and stored rules. A move or a label is one of the program's message
// actions: the row changes, the feed hears it and the mail server follows;
// the answer says whether the server has it.

#include "OrvaneIntegration/MCPServer/MCPServer.h"

#include "OrvaneCore/App/AppConstants.h"
#include "OrvaneData/Store/DatabaseManager.h"
#include "OrvaneData/Records/Account.h"
#include "OrvaneData/Records/Message.h"
#include "OrvaneData/Records/RecordStore.h"
#include "OrvaneDomain/Actions/MessageActions.h"
#include "OrvaneDomain/Outbox/OutboxManager.h"
#include "OrvaneDomain/Repository/CompositionStore.h"
#include "OrvaneIntegration/MCPServer/MCPToolArguments.h"

namespace orvane {

using namespace Qt::StringLiterals;
using namespace mcptool;

namespace {

// The account whose address is `from`, exactly as given.
orvane::Task<Account> accountFor(DatabaseManager &database, QString from)
{
    std::optional<Account> account = co_await database.read([from](DatabaseConnection &db) {
        std::vector<Account> found =
            records::fetchSQL<Account>(db, u"SELECT * FROM accounts WHERE email = ? LIMIT 1"_s, {from});
        return found.empty() ? std::nullopt : std::optional(std::move(found.front()));
    });
    if (!account)
        throw MCPError::notFound(u"No account found with address '"_s + from + u'\'');
    co_return std::move(*account);
}

QString requiredText(const JSONRPCObject &arguments, const QString &name)
{
    std::optional<QString> value = text(arguments, name);
    if (!value)
        throw MCPError::invalidParams(u"'"_s + name + u"' is required"_s);
    return *value;
}

// Every address given, or the refusal that names the first that is none.
void requireAddresses(const QString &field, const QStringList &addresses)
{
    for (const QString &address : addresses)
        if (!EmailAddress::isMailbox(address))
            throw MCPError::invalidParams(u"'"_s + field + u"' holds \""_s + address + u"\", which is not an email address"_s);
}

// The string elements of an optional address list: none when it is absent
// or null. A list given in another form (an address as a plain string, as
// agents often write it) is refused rather than read as none: the message
// would otherwise leave without the copies asked for, reported as queued.
QStringList optionalAddresses(const JSONRPCObject &arguments, const QString &name)
{
    const JSONRPCValue *value = member(arguments, name);
    if (!value || value->isNull())
        return {};
    const JSONRPCValue::Array *list = value->arrayValue();
    if (!list)
        throw MCPError::invalidParams(u"'"_s + name + u"' must be an array of addresses"_s);
    return strings(list);
}

// The answer of a change the mail server is to follow, once its server work
// has ended: `done` when the server has it, with a note when it waits for
// the server, and the tool's failure when the server refused it.
orvane::Task<JSONRPCValue> serverAnswer(ActionResult result, QString done)
{
    switch (co_await MessageActions::serverOutcome(std::move(result))) {
    case ServerPropagation::Outcome::local:
    case ServerPropagation::Outcome::done:
        break;
    case ServerPropagation::Outcome::pending:
        co_return MCPServer::contentResult(
            done + u" here; the mail server could not be reached, the change is sent after the next sync"_s);
    case ServerPropagation::Outcome::refused:
        // Nothing of the change stays: the row is put back where the server
        // keeps the message, so the answer must not read as done.
        co_return MCPServer::errorResult(u"Not done: the mail server refused the change, and the message stays where "
                                         u"the server keeps it"_s);
    }
    co_return MCPServer::contentResult(done);
}

} // namespace

orvane::Task<JSONRPCValue> MCPServer::toolSendEmail(MCPServices services, JSONRPCObject arguments)
{
    const QString from = requiredText(arguments, u"from"_s);
    const JSONRPCValue::Array *toList = array(arguments, u"to"_s);
    if (!toList)
        throw MCPError::invalidParams(u"'to' is required and must be an array"_s);
    const QStringList to = strings(toList);
    if (to.isEmpty())
        throw MCPError::invalidParams(u"'to' must contain at least one address"_s);
    const QString subject = requiredText(arguments, u"subject"_s);
    const QString body = requiredText(arguments, u"body"_s);
    const QStringList cc = optionalAddresses(arguments, u"cc"_s);
    const QStringList bcc = optionalAddresses(arguments, u"bcc"_s);
    requireAddresses(u"to"_s, to);
    requireAddresses(u"cc"_s, cc);
    requireAddresses(u"bcc"_s, bcc);

    const Account account = co_await accountFor(services.database, from);
    // Into the outbox's queue, which the desktop program sends from: a row
    // stored beside it would never leave. The agent's outbox follows no
    // account manager, so the user's clinical accounts are named to it here
    // and get the same health-information check as the desktop's mail.
    OutboxManager &outbox = services.outbox;
    outbox.seedClinicalPolicies({account});
    const std::optional<QString> queued = co_await outbox.enqueue(OutgoingMessage{
        .accountID = account.id, .from = from, .to = to, .cc = cc, .bcc = bcc, .subject = subject, .bodyText = body});
    if (!queued)
        throw GenericError(services.outbox.lastError().value_or(u"The message could not be queued"_s));
    // The agent has no sending queue of its own: the desktop program's
    // outbox sends the row, at once while it runs, otherwise at its next
    // start. The answer says so, so an agent does not report it as sent.
    co_return contentResult(u"Email to "_s + to.join(u", "_s) + u" queued; sent when "_s + AppConstants::appName()
                            + u" runs"_s);
}

orvane::Task<JSONRPCValue> MCPServer::toolCreateDraft(MCPServices services, JSONRPCObject arguments)
{
    const QString from = requiredText(arguments, u"from"_s);
    const JSONRPCValue::Array *toList = array(arguments, u"to"_s);
    if (!toList)
        throw MCPError::invalidParams(u"'to' is required"_s);
    const QStringList to = strings(toList);
    const QString subject = requiredText(arguments, u"subject"_s);
    const QString body = requiredText(arguments, u"body"_s);

    const QString accountID = (co_await accountFor(services.database, from)).id;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    Message draft;
    draft.accountID = accountID;
    draft.fromAddress = from;
    draft.toAddresses = to;
    draft.subject = subject;
    draft.bodyText = body;
    draft.date = now;
    draft.createdAt = now;
    draft.updatedAt = now;
    draft.isDraft = true;
    draft.folderPath = u"Drafts"_s;
    co_await services.drafts.insertDraft(draft);
    co_return contentResult(u"Draft created with ID: "_s + draft.id);
}

orvane::Task<JSONRPCValue> MCPServer::toolMoveEmail(MCPServices services, JSONRPCObject arguments)
{
    const QString id = requiredText(arguments, u"id"_s);
    const QString folder = requiredText(arguments, u"folder"_s);
    MessageActions &actions = *services.actions;
    // The window's moves by the names a client uses for them; any other
    // name is a folder path of the message's account, which must have it.
    const QString name = folder.trimmed().toLower();
    // The outbox sends every unsent row wherever it is filed: moved to the
    // trash, the message would still go out. Its own cancel takes it back.
    const bool queued = co_await services.database.read([id](DatabaseConnection &db) {
        const std::optional<Message> message = records::fetchOne<Message>(db, id);
        return message && message->outboxStatus && outboxStillSends(*message->outboxStatus);
    });
    if (queued)
        co_return errorResult(u"Message "_s + id + u" is queued for sending: cancel it in the outbox"_s);
    const QSet<QString> ids{id};
    ActionResult result;
    if (name == u"archive"_s)
        result = co_await actions.archive(ids);
    else if (name == u"trash"_s || name == u"deleted"_s || name == u"deleted items"_s)
        result = co_await actions.trash(ids);
    else if (name == u"spam"_s || name == u"junk"_s)
        result = co_await actions.markSpam(ids);
    else if (name == u"inbox"_s)
        result = co_await actions.moveToInbox(ids);
    else
        result = co_await actions.moveToFolder(ids, folder);
    if (result.missing.contains(id))
        throw MCPError::notFound(u"Message not found: "_s + id);
    co_return co_await serverAnswer(std::move(result), u"Moved message "_s + id + u" to "_s + folder);
}

orvane::Task<JSONRPCValue> MCPServer::toolApplyLabel(MCPServices services, JSONRPCObject arguments)
{
    const QString messageID = requiredText(arguments, u"messageID"_s);
    const QString labelName = requiredText(arguments, u"labelName"_s);
    ActionResult result = co_await services.actions->applyLabel(messageID, labelName);
    co_return co_await serverAnswer(std::move(result),
                                    u"Label '"_s + labelName + u"' applied to message "_s + messageID);
}

orvane::Task<JSONRPCValue> MCPServer::toolOrvaneCreateRule(MCPServices services, JSONRPCObject arguments)
{
    const std::optional<QString> name = text(arguments, u"name"_s);
    if (!name || name->isEmpty())
        throw MCPError::invalidParams(u"'name' is required"_s);
    const JSONRPCValue::Array *conditionList = array(arguments, u"conditions"_s);
    if (!conditionList)
        throw MCPError::invalidParams(u"'conditions' is required and must be an array"_s);
    const JSONRPCValue::Array *actionList = array(arguments, u"actions"_s);
    if (!actionList)
        throw MCPError::invalidParams(u"'actions' is required and must be an array"_s);
    QList<StoredRuleCondition> conditions;
    for (const JSONRPCValue &condition : *conditionList)
        conditions.append(parseStoredRuleCondition(condition));
    QList<StoredRuleAction> actions;
    for (const JSONRPCValue &action : *actionList)
        actions.append(parseStoredRuleAction(action));
    if (conditions.isEmpty())
        throw MCPError::invalidParams(u"'conditions' must contain at least one condition"_s);
    if (actions.isEmpty())
        throw MCPError::invalidParams(u"'actions' must contain at least one action"_s);

    const QDateTime now = QDateTime::currentDateTimeUtc();
    Rule rule;
    rule.name = *name;
    rule.isEnabled = flag(arguments, u"enabled"_s).value_or(true);
    rule.priority = integer(arguments, u"priority"_s).value_or(0);
    rule.conditions = Rule::encode(conditions);
    rule.actions = Rule::encode(actions);
    rule.naturalLanguageDescription = text(arguments, u"description"_s);
    rule.createdAt = now;
    rule.updatedAt = now;
    co_await services.database.write([rule](DatabaseConnection &db) { records::insert(db, rule); });
    co_return contentResult(u"Rule created with ID: "_s + rule.id);
}

StoredRuleCondition MCPServer::parseStoredRuleCondition(const JSONRPCValue &value)
{
    const JSONRPCObject *object = value.objectValue();
    if (!object)
        throw MCPError::invalidParams(u"Each condition must be an object"_s);
    const std::optional<QString> field = text(*object, u"field"_s);
    const std::optional<QString> conditionValue = text(*object, u"value"_s);
    if (!field || !conditionValue)
        throw MCPError::invalidParams(u"Each condition requires 'field' and 'value'"_s);
    const QString operation =
        text(*object, u"operation"_s).value_or(text(*object, u"comparison"_s).value_or(u"contains"_s));
    return StoredRuleCondition{*field, operation, *conditionValue};
}

StoredRuleAction MCPServer::parseStoredRuleAction(const JSONRPCValue &value)
{
    const JSONRPCObject *object = value.objectValue();
    if (!object)
        throw MCPError::invalidParams(u"Each action must be an object"_s);
    const std::optional<QString> type = text(*object, u"type"_s);
    if (!type)
        throw MCPError::invalidParams(u"Each action requires 'type'"_s);
    return StoredRuleAction{*type, text(*object, u"value"_s)};
}

} // namespace orvane
