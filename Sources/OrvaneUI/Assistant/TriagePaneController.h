#pragma once

#include "OrvaneUI/Assistant/TriageViewModel.h"
#include "OrvaneUI/Shell/ViewSession.h"
#include "OrvaneUI/Support/ViewServices.h"

#include <QObject>
#include <QPointer>
#include <QtQml/qqmlparserstatus.h>
#include <QtQml/qqmlregistration.h>

namespace orvane::ui {

// The reading pane's share of the triage panel: the one view model it keeps
// for its whole life, reset for every message it shows (the work cancelled,
// the results cleared, expansion and provider kept), and the action the menu
// asks of the panel, run when it is asked while exactly one message is
// selected, and then withdrawn. Asked with any other selection, it is left
// as it is. The selection is the view services'.
class TriagePaneController : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT

    Q_PROPERTY(orvane::ui::TriageViewModel *viewModel READ viewModel CONSTANT)
    Q_PROPERTY(orvane::ViewSession *session READ session WRITE setSession NOTIFY sessionChanged)
    // The shown message; a change resets the view model.
    Q_PROPERTY(QString messageID READ messageID WRITE setMessageID NOTIFY messageChanged)
    Q_PROPERTY(QString subject MEMBER m_subject NOTIFY messageChanged)
    Q_PROPERTY(QString fromEmail MEMBER m_fromEmail NOTIFY messageChanged)
    Q_PROPERTY(QString bodyText MEMBER m_bodyText NOTIFY messageChanged)
    // Or what holds the shown body's text (its `bodyText`), read when an
    // action runs: a binding would copy every message's body into the script
    // engine as it is shown.
    Q_PROPERTY(QObject *bodySource READ bodySource WRITE setBodySource NOTIFY bodySourceChanged)

public:
    explicit TriagePaneController(QObject *parent = nullptr);

    TriageViewModel *viewModel() { return &m_viewModel; }
    void classBegin() override { useServices(ViewServices::of(this)); }
    void componentComplete() override {}
    void useServices(const ViewServices &services);
    ViewSession *session() const { return m_session; }
    void setSession(ViewSession *session);
    QString messageID() const { return m_messageID; }
    void setMessageID(const QString &id);
    void setMessage(const QString &id, QString subject, QString fromEmail, QString bodyText);
    QObject *bodySource() const { return m_bodySource; }
    void setBodySource(QObject *source)
    {
        if (m_bodySource == source)
            return;
        m_bodySource = source;
        Q_EMIT bodySourceChanged();
    }

    // Runs the session's action when exactly one message is selected.
    Q_INVOKABLE void runTrigger();

Q_SIGNALS:
    void sessionChanged();
    void messageChanged();
    void bodySourceChanged();

private:
    TriageViewModel m_viewModel;
    QPointer<MessageSelection> m_selection;
    QPointer<ViewSession> m_session;
    QMetaObject::Connection m_triggerConnection;
    QString m_messageID;
    QString m_subject;
    QString m_fromEmail;
    QString m_bodyText;
    QPointer<QObject> m_bodySource;
};

} // namespace orvane::ui
