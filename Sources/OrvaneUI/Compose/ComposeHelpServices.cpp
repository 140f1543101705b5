/*
 * Fills the compose window's set of callbacks from the engines that are present. Each callback
 * only passes its arguments on, so no work happens until the window calls one. The repository, the
 * assistant and the voice engine are held as plain pointers and must outlive the returned
 * services, while the language-model client is shared and kept alive by its callback.
 */
#include "OrvaneUI/Compose/ComposeHelpServices.h"

#include "OrvaneDomain/AI/AIAssistant.h"
#include "OrvaneDomain/AI/AIServiceClient.h"
#include "OrvaneDomain/Repository/MessageRepository.h"
#include "OrvaneUI/Support/ViewServices.h"

#include <QDir>
#include <QStandardPaths>

namespace orvane::ui {

namespace {

// The client is held for the whole request: the window may go meanwhile.
orvane::Task<QString> composeCompletion(std::shared_ptr<AIServiceClient> ai, QString prefix, QString context,
                                        std::optional<QString> tone, AIService service)
{
    // The parameters are taken by value, so the coroutine's own frame holds the texts and the
    // client across the wait.
    co_return co_await ai->suggestCompletion(std::move(prefix), std::move(context), std::move(tone), service);
}

QString privateForwardFolder()
{
    // Qt gives an empty string when the platform has no runtime folder, and the temporary folder
    // stands in. Only the path is worked out here; the folder is not created.
    QString base = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (base.isEmpty())
        base = QDir::tempPath();
    return base + QStringLiteral("/orvane-forward");
}

} // namespace

ComposeHelpServices ComposeHelpServices::standard(const ViewServices &engines)
{
    ComposeHelpServices services;
    // Without a repository these callbacks stay empty, and calling an empty std::function throws,
    // so a caller tests one before using it.
    if (MessageRepository *repository = engines.repository) {
        // The store is asked for at each call; only the repository pointer is captured.
        services.fetchMessage = [repository](QString id) { return repository->messages().fetchMessage(std::move(id)); };
        services.fetchAttachments = [repository](QString id) {
            return repository->messages().fetchAttachments(std::move(id));
        };
        services.fetchRecipientNames = [repository](QString id) {
            return repository->messages().fetchRecipientNames(std::move(id));
        };
        services.fetchAttachmentData = [repository](QString messageID, QString attachmentID, Account account) {
            return repository->attachmentDownloads().fetchAttachmentData(std::move(messageID), std::move(attachmentID),
                                                                         std::move(account));
        };
        services.fetchAttachmentsIntoCache = [repository](QString messageID, QStringList attachmentIDs,
                                                          Account account) {
            return repository->attachmentDownloads().fetchIntoCache(std::move(messageID), std::move(attachmentIDs),
                                                                    std::move(account));
        };
        services.fetchTemplates = [repository] { return repository->composition().fetchTemplates(); };
        services.recordTemplateUsage = [repository](EmailTemplate emailTemplate) {
            return repository->composition().recordTemplateUsage(std::move(emailTemplate));
        };
    }
    if (std::shared_ptr<AIServiceClient> ai = engines.aiClient)
        services.suggestCompletion = [ai](QString prefix, QString context, std::optional<QString> tone,
                                          AIService service) {
            // A separate coroutine does the waiting because a lambda's captures live in the lambda
            // object, not in the coroutine frame. Passing the client as an argument copies it into
            // that frame, so the request survives the destruction of these services.
            return composeCompletion(ai, std::move(prefix), std::move(context), std::move(tone), service);
        };
    if (AIAssistant *assistant = engines.assistant)
        services.generateQuickReplies = [assistant](QString subject, QString bodyText, QString senderName) {
            return assistant->generateQuickReplies(std::move(subject), std::move(bodyText), std::move(senderName));
        };
    // Copied as it is: a null engine stays null and means no dictation.
    services.voice = engines.voice;
    services.forwardFolder = privateForwardFolder();
    return services;
}

} // namespace orvane::ui
