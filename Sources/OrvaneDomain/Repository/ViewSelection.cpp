/*
 * Translates between the text tag of a view and a structured selection. The named builders compose
 * a tag and pass it to parse, so parse alone decides the kind and a built selection equals one
 * read back from its text. It tries the unified names, then the section prefixes, then an account
 * id before the first slash. The predicates at the end work on the parsed parts or on the ending
 * of the tag.
 */
#include "OrvaneDomain/Repository/ViewSelection.h"

#include <array>
#include <utility>

namespace orvane {

using namespace Qt::StringLiterals;

namespace {

// Read in both directions, by unifiedName and by parse, so names must be unique. The size is
// spelled out: an entry added beyond 14 needs it raised, and a size larger than the list would
// compile and leave blank pairs.
constexpr std::array<std::pair<ViewSelection::Unified, QLatin1StringView>, 14> unifiedNames{{
    {ViewSelection::Unified::inboxes, "ALL_INBOXES"_L1},
    {ViewSelection::Unified::pinned, "ALL_PINNED"_L1},
    {ViewSelection::Unified::setAside, "ALL_SET_ASIDE"_L1},
    {ViewSelection::Unified::snoozed, "ALL_SNOOZED"_L1},
    {ViewSelection::Unified::followUp, "ALL_FOLLOWUP"_L1},
    {ViewSelection::Unified::sent, "ALL_SENT"_L1},
    {ViewSelection::Unified::outbox, "ALL_OUTBOX"_L1},
    {ViewSelection::Unified::drafts, "ALL_DRAFTS"_L1},
    {ViewSelection::Unified::trash, "ALL_TRASH"_L1},
    {ViewSelection::Unified::spam, "ALL_SPAM"_L1},
    {ViewSelection::Unified::allMail, "ALL_MAIL"_L1},
    {ViewSelection::Unified::calendar, "ALL_CALENDAR"_L1},
    {ViewSelection::Unified::contacts, "ALL_CONTACTS"_L1},
    {ViewSelection::Unified::tasks, "ALL_TASKS"_L1},
}};

// The sections whose tag is a fixed word, "/" and an id without "/".
constexpr std::array<std::pair<ViewSelection::Kind, QLatin1StringView>, 4> sectionPrefixes{{
    {ViewSelection::Kind::bundle, "BUNDLE/"_L1},
    {ViewSelection::Kind::sharedInbox, "SHARED/"_L1},
    {ViewSelection::Kind::flagTag, "TAG/"_L1},
    {ViewSelection::Kind::savedSearch, "SEARCH/"_L1},
}};

constexpr QLatin1StringView labelInfix{"/LABEL/"};

} // namespace

QString ViewSelection::unifiedName(Unified view)
{
    for (const auto &[known, name] : unifiedNames) {
        if (known == view)
            return name;
    }
    return {};
}

// Never fails: text that fits no other form becomes Kind::other and keeps the whole text.
ViewSelection ViewSelection::parse(const QString &text)
{
    for (const auto &[view, name] : unifiedNames) {
        if (text == name) {
            ViewSelection selection(Kind::unified, text);
            selection.m_unified = view;
            return selection;
        }
    }
    for (const auto &[kind, prefix] : sectionPrefixes) {
        // A second slash rules the section out. "BUNDLE/abc" is the bundle abc, while "BUNDLE/a/b"
        // falls through and is read as folder "a/b" of an account named BUNDLE.
        if (text.startsWith(prefix) && text.indexOf(u'/', prefix.size()) < 0) {
            ViewSelection selection(kind, text);
            selection.m_name = text.mid(prefix.size());
            return selection;
        }
    }
    // Only the first slash separates, so a folder path may contain slashes but an account id may
    // not: "acc1/Work/Bills" is folder "Work/Bills" of acc1.
    const qsizetype slash = text.indexOf(u'/');
    if (slash < 0)
        return ViewSelection(Kind::other, text);
    ViewSelection selection(Kind::accountFolder, text);
    selection.m_accountID = text.left(slash);
    selection.m_name = text.mid(slash + 1);
    // The infix counts only at the first slash. "acc1/LABEL/News" is the label News, but
    // "acc1/Work/LABEL/x" remains a folder.
    if (QStringView(text).mid(slash).startsWith(labelInfix)) {
        selection.m_kind = Kind::accountLabel;
        selection.m_name = text.mid(slash + labelInfix.size());
    }
    return selection;
}

ViewSelection ViewSelection::unified(Unified view)
{
    return parse(unifiedName(view));
}

ViewSelection ViewSelection::accountFolder(const QString &accountID, const QString &path)
{
    return parse(accountID + u'/' + path);
}

ViewSelection ViewSelection::accountLabel(const QString &accountID, const QString &labelName)
{
    return parse(accountID + labelInfix + labelName);
}

ViewSelection ViewSelection::bundle(const QString &bundleID)
{
    return parse(u"BUNDLE/"_s + bundleID);
}

ViewSelection ViewSelection::sharedInbox(const QString &inboxID)
{
    return parse(u"SHARED/"_s + inboxID);
}

ViewSelection ViewSelection::flagTag(const QString &tagID)
{
    return parse(u"TAG/"_s + tagID);
}

ViewSelection ViewSelection::savedSearch(const QString &searchID)
{
    return parse(u"SEARCH/"_s + searchID);
}

bool ViewSelection::belongsTo(const QString &accountID) const
{
    // Selections not tied to an account have an empty m_accountID; without the first test an empty
    // argument would match them.
    return !accountID.isEmpty() && m_accountID == accountID;
}

std::optional<QString> ViewSelection::scopedAccount(const QSet<QString> &accountIDs) const
{
    // A tag without a slash may be a bare account id, so its whole text is the candidate. It
    // counts only when accountIDs holds it; unified views and sections have no candidate and give
    // nullopt.
    const QString &candidate = m_kind == Kind::other ? m_text : m_accountID;
    if (!candidate.isEmpty() && accountIDs.contains(candidate))
        return candidate;
    return std::nullopt;
}

bool ViewSelection::isAccountFolder(QLatin1StringView path) const
{
    // The whole path must match, case included, and a label of the same name does not.
    return m_kind == Kind::accountFolder && m_name == path;
}

bool ViewSelection::showsOutbox() const
{
    // Matches the unified view or a tag of any account that ends in this segment; isTrash, isSpam
    // and isInbox work the same way.
    return is(Unified::outbox) || m_text.endsWith("/Outbox"_L1);
}

bool ViewSelection::showsPanel() const
{
    return is(Unified::calendar) || is(Unified::contacts) || is(Unified::tasks);
}

bool ViewSelection::isTrash() const
{
    return is(Unified::trash) || m_text.endsWith("/Trash"_L1);
}

bool ViewSelection::isSpam() const
{
    return is(Unified::spam) || m_text.endsWith("/Spam"_L1);
}

bool ViewSelection::isInbox() const
{
    // The comparison is case-sensitive: "acc1/INBOX" matches and "acc1/Inbox" does not.
    return is(Unified::inboxes) || m_text.endsWith("/INBOX"_L1);
}

} // namespace orvane
