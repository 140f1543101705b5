#pragma once

#include "OrvaneData/Records/Account.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace orvane {

// The search field's text and the filter popover's values as one value, the
// fields of the repository's advanced search one to one.
struct MessageListParsedSearch {
    QString ftsQuery;
    std::optional<QString> fromFilter;
    std::optional<QString> toFilter;
    bool hasAttachments = false;
    std::optional<bool> isUnread;
    std::optional<bool> isStarred;
    std::optional<bool> isPinned;
    std::optional<QString> labelFilter;
    std::optional<QDateTime> beforeDate;
    std::optional<QDateTime> afterDate;
    std::optional<QString> folderFilter;
    // "subject:" words: a text the subject must contain.
    std::optional<QString> subjectFilter;

    bool operator==(const MessageListParsedSearch &) const = default;
};

// Splits at plain spaces outside double quotes; the quotes themselves are
// dropped, runs of spaces give no empty tokens, and an unclosed quote runs
// to the end.
QStringList tokenizeSearchQuery(const QString &text);

// The filters are the starting values; operators typed in the text
// ("from:", "subject:", "is:unread", "before:2024-01-31", ...) replace them, later ones
// winning. Days are "yyyy-MM-dd" read as local midnight.
MessageListParsedSearch parseSearchQuery(const QString &text, bool filterHasAttachments,
                                         std::optional<QDateTime> filterDateFrom,
                                         std::optional<QDateTime> filterDateTo,
                                         std::optional<QString> filterLabel);

// The pane's title for the selection tag: "Search Results" while searching,
// the unified folders' fixed names, a standard folder's display name, else
// the tag's last component.
QString listTitle(const QString &selectedFolderPath, bool isSearching, const QList<Account> &accounts);

} // namespace orvane
