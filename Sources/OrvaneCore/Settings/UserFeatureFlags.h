#pragma once

#include "OrvaneCore/Settings/UserDefaults.h"

#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace orvane {

// The user's switches for optional features, each one Boolean under
// "orvane.feature." + its raw value. Apart from the developer switches
// (FeatureFlag, keys "feature.<name>"): neither reads the other's keys.
enum class UserFeatureFlag {
    prioritySenderList,
    setAsideTray,
    doneMarker,
    smartNotifications,
    gatekeeperAlwaysOn,
    teamComments,
    myWritingStyle,
    aiTranslate,
    meetingNotes,
    threadTreeView,
    watchForReply,
    tasksPanel,
    menuBarAgent,
    mailMerge,
    attachmentPreviewPane,
    signatureImages,
    calendarPanel,
    contactsPanel,
    smartInboxSplit,
    aiCompose,
    messageTemplates,
    readReceipts,
    mutedConversations,
    offlineIndicator,
    vacationResponder,
    sendAsIdentities,
    inlinePaste,
    linkTracking,
    smime,
    importExport,
    customShortcuts,
    swipeConfig,
    emailExpiry,
};

QString toString(UserFeatureFlag flag);
// Exact raw values only: "Done_marker" is no flag.
std::optional<UserFeatureFlag> userFeatureFlagFromString(const QString &rawValue);
// All 33, in declaration order.
QList<UserFeatureFlag> allUserFeatureFlags();
// "orvane.feature." + the raw value.
QString key(UserFeatureFlag flag);
QString title(UserFeatureFlag flag);
QString details(UserFeatureFlag flag);
// The state while the key holds nothing.
bool defaultValue(UserFeatureFlag flag);

// The sections of the features tab. Together they list 32 flags: teamComments
// is offered by none, yet read like any other.
enum class UserFeatureCategory { inboxOrganization, composeSend, aiFeatures, privacyFiltering, panelsSidebar };
QString toString(UserFeatureCategory category);
QList<UserFeatureCategory> allUserFeatureCategories();
QString title(UserFeatureCategory category);
// In the section's own order, which is not the flags' declaration order.
QList<UserFeatureFlag> flags(UserFeatureCategory category);

// One switch's reading and writing, for a control that shows a flag.
struct BindingBool {
    std::function<bool()> get;
    std::function<void(bool)> set;
};

// Whether a feature is on, read from the store at every question (nothing is
// kept), so a change made anywhere is seen by the next question. A flag whose
// key holds nothing follows its default; a value of another type is read by
// its truth value (storedTruthValue), not replaced by the default. The
// menu-bar agent also lives under "general.showMenuBarAgent", which wins
// whenever it holds a value.
class UserFeatureFlags : public QObject {
    Q_OBJECT

public:
    // Over the standard store as it is at each call.
    static UserFeatureFlags &standard();
    // Over the given store, which must outlive this object.
    explicit UserFeatureFlags(UserDefaults &defaults, QObject *parent = nullptr);

    bool isEnabled(UserFeatureFlag flag) const;
    // The same answer from a store a reader holds read-only.
    static bool isEnabled(UserFeatureFlag flag, const UserDefaults &defaults);
    // For menuBarAgent the same value goes under "general.showMenuBarAgent".
    void setEnabled(bool enabled, UserFeatureFlag flag);
    // Removes the flag's key only; "general.showMenuBarAgent" stays.
    void reset(UserFeatureFlag flag);
    // Holds this object weakly: once it is gone, reads give the default and
    // writes do nothing.
    BindingBool binding(UserFeatureFlag flag);

    static QString showMenuBarAgentKey();

private:
    UserFeatureFlags();
    UserDefaults &store() const;

    UserDefaults *m_defaults = nullptr; // none: the standard store
};

} // namespace orvane
