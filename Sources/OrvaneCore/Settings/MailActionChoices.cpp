/*
 * Gives the junk, blocked-sender and swipe choices their stored names and display texts, and reads
 * and writes the two swipe settings. One table per enum feeds its conversions, its list of cases
 * and its label or title, so a new case needs a row there. The swipe getters share swipeUnder,
 * which turns stored text back into a case or falls back to the default for that edge.
 */
#include "OrvaneCore/Settings/MailActionChoices.h"

#include "OrvaneCore/Settings/PreferenceKeys.h"
#include "OrvaneCore/Settings/RawValueTable.h"
#include "OrvaneCore/Settings/UserDefaults.h"

namespace orvane {

namespace {

// One table row: the case, the name it is stored under and the text shown for it. The text can be
// reworded freely, but changing raw would stop values already stored from being recognised.
template<typename E>
struct Choice {
    E value;
    const char16_t *raw;
    const char16_t *text;
};

constexpr Choice<JunkAction> junkActions[] = {
    {JunkAction::leaveInInbox, u"leaveInInbox", u"Mark as junk mail, but leave it in my Inbox"},
    {JunkAction::moveToJunk, u"moveToJunk", u"Move it to the Junk mailbox"},
    {JunkAction::customRule, u"customRule", u"Perform custom actions (configure via Rules)"},
};

constexpr Choice<BlockedAction> blockedActions[] = {
    {BlockedAction::markAndLeave, u"markAndLeave", u"Mark as blocked mail, but leave it in my Inbox"},
    {BlockedAction::moveToTrash, u"moveToTrash", u"Move it to the Trash"},
};

// The case is called del because delete is a C++ keyword, while its stored name is still "delete".
constexpr Choice<SwipeAction> swipeActions[] = {
    {SwipeAction::archive, u"archive", u"Archive"},   {SwipeAction::del, u"delete", u"Delete"},
    {SwipeAction::markRead, u"markRead", u"Mark Read"}, {SwipeAction::snooze, u"snooze", u"Snooze"},
    {SwipeAction::none, u"none", u"None"},
};

// Falls back at two points: when the store yields no text for the key, and when the text names no
// case. With archive as fallback, a stored "snooze" gives snooze, while an unknown "flag" gives
// archive.
SwipeAction swipeUnder(const QString &key, SwipeAction fallback, const UserDefaults &defaults)
{
    const std::optional<QString> stored = defaults.stringValue(key);
    if (!stored)
        return fallback;
    return swipeActionFromString(*stored).value_or(fallback);
}

} // namespace

QString toString(JunkAction action) { return rawvalues::rawValueOf(junkActions, action); }
std::optional<JunkAction> junkActionFromString(const QString &rawValue)
{
    return rawvalues::caseNamed<JunkAction>(junkActions, rawValue);
}
QList<JunkAction> allJunkActions() { return rawvalues::allCasesOf<JunkAction>(junkActions); }
QString label(JunkAction action) { return QString::fromUtf16(rawvalues::rowOf(junkActions, action).text); }

QString toString(BlockedAction action) { return rawvalues::rawValueOf(blockedActions, action); }
std::optional<BlockedAction> blockedActionFromString(const QString &rawValue)
{
    return rawvalues::caseNamed<BlockedAction>(blockedActions, rawValue);
}
QList<BlockedAction> allBlockedActions() { return rawvalues::allCasesOf<BlockedAction>(blockedActions); }
QString label(BlockedAction action) { return QString::fromUtf16(rawvalues::rowOf(blockedActions, action).text); }

QString toString(SwipeAction action) { return rawvalues::rawValueOf(swipeActions, action); }
std::optional<SwipeAction> swipeActionFromString(const QString &rawValue)
{
    return rawvalues::caseNamed<SwipeAction>(swipeActions, rawValue);
}
QList<SwipeAction> allSwipeActions() { return rawvalues::allCasesOf<SwipeAction>(swipeActions); }
QString title(SwipeAction action) { return QString::fromUtf16(rawvalues::rowOf(swipeActions, action).text); }

namespace SwipePreferences {

QString leadingKey() { return prefkeys::swipeLeadingAction; }
QString trailingKey() { return QStringLiteral("orvane.swipe.trailingAction"); }

SwipeAction leadingAction(const UserDefaults &defaults)
{
    return swipeUnder(leadingKey(), SwipeAction::archive, defaults);
}

SwipeAction trailingAction(const UserDefaults &defaults)
{
    return swipeUnder(trailingKey(), SwipeAction::del, defaults);
}

void setLeadingAction(SwipeAction action, UserDefaults &defaults)
{
    // Stores the raw name and not the enum's number, so reordering the cases doesn't change what a
    // stored choice means.
    defaults.set(leadingKey(), toString(action));
}

void setTrailingAction(SwipeAction action, UserDefaults &defaults)
{
    defaults.set(trailingKey(), toString(action));
}

} // namespace SwipePreferences

} // namespace orvane
