#include "OrvaneUI/Compose/ComposeHelpServices.h"

#include "OrvaneDomain/AI/AIAssistant.h"
#include "OrvaneDomain/AI/AIServiceClient.h"
#include "OrvaneDomain/Repository/MessageRepository.h"

#include <QDir>
#include <QStandardPaths>

namespace orvane::ui {

namespace {

QString privateForwardFolder()
{
    QString base = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (base.isEmpty())
        base = QDir::tempPath();
    return base + QStringLiteral("/orvane-forward");
}

} // namespace

ComposeHelpServices ComposeHelpServices::standard()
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
    services.suggestCompletion = [](QString prefix, QString context, std::optional<QString> tone, AIService service) {
        return AIServiceClient::shared().suggestCompletion(std::move(prefix), std::move(context), std::move(tone),
                                                           service);
    };
    services.generateQuickReplies = [](QString subject, QString bodyText, QString senderName) {
        return AIAssistant::shared().generateQuickReplies(std::move(subject), std::move(bodyText), std::move(senderName));
    };
    services.voice = &VoiceEngine::shared();
    services.forwardFolder = privateForwardFolder();
    return services;
}

} // namespace orvane::ui
