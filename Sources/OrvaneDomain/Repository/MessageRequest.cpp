#include "OrvaneDomain/Repository/MessageRequest.h"

#include "OrvaneDomain/Repository/RepositorySql.h"

#include "OrvaneData/Database/DatabaseConnection.h"

#include <QStringList>

#include <algorithm>

namespace orvane {

QString MessageRequest::whereClause() const
{
    if (conditions.isEmpty())
        return {};
    return QStringLiteral("WHERE ") + conditions.join(QStringLiteral(" AND "));
}

namespace FolderPathQuery {

namespace {

using RepositorySql::labelCondition;
using RepositorySql::labelPattern;

void addInboxView(MessageRequest &request)
{
    request.add(QStringLiteral("isInbox = 1"));
    request.add(QStringLiteral("isDone = 0"));
    request.add(QStringLiteral("NOT (") + labelCondition(QStringLiteral("labels")) + QLatin1Char(')'),
                labelPattern(QStringLiteral("SET_ASIDE")));
    request.add(QStringLiteral("isTrashed = 0"));
    request.add(QStringLiteral("isArchived = 0"));
    request.add(QStringLiteral("isDraft = 0"));
}

void addLabel(MessageRequest &request, const QString &label)
{
    request.add(labelCondition(QStringLiteral("labels")), labelPattern(label));
}

void addSnoozed(MessageRequest &request, const QDateTime &now)
{
    request.add(QStringLiteral("snoozedUntil IS NOT NULL"));
    request.add(QStringLiteral("snoozedUntil > ?"), now);
}

void addDrafts(MessageRequest &request)
{
    request.add(QStringLiteral("(isDraft = 1 OR folderPath = 'DRAFT' COLLATE NOCASE)"));
}

void addAccountSet(MessageRequest &request, const QSet<QString> &accountIDs)
{
    // Sorted so that equal sets give equal statements (and cached plans).
    QStringList ids(accountIDs.begin(), accountIDs.end());
    std::sort(ids.begin(), ids.end());
    request.arguments.insert(request.arguments.end(), ids.begin(), ids.end());
    request.conditions.append(QStringLiteral("accountID IN (") + placeholders(int(ids.size())) + QLatin1Char(')'));
}

// The virtual folder's conditions without the account set; false when the
// name is not a virtual folder.
bool addVirtualFolder(MessageRequest &request, const QString &path, const QDateTime &now)
{
    if (path == QLatin1String("ALL_INBOXES")) {
        addInboxView(request);
    } else if (path == QLatin1String("ALL_SENT")) {
        addLabel(request, QStringLiteral("SENT"));
    } else if (path == QLatin1String("ALL_DRAFTS")) {
        addDrafts(request);
    } else if (path == QLatin1String("ALL_TRASH")) {
        request.add(QStringLiteral("isTrashed = 1"));
    } else if (path == QLatin1String("ALL_SPAM")) {
        request.add(QStringLiteral("(folderPath = 'SPAM' COLLATE NOCASE OR ") + labelCondition(QStringLiteral("labels"))
                        + QLatin1Char(')'),
                    labelPattern(QStringLiteral("SPAM")));
    } else if (path == QLatin1String("ALL_MAIL")) {
        request.add(QStringLiteral("isTrashed = 0"));
    } else if (path == QLatin1String("ALL_PINNED")) {
        request.add(QStringLiteral("isPinned = 1"));
    } else if (path == QLatin1String("ALL_SNOOZED")) {
        addSnoozed(request, now);
    } else if (path == QLatin1String("ALL_SET_ASIDE")) {
        addLabel(request, QStringLiteral("SET_ASIDE"));
    } else if (path == QLatin1String("ALL_OUTBOX")) {
        request.add(QStringLiteral("outboxStatus IS NOT NULL"));
    } else {
        return false;
    }
    return true;
}

// The standard views of one account; false when `name` is none of them.
bool addStandardFolder(MessageRequest &request, const QString &name, const QDateTime &now)
{
    if (name == QLatin1String("INBOX")) {
        addInboxView(request);
    } else if (name == QLatin1String("Set Aside")) {
        addLabel(request, QStringLiteral("SET_ASIDE"));
    } else if (name == QLatin1String("Sent")) {
        addLabel(request, QStringLiteral("SENT"));
    } else if (name == QLatin1String("Drafts")) {
        addDrafts(request);
    } else if (name == QLatin1String("Trash")) {
        request.add(QStringLiteral("isTrashed = 1"));
    } else if (name == QLatin1String("Archive")) {
        request.add(QStringLiteral("isArchived = 1"));
    } else if (name == QLatin1String("Outbox")) {
        request.add(QStringLiteral("outboxStatus IS NOT NULL"));
    } else if (name == QLatin1String("Pinned")) {
        request.add(QStringLiteral("isPinned = 1"));
    } else if (name == QLatin1String("Snoozed")) {
        addSnoozed(request, now);
    } else if (name == QLatin1String("All Mail")) {
        request.add(QStringLiteral("isTrashed = 0"));
    } else {
        return false;
    }
    return true;
}

} // namespace

std::optional<MessageRequest> messageQuery(const QString &folderPath, const QSet<QString> &accountIDs,
                                           const QDateTime &now)
{
    const QStringList components = folderPath.split(QLatin1Char('/'));
    MessageRequest request;

    if (addVirtualFolder(request, folderPath, now)) {
        if (accountIDs.isEmpty())
            return std::nullopt;
        addAccountSet(request, accountIDs);
        return request;
    }
    if (components.size() == 2 && components[0] == QLatin1String("BUNDLE")) {
        if (accountIDs.isEmpty())
            return std::nullopt;
        request.add(QStringLiteral("bundleID = ?"), components[1]);
        request.add(QStringLiteral("isTrashed = 0"));
        addAccountSet(request, accountIDs);
        return request;
    }
    if (components.size() < 2 || !accountIDs.contains(components[0]))
        return std::nullopt;

    request.add(QStringLiteral("accountID = ?"), components[0]);
    if (components.size() > 2 && components[1] == QLatin1String("LABEL")) {
        addLabel(request, components.mid(2).join(QLatin1Char('/')));
        return request;
    }
    // The standard views are the account's own top-level entries: a server
    // folder below one of them ("Sent/2019", "INBOX/Receipts") is a folder of
    // its own and gets the folder-or-label view below.
    if (components.size() == 2 && addStandardFolder(request, components[1], now))
        return request;

    const QString folder = components.mid(1).join(QLatin1Char('/'));
    request.add(QStringLiteral("(folderPath = ? COLLATE NOCASE OR ") + labelCondition(QStringLiteral("labels"))
                    + QLatin1Char(')'),
                folder);
    request.arguments.push_back(labelPattern(folder));
    return request;
}

bool isSnoozedFolderPath(const QString &folderPath)
{
    if (folderPath == QLatin1String("ALL_SNOOZED"))
        return true;
    const QStringList components = folderPath.split(QLatin1Char('/'));
    return components.size() == 2 && components[1] == QLatin1String("Snoozed");
}

} // namespace FolderPathQuery
} // namespace orvane
