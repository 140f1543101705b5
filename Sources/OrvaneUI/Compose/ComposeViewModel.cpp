/*
 * Joins the parts of one compose window and passes events between them. Edits and account changes
 * come in through small notifying methods, which set off the autosave and tell the sending part
 * that the message or its conditions changed. For a send, outgoingInput() takes a snapshot of the
 * parts, and buildOutgoingMessage() has it assembled and drops images that would point at nothing.
 * After the window has closed the object lives on until no send or task runs, which checkIdle()
 * reports through idle().
 */
#include "OrvaneUI/Compose/ComposeViewModel.h"

#include "OrvaneCore/Async/Async.h"
#include "OrvaneCore/Foundation/NotificationCenter.h"
#include "OrvaneCore/Settings/UserDefaults.h"
#include "OrvaneDomain/App/AccountRoster.h"
#include "OrvaneDomain/App/StatusBoard.h"
#include "OrvaneUI/Compose/ComposeAttachmentsModel.h"
#include "OrvaneUI/Compose/ComposeDrafts.h"
#include "OrvaneUI/Compose/ComposeEditorModel.h"
#include "OrvaneUI/Compose/ComposeEncryptionModel.h"
#include "OrvaneUI/Compose/ComposePrefill.h"
#include "OrvaneUI/Compose/ComposeRecipientsModel.h"
#include "OrvaneUI/Compose/ComposeSendingModel.h"
#include "OrvaneUI/Compose/ComposeText.h"
#include "OrvaneUI/Compose/Dictation.h"
#include "OrvaneUI/Compose/QuickReplyListModel.h"
#include "OrvaneUI/Compose/SmartCompose.h"
#include "OrvaneUI/Compose/TemplatePicker.h"

#include <QRegularExpression>
#include <QSet>
#include <QUuid>

namespace orvane::ui {

// The services are moved into m_services before the body runs, because the helpers made at the end
// are built from them. The parts receive a reference to this object while it is still incomplete.
ComposeViewModel::ComposeViewModel(std::optional<ComposeContext> context, ComposeServices services, QObject *parent)
    : QObject(parent), m_context(std::move(context)), m_services(std::move(services))
{
    // Made once per window, so each build of the message carries the same id.
    m_outgoingMessageID = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    m_recipients = std::make_unique<ComposeRecipientsModel>(*this);
    m_editor = std::make_unique<ComposeEditorModel>(*this);
    m_attachments = std::make_unique<ComposeAttachmentsModel>();
    m_sending = std::make_unique<ComposeSendingModel>(*this);
    m_encryption = std::make_unique<ComposeEncryptionModel>();
    m_drafts = std::make_unique<ComposeDrafts>(*this);
    connect(m_sending.get(), &ComposeSendingModel::dismissRequested, this, &ComposeViewModel::dismissRequested);
    // Each open view model registers for this notification, so one post saves the drafts of all
    // open compose windows.
    NotificationCenter::defaultCenter().addObserver(QStringLiteral("orvSaveDraftRequested"), this,
                                                    [this](const Notification &) { saveDraftRequested(); });
    m_quickReplies = new QuickReplyListModel(this);
    m_smartCompose = new SmartCompose(*this, m_services.clock, m_services.help.suggestCompletion);
    m_dictation = new Dictation(*this, m_services.help.voice);
    m_templatePicker = new TemplatePicker(*this, m_services.help);
    m_prefill = new ComposePrefill(*this, m_services.help);
}

ComposeViewModel::~ComposeViewModel()
{
    // Everything stops while every part is still there to read.
    m_drafts->cancelAutoSave();
    m_sending->cancelRunning();
    m_editor->removeInlineImageFiles();
}

const QList<Account> &ComposeViewModel::accounts() const
{
    // A static list, so that the returned reference stays valid when there is no roster.
    static const QList<Account> none;
    return m_services.accounts ? m_services.accounts->accounts() : none;
}

void ComposeViewModel::showTransientError(const QString &text) const
{
    if (m_services.statusBoard)
        m_services.statusBoard->setTransientError(text);
}

bool ComposeViewModel::markdownModeEnabled()
{
    return UserDefaults::standard().boolForKey(QStringLiteral("markdownModeEnabled"), false);
}

// --- What an edit sets off.

void ComposeViewModel::draftEdited()
{
    m_drafts->scheduleAutoSave();
    m_sending->messageChanged();
}

void ComposeViewModel::sendGateChanged()
{
    m_sending->gateInputsChanged();
}

void ComposeViewModel::accountChanged()
{
    m_editor->followAccount(m_recipients->selectedAccountID().has_value());
    // Runs on its own: a message assembled before it ends uses the identities the model holds at
    // that moment.
    detach(m_recipients->loadSendIdentities(), QStringLiteral("compose: identities after an account change"));
    m_sending->messageChanged();
    m_sending->gateInputsChanged();
}

// --- Assembly.

OutgoingInput ComposeViewModel::outgoingInput() const
{
    OutgoingInput input;
    input.selectedAccountID = m_recipients->selectedAccountID();
    input.accounts = accounts();
    input.to = m_recipients->to().values();
    input.cc = m_recipients->cc().values();
    input.bcc = m_recipients->bcc().values();
    input.subject = m_editor->subject();
    input.bodyPlainText = m_editor->bodyPlainText();
    input.bodyHTML = m_editor->bodyHTML();
    input.attachments = m_attachments->values();
    // Has to follow the assignment above, which would overwrite the list. It adds the images that
    // stand in the body but are not yet among the attachments.
    input.attachments.append(m_editor->unattachedBodyImages());
    input.selectedSignatureID = m_editor->signatureID();
    input.sendIdentities = m_recipients->sendIdentities()->values();
    input.selectedIdentityID = m_recipients->selectedIdentityID();
    input.selectedMaskedFrom = m_recipients->maskedFrom();
    input.requestReadReceipt = m_sending->requestReadReceipt();
    input.hasExpiry = m_sending->hasExpiry();
    input.expiryDate = m_sending->expiryDate();
    input.isTrackingEnabled = m_sending->isTrackingEnabled();
    input.markdownModeEnabled = markdownModeEnabled();
    input.messageID = m_outgoingMessageID;
    return input;
}

std::optional<ComposeDraft> ComposeViewModel::buildOutgoingMessage() const
{
    std::optional<ComposeDraft> draft = OutgoingAssembly::build(outgoingInput(), UserDefaults::standard());
    if (draft && draft->htmlBody) {
        // An image whose bytes the body does not hold would point at a part
        // the message lacks: it is left out of the HTML.
        QSet<QString> carried;
        // Collects the content ids the message really carries; only inline attachments that have
        // an id count.
        for (const DraftAttachment &attachment : draft->attachments) {
            if (attachment.isInline && attachment.contentID)
                carried.insert(*attachment.contentID);
        }
        // Matches only tags where src comes first, in double quotes and with a cid: address; other
        // images stay as they are.
        static const QRegularExpression cidImage(QStringLiteral(R"re(<img src="cid:([^"]*)"[^>]*>)re"));
        // Each image left out where it stands, the HTML written front to back:
        // removing each one's text from the whole body again was quadratic in
        // a quoted body of many images.
        const QString &body = *draft->htmlBody;
        QString html;
        // The position up to which `body` has been dealt with. For `ab<img src="cid:x">cd` with x
        // not carried, the match runs from 2 to 19: "ab" is copied, `copied` becomes 19, and the
        // rest from there gives "abcd".
        qsizetype copied = 0;
        for (auto it = cidImage.globalMatch(body); it.hasNext();) {
            const QRegularExpressionMatch match = it.next();
            QString contentID = match.captured(1);
            // The id is escaped in the HTML but not in the attachment, so it is unescaped before
            // the comparison. &amp; comes last: "&amp;lt;" has to become "&lt;", and replacing it
            // first would turn it into "<".
            contentID.replace(QLatin1String("&quot;"), QLatin1String("\""))
                .replace(QLatin1String("&lt;"), QLatin1String("<"))
                .replace(QLatin1String("&gt;"), QLatin1String(">"))
                .replace(QLatin1String("&amp;"), QLatin1String("&"));
            // A kept image is not copied here; since `copied` does not move, it goes along with
            // the next piece.
            if (carried.contains(contentID))
                continue;
            html += QStringView(body).sliced(copied, match.capturedStart(0) - copied);
            copied = match.capturedEnd(0);
        }
        // Still 0 when no image was dropped, and then the HTML is left untouched.
        if (copied > 0) {
            html += QStringView(body).sliced(copied);
            draft->htmlBody = html;
        }
    }
    return draft;
}

// --- Lifecycle.

void ComposeViewModel::appeared()
{
    m_sending->windowAppeared();
    m_prefill->prefillFromContext();
    requestContactsAccessIfNeeded();
    m_recipients->chooseFirstEnabledAccount();
    // Started after an account has been chosen and not awaited, so the window does not wait for
    // the identities.
    detach(m_recipients->loadSendIdentities(), QStringLiteral("compose: identities at appearance"));
    m_sending->scheduleLivePreflight();
}

void ComposeViewModel::windowClosed()
{
    // Set first, because checkIdle() reports nothing and saveDraftRequested() still saves until it
    // is.
    m_windowClosed = true;
    m_smartCompose->cancel();
    if (m_dictation->isVoiceComposing())
        m_dictation->stop();
    m_drafts->cancelAutoSave();
    m_sending->windowClosed();
    // Once a send is committed the message belongs to that send, and saving here would leave a
    // draft of it as well.
    if (ComposeDrafts::autoSaveEnabled() && !m_sending->hasCommittedSend())
        detach(m_drafts->save(), QStringLiteral("compose: save on close"));
    // A send still running keeps its image files; the destructor removes them in that case.
    if (!m_sending->isBusy())
        m_editor->removeInlineImageFiles();
    // With nothing running, this call is what lets the session go.
    checkIdle();
}

void ComposeViewModel::saveDraftRequested()
{
    // A closed window saved on closing; its session may be on its way out.
    if (m_windowClosed)
        return;
    detach(m_drafts->save(), QStringLiteral("compose: save on request"));
}

// Reports idle only when the window is closed, no send is busy and no counted task is left. It
// signals each time this holds, so a receiver has to cope with repeats.
void ComposeViewModel::checkIdle()
{
    if (m_windowClosed && !m_sending->isBusy() && m_tasksRunning == 0)
        emit idle();
}

void ComposeViewModel::requestContactsAccessIfNeeded()
{
    UserDefaults &defaults = UserDefaults::standard();
    const QString key = QStringLiteral("compose.contactsPermissionPrompted");
    if (!m_services.contactsAccessDetermined || defaults.boolForKey(key, false))
        return;
    // Set before asking: whatever the answer, no later window asks again.
    defaults.set(key, true);
    // The flag is already stored by now, so a window that finds the access determined also ends
    // the asking for later ones.
    if (m_services.contactsAccessDetermined() || !m_services.requestContactsAccess)
        return;
    // The lambda captures nothing and gets the callback as a parameter: the coroutine frame then
    // owns it until the user answers, even if this object is gone. The answer itself is dropped.
    detach([](std::function<orvane::Task<bool>()> request) -> orvane::Task<> { (void)co_await request(); }(
               m_services.requestContactsAccess),
           QStringLiteral("compose: address-book access"));
}

// --- Writing help.

void ComposeViewModel::useQuickReply(const QString &replyID)
{
    const auto reply = m_quickReplies->reply(replyID);
    if (!reply)
        return;
    // Replaces the whole body, including typed text and any quote. An unknown id has returned
    // above and changes nothing.
    ComposeText::setPlainBody(m_editor->body(), reply->text);
    m_quickReplies->setReplies({});
    m_editor->bodyEdited();
}

void ComposeViewModel::takeLeadingBody(const QString &text)
{
    // An empty text leaves a leading body taken earlier in place.
    if (text.isEmpty())
        return;
    m_leadingBody = text;
    m_prefill->placeLeadingBody();
}

void ComposeViewModel::dismissQuickReplies()
{
    m_quickReplies->setReplies({});
}

// Anything but replaceAll is added at the very end of the body, not at the cursor, after an empty
// line: "Hi" and the result "Bye" give "Hi", an empty line and "Bye".
void ComposeViewModel::applyAIResult(const ComposeAIResult &result)
{
    if (result.kind == ComposeAIResult::Kind::replaceAll)
        ComposeText::setPlainBody(m_editor->body(), result.text);
    else
        ComposeText::appendToBody(m_editor->body(), QStringLiteral("\n\n") + result.text);
    // Called by hand after the body was changed from code, as useQuickReply() does too.
    m_editor->bodyEdited();
}

void ComposeViewModel::applyAIResult(bool replaceAll, const QString &text)
{
    applyAIResult({replaceAll ? ComposeAIResult::Kind::replaceAll : ComposeAIResult::Kind::insert, text});
}

} // namespace orvane::ui
