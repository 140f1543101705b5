#include "OrvaneUI/Compose/ComposeHelpServices.h"

#include "OrvaneDomain/AI/AIAssistant.h"
#include "OrvaneDomain/AI/AIServiceClient.h"
#include "OrvaneDomain/Repository/MessageRepository.h"

#include <QDir>
#include <QStandardPaths>

namespace orvane::ui {

QString VoiceEngineError::description() const
{
    switch (m_kind) {
    case Kind::notAuthorized:
        return QStringLiteral("Speech recognition is not authorized.");
    case Kind::recognizerUnavailable:
        return QStringLiteral("Speech recognition is not available on this system.");
    case Kind::alreadyListening:
        return QStringLiteral("Dictation is already running.");
    case Kind::audioEngineFailure:
        return QStringLiteral("The microphone could not be started: %1").arg(m_message);
    }
    return {};
}

namespace {

// Linux has no system speech recognizer to hand dictation to.
class UnavailableVoiceEngine final : public VoiceEngine {
public:
    orvane::Task<bool> requestAuthorization() override { co_return true; }
    orvane::Task<> startListening(std::function<void(QString)>) override
    {
        throw VoiceEngineError(VoiceEngineError::Kind::recognizerUnavailable);
        co_return;
    }
    void stopListening() override {}
};

QString privateForwardFolder()
{
    QString base = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (base.isEmpty())
        base = QDir::tempPath();
    return base + QStringLiteral("/orvane-forward");
}

} // namespace

std::shared_ptr<VoiceEngine> VoiceEngine::shared()
{
    static const std::shared_ptr<VoiceEngine> engine = std::make_shared<UnavailableVoiceEngine>();
    return engine;
}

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
    services.voice = VoiceEngine::shared();
    services.forwardFolder = privateForwardFolder();
    return services;
}

} // namespace orvane::ui
