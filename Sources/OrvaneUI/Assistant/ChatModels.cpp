/*
 * Gives the chat's enums their texts and keeps the state of the chat view. Two tables pair each
 * value with its raw text, and the conversions, hashes and stored model choice all go through
 * them, so a new case needs a row here. The view model's setters store a value and signal; those
 * for processing, model and input text skip equal values, while the others signal each time.
 */
#include "OrvaneUI/Assistant/ChatModels.h"

#include "OrvaneCore/Settings/PreferenceKeys.h"
#include "OrvaneCore/Settings/RawValueTable.h"
#include "OrvaneCore/Settings/UserDefaults.h"

using namespace Qt::StringLiterals;

namespace orvane::ui {

namespace {

struct AIModelRow {
    AIModel value;
    const char16_t *raw;
    const char16_t *displayName;
    const char16_t *iconName;
};
// The raw texts are what storeChatModel writes to the settings. Changing one makes a choice stored
// under the old text unreadable, and it then falls back to Claude.
constexpr AIModelRow aiModels[] = {
    {AIModel::claude, u"claude", u"Claude", u"brain.head.profile"},
    {AIModel::openAI, u"openai", u"OpenAI", u"cpu"},
    {AIModel::gemini, u"gemini", u"Gemini", u"sparkles"},
};

struct RoleRow {
    ChatMessage::Role value;
    const char16_t *raw;
};
constexpr RoleRow roles[] = {
    {ChatMessage::Role::user, u"user"},
    {ChatMessage::Role::assistant, u"assistant"},
    {ChatMessage::Role::system, u"system"},
};

} // namespace

QString rawValue(AIModel model)
{
    return rawvalues::rawValueOf(aiModels, model);
}

std::optional<AIModel> aiModelFromRawValue(const QString &text)
{
    return rawvalues::caseNamed<AIModel>(aiModels, text);
}

QList<AIModel> allAIModels()
{
    return rawvalues::allCasesOf<AIModel>(aiModels);
}

QString displayName(AIModel model)
{
    return QString::fromUtf16(rawvalues::rowOf(aiModels, model).displayName);
}

QString iconName(AIModel model)
{
    return QString::fromUtf16(rawvalues::rowOf(aiModels, model).iconName);
}

size_t qHash(AIModel model, size_t seed) noexcept
{
    // Hashes the raw text, so two models hash differently only if their rows' texts differ.
    return qHash(rawValue(model), seed);
}

QString chatModelKey()
{
    return prefkeys::aiModel;
}

AIModel storedChatModel(const UserDefaults &defaults)
{
    // Stored text that matches no row counts as no choice: "gemini" gives Gemini, an unknown name
    // gives Claude.
    return aiModelFromRawValue(defaults.stringForKey(chatModelKey())).value_or(AIModel::claude);
}

void storeChatModel(UserDefaults &defaults, AIModel model)
{
    defaults.set(chatModelKey(), rawValue(model));
}

QString rawValue(ChatMessage::Role role)
{
    return rawvalues::rawValueOf(roles, role);
}

std::optional<ChatMessage::Role> chatRoleFromRawValue(const QString &text)
{
    return rawvalues::caseNamed<ChatMessage::Role>(roles, text);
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
    // Stops the loop in which a text field writes back the value it was just told about.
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
    // The token is only stored: replacing or clearing it cancels nothing here, so a caller that
    // wants the earlier stream stopped has to cancel it first.
    m_streamingTask = std::move(task);
    emit streamingTaskChanged();
}

} // namespace orvane::ui
