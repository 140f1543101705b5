#include "OrvaneCore/Settings/UserFeatureFlags.h"

#include "OrvaneCore/Settings/RawValueTable.h"
#include "OrvaneCore/Settings/StoredTruthValue.h"

#include <QPointer>

namespace orvane {

namespace {

using F = UserFeatureFlag;

struct FlagRow {
    UserFeatureFlag value;
    const char16_t *raw;
    const char16_t *title;
    const char16_t *details;
    bool on;
};

constexpr FlagRow flagTable[] = {
    {F::prioritySenderList, u"priority_sender_list", u"Priority Sender List",
     u"Keep selected senders at the top of inboxes and let their mail break through smart notification filters.", true},
    {F::setAsideTray, u"set_aside_tray", u"Set Aside Tray",
     u"Park messages outside the inbox without choosing a return time.", true},
    {F::doneMarker, u"done_marker", u"Done Marker",
     u"Add a Done state that removes handled messages from inbox views while keeping them in All Mail.", false},
    {F::smartNotifications, u"smart_notifications", u"Smart Notifications",
     u"Only notify for priority senders or mail with a high AI priority score.", false},
    {F::gatekeeperAlwaysOn, u"gatekeeper_always_on", u"Gatekeeper Always-On",
     u"Hold all mail from unknown senders in the Screener until approved.", false},
    {F::teamComments, u"team_comments", u"Team Comments", u"Store private device-local comments below email threads.",
     true},
    {F::myWritingStyle, u"my_writing_style", u"My Writing Style",
     u"Analyze recent sent mail and use the resulting style profile for AI compose.", false},
    {F::aiTranslate, u"ai_translate", u"AI Translate", u"Translate message bodies in place when an AI key is configured.",
     true},
    {F::meetingNotes, u"meeting_notes", u"Meeting Notes",
     u"Generate decisions, attendees, and action items from meeting-related threads.", true},
    {F::threadTreeView, u"thread_tree_view", u"Thread Tree View",
     u"Show related messages as a threaded tree in the detail pane.", true},
    {F::watchForReply, u"watch_for_reply", u"Watch for Reply",
     u"Show follow-up controls for outgoing messages that need a reply.", true},
    {F::tasksPanel, u"tasks_panel", u"Tasks Panel", u"Show the Tasks favorite in the sidebar.", true},
    {F::menuBarAgent, u"menu_bar_agent", u"Menu Bar Agent", u"Keep the menu bar unread-count agent available.", true},
    {F::mailMerge, u"mail_merge", u"Mail Merge", u"Show mail merge tools in compose.", true},
    {F::attachmentPreviewPane, u"attachment_preview_pane", u"Attachment Preview Pane",
     u"Show the attachment preview pane when there is enough width.", true},
    {F::signatureImages, u"signature_images", u"Signature Images", u"Allow images inside saved signatures.", true},
    {F::calendarPanel, u"calendar_panel", u"Calendar Panel", u"Show the Calendar favorite in the sidebar.", true},
    {F::contactsPanel, u"contacts_panel", u"Contacts Panel", u"Show the Contacts favorite in the sidebar.", true},
    {F::smartInboxSplit, u"smart_inbox_split", u"Smart Inbox Split",
     u"Split inboxes into Primary and Other categories.", true},
    {F::aiCompose, u"ai_compose", u"AI Compose", u"Show AI compose controls when an AI key is configured.", true},
    {F::messageTemplates, u"message_templates", u"Message Templates",
     u"Save reusable canned responses and insert them while composing.", true},
    {F::readReceipts, u"read_receipts", u"Read Receipts",
     u"Request read receipts on outgoing mail and surface inbound receipt requests.", true},
    {F::mutedConversations, u"muted_conversations", u"Muted Conversations",
     u"Mute noisy threads so new replies stay out of the foreground.", true},
    {F::offlineIndicator, u"offline_indicator", u"Offline Indicator",
     u"Show network connectivity status above the message list.", true},
    {F::vacationResponder, u"vacation_responder", u"Vacation Responder",
     u"Automatically reply to new mail during a configured out-of-office period.", false},
    {F::sendAsIdentities, u"send_as_identities", u"Send-As Identities",
     u"Choose account aliases and Reply-To identities when composing.", true},
    {F::inlinePaste, u"inline_paste", u"Inline Image Paste", u"Paste images directly into rich compose bodies.", true},
    {F::linkTracking, u"link_tracking", u"Link Tracking",
     u"Rewrite outgoing links through a local tracking URL and record clicks.", false},
    {F::smime, u"smime", u"S/MIME", u"Enable signing, encryption, and decryption support for S/MIME mail.", false},
    {F::importExport, u"import_export", u"Import / Export", u"Import and export RFC 2822 mailboxes and .eml messages.",
     true},
    {F::customShortcuts, u"custom_shortcuts", u"Custom Shortcuts",
     u"Customize keyboard shortcuts for common mail actions.", false},
    {F::swipeConfig, u"swipe_config", u"Swipe Configuration",
     u"Choose leading and trailing swipe actions for message rows.", true},
    {F::emailExpiry, u"email_expiry", u"Email Expiry",
     u"Set an expiration date for outgoing messages and remove expired copies.", false},
};

struct CategoryRow {
    UserFeatureCategory value;
    const char16_t *raw;
    const char16_t *title;
    QList<UserFeatureFlag> flags;
};

const QList<CategoryRow> &categoryTable()
{
    static const QList<CategoryRow> table{
    {UserFeatureCategory::inboxOrganization, u"inboxOrganization", u"Inbox & Organization",
     {F::prioritySenderList, F::setAsideTray, F::doneMarker, F::threadTreeView, F::smartInboxSplit,
      F::mutedConversations, F::offlineIndicator, F::swipeConfig}},
    {UserFeatureCategory::composeSend, u"composeSend", u"Compose & Send",
     {F::watchForReply, F::mailMerge, F::attachmentPreviewPane, F::signatureImages, F::messageTemplates,
      F::readReceipts, F::sendAsIdentities, F::inlinePaste, F::importExport, F::customShortcuts, F::emailExpiry}},
    {UserFeatureCategory::aiFeatures, u"aiFeatures", u"AI Features",
     {F::aiCompose, F::myWritingStyle, F::aiTranslate, F::meetingNotes}},
    {UserFeatureCategory::privacyFiltering, u"privacyFiltering", u"Privacy & Filtering",
     {F::smartNotifications, F::gatekeeperAlwaysOn, F::linkTracking, F::smime, F::vacationResponder}},
    {UserFeatureCategory::panelsSidebar, u"panelsSidebar", u"Panels & Sidebar",
     {F::tasksPanel, F::calendarPanel, F::contactsPanel, F::menuBarAgent}},
    };
    return table;
}

} // namespace

QString toString(UserFeatureFlag flag) { return rawvalues::rawValueOf(flagTable, flag); }
std::optional<UserFeatureFlag> userFeatureFlagFromString(const QString &rawValue)
{
    return rawvalues::caseNamed<UserFeatureFlag>(flagTable, rawValue);
}
QList<UserFeatureFlag> allUserFeatureFlags() { return rawvalues::allCasesOf<UserFeatureFlag>(flagTable); }
QString key(UserFeatureFlag flag) { return QStringLiteral("orvane.feature.") + toString(flag); }
QString title(UserFeatureFlag flag) { return QString::fromUtf16(rawvalues::rowOf(flagTable, flag).title); }
QString details(UserFeatureFlag flag) { return QString::fromUtf16(rawvalues::rowOf(flagTable, flag).details); }
bool defaultValue(UserFeatureFlag flag) { return rawvalues::rowOf(flagTable, flag).on; }

QString toString(UserFeatureCategory category) { return rawvalues::rawValueOf(categoryTable(), category); }
QList<UserFeatureCategory> allUserFeatureCategories()
{
    return rawvalues::allCasesOf<UserFeatureCategory>(categoryTable());
}
QString title(UserFeatureCategory category)
{
    return QString::fromUtf16(rawvalues::rowOf(categoryTable(), category).title);
}
QList<UserFeatureFlag> flags(UserFeatureCategory category)
{
    return rawvalues::rowOf(categoryTable(), category).flags;
}

// --- The store ---------------------------------------------------------------

UserFeatureFlags::UserFeatureFlags() = default;

UserFeatureFlags::UserFeatureFlags(UserDefaults &defaults, QObject *parent) : QObject(parent), m_defaults(&defaults) {}

UserFeatureFlags &UserFeatureFlags::standard()
{
    static UserFeatureFlags instance;
    return instance;
}

QString UserFeatureFlags::showMenuBarAgentKey()
{
    return QStringLiteral("general.showMenuBarAgent");
}

UserDefaults &UserFeatureFlags::store() const
{
    // The standard store is looked up at each call: tests replace it.
    return m_defaults ? *m_defaults : UserDefaults::standard();
}

bool UserFeatureFlags::isEnabled(UserFeatureFlag flag) const
{
    return isEnabled(flag, store());
}

bool UserFeatureFlags::isEnabled(UserFeatureFlag flag, const UserDefaults &defaults)
{
    if (flag == UserFeatureFlag::menuBarAgent) {
        if (const std::optional<QVariant> shown = defaults.object(showMenuBarAgentKey()))
            return storedTruthValue(*shown);
    }
    const std::optional<QVariant> stored = defaults.object(key(flag));
    return stored ? storedTruthValue(*stored) : defaultValue(flag);
}

void UserFeatureFlags::setEnabled(bool enabled, UserFeatureFlag flag)
{
    UserDefaults &defaults = store();
    defaults.set(key(flag), enabled);
    if (flag == UserFeatureFlag::menuBarAgent)
        defaults.set(showMenuBarAgentKey(), enabled);
}

void UserFeatureFlags::reset(UserFeatureFlag flag)
{
    store().remove(key(flag));
}

BindingBool UserFeatureFlags::binding(UserFeatureFlag flag)
{
    const QPointer<UserFeatureFlags> self(this);
    return BindingBool{
        [self, flag]() { return self ? self->isEnabled(flag) : defaultValue(flag); },
        [self, flag](bool enabled) {
            if (self)
                self->setEnabled(enabled, flag);
        },
    };
}

} // namespace orvane
