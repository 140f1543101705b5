// The tools that change mail data: outgoing mail, drafts, folders, labels
// and stored rules. A move makes the window's row change and reaches the
// mail server through the same server propagation.

#include "OrvaneIntegration/MCPServer/MCPServer.h"

#include "OrvaneCore/App/AppConstants.h"
#include "OrvaneData/Store/DatabaseManager.h"
#include "OrvaneData/Records/Account.h"
#include "OrvaneData/Records/Message.h"
#include "OrvaneData/Records/RecordStore.h"
#include "OrvaneDomain/Repository/MessageActionStatements.h"
#include "OrvaneDomain/Outbox/OutboxManager.h"
#include "OrvaneDomain/Propagation/ServerPropagation.h"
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
    const QStringList cc = strings(array(arguments, u"cc"_s));
    const QStringList bcc = strings(array(arguments, u"bcc"_s));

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
    co_await services.database.write([draft](DatabaseConnection &db) { records::insert(db, draft); });
    co_return contentResult(u"Draft created with ID: "_s + draft.id);
}

orvane::Task<JSONRPCValue> MCPServer::toolMoveEmail(MCPServices services, JSONRPCObject arguments)
{
    const QString id = requiredText(arguments, u"id"_s);
    const QString folder = requiredText(arguments, u"folder"_s);
    // The window's moves by the names a client uses for them; any other
    // name is a folder path of the message's account.
    const QString name = folder.trimmed().toLower();
    QString serverFolder = folder;
    std::optional<QString> statement;
    if (name == u"archive"_s) {
        serverFolder = u"Archive"_s;
        statement = MessageActionStatements::archive();
    } else if (name == u"trash"_s || name == u"deleted"_s || name == u"deleted items"_s) {
        serverFolder = u"TRASH"_s;
        statement = MessageActionStatements::trash();
    } else if (name == u"spam"_s || name == u"junk"_s) {
        serverFolder = u"SPAM"_s;
        statement = MessageActionStatements::spam();
    } else if (name == u"inbox"_s) {
        serverFolder = u"INBOX"_s;
        statement = MessageActionStatements::inbox();
    }
    const std::shared_ptr<ServerPropagation> propagation = services.propagation;
    // Where the server held the message before, read in the write that moves it.
    const ServerLocation before = co_await services.database.write([id, folder, statement](DatabaseConnection &db) {
        std::optional<Message> message = records::fetchOne<Message>(db, id);
        if (!message)
            throw MCPError::notFound(u"Message not found: "_s + id);
        const ServerLocation location{message->folderPath, message->providerUID};
        if (statement) {
            db.execute(QString(*statement).replace(u"$PH"_s, u"?"_s), {id});
        } else {
            message->folderPath = folder;
            message->isInbox = folder.compare(u"INBOX"_s, Qt::CaseInsensitive) == 0;
            message->updatedAt = QDateTime::currentDateTimeUtc();
            records::update(db, *message);
        }
        return location;
    });
    if (!propagation)
        co_return contentResult(u"Moved message "_s + id + u" to "_s + folder);
    co_await propagation->propagateMoves({id}, serverFolder, {{id, before}}, {});
    // A move the server refused (or could not be reached for) stays stored
    // and is tried again after the account's next sync: the answer says so.
    const bool waiting = co_await services.database.read([id](DatabaseConnection &db) {
        return db.fetchInteger(u"SELECT COUNT(*) FROM pending_server_changes WHERE messageID = ?"_s, {id}).value_or(0) > 0;
    });
    if (waiting)
        co_return contentResult(u"Moved message "_s + id + u" to "_s + folder
                                + u" here; the mail server has not taken the move yet, it is tried again after the next sync"_s);
    co_return contentResult(u"Moved message "_s + id + u" to "_s + folder);
}

orvane::Task<JSONRPCValue> MCPServer::toolApplyLabel(MCPServices services, JSONRPCObject arguments)
{
    const QString messageID = requiredText(arguments, u"messageID"_s);
    const QString labelName = requiredText(arguments, u"labelName"_s);
    co_await services.database.write([messageID, labelName](DatabaseConnection &db) {
        std::optional<Message> message = records::fetchOne<Message>(db, messageID);
        if (!message)
            throw MCPError::notFound(u"Message not found: "_s + messageID);
        if (message->labels.contains(labelName))
            return;
        message->labels.append(labelName);
        records::update(db, *message);
    });
    co_return contentResult(u"Label '"_s + labelName + u"' applied to message "_s + messageID);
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
