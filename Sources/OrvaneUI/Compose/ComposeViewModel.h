#pragma once

#include "OrvaneCore/Async/Task.h"
#include "OrvaneCore/Logging/Log.h"
#include "OrvaneCore/Mail/ComposeContext.h"
#include "OrvaneUI/Compose/ComposeServices.h"
#include "OrvaneUI/Compose/OutgoingAssembly.h"

#include <QDateTime>
#include <QLoggingCategory>
#include <QObject>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <optional>

namespace orvane::ui {

ORVANE_LOG_CATEGORY(lcCompose, "ComposeView")

class ComposeAttachmentsModel;
class ComposeDrafts;
class ComposeEditorModel;
class ComposeEncryptionModel;
class ComposePrefill;
class ComposeRecipientsModel;
class ComposeSendingModel;
class Dictation;
class QuickReplyListModel;
class SmartCompose;
class TemplatePicker;

// Counts a running task of a compose window while it lives, so that its
// session lets the window's model go only once nothing of it runs any more.
class ComposeRunning {
public:
    ComposeRunning(int &counter, std::function<void()> ended) : m_counter(counter), m_ended(std::move(ended)) { ++m_counter; }
    ~ComposeRunning()
    {
        --m_counter;
        m_ended();
    }
    ComposeRunning(const ComposeRunning &) = delete;
    ComposeRunning &operator=(const ComposeRunning &) = delete;

private:
    int &m_counter;
    std::function<void()> m_ended;
};

// One compose window: its parts, each a constant property and each the
// owner of its own state, its actions and its change signal (the addresses,
// the editor, the attachments, the sending and the encryption), the drafts
// kept while writing, and the writing help. This object ties them together:
// the window's appearance and closing, the message as it would go (built
// from every part), what an edit in one part sets off in the others, and
// when nothing of the window runs any more. The window's QML only lays it
// out. It belongs to a ComposeSession, which keeps it alive after its window
// closes for as long as a countdown or a commit still runs. Main thread only.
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
    Q_PROPERTY(orvane::ui::ComposeAttachmentsModel *attachments READ attachments CONSTANT)
    Q_PROPERTY(orvane::ui::ComposeSendingModel *sending READ sending CONSTANT)
    Q_PROPERTY(orvane::ui::ComposeEncryptionModel *encryption READ encryption CONSTANT)
    Q_PROPERTY(orvane::ui::QuickReplyListModel *quickReplies READ quickReplies CONSTANT)
    Q_PROPERTY(orvane::ui::SmartCompose *smartCompose READ smartCompose CONSTANT)
    Q_PROPERTY(orvane::ui::Dictation *dictation READ dictation CONSTANT)

public:
    // A window opened for `context` (a new message without one).
    ComposeViewModel(std::optional<ComposeContext> context, ComposeServices services, QObject *parent = nullptr);
    ~ComposeViewModel() override;

    // --- The parts.
    ComposeRecipientsModel *recipients() const { return m_recipients.get(); }
    ComposeEditorModel *editor() const { return m_editor.get(); }
    ComposeAttachmentsModel *attachments() const { return m_attachments.get(); }
    ComposeSendingModel *sending() const { return m_sending.get(); }
    ComposeEncryptionModel *encryption() const { return m_encryption.get(); }
    ComposeDrafts *drafts() const { return m_drafts.get(); }

    // --- What the parts share.
    const std::optional<ComposeContext> &context() const { return m_context; }
    // The accounts as last read; none without a roster.
    const QList<Account> &accounts() const;
    // The passing error on the main window's banner, when there is one.
    void showTransientError(const QString &text) const;
    const ComposeServices &services() const { return m_services; }
    bool isWindowClosed() const { return m_windowClosed; }
    // Held by a task that may outlive the window (a save, a check, a load,
    // the countdown).
    ComposeRunning backgroundTask() { return ComposeRunning(m_tasksRunning, [this] { checkIdle(); }); }
    // Emits idle() once the window has closed and nothing of it runs.
    void checkIdle();

    // --- What an edit sets off in the other parts.
    // The message changed (an address, the subject, the body): a save is
    // due, a banner shown for the old text goes, the live check runs again.
    void draftEdited();
    // The To line changed: the Send gate reads it.
    void sendGateChanged();
    // The sending account changed.
    void accountChanged();

    // --- The message: its identity and its thread, and the message as it
    // would go now (none without a sending account).
    // The Message-ID of the message answered; kept with a draft and queued
    // with the message.
    const std::optional<QString> &inReplyTo() const { return m_inReplyTo; }
    // The outbox row id this window's message gets, fixed before the links
    // that name it are written.
    const QString &outgoingMessageID() const { return m_outgoingMessageID; }
    // "markdownModeEnabled", read at each use.
    static bool markdownModeEnabled();
    std::optional<ComposeDraft> buildOutgoingMessage() const;
    OutgoingInput outgoingInput() const;

    // --- Lifecycle (the window's appear and disappear, the menu's save).
    void appeared();
    // Save on close: with auto-save on, or when a send was stopped after the
    // window had closed (the text must not be lost).
    void windowClosed();
    void saveDraftRequested();

    // --- Writing help: the prefill, quick replies, smart compose, dictation,
    // templates and the AI panel's result.
    QuickReplyListModel *quickReplies() const { return m_quickReplies; }
    SmartCompose *smartCompose() const { return m_smartCompose; }
    Dictation *dictation() const { return m_dictation; }
    TemplatePicker *templatePicker() const { return m_templatePicker; }
    ComposePrefill *prefill() const { return m_prefill; }
    Q_INVOKABLE void useQuickReply(const QString &replyID);
    // The text a reply starts with, above the quote (the triage panel's
    // chosen quick reply); taken once, when the window opens.
    Q_INVOKABLE void takeLeadingBody(const QString &text);
    const std::optional<QString> &leadingBody() const { return m_leadingBody; }
    Q_INVOKABLE void dismissQuickReplies();
    void applyAIResult(const ComposeAIResult &result);
    Q_INVOKABLE void applyAIResult(bool replaceAll, const QString &text);

Q_SIGNALS:
    // The window should close now (a committed send).
    void dismissRequested();
    // Nothing of this window runs any more: its session may go.
    void idle();

private:
    friend class ComposePrefill;

    void requestContactsAccessIfNeeded();

    std::optional<ComposeContext> m_context;
    ComposeServices m_services;

    std::optional<QString> m_leadingBody;
    std::optional<QString> m_inReplyTo;
    QString m_outgoingMessageID;
    int m_tasksRunning = 0;
    bool m_windowClosed = false;

    QuickReplyListModel *m_quickReplies = nullptr;
    SmartCompose *m_smartCompose = nullptr;
    Dictation *m_dictation = nullptr;
    TemplatePicker *m_templatePicker = nullptr;
    ComposePrefill *m_prefill = nullptr;

    // Last, so the parts go before the state they read.
    std::unique_ptr<ComposeRecipientsModel> m_recipients;
    std::unique_ptr<ComposeEditorModel> m_editor;
    std::unique_ptr<ComposeAttachmentsModel> m_attachments;
    std::unique_ptr<ComposeSendingModel> m_sending;
    std::unique_ptr<ComposeEncryptionModel> m_encryption;
    std::unique_ptr<ComposeDrafts> m_drafts;
};

} // namespace orvane::ui
