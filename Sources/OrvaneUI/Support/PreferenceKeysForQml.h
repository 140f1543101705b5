/*
 * Hands the strings of prefkeys to QML as read-only properties of a singleton that holds no state
 * of its own. Each property reads through a static accessor, which returns the prefkeys constant
 * of the same name. Since the properties are CONSTANT, bindings never hear of a change, so the
 * strings have to stay the same while the program runs. A view can pass such a name as the key to
 * Preferences.value() and setValue().
 */
#pragma once

#include "OrvaneCore/Settings/PreferenceKeys.h"

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace orvane {

// The preference names the views spell, for QML: each a constant of this
// singleton taken from prefkeys, so QML and C++ read the same name
// (PreferenceKeys.composingViewSource in QML is prefkeys::composingViewSource).
class PreferenceKeysForQml : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(PreferenceKeys)
    QML_SINGLETON
    Q_PROPERTY(QString aiChatAssistant READ aiChatAssistant CONSTANT)
    Q_PROPERTY(QString aiComposeAssist READ aiComposeAssist CONSTANT)
    Q_PROPERTY(QString aiEmailScreener READ aiEmailScreener CONSTANT)
    Q_PROPERTY(QString aiInboxCategories READ aiInboxCategories CONSTANT)
    Q_PROPERTY(QString autoCategorization READ autoCategorization CONSTANT)
    Q_PROPERTY(QString composingViewSource READ composingViewSource CONSTANT)
    Q_PROPERTY(QString customAccentColorHex READ customAccentColorHex CONSTANT)
    Q_PROPERTY(QString maskedEmailEnabled READ maskedEmailEnabled CONSTANT)
    Q_PROPERTY(QString personaEngineEnabled READ personaEngineEnabled CONSTANT)
    Q_PROPERTY(QString prefAiEnabled READ prefAiEnabled CONSTANT)
    Q_PROPERTY(QString prefAiSmartRepliesEnabled READ prefAiSmartRepliesEnabled CONSTANT)
    Q_PROPERTY(QString prefTheme READ prefTheme CONSTANT)
    Q_PROPERTY(QString smartSendTimeAI READ smartSendTimeAI CONSTANT)
    Q_PROPERTY(QString smartSendTimeEnabled READ smartSendTimeEnabled CONSTANT)
    Q_PROPERTY(QString spellCheckEnabled READ spellCheckEnabled CONSTANT)
    Q_PROPERTY(QString themeMode READ themeMode CONSTANT)
    Q_PROPERTY(QString threadSummarization READ threadSummarization CONSTANT)

public:
    // The default argument lets the QML engine construct the singleton by itself; the class has no
    // create() function to do it.
    explicit PreferenceKeysForQml(QObject *parent = nullptr) : QObject(parent) {}

    // A key needs both an accessor here and its Q_PROPERTY line above, or QML does not see it. A
    // name missing from prefkeys fails to compile, while a misspelt property in QML merely reads
    // as undefined.
    static QString aiChatAssistant() { return prefkeys::aiChatAssistant; }
    static QString aiComposeAssist() { return prefkeys::aiComposeAssist; }
    static QString aiEmailScreener() { return prefkeys::aiEmailScreener; }
    static QString aiInboxCategories() { return prefkeys::aiInboxCategories; }
    static QString autoCategorization() { return prefkeys::autoCategorization; }
    static QString composingViewSource() { return prefkeys::composingViewSource; }
    static QString customAccentColorHex() { return prefkeys::customAccentColorHex; }
    static QString maskedEmailEnabled() { return prefkeys::maskedEmailEnabled; }
    static QString personaEngineEnabled() { return prefkeys::personaEngineEnabled; }
    static QString prefAiEnabled() { return prefkeys::prefAiEnabled; }
    static QString prefAiSmartRepliesEnabled() { return prefkeys::prefAiSmartRepliesEnabled; }
    static QString prefTheme() { return prefkeys::prefTheme; }
    static QString smartSendTimeAI() { return prefkeys::smartSendTimeAI; }
    static QString smartSendTimeEnabled() { return prefkeys::smartSendTimeEnabled; }
    static QString spellCheckEnabled() { return prefkeys::spellCheckEnabled; }
    static QString themeMode() { return prefkeys::themeMode; }
    static QString threadSummarization() { return prefkeys::threadSummarization; }
};

} // namespace orvane
