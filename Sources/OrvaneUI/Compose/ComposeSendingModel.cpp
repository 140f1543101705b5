#include "OrvaneUI/Compose/ComposeSendingModel.h"

#include "OrvaneCore/Settings/UserDefaults.h"
#include "OrvaneCore/Settings/UserFeatureFlags.h"
#include "OrvaneUI/Compose/ComposeViewModel.h"
#include "OrvaneUI/Compose/SendTimes.h"

namespace orvane::ui {

namespace {

// A plain option the window sets: stored and announced when it changes.
template<typename T> void changeSendOption(ComposeViewModel &compose, T &option, const T &value)
{
    if (option == value)
        return;
    option = value;
    emit compose.stateChanged();
}

} // namespace

ComposeSendingModel::ComposeSendingModel(ComposeViewModel &compose) : m_compose(compose)
{
    const QDateTime now = compose.currentTime();
    m_scheduledDate = now.addSecs(3600);
    // Seven calendar days in local time: the same time of day after a
    // daylight-saving change, where seven times 24 hours would be an hour off.
    const QDateTime inAWeek = now.toLocalTime().addDays(7);
    m_expiryDate = inAWeek.isValid() ? inAWeek : now;
    resetTracking();
    connect(&compose, &ComposeViewModel::stateChanged, this, &ComposeSendingModel::sendingChanged);
}

void ComposeSendingModel::resetTracking()
{
    m_isTrackingEnabled = UserDefaults::standard().boolForKey(QStringLiteral("composing.trackingEnabledByDefault"), false);
}

bool ComposeSendingModel::isSendDisabled() const { return m_compose.isSendDisabled(); }
bool ComposeSendingModel::showUndoOverlay() const { return m_compose.showUndoOverlay(); }
int ComposeSendingModel::undoCountdown() const { return m_compose.undoCountdown(); }
double ComposeSendingModel::undoSendWindow() const { return m_compose.undoSendWindow(); }
bool ComposeSendingModel::showScheduleSend() const { return m_showScheduleSend; }
void ComposeSendingModel::setShowScheduleSend(bool shown) { changeSendOption(m_compose, m_showScheduleSend, shown); }
QDateTime ComposeSendingModel::scheduledDate() const { return m_scheduledDate; }
void ComposeSendingModel::setScheduledDate(const QDateTime &date) { changeSendOption(m_compose, m_scheduledDate, date); }
bool ComposeSendingModel::hasWatchDeadline() const { return m_compose.hasWatchDeadline(); }
QDateTime ComposeSendingModel::watchDeadline() const { return m_compose.watchDeadline(); }
bool ComposeSendingModel::isTrackingEnabled() const { return m_isTrackingEnabled; }
void ComposeSendingModel::setTrackingEnabled(bool on) { changeSendOption(m_compose, m_isTrackingEnabled, on); }
bool ComposeSendingModel::requestReadReceipt() const { return m_requestReadReceipt; }
void ComposeSendingModel::setRequestReadReceipt(bool on) { changeSendOption(m_compose, m_requestReadReceipt, on); }
bool ComposeSendingModel::hasExpiry() const { return m_hasExpiry; }
void ComposeSendingModel::setHasExpiry(bool on) { changeSendOption(m_compose, m_hasExpiry, on); }
QDateTime ComposeSendingModel::expiryDate() const { return m_expiryDate; }
void ComposeSendingModel::setExpiryDate(const QDateTime &date) { changeSendOption(m_compose, m_expiryDate, date); }

bool ComposeSendingModel::showsWatchForReply() const
{
    return UserFeatureFlags::standard().isEnabled(UserFeatureFlag::watchForReply);
}

bool ComposeSendingModel::showsMailMerge() const
{
    return UserFeatureFlags::standard().isEnabled(UserFeatureFlag::mailMerge);
}

QVariantMap ComposeSendingModel::phipaBanner() const
{
    const std::optional<PHIPAAlert> &banner = m_compose.phipaBanner();
    if (!banner)
        return {};
    return {{QStringLiteral("blocking"), banner->severity == PHIPAAlert::Severity::blocking},
            {QStringLiteral("message"), banner->message}};
}

void ComposeSendingModel::applySchedulePreset(const QString &preset)
{
    const QDateTime now = m_compose.currentTime();
    if (preset == QLatin1String("hour"))
        m_scheduledDate = now.addSecs(3600);
    else if (preset == QLatin1String("tomorrow"))
        m_scheduledDate = SendTimes::scheduleDate(9, 1, now);
    else if (preset == QLatin1String("monday"))
        m_scheduledDate = SendTimes::nextMondayMorning(now);
    else if (preset == QLatin1String("endOfDay"))
        m_scheduledDate = SendTimes::endOfToday(now);
    else if (preset == QLatin1String("smart"))
        m_scheduledDate = SendTimes::smartSendTime(now);
    emit m_compose.stateChanged();
}

void ComposeSendingModel::send() { m_compose.send(); }
void ComposeSendingModel::confirmScheduleSend() { m_compose.confirmScheduleSend(); }
void ComposeSendingModel::undoPendingSend() { m_compose.undoPendingSend(); }
void ComposeSendingModel::sendNowFromUndoOverlay() { m_compose.sendNowFromUndoOverlay(); }
void ComposeSendingModel::sendAnyway() { m_compose.sendAnyway(); }
void ComposeSendingModel::dismissPHIPABanner() { m_compose.dismissPHIPABanner(); }
void ComposeSendingModel::setWatchDeadline(const QDateTime &deadline) { m_compose.setPendingWatchDeadline(deadline); }
QDateTime ComposeSendingModel::currentTime() const { return m_compose.currentTime(); }

} // namespace orvane::ui
