/*
 * Connects the message being read with the AI requests of its triage panel. The session carries a
 * requested action as a trigger value; runTrigger() takes it, clears it and starts the matching
 * view model calls with the stored subject, sender and body. It needs both a session and the
 * selection from useServices(), and does nothing until it has them.
 */
#include "OrvaneUI/Assistant/TriagePaneController.h"

#include "OrvaneDomain/App/MessageSelection.h"
#include "OrvaneUI/Shell/ViewSession.h"

namespace orvane::ui {

TriagePaneController::TriagePaneController(QObject *parent) : QObject(parent) {}

void TriagePaneController::useServices(const ViewServices &services)
{
    m_selection = services.selection;
    m_viewModel.setAssistant(services.assistant);
}

void TriagePaneController::setSession(ViewSession *session)
{
    if (m_session == session)
        return;
    // Without this, the former session's triggers would still run here.
    disconnect(m_triggerConnection);
    m_session = session;
    if (session)
        m_triggerConnection = connect(session, &ViewSession::triagePanelTriggerChanged, this,
                                      &TriagePaneController::runTrigger);
    emit sessionChanged();
    // Picks up a trigger set before this session was attached, for which no change signal will
    // come.
    runTrigger();
}

void TriagePaneController::setMessageID(const QString &id)
{
    if (m_messageID == id)
        return;
    m_messageID = id;
    m_viewModel.resetForMessage(id);
    emit messageChanged();
}

void TriagePaneController::setMessage(const QString &id, QString subject, QString fromEmail, QString bodyText)
{
    // The texts are stored before the id, so listeners to the signal from setMessageID() already
    // read the new ones. With an unchanged id the view model is not reset, and only the last
    // signal goes out.
    m_subject = std::move(subject);
    m_fromEmail = std::move(fromEmail);
    m_bodyText = std::move(bodyText);
    setMessageID(id);
    emit messageChanged();
}

void TriagePaneController::runTrigger()
{
    if (!m_session || !m_selection)
        return;
    const TriagePanelTrigger trigger = m_session->triagePanelTrigger();
    if (trigger == TriagePanelTrigger::none || m_selection->messageIDs().size() != 1)
        return;
    // Withdrawn first: the requests below must not see it again.
    m_session->setTriagePanelTrigger(TriagePanelTrigger::none);
    // fullTriage sets all three flags; each other trigger sets just its own.
    const bool summarize = trigger == TriagePanelTrigger::summarize || trigger == TriagePanelTrigger::fullTriage;
    const bool score = trigger == TriagePanelTrigger::score || trigger == TriagePanelTrigger::fullTriage;
    const bool snooze = trigger == TriagePanelTrigger::snooze || trigger == TriagePanelTrigger::fullTriage;
    // The tracked pointer turns null when the source is destroyed, and the stored text is used
    // instead.
    const QString bodyText = m_bodySource ? m_bodySource->property("bodyText").toString() : m_bodyText;
    // Summary, score, snooze: one after the other, none awaited; no replies.
    if (summarize)
        m_viewModel.summarize({AIAssistant::ThreadMessage{m_subject, m_fromEmail, bodyText}});
    if (score)
        m_viewModel.scorePriority(m_subject, bodyText, m_fromEmail, std::nullopt);
    if (snooze)
        m_viewModel.predictSnooze(m_subject, bodyText, m_fromEmail);
}

} // namespace orvane::ui
