#include "OrvaneUI/Shell/ViewSession.h"

#include "OrvaneCore/Logging/Log.h"

#include <utility>

using namespace Qt::StringLiterals;

namespace orvane {

namespace {

// These lines were the state object's before the window kept the flags;
// the channel keeps its name.
ORVANE_LOG_CATEGORY(lcSession, "AppState")

constexpr std::pair<TriagePanelTrigger, const char *> kTriggerNames[] = {
    {TriagePanelTrigger::none, "none"},
    {TriagePanelTrigger::summarize, "summarize"},
    {TriagePanelTrigger::score, "score"},
    {TriagePanelTrigger::snooze, "snooze"},
    {TriagePanelTrigger::fullTriage, "fullTriage"},
};

QString triggerName(TriagePanelTrigger trigger)
{
    for (const auto &[item, name] : kTriggerNames) {
        if (item == trigger)
            return QString::fromLatin1(name);
    }
    return {};
}

// Stores `value`; tells the readers only when it changed.
template<typename T>
void store(ViewSession *session, T &field, T value, void (ViewSession::*changed)())
{
    if (field == value)
        return;
    field = std::move(value);
    Q_EMIT(session->*changed)();
}

} // namespace

void ViewSession::setIsSearchOverlayVisible(bool visible)
{
    store(this, m_isSearchOverlayVisible, visible, &ViewSession::isSearchOverlayVisibleChanged);
}

void ViewSession::setIsKeyboardShortcutsVisible(bool visible)
{
    store(this, m_isKeyboardShortcutsVisible, visible, &ViewSession::isKeyboardShortcutsVisibleChanged);
}

void ViewSession::toggleSearchOverlay()
{
    setIsSearchOverlayVisible(!m_isSearchOverlayVisible);
    qCInfo(lcSession).noquote() << u"Search overlay %1"_s.arg(m_isSearchOverlayVisible ? u"shown"_s : u"hidden"_s);
}

void ViewSession::toggleKeyboardShortcuts()
{
    setIsKeyboardShortcutsVisible(!m_isKeyboardShortcutsVisible);
    qCInfo(lcSession).noquote()
        << u"Keyboard shortcuts sheet %1"_s.arg(m_isKeyboardShortcutsVisible ? u"shown"_s : u"hidden"_s);
}

void ViewSession::setIsTriagePanelVisible(bool visible)
{
    store(this, m_isTriagePanelVisible, visible, &ViewSession::isTriagePanelVisibleChanged);
}

void ViewSession::setTriagePanelTrigger(TriagePanelTrigger trigger)
{
    store(this, m_triagePanelTrigger, trigger, &ViewSession::triagePanelTriggerChanged);
}

void ViewSession::toggleTriagePanel()
{
    m_isTriagePanelVisible = !m_isTriagePanelVisible;
    Q_EMIT isTriagePanelVisibleChanged();
    if (!m_isTriagePanelVisible)
        setTriagePanelTrigger(TriagePanelTrigger::none);
    qCInfo(lcSession, "AI Triage panel %s", m_isTriagePanelVisible ? "shown" : "hidden");
}

void ViewSession::triggerTriageAction(TriagePanelTrigger trigger)
{
    setIsTriagePanelVisible(true);
    setTriagePanelTrigger(trigger);
    qCInfo(lcSession, "AI Triage triggered: %s", qUtf8Printable(triggerName(trigger)));
}

void ViewSession::setPendingComposeBody(std::optional<QString> body)
{
    store(this, m_pendingComposeBody, std::move(body), &ViewSession::pendingComposeBodyChanged);
}

void ViewSession::setPendingComposeBodyText(const QString &body)
{
    setPendingComposeBody(body.isEmpty() ? std::nullopt : std::optional<QString>(body));
}

QString ViewSession::triagePanelTriggerName() const
{
    return triggerName(m_triagePanelTrigger);
}

void ViewSession::setTriagePanelTriggerName(const QString &name)
{
    for (const auto &[item, text] : kTriggerNames) {
        if (name == QLatin1StringView(text)) {
            setTriagePanelTrigger(item);
            return;
        }
    }
    qCWarning(lcSession) << "Ignoring unknown triage trigger" << name;
}

} // namespace orvane
