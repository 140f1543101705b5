#include "OrvaneDomain/Repository/MessageRequest.h"

#include "OrvaneDomain/Repository/RepositorySql.h"

#include "OrvaneData/Database/DatabaseConnection.h"

#include <QHash>
#include <QStringList>

#include <algorithm>

namespace orvane {

QString MessageRequest::whereClause() const
{
    if (conditions.isEmpty())
        return {};
    return QStringLiteral("WHERE ") + conditions.join(QStringLiteral(" AND "));
}

QString MessageRequest::source(const QString &index)
{
    if (index.isEmpty())
        return QStringLiteral("messages");
    return QStringLiteral("messages INDEXED BY \"") + index + QLatin1Char('"');
}

QString MessageRequest::pageSource() const
{
    if (folderEntries) {
        // The entries lead: their key orders the page.
        return QStringLiteral("message_folders CROSS JOIN messages ON messages.id = message_folders.messageID");
    }
    return source(pageIndex);
}

QString MessageRequest::dateColumn() const
{
    return folderEntries ? QStringLiteral("messageDate") : QStringLiteral("date");
}

QString MessageRequest::idColumn() const
{
    return folderEntries ? QStringLiteral("messageID") : QStringLiteral("id");
}

namespace FolderPathQuery {

namespace {

using RepositorySql::fixedLabelCondition;

// The fixed mailbox views. Each spells its conditions exactly as the partial
// index of its own that the "v50_folderViewIndexes" migration defines (fixed
// labels as literals, not bound), and names the indexes its page and its count
// read. The planner, which has no statistics, would otherwise lead with the
// account index the view statements also name, read every message of the
// mailbox and sort them: over a second for an empty view at 100,000 messages.
enum class View { inbox, setAside, sent, drafts, trash, spam, archive, outbox, pinned, snoozed, allMail };

struct ViewIndexes {
    const char *page;
    const char *count;
};

// The indexes of a view over a set of accounts. A view of one account leaves
// the busy views (the inbox, all mail, the archive) to the planner, which
// serves one account well from the indexes led by the account; the others
// read their own small index as over a set.
ViewIndexes viewIndexes(View view, bool oneAccount)
{
    switch (view) {
    case View::inbox:
        return oneAccount ? ViewIndexes{nullptr, nullptr}
                          : ViewIndexes{"idx_messages_inbox_date", "idx_messages_count_inbox"};
    case View::allMail:
        return oneAccount ? ViewIndexes{nullptr, nullptr}
                          : ViewIndexes{"idx_messages_isTrashed_date", "idx_messages_count_all_mail"};
    case View::archive:
        return {nullptr, nullptr};
    case View::setAside:
        return {"idx_messages_view_set_aside", "idx_messages_view_set_aside"};
    case View::sent:
        return {"idx_messages_view_sent", "idx_messages_view_sent"};
    case View::drafts:
        return {"idx_messages_view_drafts", "idx_messages_view_drafts"};
    case View::trash:
        return {"idx_messages_view_trash_copies", "idx_messages_view_trash_copies"};
    case View::spam:
        return {"idx_messages_view_spam", "idx_messages_view_spam"};
    case View::outbox:
        return {"idx_messages_view_outbox", "idx_messages_view_outbox"};
    case View::pinned:
        return {"idx_messages_view_pinned", "idx_messages_view_pinned"};
    case View::snoozed:
        return {"idx_messages_view_snoozed", "idx_messages_view_snoozed"};
    }
    return {nullptr, nullptr};
}

// The inbox's conditions but the moving one, snoozing: the conditions of the
// kept inbox count and of the inbox's partial indexes ("v50_folderViewIndexes",
// "v57_mailboxCounts"), written the same way.
QStringList inboxConditions()
{
    return {QStringLiteral("isInbox = 1"),
            QStringLiteral("isDone = 0"),
            QStringLiteral("NOT (") + fixedLabelCondition(QStringLiteral("labels"), QStringLiteral("SET_ASIDE"))
                + QLatin1Char(')'),
            QStringLiteral("isTrashed = 0"),
            QStringLiteral("isArchived = 0"),
            QStringLiteral("isDraft = 0")};
}

// The messages of one account's folder or label `name`, through their entries.
void addFolderEntries(MessageRequest &request, const QString &accountID, const QString &name, bool labelsOnly)
{
    request.add(QStringLiteral("folderName = ?"), name);
    request.add(QStringLiteral("folderAccountID = ?"), accountID);
    if (labelsOnly)
        request.add(QStringLiteral("isLabel = 1"));
    request.folderEntries = MessageRequest::FolderEntries{name, accountID, labelsOnly};
}

void addView(MessageRequest &request, View view, bool oneAccount, const QDateTime &now)
{
    const QString labels = QStringLiteral("labels");
    switch (view) {
    case View::inbox:
        request.conditions += inboxConditions();
        // A snoozed message waits in Snoozed until it wakes.
        request.add(QStringLiteral("(snoozedUntil IS NULL OR snoozedUntil <= ?)"), now);
        request.countMailbox = QStringLiteral("inbox");
        request.snoozedBeyond = now;
        break;
    case View::setAside:
        request.add(fixedLabelCondition(labels, QStringLiteral("SET_ASIDE")));
        break;
    case View::sent:
        request.add(fixedLabelCondition(labels, QStringLiteral("SENT")));
        request.countMailbox = QStringLiteral("sent");
        break;
    case View::drafts:
        request.add(QStringLiteral("(isDraft = 1 OR folderPath = 'DRAFT' COLLATE NOCASE)"));
        break;
    case View::trash:
        // Deleted here, or with a copy in the server's trash folder: the row
        // of a message held in several folders carries each copy's labels.
        request.add(QStringLiteral("(isTrashed = 1 OR ") + fixedLabelCondition(labels, QStringLiteral("TRASH"))
                    + QLatin1Char(')'));
        break;
    case View::spam:
        request.add(QStringLiteral("(folderPath = 'SPAM' COLLATE NOCASE OR ")
                    + fixedLabelCondition(labels, QStringLiteral("SPAM")) + QLatin1Char(')'));
        break;
    case View::archive:
        // Archived here, or with a copy in the server's archive folder
        // ("v68_copiesInArchiveAndTrash" keeps its count).
        request.add(QStringLiteral("(isArchived = 1 OR ") + fixedLabelCondition(labels, QStringLiteral("ARCHIVE"))
                    + QLatin1Char(')'));
        request.countMailbox = QStringLiteral("archive");
        break;
    case View::outbox:
        // A sent message keeps its outbox state until it expires but waits
        // for nothing: the Outbox lists, and counts, only what is still due.
        request.add(QStringLiteral("outboxStatus IS NOT NULL"));
        request.add(QStringLiteral("outboxStatus != 'sent'"));
        break;
    case View::pinned:
        request.add(QStringLiteral("isPinned = 1"));
        break;
    case View::snoozed:
        request.add(QStringLiteral("snoozedUntil IS NOT NULL"));
        request.add(QStringLiteral("snoozedUntil > ?"), now);
        break;
    case View::allMail:
        request.add(QStringLiteral("isTrashed = 0"));
        request.countMailbox = QStringLiteral("allMail");
        break;
    }
    const ViewIndexes indexes = viewIndexes(view, oneAccount);
    request.pageIndex = QString::fromLatin1(indexes.page);
    request.countIndex = QString::fromLatin1(indexes.count);
}

void addAccountSet(MessageRequest &request, const QSet<QString> &accountIDs)
{
    // Sorted so that equal sets give equal statements (and cached plans).
    QStringList ids(accountIDs.begin(), accountIDs.end());
    std::sort(ids.begin(), ids.end());
    request.arguments.insert(request.arguments.end(), ids.begin(), ids.end());
    request.conditions.append(QStringLiteral("accountID IN (") + placeholders(int(ids.size())) + QLatin1Char(')'));
    request.accountIDs = ids;
}

std::optional<View> unifiedView(ViewSelection::Unified unified)
{
    using Unified = ViewSelection::Unified;
    switch (unified) {
    case Unified::inboxes:
        return View::inbox;
    case Unified::sent:
        return View::sent;
    case Unified::drafts:
        return View::drafts;
    case Unified::trash:
        return View::trash;
    case Unified::spam:
        return View::spam;
    case Unified::allMail:
        return View::allMail;
    case Unified::pinned:
        return View::pinned;
    case Unified::snoozed:
        return View::snoozed;
    case Unified::setAside:
        return View::setAside;
    case Unified::outbox:
        return View::outbox;
    // Not mail the repository lists: the follow-ups come from their own
    // query, the panels show no mail.
    case Unified::followUp:
    case Unified::calendar:
    case Unified::contacts:
    case Unified::tasks:
        return std::nullopt;
    }
    return std::nullopt;
}

// The standard views of one account, by their exact names.
std::optional<View> standardFolder(const QString &name)
{
    static const QHash<QString, View> views = {
        {QStringLiteral("INBOX"), View::inbox},     {QStringLiteral("Set Aside"), View::setAside},
        {QStringLiteral("Sent"), View::sent},       {QStringLiteral("Drafts"), View::drafts},
        {QStringLiteral("Trash"), View::trash},     {QStringLiteral("Archive"), View::archive},
        {QStringLiteral("Outbox"), View::outbox},   {QStringLiteral("Pinned"), View::pinned},
        {QStringLiteral("Snoozed"), View::snoozed}, {QStringLiteral("All Mail"), View::allMail},
    };
    const auto it = views.constFind(name);
    return it == views.constEnd() ? std::nullopt : std::optional<View>(*it);
}

} // namespace

std::optional<MessageRequest> messageQuery(const ViewSelection &selection, const QSet<QString> &accountIDs,
                                           const QDateTime &now)
{
    MessageRequest request;
    switch (selection.kind()) {
    case ViewSelection::Kind::unified: {
        const auto view = unifiedView(*selection.unifiedView());
        if (!view || accountIDs.isEmpty())
            return std::nullopt;
        addView(request, *view, false, now);
        addAccountSet(request, accountIDs);
        return request;
    }
    case ViewSelection::Kind::bundle:
        if (accountIDs.isEmpty())
            return std::nullopt;
        request.add(QStringLiteral("bundleID = ?"), selection.name());
        request.add(QStringLiteral("isTrashed = 0"));
        addAccountSet(request, accountIDs);
        return request;
    case ViewSelection::Kind::accountLabel:
    case ViewSelection::Kind::accountFolder:
        break;
    case ViewSelection::Kind::sharedInbox:
    case ViewSelection::Kind::flagTag:
    case ViewSelection::Kind::savedSearch:
    case ViewSelection::Kind::other:
        return std::nullopt;
    }
    const QString &accountID = selection.accountID();
    if (!accountIDs.contains(accountID))
        return std::nullopt;

    request.add(QStringLiteral("accountID = ?"), accountID);
    request.accountIDs = {accountID};
    if (selection.kind() == ViewSelection::Kind::accountLabel) {
        // A label named by the path, which came from outside: bound.
        addFolderEntries(request, accountID, selection.name(), true);
        return request;
    }
    // The standard views are the account's own top-level entries: a server
    // folder below one of them ("Sent/2019", "INBOX/Receipts") is a folder of
    // its own and gets the folder-or-label view below.
    if (const auto view = standardFolder(selection.name())) {
        addView(request, *view, true, now);
        return request;
    }

    // The folder, or a label of the same name.
    addFolderEntries(request, accountID, selection.name(), false);
    return request;
}

QString pageStatement(const ViewSelection &selection, const MessageRequest &request)
{
    const QString order = isSnoozedView(selection) ? QStringLiteral("snoozedUntil ASC")
                                                          : request.dateColumn() + QStringLiteral(" DESC");
    return QStringLiteral("SELECT messages.* FROM ") + request.pageSource() + QLatin1Char(' ')
        + request.whereClause() + QStringLiteral(" ORDER BY ") + order + QStringLiteral(" LIMIT ?");
}

CountStatement countStatement(const MessageRequest &request)
{
    if (const auto &entries = request.folderEntries) {
        return {QStringLiteral("SELECT COUNT(*) FROM message_folders WHERE folderName = ? AND folderAccountID = ?")
                    + (entries->labelsOnly ? QStringLiteral(" AND isLabel = 1") : QString()),
                {entries->name, entries->accountID}};
    }
    if (request.countMailbox.isEmpty() || request.accountIDs.isEmpty()) {
        return {QStringLiteral("SELECT COUNT(*) FROM ") + MessageRequest::source(request.countIndex)
                    + QLatin1Char(' ') + request.whereClause(),
                request.arguments};
    }
    const QString accounts = QStringLiteral("accountID IN (") + placeholders(int(request.accountIDs.size()))
        + QLatin1Char(')');
    CountStatement count;
    count.sql = QStringLiteral("SELECT (SELECT COALESCE(SUM(messages), 0) FROM mailbox_counts WHERE mailbox = ? AND ")
        + accounts + QLatin1Char(')');
    count.arguments.push_back(request.countMailbox);
    count.arguments.insert(count.arguments.end(), request.accountIDs.begin(), request.accountIDs.end());
    if (request.snoozedBeyond) {
        // Few messages wait snoozed, and their own index holds every
        // condition: taking them away reads no row.
        MessageRequest snoozed;
        snoozed.conditions = inboxConditions();
        snoozed.add(QStringLiteral("snoozedUntil IS NOT NULL"));
        snoozed.add(QStringLiteral("snoozedUntil > ?"), *request.snoozedBeyond);
        snoozed.add(accounts);
        snoozed.arguments.insert(snoozed.arguments.end(), request.accountIDs.begin(), request.accountIDs.end());
        count.sql += QStringLiteral(" - (SELECT COUNT(*) FROM ")
            + MessageRequest::source(QStringLiteral("idx_messages_inbox_snoozed")) + QLatin1Char(' ')
            + snoozed.whereClause() + QLatin1Char(')');
        count.arguments.insert(count.arguments.end(), snoozed.arguments.begin(), snoozed.arguments.end());
    }
    return count;
}

bool isSnoozedView(const ViewSelection &selection)
{
    return selection.is(ViewSelection::Unified::snoozed) || selection.isAccountFolder(QLatin1StringView("Snoozed"));
}

} // namespace FolderPathQuery
} // namespace orvane
