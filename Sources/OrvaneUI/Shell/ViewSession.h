#pragma once

#include "OrvaneCore/Mail/TriagePanelTrigger.h"

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace orvane {

// What the main window shows above or beside the panes for this run of the
// program and nothing else reads: the search overlay, the keyboard-shortcuts
// sheet and the AI triage panel with the action it was asked to run. The
// window makes one for itself; it is never stored.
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

    QString triagePanelTriggerName() const;
    // An unknown name is logged and leaves the trigger as it was.
    void setTriagePanelTriggerName(const QString &name);

Q_SIGNALS:
    void isSearchOverlayVisibleChanged();
    void isKeyboardShortcutsVisibleChanged();
    void isTriagePanelVisibleChanged();
    void triagePanelTriggerChanged();

private:
    bool m_isSearchOverlayVisible = false;
    bool m_isKeyboardShortcutsVisible = false;
    bool m_isTriagePanelVisible = false;
    TriagePanelTrigger m_triagePanelTrigger = TriagePanelTrigger::none;
};

} // namespace orvane
