#pragma once

#include "OrvaneCore/Async/AsyncResult.h"
#include "OrvaneCore/PersonalData/PersonalDataAccess.h"

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>

class QQmlEngine;
class QJSEngine;

namespace orvane::ui {

// The question "Allow Orvane to use your contacts?" as the main window's
// modal dialog (AccessPromptDialog.qml) asks it: ask() shows it and resolves
// with the button the user pressed. One question at a time: an ask while
// one is open fails. The desktop program installs
// the one instance as the gate's prompt. Main thread.
class AccessPromptModel final : public QObject, public AccessPrompt {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(bool asking READ asking NOTIFY questionChanged)
    Q_PROPERTY(QString title READ title NOTIFY questionChanged)
    Q_PROPERTY(QString message READ message NOTIFY questionChanged)

public:
    static AccessPromptModel *instance();
    static AccessPromptModel *create(QQmlEngine *, QJSEngine *);
    // Makes the instance the gate's prompt.
    static void install();

    orvane::Task<bool> ask(PersonalDataStore store) override;

    bool asking() const { return m_pending.has_value(); }
    QString title() const { return m_title; }
    QString message() const { return m_message; }

    // The button pressed: true for "Allow", false for "Don't Allow".
    Q_INVOKABLE void answer(bool allowed);

    static QString titleFor(PersonalDataStore store);

signals:
    void questionChanged();

private:
    AccessPromptModel() = default;

    std::optional<AsyncResult<bool>> m_pending;
    QString m_title;
    QString m_message;
};

} // namespace orvane::ui
