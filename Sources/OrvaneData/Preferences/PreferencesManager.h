#pragma once

#include "OrvaneCore/Settings/MailActionChoices.h"
#include "OrvaneCore/Settings/SettingsTab.h"
#include "OrvaneCore/Settings/UserDefaults.h"
#include "OrvaneData/Preferences/AppTheme.h"
#include "OrvaneData/Preferences/NotificationLevel.h"
#include "OrvaneData/Preferences/SyncFrequency.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QVariantMap>

#include <memory>
#include <optional>

namespace orvane {

// The user's preferences under "orvane.pref.", each a typed property over a
// settings store, and the registered defaults of every preference key of the
// system. Only the desktop program makes one (its settings tabs); the agent
// never does, so every other reader of these keys reads the store itself with
// a fall-back equal to the default registered here.
//
// Nothing is kept: every read goes to the store and every write is written at
// once, so managers over one store and direct readers always agree. Nothing
// is announced either; a view that follows a key binds the key itself.
class PreferencesManager {
public:
    // The key table, in its order; the raw value of each is keyString().
    enum class Key {
        theme,
        compactMode,
        defaultAccountID,
        showUnreadBadge,
        notificationLevel,
        notificationSound,
        syncFrequency,
        syncOnLaunch,
        aiEnabled,
        aiTriageEnabled,
        aiSmartRepliesEnabled,
        sendAnalytics,
        loadRemoteImages,
        messageDensity,
        showPreviewLines,
        defaultSignature,
        undoSendDelay,
        accountSignaturePrefix, // followed by an account id
        advancedModeMap,
        junkFilteringEnabled,
        junkAction,
        junkExemptContacts,
        junkExemptPreviousRecipients,
        junkExemptFullName,
        junkTrustServerHeaders,
        junkFilterBeforeRules,
        blockedFilteringEnabled,
        blockedAction,
    };
    static QString keyString(Key key);
    static QList<Key> allKeys();
    // The shell's own theme key, written beside "orvane.pref.theme" so the
    // running program applies the choice at once.
    static QString shellThemeKey();

    // Over the given store, which must outlive the manager. Registers the
    // defaults in it.
    explicit PreferencesManager(UserDefaults &defaults);
    // Over a store of its own under a fresh UUID domain.
    static std::unique_ptr<PreferencesManager> makeTestInstance();
    ~PreferencesManager();
    PreferencesManager(const PreferencesManager &) = delete;
    PreferencesManager &operator=(const PreferencesManager &) = delete;

    UserDefaults &defaults() const;

    // The five registrations, in order: the manager's own keys, then
    // "phipaScanOutgoing", "privacy.senderLogosEnabled", the junk and blocked
    // keys, and the keys of the other subsystems.
    static QList<QVariantMap> defaultRegistrations();
    // Supplies what a read returns while nothing is stored; writes nothing
    // and never hides a stored value.
    void registerDefaults();

    AppTheme theme() const;
    void setTheme(AppTheme theme);
    bool compactMode() const;
    void setCompactMode(bool on);
    std::optional<QString> defaultAccountID() const;
    // None removes the key.
    void setDefaultAccountID(const std::optional<QString> &accountID);
    bool showUnreadBadge() const;
    void setShowUnreadBadge(bool on);
    NotificationLevel notificationLevel() const;
    void setNotificationLevel(NotificationLevel level);
    bool notificationSound() const;
    void setNotificationSound(bool on);
    // A stored number that names no case reads as every5Minutes.
    SyncFrequency syncFrequency() const;
    void setSyncFrequency(SyncFrequency frequency);
    bool syncOnLaunch() const;
    void setSyncOnLaunch(bool on);
    bool aiEnabled() const;
    void setAIEnabled(bool on);
    bool aiTriageEnabled() const;
    void setAITriageEnabled(bool on);
    bool aiSmartRepliesEnabled() const;
    void setAISmartRepliesEnabled(bool on);
    bool sendAnalytics() const;
    void setSendAnalytics(bool on);
    bool loadRemoteImages() const;
    void setLoadRemoteImages(bool on);
    qint64 messageDensity() const;
    void setMessageDensity(qint64 density);
    qint64 showPreviewLines() const;
    void setShowPreviewLines(qint64 lines);
    QString defaultSignature() const;
    void setDefaultSignature(const QString &signature);
    // Whole seconds; a stored 0 or less is returned as it is (unlike the
    // reader's), a stored 7.5 reads 7.
    qint64 undoSendDelay() const;
    void setUndoSendDelay(qint64 seconds);
    bool junkFilteringEnabled() const;
    void setJunkFilteringEnabled(bool on);
    JunkAction junkAction() const;
    void setJunkAction(JunkAction action);
    bool junkExemptContacts() const;
    void setJunkExemptContacts(bool on);
    bool junkExemptPreviousRecipients() const;
    void setJunkExemptPreviousRecipients(bool on);
    bool junkExemptFullName() const;
    void setJunkExemptFullName(bool on);
    bool junkTrustServerHeaders() const;
    void setJunkTrustServerHeaders(bool on);
    bool junkFilterBeforeRules() const;
    void setJunkFilterBeforeRules(bool on);
    bool blockedFilteringEnabled() const;
    void setBlockedFilteringEnabled(bool on);
    BlockedAction blockedAction() const;
    void setBlockedAction(BlockedAction action);

    // Under "orvane.pref.signature." + the account id; defaultSignature()
    // while that holds nothing. An empty text is stored, not removed.
    QString signature(const QString &accountID) const;
    void setSignature(const QString &signature, const QString &accountID);

    // Which tabs show their advanced form. Stored as one JSON array that
    // alternates a tab's raw value and its flag; a value of any other kind
    // (a text or an object included), an odd array, an unknown tab or a flag
    // that is no Boolean reads as an empty map and stays until the next save.
    // A tab named twice keeps its later flag.
    using AdvancedModeMap = QMap<SettingsTab, bool>;
    AdvancedModeMap advancedModeMap() const;
    bool isAdvancedMode(SettingsTab tab) const;
    void setAdvancedMode(bool advanced, SettingsTab tab);
    void saveAdvancedModeMap(const AdvancedModeMap &map);

private:
    bool boolValue(Key key, bool fallback) const;
    qint64 intValue(Key key, qint64 fallback) const;
    void setValue(Key key, const QVariant &value);

    std::unique_ptr<UserDefaults> m_owned;
    UserDefaults *m_defaults = nullptr;
};

} // namespace orvane
