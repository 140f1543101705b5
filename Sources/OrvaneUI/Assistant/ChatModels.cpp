#include "OrvaneUI/Assistant/ChatModels.h"

#include "OrvaneCore/Settings/UserDefaults.h"

using namespace Qt::StringLiterals;

namespace orvane::ui {

QString rawValue(AIModel model)
{
    switch (model) {
    case AIModel::claude:
        return u"claude"_s;
    case AIModel::openAI:
        return u"openai"_s;
    case AIModel::gemini:
        return u"gemini"_s;
    }
    return {};
}

std::optional<AIModel> aiModelFromRawValue(const QString &text)
{
    for (const AIModel model : allAIModels()) {
        if (rawValue(model) == text)
            return model;
    }
    return std::nullopt;
}

QList<AIModel> allAIModels()
{
    return {AIModel::claude, AIModel::openAI, AIModel::gemini};
}

QString displayName(AIModel model)
{
    switch (model) {
    case AIModel::claude:
        return u"Claude"_s;
    case AIModel::openAI:
        return u"OpenAI"_s;
    case AIModel::gemini:
        return u"Gemini"_s;
    }
    return {};
}

QString iconName(AIModel model)
{
    switch (model) {
    case AIModel::claude:
        return u"brain.head.profile"_s;
    case AIModel::openAI:
        return u"cpu"_s;
    case AIModel::gemini:
        return u"sparkles"_s;
    }
    return {};
}

size_t qHash(AIModel model, size_t seed) noexcept
{
    return qHash(rawValue(model), seed);
}

QString chatModelKey()
{
    return u"aiModel"_s;
}

AIModel storedChatModel(const UserDefaults &defaults)
{
    return aiModelFromRawValue(defaults.stringForKey(chatModelKey())).value_or(AIModel::claude);
}

void storeChatModel(UserDefaults &defaults, AIModel model)
{
    defaults.set(chatModelKey(), rawValue(model));
}

QString rawValue(ChatMessage::Role role)
{
    switch (role) {
    case ChatMessage::Role::user:
        return u"user"_s;
    case ChatMessage::Role::assistant:
        return u"assistant"_s;
    case ChatMessage::Role::system:
        return u"system"_s;
    }
    return {};
}

std::optional<ChatMessage::Role> chatRoleFromRawValue(const QString &text)
{
    for (const ChatMessage::Role role : {ChatMessage::Role::user, ChatMessage::Role::assistant, ChatMessage::Role::system}) {
        if (rawValue(role) == text)
            return role;
    }
    return std::nullopt;
}

size_t qHash(ChatMessage::Role role, size_t seed) noexcept
{
    return qHash(rawValue(role), seed);
}

void ChatViewModel::setMessages(QList<ChatMessage> messages)
{
    m_messages = std::move(messages);
    emit messagesChanged();
}

void ChatViewModel::setProcessing(bool processing)
{
    if (processing == m_isProcessing)
        return;
    m_isProcessing = processing;
    emit isProcessingChanged();
}

void ChatViewModel::setCurrentModel(AIModel model)
{
    if (model == m_currentModel)
        return;
    m_currentModel = model;
    emit currentModelChanged();
}

void ChatViewModel::setInputText(const QString &text)
{
    if (text == m_inputText)
        return;
    m_inputText = text;
    emit inputTextChanged();
}

void ChatViewModel::setEmailContext(std::optional<EmailContext> context)
{
    m_emailContext = std::move(context);
    emit emailContextChanged();
}

void ChatViewModel::setStreamingTask(std::optional<CancellationToken> task)
{
    m_streamingTask = std::move(task);
    emit streamingTaskChanged();
}

} // namespace orvane::ui
