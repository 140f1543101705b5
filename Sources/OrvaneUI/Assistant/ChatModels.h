#pragma once

#include "OrvaneCore/Async/CancellationToken.h"
#include "OrvaneCore/Logging/Log.h"

#include <QDateTime>
#include <QHashFunctions>
#include <QList>
#include <QObject>
#include <QString>

#include <optional>

namespace orvane {
class UserDefaults;
}

namespace orvane::ui {

ORVANE_LOG_CATEGORY(lcChatViewModel, "ChatViewModel")

// The chat model the AI settings tab offers; its raw value is what
// "aiModel" holds.
enum class AIModel { claude, openAI, gemini };

QString rawValue(AIModel model);
// Exactly "claude", "openai" or "gemini".
std::optional<AIModel> aiModelFromRawValue(const QString &rawValue);
QList<AIModel> allAIModels();
QString displayName(AIModel model);
QString iconName(AIModel model);
// Hashes as its raw value does.
size_t qHash(AIModel model, size_t seed = 0) noexcept;

// The stored chat-model choice: the raw value under "aiModel", Claude
// while it names no model.
QString chatModelKey();
AIModel storedChatModel(const UserDefaults &defaults);
void storeChatModel(UserDefaults &defaults, AIModel model);

// The mail message a chat is about.
struct EmailContext {
    QString messageID;
    std::optional<QString> subject;
    QString fromAddress;
    std::optional<QString> fromName;
    std::optional<QString> bodySnippet;
    std::optional<QString> threadID;
};

// One entry of a conversation with the language model.
struct ChatMessage {
    enum class Role { user, assistant, system };

    QString id;
    Role role = Role::user;
    QString content;
    QDateTime timestamp;
    std::optional<EmailContext> emailContext;
    // The content is still arriving.
    bool isStreaming = false;
};

QString rawValue(ChatMessage::Role role);
// Exactly "user", "assistant" or "system".
std::optional<ChatMessage::Role> chatRoleFromRawValue(const QString &rawValue);
size_t qHash(ChatMessage::Role role, size_t seed = 0) noexcept;

// A ready-made request of the chat.
struct ChatQuickAction {
    QString id;
    QString label;
    QString prompt;
    QString systemImage;
    bool requiresEmailContext = false;
};

// The state of a chat beside the mailbox; no sidebar shows one yet.
class ChatViewModel : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    const QList<ChatMessage> &messages() const { return m_messages; }
    void setMessages(QList<ChatMessage> messages);
    bool isProcessing() const { return m_isProcessing; }
    void setProcessing(bool processing);
    AIModel currentModel() const { return m_currentModel; }
    void setCurrentModel(AIModel model);
    const QString &inputText() const { return m_inputText; }
    void setInputText(const QString &text);
    const std::optional<EmailContext> &emailContext() const { return m_emailContext; }
    void setEmailContext(std::optional<EmailContext> context);
    // Read by the sidebar once; no change is announced.
    QList<ChatQuickAction> quickActions;
    const QLoggingCategory &logger() const { return lcChatViewModel(); }
    // The answer being streamed in, cancelled through its token.
    const std::optional<CancellationToken> &streamingTask() const { return m_streamingTask; }
    void setStreamingTask(std::optional<CancellationToken> task);

Q_SIGNALS:
    void messagesChanged();
    void isProcessingChanged();
    void currentModelChanged();
    void inputTextChanged();
    void emailContextChanged();
    void streamingTaskChanged();

private:
    QList<ChatMessage> m_messages;
    bool m_isProcessing = false;
    AIModel m_currentModel = AIModel::claude;
    QString m_inputText;
    std::optional<EmailContext> m_emailContext;
    std::optional<CancellationToken> m_streamingTask;
};

} // namespace orvane::ui
