#pragma once

#include "OrvaneCore/Async/AsyncResult.h"
#include "OrvaneCore/PersonalData/PersonalDataAccess.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWindow>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>

class QQmlEngine;
class QJSEngine;

namespace orvane::ui {

// The question "Allow Orvane to use your contacts?" as a window's modal
// dialog (AccessPromptDialog.qml) asks it: ask() shows it and resolves with
// the button the user pressed. One question at a time: an ask while one is
// open fails. The question goes to the window the user is working in when
// that window holds a dialog of its own (addHost()), else to the main
// window's; a host window that closes hands its open question back to the
// main window. The desktop program installs the one instance as the gate's
// prompt. Main thread.
class AccessPromptModel final : public QObject, public AccessPrompt {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(bool asking READ asking NOTIFY questionChanged)
    Q_PROPERTY(QString title READ title NOTIFY questionChanged)
    Q_PROPERTY(QString message READ message NOTIFY questionChanged)
    // The window whose dialog shows the open question; none for the main
    // window's.
    Q_PROPERTY(QWindow *hostWindow READ hostWindow NOTIFY questionChanged)

public:
    static AccessPromptModel *instance();
    static AccessPromptModel *create(QQmlEngine *, QJSEngine *);
    // Makes the instance the gate's prompt.
    static void install();

    orvane::Task<bool> ask(PersonalDataStore store) override;

    bool asking() const { return m_pending.has_value(); }
    QString title() const { return m_title; }
    QString message() const { return m_message; }
    QWindow *hostWindow() const { return m_hostWindow; }

    // A window other than the main one that shows the question in a dialog
    // of its own while the user works in it.
    Q_INVOKABLE void addHost(QWindow *window);

    // The button pressed: true for "Allow", false for "Don't Allow".
    Q_INVOKABLE void answer(bool allowed);

    static QString titleFor(PersonalDataStore store);

signals:
    void questionChanged();

private:
    AccessPromptModel();
    // The registered window the user works in, else none.
    QWindow *workingHost() const;
    void showInMainWindow();

    std::optional<AsyncResult<bool>> m_pending;
    QString m_title;
    QString m_message;
    QList<QPointer<QWindow>> m_hosts;
    QPointer<QWindow> m_hostWindow;
    // The window that last had the focus: asked while no window has it (a
    // menu or a system dialog holding it), the question goes there.
    QPointer<QWindow> m_lastFocused;
};

} // namespace orvane::ui
