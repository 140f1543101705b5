#pragma once

#include "OrvaneCore/Async/Task.h"
#include "OrvaneCore/Logging/Log.h"
#include "OrvaneUI/Assistant/TriageViewModel.h"
#include "OrvaneUI/Shell/ViewSession.h"
#include "OrvaneUI/Support/ViewServices.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QVariantList>
#include <QtQml/qqmlparserstatus.h>
#include <QtQml/qqmlregistration.h>

#include <functional>

namespace orvane::ui {

ORVANE_LOG_CATEGORY(lcAITriagePanel, "AITriagePanelView")

// What the AI triage panel does and shows beyond the view model's fields:
// its four section buttons with the shown message's texts, a chosen quick
// reply (left for the compose window, then a reply opened), the quick-action
// bar (Snooze and Label open the window's own snooze choices and label
// prompt) and the snooze suggestion's "Apply"; and the few texts and colours the
// panel derives (the capitalised tier, the score's number, at most three key
// points). Mail is touched only through the view services (the commands,
// the list's hidden rows, the status board) and the repository's snooze.
// Main thread only.
class AITriagePanelModel : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT

    Q_PROPERTY(orvane::ui::TriageViewModel *viewModel READ viewModel WRITE setViewModel NOTIFY viewModelChanged)
    Q_PROPERTY(orvane::ViewSession *session READ session WRITE setSession NOTIFY sessionChanged)
    Q_PROPERTY(QString subject MEMBER m_subject NOTIFY inputsChanged)
    Q_PROPERTY(QString fromName MEMBER m_fromName NOTIFY inputsChanged)
    Q_PROPERTY(QString fromEmail MEMBER m_fromEmail NOTIFY inputsChanged)
    Q_PROPERTY(QString bodyText MEMBER m_bodyText NOTIFY inputsChanged)
    // Empty for none.
    Q_PROPERTY(QString snippet MEMBER m_snippet NOTIFY inputsChanged)
    // Each {action, title, symbol, key, help, hint}, in bar order.
    Q_PROPERTY(QVariantList quickActions READ quickActions CONSTANT)
    // The provider menu's rows, each {value, text}: only the services that
    // answer a triage request (no on-device model ships).
    Q_PROPERTY(QVariantList providers READ providers CONSTANT)
    // The snooze suggestion as "Apply" would set it: its name and when
    // ("Tonight, 8:00 PM"), or why it cannot ("Tonight has passed"); empty
    // without one. "Apply" is offered only while it can be done.
    Q_PROPERTY(QString snoozeChoice READ snoozeChoice NOTIFY snoozeChoiceChanged)
    Q_PROPERTY(bool canApplySnooze READ canApplySnooze NOTIFY snoozeChoiceChanged)

public:
    explicit AITriagePanelModel(QObject *parent = nullptr);

    TriageViewModel *viewModel() const { return m_viewModel; }
    void setViewModel(TriageViewModel *model);
    void classBegin() override { useServices(ViewServices::of(this)); }
    void componentComplete() override {}
    void useServices(ViewServices services) { m_services = std::move(services); }
    ViewSession *session() const { return m_session; }
    void setSession(ViewSession *session);
    void setInputs(QString subject, QString fromName, QString fromEmail, QString bodyText, QString snippet);

    // Tests: where "Apply" writes the snooze, and the clock it counts from
    // (the services' repository and the system clock otherwise).
    using SnoozeWriter = std::function<orvane::Task<>(QString id, QDateTime until)>;
    void setSnoozeWriter(SnoozeWriter writer) { m_snoozeWriter = std::move(writer); }
    void setClock(std::function<QDateTime()> now) { m_now = std::move(now); }

    // The section buttons.
    Q_INVOKABLE void summarize();
    Q_INVOKABLE void generateReplies();
    Q_INVOKABLE void scorePriority();
    Q_INVOKABLE void predictSnooze();
    // A quick-reply card: its text is left for the compose window, then a
    // reply to the selected message opens.
    Q_INVOKABLE void chooseReply(const QString &replyID);
    // A button of the quick-action bar, by its raw value.
    Q_INVOKABLE void runQuickAction(const QString &action);
    // "Apply" of the snooze suggestion: hides the message at once and
    // snoozes it; a failed write shows it again.
    Q_INVOKABLE void applySnooze();

    // The tier (a raw value, empty for none) with its first letter capitalised.
    Q_INVOKABLE static QString tierLabel(const QString &tier);
    // The tier's colour name: "red", "orange", "blue" or "secondary"; a
    // missing tier counts as normal.
    Q_INVOKABLE static QString tierColor(const QString &tier);
    // A reply tone's colour name: "blue", "green", "orange" or "purple".
    Q_INVOKABLE static QString toneColor(const QString &tone);
    // What a card tells assistive technology: "Friendly reply: …".
    Q_INVOKABLE static QString replyAccessibleName(const QString &tone, const QString &text);
    // The score's whole percent, truncated: 0.756 is "75".
    Q_INVOKABLE static QString scoreText(double score);
    // The first three of a summary's key points or action items.
    Q_INVOKABLE static QStringList shown(const QStringList &items);

    QVariantList quickActions() const;
    static QVariantList providers();
    QString snoozeChoice() const;
    bool canApplySnooze() const;

Q_SIGNALS:
    // Snooze of the quick-action bar: the panel opens the window's snooze
    // choices for that message.
    void snoozeRequested(const QString &messageID);
    void viewModelChanged();
    void sessionChanged();
    void inputsChanged();
    void snoozeChoiceChanged();

private:
    QDateTime now() const;
    // When the suggestion would snooze the shown message until, now.
    std::optional<QDateTime> snoozeTarget() const;
    orvane::Task<> snooze(QString id, QDateTime until);

    QPointer<TriageViewModel> m_viewModel;
    ViewServices m_services;
    QPointer<ViewSession> m_session;
    QString m_subject;
    QString m_fromName;
    QString m_fromEmail;
    QString m_bodyText;
    QString m_snippet;
    SnoozeWriter m_snoozeWriter;
    std::function<QDateTime()> m_now;
};

} // namespace orvane::ui
