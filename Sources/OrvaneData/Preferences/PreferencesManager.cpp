#include "OrvaneData/Preferences/PreferencesManager.h"

#include "OrvaneCore/App/AppConstants.h"
#include "OrvaneCore/Settings/PreferenceKeys.h"
#include "OrvaneCore/Settings/StoredTruthValue.h"

#include <QUuid>

namespace orvane {

using namespace Qt::StringLiterals;
using Key = PreferencesManager::Key;

namespace {

struct KeyRow {
    Key value;
    QLatin1StringView raw;
};

constexpr KeyRow keyTable[] = {
    {Key::theme, prefkeys::prefTheme},
    {Key::compactMode, prefkeys::prefCompactMode},
    {Key::defaultAccountID, prefkeys::prefDefaultAccountID},
    {Key::showUnreadBadge, prefkeys::prefShowUnreadBadge},
    {Key::notificationLevel, "orvane.pref.notificationLevel"_L1},
    {Key::notificationSound, prefkeys::prefNotificationSound},
    {Key::syncFrequency, "orvane.pref.syncFrequency"_L1},
    {Key::syncOnLaunch, "orvane.pref.syncOnLaunch"_L1},
    {Key::aiEnabled, prefkeys::prefAiEnabled},
    {Key::aiTriageEnabled, "orvane.pref.aiTriageEnabled"_L1},
    {Key::aiSmartRepliesEnabled, prefkeys::prefAiSmartRepliesEnabled},
    {Key::sendAnalytics, "orvane.pref.sendAnalytics"_L1},
    {Key::loadRemoteImages, "orvane.pref.loadRemoteImages"_L1},
    {Key::messageDensity, "orvane.pref.messageDensity"_L1},
    {Key::showPreviewLines, prefkeys::prefShowPreviewLines},
    {Key::defaultSignature, "orvane.pref.defaultSignature"_L1},
    {Key::undoSendDelay, prefkeys::prefUndoSendDelay},
    {Key::accountSignaturePrefix, "orvane.pref.signature."_L1},
    {Key::advancedModeMap, "orvane.pref.advancedModeMap"_L1},
    {Key::junkFilteringEnabled, prefkeys::prefJunkFilteringEnabled},
    {Key::junkAction, prefkeys::prefJunkAction},
    {Key::junkExemptContacts, prefkeys::prefJunkExemptContacts},
    {Key::junkExemptPreviousRecipients, prefkeys::prefJunkExemptPreviousRecipients},
    {Key::junkExemptFullName, prefkeys::prefJunkExemptFullName},
    {Key::junkTrustServerHeaders, prefkeys::prefJunkTrustServerHeaders},
    {Key::junkFilterBeforeRules, prefkeys::prefJunkFilterBeforeRules},
    {Key::blockedFilteringEnabled, prefkeys::prefBlockedFilteringEnabled},
    {Key::blockedAction, prefkeys::prefBlockedAction},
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
    return QString(rawvalues::rowOf(keyTable, key).raw);
}

QList<Key> PreferencesManager::allKeys()
{
    return rawvalues::allCasesOf<Key>(keyTable);
}

QString PreferencesManager::shellThemeKey()
{
    return prefkeys::themeMode;
}

// --- Making one --------------------------------------------------------------

PreferencesManager::PreferencesManager(UserDefaults &defaults) : m_defaults(&defaults)
{
    registerDefaults();
}

PreferencesManager::~PreferencesManager() = default;

std::unique_ptr<PreferencesManager> PreferencesManager::makeTestInstance()
{
    auto store = std::make_unique<UserDefaults>(QUuid::createUuid().toString(QUuid::WithoutBraces));
    std::unique_ptr<PreferencesManager> manager(new PreferencesManager(*store));
    manager->m_owned = std::move(store);
    return manager;
}

UserDefaults &PreferencesManager::defaults() const
{
    return *m_defaults;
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
        {prefkeys::notificationsEnabled, true},
        {prefkeys::badgeCountEnabled, true},
        {prefkeys::notificationGrouping, u"account"_s},
        {prefkeys::digestSchedule, u"off"_s},
        {prefkeys::quietHoursStart, 22},
        {prefkeys::quietHoursEnd, 7},
        {prefkeys::notificationsSmartPriorityThreshold, 0.6},
        {prefkeys::aiModel, u"claude"_s},
        {prefkeys::triageSensitivity, u"medium"_s},
        {prefkeys::autoCategorization, true},
        {prefkeys::threadSummarization, true},
        {prefkeys::aiChatAssistant, true},
        {prefkeys::aiComposeAssist, true},
        {prefkeys::aiInboxCategories, true},
        {prefkeys::aiPreferredService, u"claude"_s},
        {prefkeys::generalTextSize, 14},
        {prefkeys::generalInboxStyle, u"split"_s},
        {prefkeys::generalCheckFrequency, 5},
        {prefkeys::generalLaunchAtLogin, true},
        {prefkeys::generalAfterActionBehavior, u"return"_s},
        {prefkeys::generalDefaultFolderBehavior, u"all_inboxes"_s},
        {prefkeys::generalBadgeCountSource, u"all"_s},
        {prefkeys::generalPlaySounds, true},
        {prefkeys::generalSoundName, u"default"_s},
        {prefkeys::defaultComposeFontName, u"System"_s},
        {prefkeys::defaultComposeFontSize, 14},
        {prefkeys::spellCheckEnabled, true},
        {prefkeys::autoSaveDrafts, true},
        {prefkeys::defaultReplyPosition, u"top"_s},
        {prefkeys::replyIncludeOriginalText, true},
        {prefkeys::forwardIncludeAttachments, true},
        {prefkeys::composingTrackingBaseURL, AppConstants::URLs::trackingBaseURL()},
        {prefkeys::apiPort, int(AppConstants::defaultAPIPort)},
        {prefkeys::webSocketPort, int(AppConstants::defaultWSPort)},
        {prefkeys::contactsEnabled, true},
        {prefkeys::contactsPreferredApp, u"apple_contacts"_s},
        {prefkeys::calendarEnabled, true},
        {prefkeys::calendarPreferredApp, u"apple_calendar"_s},
        {prefkeys::calendarDefaultCalendarID, u""_s},
        {prefkeys::calendarAutoExtract, true},
        {prefkeys::remindersEnabled, true},
        {prefkeys::remindersPreferredApp, u"apple_reminders"_s},
        {prefkeys::notesEnabled, true},
        {prefkeys::notesPreferredApp, u"apple_notes"_s},
        {prefkeys::cloudStorageEnabled, true},
        {prefkeys::cloudStoragePreferredProvider, u"icloud"_s},
        {prefkeys::meetingsAutoDetect, true},
        {prefkeys::meetingsPreferredProvider, u"zoom"_s},
        {prefkeys::blockTrackingPixels, true},
        {prefkeys::linkSafetyChecking, true},
        {prefkeys::expiringEmailTTL, u"never"_s},
        {prefkeys::connectionTimeoutSeconds, 30.0},
        {prefkeys::logLevel, u"info"_s},
        {prefkeys::cacheSizeLimitMB, AppConstants::Limits::messageBodyCacheMaxMB},
        {prefkeys::attachmentCacheSizeMB, AppConstants::Limits::attachmentCacheMaxMB},
        {prefkeys::advancedDatabaseEncryption, true},
        {prefkeys::customAccentColorHex, AppConstants::Colors::goldHex()},
        {prefkeys::colorPalette, u"orv"_s},
        {prefkeys::appearanceUrgentFlagColorHex, u"#e53935"_s},
        {prefkeys::appearanceImportantFlagColorHex, u"#fb8c00"_s},
        {prefkeys::sidebarIconSize, u"medium"_s},
        {prefkeys::dateFormatStyle, u"relative"_s},
        {prefkeys::settingsMode, toString(SettingsMode::simple)},
        {prefkeys::toolbarMessageItems,
         u"reply,replyAll,forward,separator,star,pin,snooze,markReadUnread,done,setAside,separator,"
         u"addToCalendar,translate,meetingNotes,addComment,separator,archive,spam,delete,separator,"
         u"savePDF,printMessage"_s},
    };
    return {own, {{prefkeys::phipaScanOutgoing, true}}, {{prefkeys::privacySenderLogosEnabled, true}}, junkAndBlocked,
            others};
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
