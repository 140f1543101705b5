#pragma once

#include "OrvaneCore/Async/AsyncResult.h"
#include "OrvaneCore/Async/CancellationToken.h"
#include "OrvaneCore/Async/Task.h"
#include "OrvaneCore/Settings/PreferenceKeys.h"
#include "OrvaneData/Records/Account.h"
#include "OrvaneData/Records/SendIdentity.h"
#include "OrvaneDomain/Outbox/PHIPAPolicy.h"
#include "OrvaneUI/Compose/ComposeListModels.h"
#include "OrvaneUI/Compose/ComposeServices.h"
#include "OrvaneUI/Compose/OutgoingAssembly.h"

#include <QDateTime>
#include "OrvaneCore/Logging/Log.h"

#include <QLoggingCategory>
#include <QObject>
#include <QPointer>
#include <QQuickTextDocument>
#include <QTextDocument>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>

namespace orvane {
class AppState;
}

namespace orvane::ui {

ORVANE_LOG_CATEGORY(lcCompose, "ComposeView")

class ComposeAttachmentsModel;
class ComposeEditorModel;
class ComposeEncryptionModel;
class ComposePrefill;
class ComposeRecipientsModel;
class ComposeSendingModel;
class Dictation;
class QuickReplyListModel;
class SmartCompose;
class TemplatePicker;

// One compose window's state and every action on it: the header, the body,
// the options, the drafts kept while writing, the live health-information
// check and the send (check, undo countdown, hand-over to the outbox). The
// window's QML only lays it out. It belongs to a ComposeSession, which keeps
// it alive after its window closes for as long as a countdown or a commit
// still runs. Main thread only.
//
// The window's parts are objects of their own, each a constant property:
// the addresses, the editor, the attachments, the sending and the
// encryption. This object keeps the state they show and every action on it;
// stateChanged and bodyChanged are its own, and every part repeats them for
// its properties.
class ComposeViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by ComposeSession")
    Q_MOC_INCLUDE("OrvaneUI/Compose/Dictation.h")
    Q_MOC_INCLUDE("OrvaneUI/Compose/QuickReplyListModel.h")
    Q_MOC_INCLUDE("OrvaneUI/Compose/SmartCompose.h")
    Q_MOC_INCLUDE("OrvaneUI/Compose/TemplatePicker.h")
    Q_MOC_INCLUDE("OrvaneUI/Compose/ComposeAttachmentsModel.h")
    Q_MOC_INCLUDE("OrvaneUI/Compose/ComposeEditorModel.h")
    Q_MOC_INCLUDE("OrvaneUI/Compose/ComposeEncryptionModel.h")
    Q_MOC_INCLUDE("OrvaneUI/Compose/ComposeRecipientsModel.h")
    Q_MOC_INCLUDE("OrvaneUI/Compose/ComposeSendingModel.h")

    Q_PROPERTY(orvane::ui::ComposeRecipientsModel *recipients READ recipients CONSTANT)
    Q_PROPERTY(orvane::ui::ComposeEditorModel *editor READ editor CONSTANT)
    Q_PROPERTY(orvane::ui::ComposeAttachmentsModel *attachments READ attachmentsPart CONSTANT)
    Q_PROPERTY(orvane::ui::ComposeSendingModel *sending READ sending CONSTANT)
    Q_PROPERTY(orvane::ui::ComposeEncryptionModel *encryption READ encryption CONSTANT)
    Q_PROPERTY(QObject *appState READ appStateObject CONSTANT)
    Q_PROPERTY(orvane::ui::QuickReplyListModel *quickReplies READ quickReplies CONSTANT)
    Q_PROPERTY(orvane::ui::SmartCompose *smartCompose READ smartCompose CONSTANT)
    Q_PROPERTY(orvane::ui::Dictation *dictation READ dictation CONSTANT)

public:
    ComposeViewModel(AppState &appState, ComposeServices services, QObject *parent = nullptr);
    ~ComposeViewModel() override;

    // --- Stored preferences, read at each use.
    static QString undoSendDelayKey() { return prefkeys::prefUndoSendDelay; }
    double undoSendWindow() const;
    bool autoSaveDrafts() const;
    bool markdownModeEnabled() const;
    bool smartSendTimeEnabled() const;

    // --- Header.
    const std::optional<QString> &selectedAccountID() const { return m_selectedAccountID; }
    void setSelectedAccountID(std::optional<QString> id);
    QString sendingAccountID() const;
    // The three address lines; each list model is also what the window's
    // field of that line shows and edits.
    QList<RecipientToken> toTokens() const { return m_to.values(); }
    void setToTokens(const QList<RecipientToken> &tokens) { m_to.setValues(tokens); }
    void setCcTokens(const QList<RecipientToken> &tokens) { m_cc.setValues(tokens); }
    void setBccTokens(const QList<RecipientToken> &tokens) { m_bcc.setValues(tokens); }
    RecipientTokenListModel *toTokenModel() { return &m_to; }
    RecipientTokenListModel *ccTokenModel() { return &m_cc; }
    RecipientTokenListModel *bccTokenModel() { return &m_bcc; }
    QString subject() const { return m_subject; }
    void setSubject(const QString &subject);
    const QList<SendIdentity> &sendIdentities() const { return m_sendIdentities.values(); }
    SendIdentityListModel *sendIdentityModel() { return &m_sendIdentities; }
    const std::optional<QString> &selectedIdentityID() const { return m_selectedIdentityID; }
    void setSelectedIdentityID(std::optional<QString> id);

    // --- Body. The window's editor document when the view gave one, else
    // the model's own.
    QTextDocument &body() const;
    QQuickTextDocument *bodyDocument() const { return m_quickBody; }
    void setBodyDocument(QQuickTextDocument *document);
    QString bodyPlainText() const;
    // The body as mail HTML; none when it is empty.
    std::optional<QString> bodyHTML() const;
    QString sourceHTML() const { return bodyHTML().value_or(QString()); }
    bool isBodyBlank() const;
    // The editor's change callback.
    void bodyEdited();

    // --- Attachments, links and inline images.
    const QList<ComposeAttachment> &attachments() const { return m_attachments.values(); }
    ComposeAttachmentListModel *attachmentModel() { return &m_attachments; }
    // Stores the image in the private folder, attaches it inline under a
    // fresh content id and shows it at the end of the body.
    bool insertInlineImage(const QByteArray &data, const QString &name);

    // --- Options.
    void setPendingWatchDeadline(std::optional<QDateTime> deadline) { m_pendingWatchDeadline = std::move(deadline); emit stateChanged(); }
    void setEditingOutboxMessageID(std::optional<QString> id) { m_editingOutboxMessageID = std::move(id); }
    // The thread of the message answered, for the reply watch.
    void setReplyThreadID(std::optional<QString> id) { m_replyThreadID = std::move(id); }
    const std::optional<QString> &inReplyTo() const { return m_inReplyTo; }
    bool hasSignature() const { return m_selectedSignatureID.has_value(); }
    void setHasSignature(bool on);
    bool hasWatchDeadline() const { return m_pendingWatchDeadline.has_value(); }
    QDateTime watchDeadline() const { return m_pendingWatchDeadline.value_or(QDateTime()); }
    QObject *appStateObject() const;
    // "Now" by the window's clock: the earliest time a send can be set for.
    QDateTime currentTime() const { return m_services.now(); }

    // --- Send state.
    bool isSendDisabled() const;
    bool showUndoOverlay() const { return m_showUndoOverlay; }
    int undoCountdown() const { return m_undoCountdown; }
    const std::optional<PHIPAAlert> &phipaBanner() const { return m_phipaBanner; }
    const std::optional<PHIPAAlert> &phipaPreflightAlert() const { return m_phipaPreflightAlert; }
    bool hasCommittedSend() const { return m_hasCommittedSend; }
    const std::optional<QString> &autosavedDraftID() const { return m_autosavedDraftID; }
    bool isBusy() const { return m_countdownRunning || m_commitsRunning > 0; }

    // The message as it would go now; none without a sending account.
    std::optional<ComposeDraft> buildOutgoingMessage() const;
    OutgoingInput outgoingInput() const;

    // --- Lifecycle (the window's appear and disappear, the menu's save).
    void appeared();
    // Save on close: with auto-save on, or when a send was stopped after the
    // window had closed (the text must not be lost).
    void windowClosed();
    void saveDraftRequested();

    // --- The send flow.
    void send();
    void confirmScheduleSend();
    void undoPendingSend();
    void sendNowFromUndoOverlay();
    void sendAnyway();
    void dismissPHIPABanner();
    orvane::Task<> sendMessage(std::optional<QDateTime> scheduledAt);
    // The quit's hand-over of a message in its undo countdown: queued now,
    // as the countdown's end would have, else kept as a draft. A send past
    // its countdown is awaited until the outbox (or Drafts) holds it.
    orvane::Task<> commitForQuit();
    orvane::Task<> saveDraft();
    orvane::Task<> loadSendIdentities();

    // --- Writing help: the prefill, quick replies, smart compose, dictation,
    // templates and the AI panel's result.
    QuickReplyListModel *quickReplies() const { return m_quickReplies; }
    SmartCompose *smartCompose() const { return m_smartCompose; }
    Dictation *dictation() const { return m_dictation; }
    TemplatePicker *templatePicker() const { return m_templatePicker; }
    ComposePrefill *prefill() const { return m_prefill; }

    ComposeRecipientsModel *recipients() const { return m_recipients.get(); }
    ComposeEditorModel *editor() const { return m_editor.get(); }
    ComposeAttachmentsModel *attachmentsPart() const { return m_attachmentsPart.get(); }
    ComposeSendingModel *sending() const { return m_sending.get(); }
    ComposeEncryptionModel *encryption() const { return m_encryption.get(); }
    Q_INVOKABLE void useQuickReply(const QString &replyID);
    // The text a reply starts with, above the quote (the triage panel's
    // chosen quick reply); taken once, when the window opens.
    Q_INVOKABLE void takeLeadingBody(const QString &text);
    const std::optional<QString> &leadingBody() const { return m_leadingBody; }
    Q_INVOKABLE void dismissQuickReplies();
    void applyAIResult(const ComposeAIResult &result);
    Q_INVOKABLE void applyAIResult(bool replaceAll, const QString &text);
    void appendAttachment(const ComposeAttachment &attachment);
    void replaceAttachments(QList<ComposeAttachment> attachments);

Q_SIGNALS:
    void stateChanged();
    void bodyChanged();
    // The window should close now (a committed send).
    void dismissRequested();
    // Nothing of this window runs any more: its session may go.
    void idle();

private:
    friend class ComposePrefill;
    friend class ComposeRecipientsModel;
    friend class ComposeSendingModel;


    QString selectedAccountIDText() const { return m_selectedAccountID.value_or(QString()); }
    void setSelectedAccountIDText(const QString &id);
    QString selectedIdentityIDText() const { return m_selectedIdentityID.value_or(QString()); }
    void setSelectedIdentityIDText(const QString &id);
    void requestContactsAccessIfNeeded();

    void chooseFirstEnabledAccount();
    void onDraftFieldChanged();
    void scheduleAutoSave();
    void schedulePHIPAPreflight();
    orvane::Task<> autoSaveAfterDelay(CancellationToken token);
    orvane::Task<> livePreflight(CancellationToken token);
    orvane::Task<> loadIdentitiesFor(QString accountID, quint64 generation);
    // Answers none with an alert or a failure (both already shown).
    bool isPGPChosen() const;
    QStringList allRecipientAddresses() const;
    void showEncryptionError(const QString &text);
    orvane::Task<bool> everyRecipientHasPGPKey();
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
    // After the window closed, a send that did not go: keep the text and say so.
    orvane::Task<> keepAsDraftAfterStoppedSend(QString message);
    void removeInlineImageFiles();
    // Images the body shows by "cid:" that no attachment carries (a pasted
    // image, an image of the quoted message), as inline parts of their own.
    QList<ComposeAttachment> unattachedBodyImages() const;
    void commitEnded();
    void checkIdle();
    void setPHIPABanner(std::optional<PHIPAAlert> alert);

    AppState &m_appState;
    ComposeServices m_services;

    std::optional<QString> m_selectedAccountID;
    RecipientTokenListModel m_to, m_cc, m_bcc;
    QString m_subject;
    std::unique_ptr<QTextDocument> m_ownBody;
    QPointer<QQuickTextDocument> m_quickBody;
    ComposeAttachmentListModel m_attachments;
    QStringList m_inlineFiles;
    bool m_showUndoOverlay = false;
    int m_undoCountdown = 30;
    std::optional<QString> m_selectedSignatureID;
    std::optional<QDateTime> m_pendingWatchDeadline;
    std::optional<QString> m_editingOutboxMessageID;
    std::optional<QString> m_replyThreadID;
    std::optional<QString> m_leadingBody;
    // The Message-ID of the message answered; kept with a draft and queued
    // with the message.
    std::optional<QString> m_inReplyTo;
    // The outbox row id this window's message gets, fixed before the links
    // that name it are written.
    QString m_outgoingMessageID;
    SendIdentityListModel m_sendIdentities;
    std::optional<QString> m_selectedIdentityID;
    quint64 m_identityGeneration = 0;
    std::optional<QString> m_selectedMaskedFrom;
    std::optional<QString> m_autosavedDraftID;
    bool m_hasCommittedSend = false;
    std::optional<PHIPAAlert> m_phipaBanner;
    std::optional<PHIPAAlert> m_phipaPreflightAlert;

    CancellationToken m_autoSaveToken;
    CancellationToken m_preflightToken;
    CancellationToken m_countdownToken;
    bool m_countdownRunning = false;
    std::optional<QDateTime> m_countdownScheduledAt;
    int m_commitsRunning = 0;
    // The quit's waits for the running commits to end.
    QList<AsyncResult<void>> m_commitWaiters;
    int m_savesRunning = 0;
    bool m_windowClosed = false;

    QuickReplyListModel *m_quickReplies = nullptr;
    SmartCompose *m_smartCompose = nullptr;
    Dictation *m_dictation = nullptr;
    TemplatePicker *m_templatePicker = nullptr;
    ComposePrefill *m_prefill = nullptr;

    // Last, so the parts go before the state they read.
    std::unique_ptr<ComposeRecipientsModel> m_recipients;
    std::unique_ptr<ComposeEditorModel> m_editor;
    std::unique_ptr<ComposeAttachmentsModel> m_attachmentsPart;
    std::unique_ptr<ComposeSendingModel> m_sending;
    std::unique_ptr<ComposeEncryptionModel> m_encryption;
};

} // namespace orvane::ui
