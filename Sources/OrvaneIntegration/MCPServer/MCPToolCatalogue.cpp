// The 17 tools as agents see them, and the date forms tools accept.

#include "OrvaneIntegration/MCPServer/MCPServer.h"

#include <QRegularExpression>

namespace orvane {

using namespace Qt::StringLiterals;

namespace {

// One row of a tool's parameter table, which tool() turns into a JSON schema. Rows are
// brace-initialised by position, and name, type and description share one C type, so the compiler
// accepts them in any order. A row of three strings leaves stringItems false.
struct Property {
    const char *name;
    const char *type;
    const char *description;
    // Address lists say what their elements are; rule lists do not.
    bool stringItems = false;
};

// Assembles one catalogue entry, with its parameters as a JSON Schema object. For get_thread the
// schema is {"type":"object","properties":{"threadID":{"type":"string","description":"Thread
// ID"}},"required":["threadID"]}. Names in `required` are not compared with `properties`, so both
// must be spelled alike by hand.
MCPToolDescriptor tool(const char *name, const char *description, std::initializer_list<Property> properties,
                       std::initializer_list<const char *> required = {})
{
    JSONRPCObject members;
    for (const Property &property : properties) {
        JSONRPCObject schema{{u"type"_s, property.type}, {u"description"_s, property.description}};
        // Meant for rows whose type is "array"; the flag is not checked against the type.
        if (property.stringItems)
            schema.insert_or_assign(u"items"_s, JSONRPCObject{{u"type"_s, u"string"_s}});
        // Keyed by parameter name: should a name be given twice, the later row replaces the
        // earlier.
        members.insert_or_assign(QString::fromUtf8(property.name), std::move(schema));
    }
    // "properties" is written even when the tool takes nothing, as an empty object.
    JSONRPCObject inputSchema{{u"type"_s, u"object"_s}, {u"properties"_s, std::move(members)}};
    // With no required names the key is left out altogether, rather than sent as an empty array.
    if (required.size() > 0) {
        JSONRPCValue::Array names;
        for (const char *field : required)
            names.push_back(field);
        inputSchema.insert_or_assign(u"required"_s, std::move(names));
    }
    return MCPToolDescriptor{QString::fromUtf8(name), QString::fromUtf8(description), std::move(inputSchema)};
}

} // namespace

// What tools/list sends, in this order. callTool picks the tool through its own chain of name
// comparisons, so a new tool needs an entry in both; one listed only here is answered with
// toolNotFound. dispatch passes arguments on without consulting these schemas, so changing a
// schema alters what clients are told, not what a tool accepts.
const std::vector<MCPToolDescriptor> &MCPServer::toolDescriptors()
{
    // Built once, on the first call, and constant from then on, so the returned reference stays
    // good between requests.
    static const std::vector<MCPToolDescriptor> tools{
        tool("search_emails", "Search emails across accounts by query string",
             {{"query", "string", "Search query"},
              {"account", "string", "Account ID filter (optional)"},
              {"folder", "string", "Folder path filter (optional)"},
              {"limit", "integer", "Max results (default 20)"}},
             {"query"}),
        tool("read_email", "Read full email content by message ID", {{"id", "string", "Message ID"}}, {"id"}),
        tool("send_email", "Send an email message",
             {{"from", "string", "Sender email address"},
              {"to", "array", "Recipient email addresses", true},
              {"subject", "string", "Email subject"},
              {"body", "string", "Email body text"},
              {"cc", "array", "CC addresses (optional)", true},
              {"bcc", "array", "BCC addresses (optional)", true}},
             {"from", "to", "subject", "body"}),
        tool("get_unread", "Get unread email counts per account",
             {{"account", "string", "Account ID (optional, all if omitted)"}}),
        tool("list_accounts", "List all configured email accounts", {}),
        tool("get_thread", "Get all messages in an email thread", {{"threadID", "string", "Thread ID"}}, {"threadID"}),
        tool("move_email", "Move an email to a different folder",
             {{"id", "string", "Message ID"}, {"folder", "string", "Target folder path"}}, {"id", "folder"}),
        tool("create_draft", "Create an email draft",
             {{"from", "string", "Sender address"},
              {"to", "array", "Recipients", true},
              {"subject", "string", "Subject line"},
              {"body", "string", "Body text"}},
             {"from", "to", "subject", "body"}),
        tool("list_labels", "List all labels/folders for an account", {{"account", "string", "Account ID (optional)"}}),
        tool("apply_label", "Apply a label to a message",
             {{"messageID", "string", "Message ID"}, {"labelName", "string", "Label name to apply"}},
             {"messageID", "labelName"}),
        tool("get_contacts", "Search or list contacts", {{"query", "string", "Search query (optional)"}}),
        tool("get_subscriptions", "List detected email subscriptions and newsletters", {}),
        tool("orvane_create_rule", "Create a Orvane automation rule",
             {{"name", "string", "Rule name"},
              {"conditions", "array", "Rule conditions"},
              {"actions", "array", "Rule actions"},
              {"priority", "integer", "Lower values run first"},
              {"enabled", "boolean", "Whether the rule is active"},
              {"description", "string", "Natural language summary"}},
             {"name", "conditions", "actions"}),
        tool("orvane_snooze", "Snooze a message until an ISO-8601 date",
             {{"id", "string", "Message ID"}, {"until", "string", "ISO-8601 date/time"}}, {"id", "until"}),
        tool("orvane_screener_decide", "Approve, reject, or block a pending screener sender",
             {{"senderEmail", "string", "Sender email"}, {"decision", "string", "approve, reject, or block"}},
             {"senderEmail", "decision"}),
        tool("orvane_analytics", "Return local email analytics for a recent date window",
             {{"days", "integer", "Lookback window, default 30"}, {"account", "string", "Optional account ID"}}),
        tool("orvane_bundle_list", "List Orvane bundles with message counts", {}),
    };
    return tools;
}

// The formatter carries no state, so any two are interchangeable. What it writes for a valid date
// with a four-digit year is a form parseMCPDate reads back.
MCPISODateFormatter MCPServer::makeMCPISODateFormatter()
{
    return MCPISODateFormatter();
}

// Checks the shape first, then the values. "2024-05-01T10:00:00+02:00" passes both and is the
// moment the formatter writes as "2024-05-01T08:00:00.000Z"; "2024-05-01" fails at the shape.
std::optional<QDateTime> MCPServer::parseMCPDate(const QString &text)
{
    // Qt's ISO reader also takes a date alone or a time without a zone, which
    // name no moment: the form is checked here first.
    static const QRegularExpression form(
        uR"(^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(\.\d+)?(Z|[+-]\d{2}:\d{2})$)"_s);
    // The pattern counts digits without judging them, and takes neither surrounding spaces nor a
    // lower-case "t" or "z".
    if (!form.match(text).hasMatch())
        return std::nullopt;
    // QDateTime holds milliseconds, so finer fraction digits are not kept.
    QDateTime date = QDateTime::fromString(text, Qt::ISODateWithMs);
    // Catches well-formed text that names no real date: "2024-13-01T00:00:00Z" matches the
    // pattern, but there is no month 13.
    if (!date.isValid())
        return std::nullopt;
    return date;
}

} // namespace orvane
