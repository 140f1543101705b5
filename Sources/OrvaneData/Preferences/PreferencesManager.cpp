#include "OrvaneData/Preferences/PreferencesManager.h"

#include "OrvaneCore/App/AppConstants.h"
#include "OrvaneCore/Settings/StoredTruthValue.h"

#include <QUuid>

namespace orvane {

using namespace Qt::StringLiterals;
using Key = PreferencesManager::Key;

namespace {

struct KeyRow {
    Key value;
    const char16_t *raw;
};

constexpr KeyRow keyTable[] = {
    {Key::theme, u"orvane.pref.theme"},
    {Key::compactMode, u"orvane.pref.compactMode"},
    {Key::defaultAccountID, u"orvane.pref.defaultAccountID"},
    {Key::showUnreadBadge, u"orvane.pref.showUnreadBadge"},
    {Key::notificationLevel, u"orvane.pref.notificationLevel"},
    {Key::notificationSound, u"orvane.pref.notificationSound"},
    {Key::syncFrequency, u"orvane.pref.syncFrequency"},
    {Key::syncOnLaunch, u"orvane.pref.syncOnLaunch"},
    {Key::aiEnabled, u"orvane.pref.aiEnabled"},
    {Key::aiTriageEnabled, u"orvane.pref.aiTriageEnabled"},
    {Key::aiSmartRepliesEnabled, u"orvane.pref.aiSmartRepliesEnabled"},
    {Key::sendAnalytics, u"orvane.pref.sendAnalytics"},
    {Key::loadRemoteImages, u"orvane.pref.loadRemoteImages"},
    {Key::messageDensity, u"orvane.pref.messageDensity"},
    {Key::showPreviewLines, u"orvane.pref.showPreviewLines"},
    {Key::defaultSignature, u"orvane.pref.defaultSignature"},
    {Key::undoSendDelay, u"orvane.pref.undoSendDelay"},
    {Key::accountSignaturePrefix, u"orvane.pref.signature."},
    {Key::advancedModeMap, u"orvane.pref.advancedModeMap"},
    {Key::junkFilteringEnabled, u"orvane.pref.junkFilteringEnabled"},
    {Key::junkAction, u"orvane.pref.junkAction"},
    {Key::junkExemptContacts, u"orvane.pref.junkExemptContacts"},
    {Key::junkExemptPreviousRecipients, u"orvane.pref.junkExemptPreviousRecipients"},
    {Key::junkExemptFullName, u"orvane.pref.junkExemptFullName"},
    {Key::junkTrustServerHeaders, u"orvane.pref.junkTrustServerHeaders"},
    {Key::junkFilterBeforeRules, u"orvane.pref.junkFilterBeforeRules"},
    {Key::blockedFilteringEnabled, u"orvane.pref.blockedFilteringEnabled"},
    {Key::blockedAction, u"orvane.pref.blockedAction"},
};

QString k(Key key)
{
    return PreferencesManager::keyString(key);
}

// The stored raw value's case, else the fall-back (nothing stored, no text,
// or a text that names no case).
template<typename E, typename FromString>
E enumValue(const UserDefaults &defaults, Key key, E fallback, FromString fromString)
{
    const std::optional<QString> stored = defaults.stringValue(k(key));
    if (!stored)
        return fallback;
    return fromString(*stored).value_or(fallback);
}

} // namespace

QString PreferencesManager::keyString(Key key)
{
    return rawvalues::rawValueOf(keyTable, key);
}

QList<Key> PreferencesManager::allKeys()
{
    return rawvalues::allCasesOf<Key>(keyTable);
}

QString PreferencesManager::shellThemeKey()
{
    return u"themeMode"_s;
}

// --- Making one --------------------------------------------------------------

PreferencesManager::PreferencesManager()
{
    registerDefaults();
}

PreferencesManager::PreferencesManager(UserDefaults &defaults) : m_defaults(&defaults)
{
    registerDefaults();
}

PreferencesManager::~PreferencesManager() = default;

PreferencesManager &PreferencesManager::shared()
{
    static PreferencesManager manager;
    return manager;
}

std::unique_ptr<PreferencesManager> PreferencesManager::makeTestInstance()
{
    auto store = std::make_unique<UserDefaults>(QUuid::createUuid().toString(QUuid::WithoutBraces));
    std::unique_ptr<PreferencesManager> manager(new PreferencesManager(*store));
    manager->m_owned = std::move(store);
    return manager;
}

UserDefaults &PreferencesManager::defaults() const
{
    // The standard store is looked up at each use: tests replace it.
    return m_defaults ? *m_defaults : UserDefaults::standard();
}

// --- Registered defaults -----------------------------------------------------

QList<QVariantMap> PreferencesManager::defaultRegistrations()
{
    const QVariantMap own{
        {k(Key::theme), toString(AppTheme::system)},
        {k(Key::compactMode), false},
        {k(Key::showUnreadBadge), true},
        {k(Key::notificationLevel), toString(NotificationLevel::important)},
        {k(Key::notificationSound), true},
        {k(Key::syncFrequency), rawValue(SyncFrequency::every5Minutes)},
        {k(Key::syncOnLaunch), true},
        {k(Key::aiEnabled), true},
        {k(Key::aiTriageEnabled), true},
        {k(Key::aiSmartRepliesEnabled), true},
        {k(Key::sendAnalytics), false},
        {k(Key::loadRemoteImages), false},
        {k(Key::messageDensity), 1},
        {k(Key::showPreviewLines), 2},
        {k(Key::undoSendDelay), AppConstants::Limits::undoSendWindowSeconds},
    };
    const QVariantMap junkAndBlocked{
        {k(Key::junkFilteringEnabled), true},
        {k(Key::junkAction), toString(JunkAction::moveToJunk)},
        {k(Key::junkExemptContacts), true},
        {k(Key::junkExemptPreviousRecipients), true},
        {k(Key::junkExemptFullName), true},
        {k(Key::junkTrustServerHeaders), true},
        {k(Key::junkFilterBeforeRules), true},
        {k(Key::blockedFilteringEnabled), true},
        {k(Key::blockedAction), toString(BlockedAction::moveToTrash)},
    };
    const QVariantMap others{
        {u"notificationsEnabled"_s, true},
        {u"badgeCountEnabled"_s, true},
        {u"notificationGrouping"_s, u"account"_s},
        {u"digestSchedule"_s, u"off"_s},
        {u"quietHoursStart"_s, 22},
        {u"quietHoursEnd"_s, 7},
        {u"notifications.smartPriorityThreshold"_s, 0.6},
        {u"aiModel"_s, u"claude"_s},
        {u"triageSensitivity"_s, u"medium"_s},
        {u"autoCategorization"_s, true},
        {u"threadSummarization"_s, true},
        {u"ai.chatAssistant"_s, true},
        {u"ai.composeAssist"_s, true},
        {u"ai.inboxCategories"_s, true},
        {u"ai.preferredService"_s, u"claude"_s},
        {u"general.textSize"_s, 14},
        {u"general.inboxStyle"_s, u"split"_s},
        {u"general.checkFrequency"_s, 5},
        {u"general.launchAtLogin"_s, true},
        {u"general.afterActionBehavior"_s, u"return"_s},
        {u"general.defaultFolderBehavior"_s, u"all_inboxes"_s},
        {u"general.badgeCountSource"_s, u"all"_s},
        {u"general.playSounds"_s, true},
        {u"general.soundName"_s, u"default"_s},
        {u"defaultComposeFontName"_s, u"System"_s},
        {u"defaultComposeFontSize"_s, 14},
        {u"spellCheckEnabled"_s, true},
        {u"autoSaveDrafts"_s, true},
        {u"defaultReplyPosition"_s, u"top"_s},
        {u"reply.includeOriginalText"_s, true},
        {u"forward.includeAttachments"_s, true},
        {u"composing.trackingBaseURL"_s, AppConstants::URLs::trackingBaseURL()},
        {u"apiPort"_s, int(AppConstants::defaultAPIPort)},
        {u"webSocketPort"_s, int(AppConstants::defaultWSPort)},
        {u"contacts.enabled"_s, true},
        {u"contacts.preferredApp"_s, u"apple_contacts"_s},
        {u"calendar.enabled"_s, true},
        {u"calendar.preferredApp"_s, u"apple_calendar"_s},
        {u"calendar.defaultCalendarID"_s, u""_s},
        {u"calendar.autoExtract"_s, true},
        {u"reminders.enabled"_s, true},
        {u"reminders.preferredApp"_s, u"apple_reminders"_s},
        {u"notes.enabled"_s, true},
        {u"notes.preferredApp"_s, u"apple_notes"_s},
        {u"cloudStorage.enabled"_s, true},
        {u"cloudStorage.preferredProvider"_s, u"icloud"_s},
        {u"meetings.autoDetect"_s, true},
        {u"meetings.preferredProvider"_s, u"zoom"_s},
        {u"blockTrackingPixels"_s, true},
        {u"linkSafetyChecking"_s, true},
        {u"expiringEmailTTL"_s, u"never"_s},
        {u"connectionTimeoutSeconds"_s, 30.0},
        {u"logLevel"_s, u"info"_s},
        {u"cacheSizeLimitMB"_s, AppConstants::Limits::messageBodyCacheMaxMB},
        {u"attachmentCacheSizeMB"_s, AppConstants::Limits::attachmentCacheMaxMB},
        {u"advanced.databaseEncryption"_s, true},
        {u"customAccentColorHex"_s, AppConstants::Colors::goldHex()},
        {u"colorPalette"_s, u"orv"_s},
        {u"appearance.urgentFlagColorHex"_s, u"#e53935"_s},
        {u"appearance.importantFlagColorHex"_s, u"#fb8c00"_s},
        {u"sidebarIconSize"_s, u"medium"_s},
        {u"dateFormatStyle"_s, u"relative"_s},
        {u"settings.mode"_s, toString(SettingsMode::simple)},
        {u"toolbar.messageItems"_s,
         u"reply,replyAll,forward,separator,star,pin,snooze,markReadUnread,done,setAside,separator,"
         u"addToCalendar,translate,meetingNotes,addComment,separator,archive,spam,delete,separator,"
         u"savePDF,printMessage"_s},
    };
    return {own, {{u"phipaScanOutgoing"_s, true}}, {{u"privacy.senderLogosEnabled"_s, true}}, junkAndBlocked, others};
}

void PreferencesManager::registerDefaults()
{
    for (const QVariantMap &registration : defaultRegistrations())
        defaults().registerDefaults(registration);
}

// --- Reading rules -----------------------------------------------------------

bool PreferencesManager::boolValue(Key key, bool fallback) const
{
    const std::optional<QVariant> stored = defaults().object(k(key));
    return stored ? storedTruthValue(*stored) : fallback;
}

qint64 PreferencesManager::intValue(Key key, qint64 fallback) const
{
    const std::optional<QVariant> stored = defaults().object(k(key));
    return stored ? storedIntegerValue(*stored) : fallback;
}

void PreferencesManager::setValue(Key key, const QVariant &value)
{
    defaults().set(k(key), value);
}

// --- Properties --------------------------------------------------------------

AppTheme PreferencesManager::theme() const
{
    return enumValue(defaults(), Key::theme, AppTheme::system, appThemeFromString);
}

void PreferencesManager::setTheme(AppTheme theme)
{
    setValue(Key::theme, toString(theme));
    defaults().set(shellThemeKey(), toString(theme));
}

// Plain: false while nothing is stored or registered.
bool PreferencesManager::compactMode() const { return boolValue(Key::compactMode, false); }
void PreferencesManager::setCompactMode(bool on) { setValue(Key::compactMode, on); }

std::optional<QString> PreferencesManager::defaultAccountID() const
{
    return defaults().stringValue(k(Key::defaultAccountID));
}

void PreferencesManager::setDefaultAccountID(const std::optional<QString> &accountID)
{
    if (accountID)
        setValue(Key::defaultAccountID, *accountID);
    else
        defaults().remove(k(Key::defaultAccountID));
}

bool PreferencesManager::showUnreadBadge() const { return boolValue(Key::showUnreadBadge, true); }
void PreferencesManager::setShowUnreadBadge(bool on) { setValue(Key::showUnreadBadge, on); }

NotificationLevel PreferencesManager::notificationLevel() const
{
    return enumValue(defaults(), Key::notificationLevel, NotificationLevel::important, notificationLevelFromString);
}
void PreferencesManager::setNotificationLevel(NotificationLevel level)
{
    setValue(Key::notificationLevel, toString(level));
}

bool PreferencesManager::notificationSound() const { return boolValue(Key::notificationSound, true); }
void PreferencesManager::setNotificationSound(bool on) { setValue(Key::notificationSound, on); }

SyncFrequency PreferencesManager::syncFrequency() const
{
    return syncFrequencyFromRawValue(intValue(Key::syncFrequency, 0)).value_or(SyncFrequency::every5Minutes);
}
void PreferencesManager::setSyncFrequency(SyncFrequency frequency)
{
    setValue(Key::syncFrequency, rawValue(frequency));
}

bool PreferencesManager::syncOnLaunch() const { return boolValue(Key::syncOnLaunch, true); }
void PreferencesManager::setSyncOnLaunch(bool on) { setValue(Key::syncOnLaunch, on); }
bool PreferencesManager::aiEnabled() const { return boolValue(Key::aiEnabled, true); }
void PreferencesManager::setAIEnabled(bool on) { setValue(Key::aiEnabled, on); }
bool PreferencesManager::aiTriageEnabled() const { return boolValue(Key::aiTriageEnabled, true); }
void PreferencesManager::setAITriageEnabled(bool on) { setValue(Key::aiTriageEnabled, on); }
bool PreferencesManager::aiSmartRepliesEnabled() const { return boolValue(Key::aiSmartRepliesEnabled, true); }
void PreferencesManager::setAISmartRepliesEnabled(bool on) { setValue(Key::aiSmartRepliesEnabled, on); }
bool PreferencesManager::sendAnalytics() const { return boolValue(Key::sendAnalytics, false); }
void PreferencesManager::setSendAnalytics(bool on) { setValue(Key::sendAnalytics, on); }
bool PreferencesManager::loadRemoteImages() const { return boolValue(Key::loadRemoteImages, false); }
void PreferencesManager::setLoadRemoteImages(bool on) { setValue(Key::loadRemoteImages, on); }
qint64 PreferencesManager::messageDensity() const { return intValue(Key::messageDensity, 1); }
void PreferencesManager::setMessageDensity(qint64 density) { setValue(Key::messageDensity, density); }
qint64 PreferencesManager::showPreviewLines() const { return intValue(Key::showPreviewLines, 2); }
void PreferencesManager::setShowPreviewLines(qint64 lines) { setValue(Key::showPreviewLines, lines); }

QString PreferencesManager::defaultSignature() const
{
    return defaults().stringValue(k(Key::defaultSignature)).value_or(QString());
}
void PreferencesManager::setDefaultSignature(const QString &signature)
{
    setValue(Key::defaultSignature, signature);
}

qint64 PreferencesManager::undoSendDelay() const
{
    return intValue(Key::undoSendDelay, AppConstants::Limits::undoSendWindowSeconds);
}
void PreferencesManager::setUndoSendDelay(qint64 seconds) { setValue(Key::undoSendDelay, seconds); }

bool PreferencesManager::junkFilteringEnabled() const { return boolValue(Key::junkFilteringEnabled, true); }
void PreferencesManager::setJunkFilteringEnabled(bool on) { setValue(Key::junkFilteringEnabled, on); }

JunkAction PreferencesManager::junkAction() const
{
    return enumValue(defaults(), Key::junkAction, JunkAction::moveToJunk, junkActionFromString);
}
void PreferencesManager::setJunkAction(JunkAction action) { setValue(Key::junkAction, toString(action)); }

bool PreferencesManager::junkExemptContacts() const { return boolValue(Key::junkExemptContacts, true); }
void PreferencesManager::setJunkExemptContacts(bool on) { setValue(Key::junkExemptContacts, on); }
bool PreferencesManager::junkExemptPreviousRecipients() const
{
    return boolValue(Key::junkExemptPreviousRecipients, true);
}
void PreferencesManager::setJunkExemptPreviousRecipients(bool on) { setValue(Key::junkExemptPreviousRecipients, on); }
bool PreferencesManager::junkExemptFullName() const { return boolValue(Key::junkExemptFullName, true); }
void PreferencesManager::setJunkExemptFullName(bool on) { setValue(Key::junkExemptFullName, on); }
bool PreferencesManager::junkTrustServerHeaders() const { return boolValue(Key::junkTrustServerHeaders, true); }
void PreferencesManager::setJunkTrustServerHeaders(bool on) { setValue(Key::junkTrustServerHeaders, on); }
bool PreferencesManager::junkFilterBeforeRules() const { return boolValue(Key::junkFilterBeforeRules, true); }
void PreferencesManager::setJunkFilterBeforeRules(bool on) { setValue(Key::junkFilterBeforeRules, on); }
bool PreferencesManager::blockedFilteringEnabled() const { return boolValue(Key::blockedFilteringEnabled, true); }
void PreferencesManager::setBlockedFilteringEnabled(bool on) { setValue(Key::blockedFilteringEnabled, on); }

BlockedAction PreferencesManager::blockedAction() const
{
    return enumValue(defaults(), Key::blockedAction, BlockedAction::moveToTrash, blockedActionFromString);
}
void PreferencesManager::setBlockedAction(BlockedAction action) { setValue(Key::blockedAction, toString(action)); }

// --- Per-account signature ---------------------------------------------------

QString PreferencesManager::signature(const QString &accountID) const
{
    return defaults().stringValue(k(Key::accountSignaturePrefix) + accountID).value_or(defaultSignature());
}

void PreferencesManager::setSignature(const QString &signature, const QString &accountID)
{
    defaults().set(k(Key::accountSignaturePrefix) + accountID, signature);
}

// --- Per-tab advanced mode ---------------------------------------------------

PreferencesManager::AdvancedModeMap PreferencesManager::advancedModeMap() const
{
    const std::optional<QVariantList> stored = defaults().arrayValue(k(Key::advancedModeMap));
    if (!stored || stored->size() % 2 != 0)
        return {};
    AdvancedModeMap map;
    for (qsizetype i = 0; i < stored->size(); i += 2) {
        const QVariant &name = stored->at(i);
        const QVariant &flag = stored->at(i + 1);
        const std::optional<SettingsTab> tab =
            name.typeId() == QMetaType::QString ? settingsTabFromString(name.toString()) : std::nullopt;
        if (!tab || flag.typeId() != QMetaType::Bool)
            return {};
        map.insert(*tab, flag.toBool());
    }
    return map;
}

bool PreferencesManager::isAdvancedMode(SettingsTab tab) const
{
    return advancedModeMap().value(tab, false);
}

void PreferencesManager::setAdvancedMode(bool advanced, SettingsTab tab)
{
    AdvancedModeMap map = advancedModeMap();
    map.insert(tab, advanced);
    saveAdvancedModeMap(map);
}

void PreferencesManager::saveAdvancedModeMap(const AdvancedModeMap &map)
{
    QVariantList pairs;
    pairs.reserve(map.size() * 2);
    for (auto it = map.cbegin(); it != map.cend(); ++it)
        pairs << toString(it.key()) << it.value();
    setValue(Key::advancedModeMap, pairs);
}

} // namespace orvane
