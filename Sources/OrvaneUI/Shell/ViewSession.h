#pragma once

#include "OrvaneCore/Mail/TriagePanelTrigger.h"

#include <QObject>
#include <QString>

#include <optional>
#include <QtQml/qqmlregistration.h>

namespace orvane {

// What the main window shows above or beside the panes for this run of the
// program and nothing else reads: the search overlay, the keyboard-shortcuts
// sheet, the AI triage panel with the action it was asked to run and the
// reply body the panel leaves for the compose window. The window makes one
// for itself; it is never stored.
//
// A write of an equal value announces nothing; a toggle always announces.
class ViewSession : public QObject {
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(bool isSearchOverlayVisible READ isSearchOverlayVisible WRITE setIsSearchOverlayVisible NOTIFY
                   isSearchOverlayVisibleChanged)
    Q_PROPERTY(bool isKeyboardShortcutsVisible READ isKeyboardShortcutsVisible WRITE setIsKeyboardShortcutsVisible
                   NOTIFY isKeyboardShortcutsVisibleChanged)
    Q_PROPERTY(bool isTriagePanelVisible READ isTriagePanelVisible WRITE setIsTriagePanelVisible NOTIFY
                   isTriagePanelVisibleChanged)
    Q_PROPERTY(QString triagePanelTrigger READ triagePanelTriggerName WRITE setTriagePanelTriggerName NOTIFY
                   triagePanelTriggerChanged)
    Q_PROPERTY(QString pendingComposeBody READ pendingComposeBodyText WRITE setPendingComposeBodyText NOTIFY
                   pendingComposeBodyChanged)

public:
    using QObject::QObject;

    bool isSearchOverlayVisible() const { return m_isSearchOverlayVisible; }
    void setIsSearchOverlayVisible(bool visible);
    bool isKeyboardShortcutsVisible() const { return m_isKeyboardShortcutsVisible; }
    void setIsKeyboardShortcutsVisible(bool visible);
    Q_INVOKABLE void toggleSearchOverlay();
    Q_INVOKABLE void toggleKeyboardShortcuts();

    bool isTriagePanelVisible() const { return m_isTriagePanelVisible; }
    void setIsTriagePanelVisible(bool visible);
    TriagePanelTrigger triagePanelTrigger() const { return m_triagePanelTrigger; }
    void setTriagePanelTrigger(TriagePanelTrigger trigger);
    // Shows or hides the panel; hiding it withdraws any pending action.
    Q_INVOKABLE void toggleTriagePanel();
    // Shows the panel and asks it to run `trigger`.
    void triggerTriageAction(TriagePanelTrigger trigger);

    // The body of the quick reply the user picked in the triage panel, for
    // the compose window to start from; none until one is picked.
    const std::optional<QString> &pendingComposeBody() const { return m_pendingComposeBody; }
    void setPendingComposeBody(std::optional<QString> body);

    QString triagePanelTriggerName() const;
    // An unknown name is logged and leaves the trigger as it was.
    void setTriagePanelTriggerName(const QString &name);
    QString pendingComposeBodyText() const { return m_pendingComposeBody.value_or(QString()); }
    // An empty text is no body.
    void setPendingComposeBodyText(const QString &body);

    // The triage panel's Label: the message list opens its own label prompt
    // for that row.
    void requestLabelPrompt(const QString &messageID) { Q_EMIT labelPromptRequested(messageID); }

Q_SIGNALS:
    void labelPromptRequested(const QString &messageID);
    void isSearchOverlayVisibleChanged();
    void isKeyboardShortcutsVisibleChanged();
    void isTriagePanelVisibleChanged();
    void triagePanelTriggerChanged();
    void pendingComposeBodyChanged();

private:
    bool m_isSearchOverlayVisible = false;
    bool m_isKeyboardShortcutsVisible = false;
    bool m_isTriagePanelVisible = false;
    TriagePanelTrigger m_triagePanelTrigger = TriagePanelTrigger::none;
    std::optional<QString> m_pendingComposeBody;
};

} // namespace orvane
