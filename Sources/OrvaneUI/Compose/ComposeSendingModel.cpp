#include "OrvaneUI/Compose/ComposeSendingModel.h"

#include "OrvaneCore/Async/Async.h"
#include "OrvaneCore/Settings/UserDefaults.h"
#include "OrvaneCore/Settings/UserFeatureFlags.h"
#include "OrvaneDomain/Security/EncryptionManager.h"
#include "OrvaneNetwork/MIME/MIMEMessageBuilder.h"
#include "OrvaneUI/Compose/ComposeDrafts.h"
#include "OrvaneUI/Compose/ComposeEditorModel.h"
#include "OrvaneUI/Compose/ComposeEncryptionModel.h"
#include "OrvaneUI/Compose/ComposeRecipientsModel.h"
#include "OrvaneUI/Compose/ComposeViewModel.h"
#include "OrvaneUI/Compose/SendTimes.h"

#include <QPointer>

#include <chrono>
#include <stdexcept>
#include <cmath>

namespace orvane::ui {

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {

const QString notSentAfterPolicyCheck = QStringLiteral("Could not validate PHIPA policy. Message was not sent.");
const QString smimeUnavailable =
    QStringLiteral("S/MIME sending is not available. Choose \"PGP / GPG\" or \"None\" under Encryption.");

// The window's keyring; a window without one cannot encrypt.
EncryptionManager &composeKeyring(EncryptionManager *keyring)
{
    if (!keyring)
        throw std::runtime_error("No OpenPGP keyring is available.");
    return *keyring;
}

// "composing.trackingEnabledByDefault", taken again when the window opens.
bool trackingByDefault()
{
    return UserDefaults::standard().boolForKey(QStringLiteral("composing.trackingEnabledByDefault"), false);
}

} // namespace

ComposeSendingModel::ComposeSendingModel(ComposeViewModel &compose) : m_compose(compose)
{
    const QDateTime now = currentTime();
    m_scheduledDate = now.addSecs(3600);
    // Seven calendar days in local time: the same time of day after a
    // daylight-saving change, where seven times 24 hours would be an hour off.
    const QDateTime inAWeek = now.toLocalTime().addDays(7);
    m_expiryDate = inAWeek.isValid() ? inAWeek : now;
    m_isTrackingEnabled = trackingByDefault();
    m_undoCountdown = int(undoSendWindow());
}

double ComposeSendingModel::undoSendWindow() const
{
    const double seconds = UserDefaults::standard().doubleForKey(undoSendDelayKey(), 30);
    // A value the settings never write (not finite, beyond an int) falls back.
    return std::isfinite(seconds) && std::abs(seconds) < 1e6 ? seconds : 30;
}

// --- The options.

template<typename T> void ComposeSendingModel::changeOption(T &option, const T &value)
{
    if (option == value)
        return;
    option = value;
    emit sendingChanged();
}

void ComposeSendingModel::setShowScheduleSend(bool shown) { changeOption(m_showScheduleSend, shown); }
void ComposeSendingModel::setScheduledDate(const QDateTime &date) { changeOption(m_scheduledDate, date); }
void ComposeSendingModel::setTrackingEnabled(bool on) { changeOption(m_isTrackingEnabled, on); }
void ComposeSendingModel::setRequestReadReceipt(bool on) { changeOption(m_requestReadReceipt, on); }
void ComposeSendingModel::setHasExpiry(bool on) { changeOption(m_hasExpiry, on); }
void ComposeSendingModel::setExpiryDate(const QDateTime &date) { changeOption(m_expiryDate, date); }

bool ComposeSendingModel::showsWatchForReply() const
{
    return UserFeatureFlags::standard().isEnabled(UserFeatureFlag::watchForReply);
}

bool ComposeSendingModel::showsMailMerge() const
{
    return UserFeatureFlags::standard().isEnabled(UserFeatureFlag::mailMerge);
}

QDateTime ComposeSendingModel::currentTime() const
{
    return m_compose.services().now();
}

void ComposeSendingModel::applySchedulePreset(const QString &preset)
{
    const QDateTime now = currentTime();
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
    emit sendingChanged();
}

void ComposeSendingModel::setWatchDeadline(const QDateTime &deadline)
{
    m_pendingWatchDeadline = deadline;
    emit sendingChanged();
}

void ComposeSendingModel::windowAppeared()
{
    m_isTrackingEnabled = trackingByDefault();
    if (UserDefaults::standard().boolForKey(prefkeys::smartSendTimeEnabled, false))
        m_scheduledDate = SendTimes::smartSendTime(currentTime());
    m_editingOutboxMessageID.reset();
    emit sendingChanged();
}

// --- The gate and the live check.

bool ComposeSendingModel::isSendDisabled() const
{
    const ComposeRecipientsModel &recipients = *m_compose.recipients();
    if (recipients.to().count() == 0 || !recipients.selectedAccountID() || m_phipaBanner)
        return true;
    return m_phipaPreflightAlert && m_phipaPreflightAlert->severity == PHIPAAlert::Severity::blocking;
}

QVariantMap ComposeSendingModel::phipaBannerMap() const
{
    if (!m_phipaBanner)
        return {};
    return {{QStringLiteral("blocking"), m_phipaBanner->severity == PHIPAAlert::Severity::blocking},
            {QStringLiteral("message"), m_phipaBanner->message}};
}

void ComposeSendingModel::setPHIPABanner(std::optional<PHIPAAlert> alert)
{
    if (alert == m_phipaBanner)
        return;
    m_phipaBanner = std::move(alert);
    emit sendingChanged();
}

void ComposeSendingModel::messageChanged()
{
    setPHIPABanner(std::nullopt);
    scheduleLivePreflight();
}

void ComposeSendingModel::scheduleLivePreflight()
{
    m_preflightToken.cancel();
    m_preflightToken = CancellationToken();
    const ComposeRecipientsModel &recipients = *m_compose.recipients();
    if (recipients.selectedAccountID() && recipients.to().count() > 0 && !m_compose.isWindowClosed()) {
        detach(livePreflight(m_preflightToken), QStringLiteral("compose: live preflight"));
    } else if (m_phipaPreflightAlert) {
        m_phipaPreflightAlert.reset();
        emit sendingChanged();
    }
}

orvane::Task<> ComposeSendingModel::livePreflight(CancellationToken token)
{
    const ComposeRunning running = m_compose.backgroundTask();
    try {
        co_await m_compose.services().clock->sleep(250ms, token);
    } catch (const CancellationError &) {
        co_return;
    }
    const auto draft = m_compose.buildOutgoingMessage();
    if (!draft || token.isCancelled())
        co_return;
    const QString accountID = m_compose.recipients()->sendingAccountID();
    std::optional<PHIPAAlert> alert;
    try {
        alert = co_await m_compose.services().preflight(accountID, *draft);
    } catch (const std::exception &error) {
        if (!token.isCancelled())
            preflightFailed(accountID, QString::fromUtf8(error.what()));
        co_return;
    }
    if (token.isCancelled())
        co_return;
    m_phipaPreflightAlert = alert;
    emit sendingChanged();
}

// --- The send.

void ComposeSendingModel::send()
{
    detach(sendMessage(std::nullopt), QStringLiteral("compose: send"));
}

void ComposeSendingModel::confirmScheduleSend()
{
    m_showScheduleSend = false;
    emit sendingChanged();
    detach(sendMessage(m_scheduledDate), QStringLiteral("compose: scheduled send"));
}

orvane::Task<> ComposeSendingModel::sendMessage(std::optional<QDateTime> scheduledAt)
{
    // Every road to sending (the button, its shortcuts, Schedule) passes the
    // same gate.
    // One send at a time: a second press while one is checked or counted
    // down starts nothing.
    if (isSendDisabled() || m_hasCommittedSend || m_countdownRunning || m_commitsRunning > 0)
        co_return;
    ComposeEncryptionModel &encryption = *m_compose.encryption();
    encryption.setEncryptionError(QString());
    if (encryption.isSMIMEChosen()) {
        // Nothing here encrypts with S/MIME: sending would put the text on
        // the wire in clear under a lock symbol.
        showEncryptionError(smimeUnavailable);
        co_return;
    }
    const auto draft = m_compose.buildOutgoingMessage();
    if (!draft)
        co_return;
    const ComposeRunning running(m_commitsRunning, [this] { commitEnded(); });
    if (encryption.isPGPChosen() && !co_await everyRecipientHasPGPKey())
        co_return;
    if (!co_await runPHIPAPreflight(m_compose.recipients()->sendingAccountID(), *draft))
        co_return;
    beginUndoSendCountdown(scheduledAt);
}

void ComposeSendingModel::showEncryptionError(const QString &text)
{
    m_compose.encryption()->setEncryptionError(text);
}

// Checked while the window is still open, so that a missing key is told
// where the user can act on it, before the countdown.
orvane::Task<bool> ComposeSendingModel::everyRecipientHasPGPKey()
{
    QPointer<ComposeSendingModel> self(this);
    QStringList missing;
    try {
        missing = co_await composeKeyring(m_compose.services().encryption)
                      .recipientsWithoutPGPKey(m_compose.recipients()->allAddresses());
    } catch (const std::exception &error) {
        if (self)
            showEncryptionError(u"The message could not be encrypted: %1"_s.arg(errorDescription(error)));
        co_return false;
    }
    if (!self)
        co_return false;
    if (missing.isEmpty())
        co_return true;
    const QString who = missing.join(QStringLiteral(", "));
    showEncryptionError(missing.size() == 1
                            ? u"No PGP public key for %1. Import the recipient's key or choose \"None\" under Encryption."_s.arg(who)
                            : u"No PGP public keys for %1. Import the recipients' keys or choose \"None\" under Encryption."_s.arg(who));
    co_return false;
}

orvane::Task<bool> ComposeSendingModel::runPHIPAPreflight(QString accountID, ComposeDraft draft)
{
    std::optional<PHIPAAlert> alert;
    try {
        alert = co_await m_compose.services().preflight(accountID, std::move(draft));
    } catch (const std::exception &error) {
        preflightFailed(accountID, QString::fromUtf8(error.what()));
        co_return false;
    }
    if (alert) {
        m_phipaPreflightAlert = alert;
        m_phipaBanner = alert;
        stopCountdown();
        emit sendingChanged();
        co_return false;
    }
    co_return true;
}

void ComposeSendingModel::preflightFailed(const QString &accountID, const QString &error)
{
    qCCritical(lcCompose).noquote() << QStringLiteral("PHIPA preflight failed for %1: %2").arg(privateValue(accountID), error);
    m_phipaPreflightAlert.reset();
    m_phipaBanner.reset();
    stopCountdown();
    m_compose.showTransientError(notSentAfterPolicyCheck);
    emit sendingChanged();
}

void ComposeSendingModel::beginUndoSendCountdown(std::optional<QDateTime> scheduledAt)
{
    m_phipaBanner.reset();
    m_phipaPreflightAlert.reset();
    m_showUndoOverlay = true;
    m_undoCountdown = int(std::trunc(undoSendWindow()));
    m_countdownToken.cancel();
    m_countdownToken = CancellationToken();
    m_countdownRunning = true;
    m_countdownScheduledAt = scheduledAt;
    detach(countdown(m_countdownToken, scheduledAt), QStringLiteral("compose: undo countdown"));
    emit sendingChanged();
}

orvane::Task<> ComposeSendingModel::countdown(CancellationToken token, std::optional<QDateTime> scheduledAt)
{
    const ComposeRunning running = m_compose.backgroundTask();
    for (;;) {
        try {
            co_await m_compose.services().clock->sleep(1s, token);
        } catch (const CancellationError &) {
        }
        // Undo, Send Now, a newer countdown or the commit stopped this one:
        // a tick that arrives after that does nothing.
        if (token.isCancelled())
            co_return;
        --m_undoCountdown;
        emit sendingChanged();
        if (m_undoCountdown < 1) {
            stopCountdown();
            commitSend(scheduledAt, false);
            co_return;
        }
    }
}

orvane::Task<> ComposeSendingModel::commitForQuit()
{
    QPointer<ComposeSendingModel> self(this);
    // A send past its countdown may still be on its way into the outbox (or
    // back into Drafts): the store must stay open until it is there.
    while (m_commitsRunning > 0 && !m_countdownRunning) {
        AsyncResult<void> ended;
        m_commitWaiters.append(ended);
        co_await ended;
        if (!self)
            co_return;
    }
    if (!m_countdownRunning)
        co_return;
    stopCountdown();
    const QString accountID = m_compose.recipients()->sendingAccountID();
    const auto draft = m_compose.buildOutgoingMessage();
    if (!draft) {
        co_await m_compose.drafts()->keep(QString());
        co_return;
    }
    if (m_compose.encryption()->isSMIMEChosen()) {
        co_await m_compose.drafts()->keep(u"Message was not sent: %1 It was kept in Drafts."_s.arg(smimeUnavailable));
        co_return;
    }
    const SenderAddress sender = OutgoingAssembly::resolveSender(m_compose.outgoingInput());
    co_await completeSend(accountID, *draft, sender, m_countdownScheduledAt, false, m_editingOutboxMessageID);
}

void ComposeSendingModel::stopCountdown()
{
    m_countdownToken.cancel();
    m_countdownRunning = false;
    if (m_showUndoOverlay) {
        m_showUndoOverlay = false;
        emit sendingChanged();
    }
}

void ComposeSendingModel::undoPendingSend()
{
    stopCountdown();
    m_compose.checkIdle();
}

void ComposeSendingModel::sendNowFromUndoOverlay()
{
    stopCountdown();
    commitSend(std::nullopt, false);
}

void ComposeSendingModel::sendAnyway()
{
    commitSend(std::nullopt, true);
}

void ComposeSendingModel::dismissPHIPABanner()
{
    setPHIPABanner(std::nullopt);
}

void ComposeSendingModel::commitSend(std::optional<QDateTime> scheduledAt, bool skipPreflight)
{
    // The choice can change after Send was pressed, while the countdown runs
    // or the health-information banner waits: it is read again here.
    if (m_compose.encryption()->isSMIMEChosen()) {
        stopCountdown();
        showEncryptionError(smimeUnavailable);
        return;
    }
    const QString accountID = m_compose.recipients()->sendingAccountID();
    const auto draft = m_compose.buildOutgoingMessage();
    if (!draft)
        return;
    const SenderAddress sender = OutgoingAssembly::resolveSender(m_compose.outgoingInput());
    detach(completeSend(accountID, *draft, sender, scheduledAt, skipPreflight, m_editingOutboxMessageID),
           QStringLiteral("compose: commit"));
    emit dismissRequested();
}

orvane::Task<> ComposeSendingModel::completeSend(QString accountID, ComposeDraft draft, SenderAddress sender,
                                                 std::optional<QDateTime> scheduledAt, bool skipPreflight,
                                                 std::optional<QString> editingOutboxMessageID)
{
    const ComposeRunning running(m_commitsRunning, [this] { commitEnded(); });
    ComposeDrafts &drafts = *m_compose.drafts();
    if (!skipPreflight && !co_await runPHIPAPreflight(accountID, draft)) {
        // The window is gone: keep the text and say why nothing went.
        QString notice = notSentAfterPolicyCheck;
        if (m_phipaBanner)
            notice = QStringLiteral("Message was not sent: %1 It was kept in Drafts.").arg(m_phipaBanner->message);
        co_await drafts.keep(notice);
        co_return;
    }
    const ComposeRecipientsModel &recipients = *m_compose.recipients();
    // The whole content (text, HTML and files) is encrypted as one MIME
    // entity: only the armour is queued, and it leaves as
    // multipart/encrypted.
    std::optional<QString> armoured;
    if (m_compose.encryption()->isPGPChosen()) {
        QString failure;
        try {
            // To the sender's own key as well when the keyring holds it, so
            // that the copy in Sent stays readable.
            QStringList keys = recipients.allAddresses();
            if (!keys.contains(sender.address, Qt::CaseInsensitive)
                && (co_await composeKeyring(m_compose.services().encryption).recipientsWithoutPGPKey({sender.address}))
                       .isEmpty())
                keys.append(sender.address);
            // A blind copy's key must not show in what the others receive.
            armoured = co_await composeKeyring(m_compose.services().encryption).encryptPGP(
                QString::fromUtf8(MIMEMessageBuilder::buildBodyEntity(draft)), keys, recipients.bcc().count() > 0);
        } catch (const std::exception &error) {
            failure = errorDescription(error);
        }
        if (!armoured) {
            co_await drafts.keep(u"Message was not sent: %1 It was kept in Drafts."_s.arg(failure));
            co_return;
        }
    }
    markSendCommitted();

    OutgoingMessage message;
    message.accountID = accountID;
    message.from = sender.address;
    message.fromName = sender.displayName;
    message.to = ComposeRecipientsModel::addresses(recipients.to());
    message.cc = ComposeRecipientsModel::addresses(recipients.cc());
    message.bcc = ComposeRecipientsModel::addresses(recipients.bcc());
    message.recipientNames = recipients.recipientNames();
    // The sending identity's Reply-To: answers go where the user asked.
    for (const EmailAddress &address : draft.replyTo)
        message.replyTo << address.address;
    message.subject = m_compose.editor()->subject();
    message.bodyText = draft.textBody;
    message.bodyHTML = draft.htmlBody;
    message.draftAttachments = draft.attachments;
    message.isTrackingEnabled = m_isTrackingEnabled;
    message.requestReadReceipt = m_requestReadReceipt;
    message.expiresAt = m_hasExpiry ? std::optional(m_expiryDate) : std::nullopt;
    message.scheduledFor = scheduledAt;
    message.inReplyTo = m_compose.inReplyTo();
    message.id = m_compose.outgoingMessageID();
    if (armoured) {
        message.bodyText = *armoured;
        message.bodyHTML.reset();
        message.draftAttachments.clear();
        // An open-tracking image cannot go inside what is encrypted, and one
        // beside it would make the message an HTML page holding the image
        // alone, which mail programs show instead of the encrypted part.
        message.isTrackingEnabled = false;
    }
    const EnqueueOutcome outcome = co_await m_compose.services().enqueue(std::move(message), editingOutboxMessageID);

    if (outcome.kind == EnqueueOutcome::Kind::alreadySent) {
        co_await drafts.keep(QStringLiteral(
            "The original message had already been sent, so your changes were not. They were kept in Drafts."));
        co_return;
    }
    if (outcome.kind == EnqueueOutcome::Kind::refused) {
        co_await drafts.keep(QStringLiteral("The message could not be queued for sending. It was kept in Drafts."));
        co_return;
    }
    co_await drafts.removeSaved();
    m_compose.editor()->removeInlineImageFiles();
    if (m_pendingWatchDeadline && outcome.rowID && m_compose.services().watchForReply) {
        QDateTime deadline = *m_pendingWatchDeadline;
        m_pendingWatchDeadline.reset();
        // The wait for a reply starts when the message leaves: a scheduled
        // message's deadline moves on by as long as it waits to be sent, or
        // "No reply" could come before the message had gone.
        if (scheduledAt) {
            const qint64 held = currentTime().secsTo(*scheduledAt);
            if (held > 0)
                deadline = deadline.addSecs(held);
        }
        try {
            co_await m_compose.services().watchForReply(*outcome.rowID, m_replyThreadID, accountID, deadline);
        } catch (const std::exception &) {
            // A watch that cannot be written changes nothing about the send.
        }
    }
}

void ComposeSendingModel::markSendCommitted()
{
    m_countdownToken.cancel();
    m_countdownRunning = false;
    m_hasCommittedSend = true;
    m_compose.drafts()->cancelAutoSave();
    m_showUndoOverlay = false;
    m_phipaPreflightAlert.reset();
    m_phipaBanner.reset();
    emit sendingChanged();
}

void ComposeSendingModel::commitEnded()
{
    if (m_commitsRunning == 0) {
        const QList<AsyncResult<void>> waiters = std::exchange(m_commitWaiters, {});
        for (const AsyncResult<void> &waiter : waiters)
            waiter.setValue();
    }
    m_compose.checkIdle();
}

} // namespace orvane::ui
