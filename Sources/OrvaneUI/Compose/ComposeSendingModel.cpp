#include "OrvaneUI/Compose/ComposeSendingModel.h"

#include "OrvaneUI/Compose/ComposeViewModel.h"

namespace orvane::ui {

ComposeSendingModel::ComposeSendingModel(ComposeViewModel &compose) : m_compose(compose)
{
    connect(&compose, &ComposeViewModel::stateChanged, this, &ComposeSendingModel::sendingChanged);
}

bool ComposeSendingModel::isSendDisabled() const { return m_compose.isSendDisabled(); }
bool ComposeSendingModel::showUndoOverlay() const { return m_compose.showUndoOverlay(); }
int ComposeSendingModel::undoCountdown() const { return m_compose.undoCountdown(); }
double ComposeSendingModel::undoSendWindow() const { return m_compose.undoSendWindow(); }
bool ComposeSendingModel::showScheduleSend() const { return m_compose.m_showScheduleSend; }
void ComposeSendingModel::setShowScheduleSend(bool shown) { m_compose.changeOption(m_compose.m_showScheduleSend, shown); }
QDateTime ComposeSendingModel::scheduledDate() const { return m_compose.m_scheduledDate; }
void ComposeSendingModel::setScheduledDate(const QDateTime &date) { m_compose.changeOption(m_compose.m_scheduledDate, date); }
bool ComposeSendingModel::hasWatchDeadline() const { return m_compose.hasWatchDeadline(); }
QDateTime ComposeSendingModel::watchDeadline() const { return m_compose.watchDeadline(); }
bool ComposeSendingModel::showsWatchForReply() const { return m_compose.showsWatchForReply(); }
bool ComposeSendingModel::showsMailMerge() const { return m_compose.showsMailMerge(); }
bool ComposeSendingModel::isTrackingEnabled() const { return m_compose.m_isTrackingEnabled; }
void ComposeSendingModel::setTrackingEnabled(bool on) { m_compose.changeOption(m_compose.m_isTrackingEnabled, on); }
bool ComposeSendingModel::requestReadReceipt() const { return m_compose.m_requestReadReceipt; }
void ComposeSendingModel::setRequestReadReceipt(bool on) { m_compose.changeOption(m_compose.m_requestReadReceipt, on); }
bool ComposeSendingModel::hasExpiry() const { return m_compose.m_hasExpiry; }
void ComposeSendingModel::setHasExpiry(bool on) { m_compose.changeOption(m_compose.m_hasExpiry, on); }
QDateTime ComposeSendingModel::expiryDate() const { return m_compose.m_expiryDate; }
void ComposeSendingModel::setExpiryDate(const QDateTime &date) { m_compose.changeOption(m_compose.m_expiryDate, date); }
QVariantMap ComposeSendingModel::phipaBanner() const { return m_compose.phipaBannerMap(); }

void ComposeSendingModel::send() { m_compose.send(); }
void ComposeSendingModel::confirmScheduleSend() { m_compose.confirmScheduleSend(); }
void ComposeSendingModel::undoPendingSend() { m_compose.undoPendingSend(); }
void ComposeSendingModel::sendNowFromUndoOverlay() { m_compose.sendNowFromUndoOverlay(); }
void ComposeSendingModel::sendAnyway() { m_compose.sendAnyway(); }
void ComposeSendingModel::dismissPHIPABanner() { m_compose.dismissPHIPABanner(); }
void ComposeSendingModel::applySchedulePreset(const QString &preset) { m_compose.applySchedulePreset(preset); }
void ComposeSendingModel::setWatchDeadline(const QDateTime &deadline) { m_compose.setPendingWatchDeadline(deadline); }
QDateTime ComposeSendingModel::currentTime() const { return m_compose.currentTime(); }

} // namespace orvane::ui
