#pragma once

#include <QDateTime>
#include <QObject>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

namespace orvane::ui {

class ComposePrefill;
class ComposeViewModel;

// The compose window's sending part: Send and its gate, the schedule, the
// undo countdown, the health-information banner, the options that go with
// the message (tracking, read receipt, expiry), the reply watch and the
// Mail Merge button.
class ComposeSendingModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("A part of ComposeViewModel")

    Q_PROPERTY(bool isSendDisabled READ isSendDisabled NOTIFY sendingChanged)
    Q_PROPERTY(bool showUndoOverlay READ showUndoOverlay NOTIFY sendingChanged)
    Q_PROPERTY(int undoCountdown READ undoCountdown NOTIFY sendingChanged)
    Q_PROPERTY(double undoSendWindow READ undoSendWindow NOTIFY sendingChanged)
    Q_PROPERTY(bool showScheduleSend READ showScheduleSend WRITE setShowScheduleSend NOTIFY sendingChanged)
    Q_PROPERTY(QDateTime scheduledDate READ scheduledDate WRITE setScheduledDate NOTIFY sendingChanged)
    Q_PROPERTY(bool hasWatchDeadline READ hasWatchDeadline NOTIFY sendingChanged)
    Q_PROPERTY(QDateTime watchDeadline READ watchDeadline NOTIFY sendingChanged)
    Q_PROPERTY(bool showsWatchForReply READ showsWatchForReply NOTIFY sendingChanged)
    // The Watch for Reply button, while its feature flag is on.
    // The Mail Merge button, while "Mail Merge" is on; its wizard reads the
    // window's state for the sending account.
    Q_PROPERTY(bool showsMailMerge READ showsMailMerge NOTIFY sendingChanged)
    Q_PROPERTY(bool isTrackingEnabled READ isTrackingEnabled WRITE setTrackingEnabled NOTIFY sendingChanged)
    Q_PROPERTY(bool requestReadReceipt READ requestReadReceipt WRITE setRequestReadReceipt NOTIFY sendingChanged)
    Q_PROPERTY(bool hasExpiry READ hasExpiry WRITE setHasExpiry NOTIFY sendingChanged)
    Q_PROPERTY(QDateTime expiryDate READ expiryDate WRITE setExpiryDate NOTIFY sendingChanged)
    Q_PROPERTY(QVariantMap phipaBanner READ phipaBanner NOTIFY sendingChanged)

public:
    explicit ComposeSendingModel(ComposeViewModel &compose);

    bool isSendDisabled() const;
    bool showUndoOverlay() const;
    int undoCountdown() const;
    double undoSendWindow() const;
    bool showScheduleSend() const;
    void setShowScheduleSend(bool shown);
    QDateTime scheduledDate() const;
    void setScheduledDate(const QDateTime &date);
    bool hasWatchDeadline() const;
    QDateTime watchDeadline() const;
    bool showsWatchForReply() const;
    bool showsMailMerge() const;
    bool isTrackingEnabled() const;
    void setTrackingEnabled(bool on);
    bool requestReadReceipt() const;
    void setRequestReadReceipt(bool on);
    bool hasExpiry() const;
    void setHasExpiry(bool on);
    QDateTime expiryDate() const;
    void setExpiryDate(const QDateTime &date);
    QVariantMap phipaBanner() const;

    Q_INVOKABLE void send();
    Q_INVOKABLE void confirmScheduleSend();
    Q_INVOKABLE void undoPendingSend();
    Q_INVOKABLE void sendNowFromUndoOverlay();
    Q_INVOKABLE void sendAnyway();
    Q_INVOKABLE void dismissPHIPABanner();
    Q_INVOKABLE void applySchedulePreset(const QString &preset);
    Q_INVOKABLE void setWatchDeadline(const QDateTime &deadline);
    // "Now" by the window's clock: the earliest time a send can be set for.
    Q_INVOKABLE QDateTime currentTime() const;
    // "composing.trackingEnabledByDefault", taken again when the window opens.
    void resetTracking();

Q_SIGNALS:
    void sendingChanged();

private:
    friend class ComposeViewModel;
    friend class ComposePrefill;

    ComposeViewModel &m_compose;
    bool m_showScheduleSend = false;
    QDateTime m_scheduledDate;
    bool m_isTrackingEnabled = false;
    bool m_requestReadReceipt = false;
    bool m_hasExpiry = false;
    QDateTime m_expiryDate;
};

} // namespace orvane::ui
