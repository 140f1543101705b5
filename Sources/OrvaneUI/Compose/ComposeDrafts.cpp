#include "OrvaneUI/Compose/ComposeDrafts.h"

#include "OrvaneCore/Async/Async.h"
#include "OrvaneCore/Settings/PreferenceKeys.h"
#include "OrvaneCore/Settings/UserDefaults.h"
#include "OrvaneData/Records/Message.h"
#include "OrvaneDomain/Repository/MessageRepositoryInterfaces.h"
#include "OrvaneUI/Compose/ComposeAttachmentsModel.h"
#include "OrvaneUI/Compose/ComposeEditorModel.h"
#include "OrvaneUI/Compose/ComposeRecipientsModel.h"
#include "OrvaneUI/Compose/ComposeSendingModel.h"
#include "OrvaneUI/Compose/ComposeServices.h"
#include "OrvaneUI/Compose/ComposeViewModel.h"
#include "OrvaneUI/Compose/OutgoingAssembly.h"

#include <QUuid>

#include <chrono>

namespace orvane::ui {

using namespace std::chrono_literals;

ComposeDrafts::ComposeDrafts(ComposeViewModel &compose) : m_compose(compose) {}

bool ComposeDrafts::autoSaveEnabled()
{
    return UserDefaults::standard().boolForKey(prefkeys::autoSaveDrafts, true);
}

void ComposeDrafts::scheduleAutoSave()
{
    if (!autoSaveEnabled() || m_compose.sending()->hasCommittedSend())
        return;
    m_autoSaveToken.cancel();
    m_autoSaveToken = CancellationToken();
    detach(autoSaveAfterDelay(m_autoSaveToken), QStringLiteral("compose: auto-save"));
}

orvane::Task<> ComposeDrafts::autoSaveAfterDelay(CancellationToken token)
{
    const ComposeRunning running = m_compose.backgroundTask();
    try {
        co_await m_compose.services().clock->sleep(2s, token);
    } catch (const CancellationError &) {
    }
    if (token.isCancelled())
        co_return;
    co_await save();
}

orvane::Task<> ComposeDrafts::save()
{
    if (!autoSaveEnabled() || m_compose.sending()->hasCommittedSend())
        co_return;
    co_await keep(QString());
}

orvane::Task<> ComposeDrafts::keep(QString notice)
{
    const ComposeRunning running = m_compose.backgroundTask();
    if (!notice.isEmpty())
        m_compose.showTransientError(notice);
    const ComposeRecipientsModel &recipients = *m_compose.recipients();
    const ComposeEditorModel &editor = *m_compose.editor();
    const ComposeServices &services = m_compose.services();
    const QString accountID = recipients.sendingAccountID();
    if (!(editor.hasText() || recipients.hasAnyRecipient()) || accountID.isEmpty() || !services.drafts)
        co_return;
    const Account *account = OutgoingAssembly::findAccount(m_compose.accounts(), accountID);
    if (!m_autosavedDraftID)
        m_autosavedDraftID = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    const QDateTime now = services.now();
    const int attachmentCount = m_compose.attachments()->count();
    Message row;
    row.id = *m_autosavedDraftID;
    row.accountID = accountID;
    row.fromAddress = recipients.maskedFrom() ? *recipients.maskedFrom() : account ? account->email : QString();
    row.fromName = account ? std::optional(account->displayName) : std::nullopt;
    row.toAddresses = ComposeRecipientsModel::addresses(recipients.to());
    row.ccAddresses = ComposeRecipientsModel::addresses(recipients.cc());
    row.bccAddresses = ComposeRecipientsModel::addresses(recipients.bcc());
    row.subject = editor.subject();
    row.bodyText = editor.bodyPlainText();
    row.bodyHTML = editor.bodyHTML();
    row.date = now;
    row.isRead = true;
    row.isDraft = true;
    row.inReplyTo = m_compose.inReplyTo();
    row.folderPath = QStringLiteral("Drafts");
    row.labels = {QStringLiteral("DRAFT")};
    row.hasAttachments = attachmentCount > 0;
    row.attachmentCount = attachmentCount;
    row.createdAt = now;
    row.updatedAt = now;
    // The attached files are kept by where they are read from, so that the
    // draft opened again, after a restart too, sends them. Inline images
    // belong to the body and its editor.
    QList<Attachment> files;
    for (const ComposeAttachment &attachment : m_compose.attachments()->values()) {
        if (attachment.isInline || !attachment.fileURL.isLocalFile() || attachment.fileURL.toLocalFile().isEmpty())
            continue;
        Attachment file;
        file.messageID = row.id;
        file.filename = attachment.fileName;
        file.mimeType = attachment.mimeType;
        file.size = attachment.sizeBytes;
        file.localPath = attachment.fileURL.toLocalFile();
        file.createdAt = now;
        file.updatedAt = now;
        files.append(file);
    }
    try {
        co_await services.drafts->upsertDraft(row, recipients.recipientNames(), files);
    } catch (const std::exception &error) {
        qCWarning(lcCompose).noquote() << QStringLiteral("Auto-save draft failed: %1").arg(QString::fromUtf8(error.what()));
    }
}

orvane::Task<> ComposeDrafts::removeSaved()
{
    const ComposeServices &services = m_compose.services();
    DraftManaging *drafts = services.drafts;
    if (!m_autosavedDraftID || !drafts)
        co_return;
    const QString id = *m_autosavedDraftID;
    // A reopened draft from a server is there too; the message is in the
    // outbox now (and stays there, marked failed, should it never go), so
    // that copy has nothing left to keep.
    std::optional<ServerDraftCopy> serverCopy;
    if (services.serverDraftCopy && services.removeServerDraft) {
        try {
            serverCopy = co_await services.serverDraftCopy(id);
        } catch (const std::exception &error) {
            qCWarning(lcCompose).noquote() << QStringLiteral("Failed to read the server copy of draft %1: %2")
                                                  .arg(privateValue(id), QString::fromUtf8(error.what()));
        }
    }
    try {
        co_await drafts->deleteDraft(id);
    } catch (const std::exception &error) {
        qCWarning(lcCompose).noquote() << QStringLiteral("Failed to remove auto-saved draft %1: %2")
                                              .arg(privateValue(id), QString::fromUtf8(error.what()));
        co_return;
    }
    if (!serverCopy)
        co_return;
    try {
        co_await services.removeServerDraft(*serverCopy);
    } catch (const std::exception &error) {
        qCWarning(lcCompose).noquote() << QStringLiteral("Failed to remove draft %1 from the server: %2")
                                              .arg(privateValue(id), QString::fromUtf8(error.what()));
    }
}

} // namespace orvane::ui
