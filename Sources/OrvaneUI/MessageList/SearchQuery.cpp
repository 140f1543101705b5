/*
 * Turns the search field's text into one search value and works out the list pane's title. Parsing
 * has two stages: the tokenizer cuts the text at unquoted spaces, then the parser sorts each token
 * into a field or into the free words. The popover's filters are laid down before the tokens are
 * read, so a typed operator overwrites them. The title function stands apart and depends on the
 * selection tag, the searching flag and the accounts alone.
 */
#include "OrvaneUI/MessageList/SearchQuery.h"

#include "OrvaneCore/Text/UserPerceivedText.h"
#include "OrvaneUI/Sidebar/SelectionTags.h"

#include <QHash>
#include <QLocale>

namespace orvane {

using namespace Qt::StringLiterals;

namespace {

// A day typed as year, month and day; the month and the day with one digit
// or two, as a date formatter reads them ("yyyy-MM-dd" took only two, and
// "after:2024-3-5" was dropped without a word while the list showed every
// date).
std::optional<QDateTime> readDay(const QString &text)
{
    // The C locale keeps the reading the same whatever the user's language. A day that does not
    // exist, such as 2024-02-30, comes back invalid.
    const QDate day = QLocale::c().toDate(text, u"yyyy-M-d"_s);
    if (!day.isValid())
        return std::nullopt;
    // Where a clock change skips midnight the day starts later than 00:00, so its first moment is
    // asked for instead of being built from a fixed time.
    const QDateTime start = day.startOfDay();
    return start.isValid() ? std::optional(start) : std::nullopt;
}

} // namespace

QStringList tokenizeSearchQuery(const QString &text)
{
    QStringList tokens;
    QString current;
    bool quoted = false;
    // The text is walked by whole perceived characters, each pair of neighbouring offsets
    // enclosing one. A quote or space carrying a combining mark equals neither plain form and
    // stays in the token. The text from:"Ann Lee" hi gives two tokens, "from:Ann Lee" and "hi".
    const QList<qsizetype> offsets = perceived::boundaries(text);
    for (qsizetype i = 0; i + 1 < offsets.size(); ++i) {
        const QStringView character = QStringView(text).mid(offsets[i], offsets[i + 1] - offsets[i]);
        if (character == u"\"") {
            quoted = !quoted;
        } else if (character == u" " && !quoted) {
            if (!current.isEmpty())
                tokens.append(current);
            current.clear();
        } else {
            current += character;
        }
    }
    if (!current.isEmpty())
        tokens.append(current);
    return tokens;
}

MessageListParsedSearch parseSearchQuery(const QString &text, bool filterHasAttachments,
                                         std::optional<QDateTime> filterDateFrom,
                                         std::optional<QDateTime> filterDateTo,
                                         std::optional<QString> filterLabel)
{
    MessageListParsedSearch search;
    search.hasAttachments = filterHasAttachments;
    if (filterDateFrom)
        search.afterDate = filterDateFrom;
    if (filterDateTo)
        search.beforeDate = filterDateTo;
    if (filterLabel)
        search.labelFilter = filterLabel;

    QStringList words;
    for (const QString &token : tokenizeSearchQuery(text)) {
        // Lower case serves the matching only. The value is cut from the token as typed:
        // "Label:Work" loses its first six characters and leaves "Work".
        const QString lower = token.toLower();
        auto rest = [&token](qsizetype operatorLength) { return token.mid(operatorLength); };
        if (lower.startsWith("from:"_L1))
            search.fromFilter = rest(5);
        else if (lower.startsWith("to:"_L1))
            search.toFilter = rest(3);
        else if (lower.startsWith("subject:"_L1))
            search.subjectFilter = rest(8);
        else if (lower == "has:attachment"_L1 || lower == "has:attachments"_L1)
            search.hasAttachments = true;
        else if (lower == "is:unread"_L1)
            search.isUnread = true;
        else if (lower == "is:read"_L1)
            search.isUnread = false;
        else if (lower == "is:starred"_L1 || lower == "is:star"_L1)
            search.isStarred = true;
        else if (lower == "is:pinned"_L1)
            search.isPinned = true;
        else if (lower.startsWith("label:"_L1))
            search.labelFilter = rest(6);
        else if (lower.startsWith("before:"_L1))
            search.beforeDate = readDay(rest(7));
        else if (lower.startsWith("after:"_L1))
            search.afterDate = readDay(rest(6));
        else if (lower.startsWith("in:"_L1))
            search.folderFilter = rest(3);
        else
            words.append(token);
    }
    // Tokens that matched no operator, an unknown "is:" word among them, keep their typed order
    // here.
    search.ftsQuery = words.join(u' ');
    return search;
}

QString listTitle(const QString &selectedFolderPath, bool isSearching, const QList<Account> &accounts)
{
    if (isSearching)
        return u"Search Results"_s;
    static const QHash<QString, QString> unified{
        {u"ALL_INBOXES"_s, u"All Inboxes"_s}, {u"ALL_SENT"_s, u"All Sent"_s},     {u"ALL_DRAFTS"_s, u"All Drafts"_s},
        {u"ALL_TRASH"_s, u"All Trash"_s},     {u"ALL_SPAM"_s, u"All Spam"_s},     {u"ALL_MAIL"_s, u"All Mail"_s},
        {u"ALL_PINNED"_s, u"Pinned"_s},       {u"ALL_SET_ASIDE"_s, u"Set Aside"_s}, {u"ALL_SNOOZED"_s, u"Snoozed"_s},
        {u"ALL_OUTBOX"_s, u"Outbox"_s},       {u"ALL_FOLLOWUP"_s, u"Follow-Up"_s},
    };
    if (const auto it = unified.constFind(selectedFolderPath); it != unified.cend())
        return *it;
    const QStringList components = selectedFolderPath.split(u'/');
    if (components.size() == 1) {
        if (const auto folder = standardFolderFromRawValue(components[0]))
            return displayName(*folder);
        // A tag that is nothing but an account's id stands for that account's inbox.
        for (const Account &account : accounts) {
            if (account.id == components[0])
                return u"Inbox"_s;
        }
        return selectedFolderPath;
    }
    // With several parts the second is tried as a standard folder first. "a1/Projects/2024" has
    // none there, so its title is "2024".
    if (const auto folder = standardFolderFromRawValue(components[1]))
        return displayName(*folder);
    return components.last();
}

} // namespace orvane
