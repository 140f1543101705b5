#pragma once

#include "OrvaneCore/Settings/UserDefaults.h"

#include <QList>
#include <QString>

#include <optional>

namespace orvane {

// What is done with junk mail; stored by its raw value under
// "orvane.pref.junkAction" (PreferencesManager reads and writes it).
enum class JunkAction { leaveInInbox, moveToJunk, customRule };
QString toString(JunkAction action);
std::optional<JunkAction> junkActionFromString(const QString &rawValue);
QList<JunkAction> allJunkActions();
QString label(JunkAction action);

// What is done with mail from a blocked address; stored under
// "orvane.pref.blockedAction".
enum class BlockedAction { markAndLeave, moveToTrash };
QString toString(BlockedAction action);
std::optional<BlockedAction> blockedActionFromString(const QString &rawValue);
QList<BlockedAction> allBlockedActions();
QString label(BlockedAction action);

// What a swipe on a message row does; `none` offers no swipe on that edge.
enum class SwipeAction { archive, del, markRead, snooze, none };
QString toString(SwipeAction action); // "delete" for del
std::optional<SwipeAction> swipeActionFromString(const QString &rawValue);
QList<SwipeAction> allSwipeActions();
QString title(SwipeAction action);

// The two swipe choices of the message rows, each the raw value of a
// SwipeAction under its key. Nothing is registered for them: a key that holds
// nothing, no text or a text that names no case reads as the edge's default
// (archive leading, delete trailing), and the stored value stays as it is.
// Every operation reads or writes the given store (the standard one when
// left out) at the moment of the call.
namespace SwipePreferences {

QString leadingKey();  // "orvane.swipe.leadingAction"
QString trailingKey(); // "orvane.swipe.trailingAction"

SwipeAction leadingAction(const UserDefaults &defaults = UserDefaults::standard());
SwipeAction trailingAction(const UserDefaults &defaults = UserDefaults::standard());
void setLeadingAction(SwipeAction action, UserDefaults &defaults = UserDefaults::standard());
void setTrailingAction(SwipeAction action, UserDefaults &defaults = UserDefaults::standard());

} // namespace SwipePreferences

} // namespace orvane
