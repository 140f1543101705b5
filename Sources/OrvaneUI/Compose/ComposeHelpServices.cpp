#include "OrvaneUI/Compose/ComposeHelpServices.h"

#include "OrvaneDomain/Repository/MessageRepository.h"

#include <QDir>
#include <QStandardPaths>

namespace orvane::ui {

QString toString(ReplyTone tone)
{
    switch (tone) {
    case ReplyTone::professional:
        return QStringLiteral("professional");
    case ReplyTone::friendly:
        return QStringLiteral("friendly");
    case ReplyTone::concise:
        return QStringLiteral("concise");
    case ReplyTone::detailed:
        return QStringLiteral("detailed");
    }
    return {};
}

QString toString(AIService service)
{
    switch (service) {
    case AIService::claude:
        return QStringLiteral("claude");
    case AIService::openai:
        return QStringLiteral("openai");
    case AIService::gemini:
        return QStringLiteral("gemini");
    }
    return {};
}

AIService aiServiceFromString(const QString &raw)
{
    if (raw == QLatin1String("openai"))
        return AIService::openai;
    if (raw == QLatin1String("gemini"))
        return AIService::gemini;
    return AIService::claude;
}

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
    // The assistant and the completion client arrive with the AI services;
    // until then the window asks for neither.
    services.voice = VoiceEngine::shared();
    services.forwardFolder = privateForwardFolder();
    return services;
}

} // namespace orvane::ui
