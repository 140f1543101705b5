#pragma once

#include "OrvaneCore/Async/AsyncResult.h"
#include "OrvaneCore/Async/CancellationToken.h"
#include "OrvaneCore/Async/Task.h"
#include "OrvaneCore/Mail/ComposeDraft.h"
#include "OrvaneCore/Settings/PreferenceKeys.h"
#include "OrvaneDomain/Outbox/PHIPAPolicy.h"
#include "OrvaneUI/Compose/OutgoingAssembly.h"

#include <QDateTime>
#include <QObject>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace orvane::ui {

class ComposePrefill;
class ComposeViewModel;

// The compose window's sending part: Send and its gate, the checks before
// a send (encryption, the live and the final health-information check), the
// schedule, the undo countdown and the hand-over to the outbox (at its end,
// at Send Now, or at quit), the health-information banner, the options that
// go with the message (tracking, read receipt, expiry), the reply watch and
// the Mail Merge button.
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
    // The Watch for Reply button, while its feature flag is on.
    Q_PROPERTY(bool showsWatchForReply READ showsWatchForReply NOTIFY sendingChanged)
    // The Mail Merge button, while "Mail Merge" is on; its wizard reads the
    // window's state for the sending account.
    Q_PROPERTY(bool showsMailMerge READ showsMailMerge NOTIFY sendingChanged)
    Q_PROPERTY(bool isTrackingEnabled READ isTrackingEnabled WRITE setTrackingEnabled NOTIFY sendingChanged)
    Q_PROPERTY(bool requestReadReceipt READ requestReadReceipt WRITE setRequestReadReceipt NOTIFY sendingChanged)
    Q_PROPERTY(bool hasExpiry READ hasExpiry WRITE setHasExpiry NOTIFY sendingChanged)
    Q_PROPERTY(QDateTime expiryDate READ expiryDate WRITE setExpiryDate NOTIFY sendingChanged)
    Q_PROPERTY(QVariantMap phipaBanner READ phipaBannerMap NOTIFY sendingChanged)

public:
    explicit ComposeSendingModel(ComposeViewModel &compose);

    // --- The undo window, read at each use.
    static QString undoSendDelayKey() { return prefkeys::prefUndoSendDelay; }
    double undoSendWindow() const;

    // --- The gate and the state of a send.
    bool isSendDisabled() const;
    bool showUndoOverlay() const { return m_showUndoOverlay; }
    int undoCountdown() const { return m_undoCountdown; }
    const std::optional<PHIPAAlert> &phipaBanner() const { return m_phipaBanner; }
    QVariantMap phipaBannerMap() const;
    const std::optional<PHIPAAlert> &phipaPreflightAlert() const { return m_phipaPreflightAlert; }
    bool hasCommittedSend() const { return m_hasCommittedSend; }
    // A countdown or a hand-over still runs.
    bool isBusy() const { return m_countdownRunning || m_commitsRunning > 0; }

    // --- The schedule and the options sent with the message.
    bool showScheduleSend() const { return m_showScheduleSend; }
    void setShowScheduleSend(bool shown);
    QDateTime scheduledDate() const { return m_scheduledDate; }
    void setScheduledDate(const QDateTime &date);
    Q_INVOKABLE void applySchedulePreset(const QString &preset);
    bool isTrackingEnabled() const { return m_isTrackingEnabled; }
    void setTrackingEnabled(bool on);
    bool requestReadReceipt() const { return m_requestReadReceipt; }
    void setRequestReadReceipt(bool on);
    bool hasExpiry() const { return m_hasExpiry; }
    void setHasExpiry(bool on);
    QDateTime expiryDate() const { return m_expiryDate; }
    void setExpiryDate(const QDateTime &date);
    bool showsWatchForReply() const;
    bool showsMailMerge() const;
    // "Now" by the window's clock: the earliest time a send can be set for.
    Q_INVOKABLE QDateTime currentTime() const;

    // --- The reply watch and the queued message edited.
    bool hasWatchDeadline() const { return m_pendingWatchDeadline.has_value(); }
    QDateTime watchDeadline() const { return m_pendingWatchDeadline.value_or(QDateTime()); }
    Q_INVOKABLE void setWatchDeadline(const QDateTime &deadline);
    // The thread of the message answered, for the reply watch.
    void setReplyThreadID(std::optional<QString> id) { m_replyThreadID = std::move(id); }
    void setEditingOutboxMessageID(std::optional<QString> id) { m_editingOutboxMessageID = std::move(id); }

    // --- The send flow.
    Q_INVOKABLE void send();
    Q_INVOKABLE void confirmScheduleSend();
    Q_INVOKABLE void undoPendingSend();
    Q_INVOKABLE void sendNowFromUndoOverlay();
    Q_INVOKABLE void sendAnyway();
    Q_INVOKABLE void dismissPHIPABanner();
    orvane::Task<> sendMessage(std::optional<QDateTime> scheduledAt);
    // The quit's hand-over of a message in its undo countdown: queued now,
    // as the countdown's end would have, else kept as a draft. A send past
    // its countdown is awaited until the outbox (or Drafts) holds it.
    orvane::Task<> commitForQuit();

    // --- What the rest of the window tells this part.
    // The window appears: the options a new window starts with.
    void windowAppeared();
    void windowClosed() { m_preflightToken.cancel(); }
    // The window's model goes: no check or countdown of it may go on.
    void cancelRunning()
    {
        m_preflightToken.cancel();
        m_countdownToken.cancel();
    }
    // The message changed: a banner shown for the old text goes, and the
    // live check runs again.
    void messageChanged();
    // What the gate reads outside this part (the To line, the account) changed.
    void gateInputsChanged() { emit sendingChanged(); }
    void scheduleLivePreflight();

Q_SIGNALS:
    void sendingChanged();
    // The message was handed over: the window closes now.
    void dismissRequested();

private:
    friend class ComposePrefill;

    orvane::Task<> livePreflight(CancellationToken token);
    void setPHIPABanner(std::optional<PHIPAAlert> alert);
    void showEncryptionError(const QString &text);
    orvane::Task<bool> everyRecipientHasPGPKey();
    // Answers false with an alert or a failure (both already shown).
    orvane::Task<bool> runPHIPAPreflight(QString accountID, ComposeDraft draft);
    // A check that could not run: the user is told and nothing goes.
    void preflightFailed(const QString &accountID, const QString &error);
    void beginUndoSendCountdown(std::optional<QDateTime> scheduledAt);
    orvane::Task<> countdown(CancellationToken token, std::optional<QDateTime> scheduledAt);
    void stopCountdown();
    void commitSend(std::optional<QDateTime> scheduledAt, bool skipPreflight);
    orvane::Task<> completeSend(QString accountID, ComposeDraft draft, SenderAddress sender,
                                std::optional<QDateTime> scheduledAt, bool skipPreflight,
                                std::optional<QString> editingOutboxMessageID);
    void markSendCommitted();
    void commitEnded();
    // A plain option the window sets: stored and announced when it changes.
    template<typename T> void changeOption(T &option, const T &value);

    ComposeViewModel &m_compose;

    bool m_showScheduleSend = false;
    QDateTime m_scheduledDate;
    bool m_isTrackingEnabled = false;
    bool m_requestReadReceipt = false;
    bool m_hasExpiry = false;
    QDateTime m_expiryDate;
    std::optional<QDateTime> m_pendingWatchDeadline;
    std::optional<QString> m_replyThreadID;
    std::optional<QString> m_editingOutboxMessageID;

    bool m_showUndoOverlay = false;
    int m_undoCountdown = 30;
    bool m_hasCommittedSend = false;
    std::optional<PHIPAAlert> m_phipaBanner;
    std::optional<PHIPAAlert> m_phipaPreflightAlert;
    CancellationToken m_preflightToken;
    CancellationToken m_countdownToken;
    bool m_countdownRunning = false;
    std::optional<QDateTime> m_countdownScheduledAt;
    int m_commitsRunning = 0;
    // The quit's waits for the running commits to end.
    QList<AsyncResult<void>> m_commitWaiters;
};

} // namespace orvane::ui
