// The stored rules and the labels of the accounts. The handlers store, list
// and delete rows only: no rule is evaluated here and no label of this list
// reaches a mail server.

#include "OrvaneIntegration/Servers/REST/RESTHandlers.h"

#include "OrvaneCore/Async/Async.h"
#include "OrvaneCore/Logging/Log.h"
#include "OrvaneData/Store/DatabaseManager.h"
#include "OrvaneData/Records/Label.h"
#include "OrvaneData/Records/RecordStore.h"
#include "OrvaneData/Records/Rule.h"
#include "OrvaneIntegration/Servers/REST/LocalRESTServer.h"
#include "OrvaneIntegration/Servers/REST/RESTError.h"

namespace orvane {

using namespace Qt::StringLiterals;

namespace {

// The type a failed read wanted, from the reader's "<found>, expected <type>".
QString expectedType(const JsonDecodingError &error)
{
    // The last occurrence counts, so a found value that itself contains the phrase does not cut
    // the text early. The 11 is the length of ", expected ": "a string, expected Int" gives "Int".
    // A reason without the phrase is used whole.
    const qsizetype at = error.reason().lastIndexOf(u", expected "_s);
    return at < 0 ? error.reason() : error.reason().mid(at + 11);
}

// The reasons of a generic content decoder: the kind of failure, the dotted
// path of the value ("conditions.Index 0.field"), then the reader's own
// sentence.
[[noreturn]] void refuseRuleBody(const JsonDecodingError &error)
{
    // A copy, because the missing-key case takes its last component off. Each reason below ends in
    // a space, since the error's own description is appended to it in the reply.
    QStringList path = error.components();
    QString reason;
    switch (error.kind()) {
    case JsonDecodingError::Kind::typeMismatch:
        reason = u"Value was not of type '%1' at path '%2'. "_s.arg(expectedType(error), path.join(u'.'));
        break;
    case JsonDecodingError::Kind::null:
        reason = u"No value found (expected type '%1') at path '%2'. "_s.arg(expectedType(error), path.join(u'.'));
        break;
    // The last component is the absent key and the rest is where it was looked for: conditions,
    // Index 0, field reads as key 'field' at path 'conditions.Index 0'. takeLast needs a non-empty
    // list, hence the test.
    case JsonDecodingError::Kind::missing: {
        const QString key = path.isEmpty() ? QString() : path.takeLast();
        reason = u"No such key '%1' at path '%2'. "_s.arg(key, path.join(u'.'));
        break;
    }
    case JsonDecodingError::Kind::malformed:
    case JsonDecodingError::Kind::other:
        reason = u"Data corrupted at path '%1'. "_s.arg(path.join(u'.'));
        break;
    }
    qCCritical(LocalRESTServer::logger(), "Rule request decode failed: %s", qUtf8Printable(error.description()));
    throw RESTError(400, reason + error.description());
}

// Parsing and reading share the try, so a JsonDecodingError from either becomes the 400 of
// refuseRuleBody; other exceptions pass through unchanged. The catch needs no return because
// refuseRuleBody never returns.
APIRuleCreateRequest readRuleBody(const QByteArray &body)
{
    try {
        return json::read<APIRuleCreateRequest>(LocalRESTServer::parseBodyJSON(body));
    } catch (const JsonDecodingError &error) {
        refuseRuleBody(error);
    }
}

} // namespace

orvane::Task<APIRuleCreateRequest> RESTHandlers::decodeRuleCreateRequest(HTTPRequest request)
{
    const std::optional<QByteArray> contentType = request.header("Content-Type");
    if (!contentType)
        throw RESTError(415, u"Can't decode data without a content type"_s);
    // Parameters and letter case do not matter: "Application/JSON; charset=utf-8" becomes
    // "application/json".
    const QByteArray mediaType = contentType->split(';').first().trimmed().toLower();
    if (mediaType != "application/json")
        throw RESTError(415, u"Support for reading media type '%1' has not been configured."_s.arg(
                                 QString::fromLatin1(mediaType)));
    // An absent body is read as empty bytes, so it is left to the JSON reader to judge rather than
    // refused here.
    QByteArray body = request.body.value_or(QByteArray());
    // Only a body above the threshold goes to the pool; one of exactly that size is decoded in
    // place. The closure takes the bytes over, so body must not be used after the move.
    if (body.size() > LocalRESTServer::poolCodingThreshold)
        co_return co_await runOnPool([body = std::move(body)] { return readRuleBody(body); });
    co_return readRuleBody(body);
}

orvane::Task<APISuccessResponse> RESTHandlers::handleCreateRule(APIRuleCreateRequest request) const
{
    // Validation comes before the write, and from here on the log and the reply use the validated
    // rule's name, not the request's.
    const Rule rule = validatedRuleCreateRequest(request);
    co_await m_services.database.write([rule](DatabaseConnection &db) { records::insert(db, rule); });
    qCInfo(LocalRESTServer::logger(), "Created automation rule '%s' via REST API",
           qUtf8Printable(privateValue(rule.name)));
    co_return succeeded(u"Rule created: "_s + rule.name);
}

orvane::Task<QList<APIRuleSummary>> RESTHandlers::handleListRules() const
{
    co_return co_await m_services.database.read([](DatabaseConnection &db) {
        QList<APIRuleSummary> list;
        // Rules of one priority in the order they were made.
        for (const Rule &rule : records::fetchAll<Rule>(db, {{}, {}, u"priority DESC, createdAt ASC"_s, {}}))
            list.append({rule.id, rule.name, rule.isEnabled, rule.priority, rule.naturalLanguageDescription});
        return list;
    });
}

orvane::Task<APISuccessResponse> RESTHandlers::handleDeleteRule(QString id) const
{
    LocalRESTServer::validateIdentifier(id, u"rule ID"_s);
    // The delete itself tells whether the rule was there, which saves a lookup beforehand; false
    // becomes the 404.
    const bool deleted = co_await m_services.database.write(
        [id](DatabaseConnection &db) { return records::deleteByID<Rule>(db, id); });
    if (!deleted)
        throw RESTError(404, u"Rule not found: "_s + id);
    co_return succeeded(u"Rule deleted"_s);
}

orvane::Task<QList<APILabelSummary>> RESTHandlers::handleListLabels() const
{
    // Labels of all accounts come in one list, told apart by accountID. Equal names in different
    // accounts have no fixed order between them.
    co_return co_await m_services.database.read([](DatabaseConnection &db) {
        QList<APILabelSummary> list;
        // The column's binary order: code point by code point, capitals first.
        for (const MailLabel &label : records::fetchAll<MailLabel>(db, {{}, {}, u"name ASC"_s, {}}))
            list.append({label.id, label.accountID, label.name, label.color, label.isSystem});
        return list;
    });
}

orvane::Task<APISuccessResponse> RESTHandlers::handleCreateLabel(APILabelCreateRequest request) const
{
    // The account must exist (400), and a name it has already is a conflict
    // (409): the store would refuse both, and the client needs to know why.
    const Account account = co_await loadAccount(request.accountID);
    // isSystem is not taken from the request, so it keeps the record's default.
    MailLabel label;
    label.accountID = account.id;
    label.name = request.name;
    label.color = request.color;
    // The check and the insert stay in one write: with a separate read first, another request
    // could add the same name in between. The closure only reports the outcome, and the status is
    // chosen after it.
    const bool created = co_await m_services.database.write([label](DatabaseConnection &db) {
        // The name is looked up within its account, so "Work" may exist once in each of two
        // accounts.
        if (db.fetchOne(u"SELECT 1 FROM labels WHERE accountID = ? AND name = ?"_s, {label.accountID, label.name}))
            return false;
        records::insert(db, label);
        return true;
    });
    if (!created)
        throw RESTError(409, u"The account already has a label named "_s + request.name);
    qCInfo(LocalRESTServer::logger(), "Created label '%s' for account %s via REST API",
           qUtf8Printable(privateValue(label.name)), qUtf8Printable(privateValue(label.accountID)));
    co_return succeeded(u"Label created: "_s + request.name);
}

orvane::Task<APISuccessResponse> RESTHandlers::handleDeleteLabel(QString id) const
{
    LocalRESTServer::validateIdentifier(id, u"label ID"_s);
    enum class Found { none, system, deleted };
    // Lookup, system check and delete share one write, so the decision rests on the row that is
    // deleted. The three outcomes are kept apart because an unknown label answers 404 and a system
    // label 400.
    const Found found = co_await m_services.database.write([id](DatabaseConnection &db) {
        const std::optional<MailLabel> label = records::fetchOne<MailLabel>(db, id);
        if (!label)
            return Found::none;
        // This must come before deleteRecord, as nothing later in this handler would keep a system
        // label from being removed.
        if (label->isSystem)
            return Found::system;
        records::deleteRecord(db, *label);
        return Found::deleted;
    });
    if (found == Found::none)
        throw RESTError(404, u"Label not found: "_s + id);
    if (found == Found::system)
        throw RESTError(400, u"Cannot delete system label"_s);
    co_return succeeded(u"Label deleted"_s);
}

} // namespace orvane
