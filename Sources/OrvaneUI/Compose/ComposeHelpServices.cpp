#include "OrvaneUI/Compose/ComposeHelpServices.h"

#include "OrvaneDomain/AI/AIAssistant.h"
#include "OrvaneDomain/AI/AIServiceClient.h"
#include "OrvaneDomain/Repository/MessageRepository.h"

#include <QDir>
#include <QStandardPaths>

namespace orvane::ui {

namespace {

// The client is held for the whole request: the window may go meanwhile.
orvane::Task<QString> composeCompletion(std::shared_ptr<AIServiceClient> ai, QString prefix, QString context,
                                        std::optional<QString> tone, AIService service)
{
    co_return co_await ai->suggestCompletion(std::move(prefix), std::move(context), std::move(tone), service);
}

QString privateForwardFolder()
{
    QString base = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (base.isEmpty())
        base = QDir::tempPath();
    return base + QStringLiteral("/orvane-forward");
}

} // namespace

ComposeHelpServices ComposeHelpServices::standard(std::shared_ptr<AIServiceClient> ai)
{
    ComposeHelpServices services;
    services.fetchMessage = [](QString id) { return MessageRepository::shared().messages().fetchMessage(std::move(id)); };
    services.fetchAttachments = [](QString id) { return MessageRepository::shared().messages().fetchAttachments(std::move(id)); };
    services.fetchAttachmentData = [](QString messageID, QString attachmentID, Account account) {
        return MessageRepository::shared().attachmentDownloads().fetchAttachmentData(std::move(messageID), std::move(attachmentID),
                                                               std::move(account));
    };
    services.fetchTemplates = [] { return MessageRepository::shared().composition().fetchTemplates(); };
    services.recordTemplateUsage = [](EmailTemplate emailTemplate) {
        return MessageRepository::shared().composition().recordTemplateUsage(std::move(emailTemplate));
    };
    if (ai)
        services.suggestCompletion = [ai](QString prefix, QString context, std::optional<QString> tone,
                                          AIService service) {
            return composeCompletion(ai, std::move(prefix), std::move(context), std::move(tone), service);
        };
    services.generateQuickReplies = [](QString subject, QString bodyText, QString senderName) {
        return AIAssistant::shared().generateQuickReplies(std::move(subject), std::move(bodyText), std::move(senderName));
    };
    services.voice = &VoiceEngine::shared();
    services.forwardFolder = privateForwardFolder();
    return services;
}

} // namespace orvane::ui
