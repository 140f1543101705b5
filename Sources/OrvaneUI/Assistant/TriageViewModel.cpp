/*
 * Runs the AI requests for one message and publishes their answers, progress and errors as
 * notifying fields for QML. A request captures its input and hands start a call, a writer and two
 * error texts; start shows the loading phase and keeps the task with its token, while track waits
 * for the answer and applies it. The requests share one phase and may overlap, so a later start or
 * finish overwrites what an earlier one showed. resetForMessage cancels the running work before it
 * clears the fields, which keeps an answer for the previous message out of the next one.
 */
#include "OrvaneUI/Assistant/TriageViewModel.h"

#include "OrvaneCore/Async/Async.h"
#include "OrvaneCore/Foundation/OrvaneError.h"

#include <QVariantMap>

namespace orvane::ui {

TriageViewModel::TriageViewModel(QObject *parent) : QObject(parent) {}

// Released tasks run on, find the model gone and write nothing.
TriageViewModel::~TriageViewModel() = default;

// --- Fields. The result fields announce only a change of value; the
// phase, the summary and the replies announce every write.

void TriageViewModel::setMessageID(std::optional<QString> id)
{
    // Returning early keeps a repeated write from waking QML bindings; the other setters that
    // compare first do so for the same reason.
    if (m_messageID == id)
        return;
    m_messageID = std::move(id);
    emit messageIDChanged();
}

void TriageViewModel::setPhase(TriagePhase phase)
{
    m_phase = std::move(phase);
    emit phaseChanged();
}

void TriageViewModel::setSummary(std::optional<EmailSummary> summary)
{
    m_summary = std::move(summary);
    emit summaryChanged();
}

void TriageViewModel::setReplies(QList<AIQuickReply> replies)
{
    m_replies = std::move(replies);
    emit repliesChanged();
}

void TriageViewModel::setPriorityTier(std::optional<TriageScore::PriorityTier> tier)
{
    if (m_priorityTier == tier)
        return;
    m_priorityTier = tier;
    emit priorityTierChanged();
}

void TriageViewModel::setPriorityScore(float score)
{
    if (m_priorityScore == score)
        return;
    m_priorityScore = score;
    emit priorityScoreChanged();
}

void TriageViewModel::setPriorityReasoning(QString reasoning)
{
    if (m_priorityReasoning == reasoning)
        return;
    m_priorityReasoning = std::move(reasoning);
    emit priorityReasoningChanged();
}

void TriageViewModel::setSnoozeSuggestion(std::optional<SnoozePreset> preset)
{
    if (m_snoozeSuggestion == preset)
        return;
    m_snoozeSuggestion = preset;
    emit snoozeSuggestionChanged();
}

void TriageViewModel::setIsExpanded(bool expanded)
{
    if (m_isExpanded == expanded)
        return;
    m_isExpanded = expanded;
    emit isExpandedChanged();
}

void TriageViewModel::setSelectedProvider(AIProvider provider)
{
    if (m_selectedProvider == provider)
        return;
    m_selectedProvider = provider;
    emit selectedProviderChanged();
}

void TriageViewModel::setSelectedProviderText(const QString &raw)
{
    // A raw value that names no provider is ignored: the selection stays and no signal goes out.
    if (const auto provider = ai::providerFromRawValue(raw))
        setSelectedProvider(*provider);
}

// --- The requests.

template<typename T>
orvane::Task<> TriageViewModel::track(QPointer<TriageViewModel> self, CancellationToken token, Call<T> call,
                                      Writer<T> write, QString errorPrefix, QString logText)
{
    // Counted like a detached task, so a shutdown waits for it to end.
    const detail::DetachedTaskCount counted;
    // Optional, so that T needs no default constructor and an unset value can mark a failed call.
    std::optional<T> value;
    QString failure;
    try {
        // The call object is a by-value parameter and so lives in the coroutine's frame, which
        // keeps its captured strings and lists alive through the wait.
        value.emplace(co_await call());
    } catch (const std::exception &error) {
        // Only the text leaves the handler, so a failure passes the same cancellation check below
        // as an answer does.
        failure = errorDescription(error);
    }
    // The one look at cancellation, after the answer: a cancelled task
    // drops its answer, whatever it was.
    if (token.isCancelled() || !self)
        co_return;
    if (value) {
        // The results are written before the phase turns ready, so a listener to phaseChanged
        // already finds them in place.
        write(*self, std::move(*value));
        self->setPhase(TriagePhase::ready());
    } else {
        self->failed(errorPrefix, logText, failure);
    }
}

// Common start of the requests. The task gets the model as a QPointer, not as a bare this, because
// it can outlive the model. The writer is a plain function pointer, so the lambdas passed for it
// can capture nothing and reach the model only through their argument.
template<typename T>
void TriageViewModel::start(TriageOperation operation, Call<T> call, Writer<T> write, QString errorPrefix,
                            QString logText)
{
    // Replaces whatever phase another request set: with a summary still running, a new score
    // request shows the score as loading, and the summary's answer then turns the phase to ready.
    setPhase(TriagePhase::loading(operation));
    CancellationToken token;
    orvane::Task<> task = track<T>(QPointer(this), token, std::move(call), write, std::move(errorPrefix),
                                   std::move(logText));
    // The kept token and the one given to track must share one cancellation state, since cancelAll
    // cancels the first and track reads the second. The entry stays until cancelAll empties the
    // list, so the count includes finished requests.
    m_activeTasks.push_back({std::move(task), token});
    emit activeTasksChanged();
}

// The phase gets the plain sentence, for instance "Summarize failed: " followed by the
// description, while the log gets the description only through privateValue.
void TriageViewModel::failed(const QString &prefix, const QString &logText, const QString &description)
{
    setPhase(TriagePhase::error(prefix + description));
    qCCritical(lcTriageViewModel).noquote() << logText.arg(privateValue(description));
}

void TriageViewModel::summarize(QList<AIAssistant::ThreadMessage> messages)
{
    AIAssistant *assistant = m_assistant;
    if (messages.isEmpty() || !assistant)
        return;
    // Read now and captured by value, so choosing another provider later does not touch a request
    // already started.
    const AIProvider provider = m_selectedProvider;
    start<EmailSummary>(
        TriageOperation::summarize,
        [assistant, messages = std::move(messages), provider] {
            return assistant->summarizeThread(messages, provider);
        },
        [](TriageViewModel &model, EmailSummary summary) { model.setSummary(std::move(summary)); },
        QStringLiteral("Summarize failed: "), QStringLiteral("Summarize thread failed: %1"));
}

void TriageViewModel::generateReplies(const QString &subject, const QString &bodyText, const QString &senderName)
{
    // The call captures this pointer and not the model, so the assistant has to outlive the tasks,
    // which may run on after the model is gone.
    AIAssistant *assistant = m_assistant;
    if (!assistant)
        return;
    // Replies name no provider: the assistant always asks Claude.
    start<QList<AIQuickReply>>(
        TriageOperation::replies,
        [assistant, subject, bodyText, senderName] {
            return assistant->generateQuickReplies(subject, bodyText, senderName);
        },
        [](TriageViewModel &model, QList<AIQuickReply> replies) { model.setReplies(std::move(replies)); },
        QStringLiteral("Reply generation failed: "), QStringLiteral("Reply generation failed: %1"));
}

void TriageViewModel::scorePriority(std::optional<QString> subject, QString bodyText, QString fromAddress,
                                    std::optional<QString> snippet)
{
    AIAssistant *assistant = m_assistant;
    if (!assistant)
        return;
    const AIProvider provider = m_selectedProvider;
    // One answer fills three fields, each with its own signal; the phase turns ready only after
    // the third.
    start<AIAssistant::PriorityResult>(
        TriageOperation::score,
        [assistant, subject = std::move(subject), bodyText = std::move(bodyText),
         fromAddress = std::move(fromAddress), snippet = std::move(snippet), provider] {
            return assistant->scorePriority(subject, bodyText, fromAddress, snippet, provider);
        },
        [](TriageViewModel &model, AIAssistant::PriorityResult result) {
            model.setPriorityTier(result.tier);
            model.setPriorityScore(result.score);
            model.setPriorityReasoning(result.reasoning);
        },
        QStringLiteral("Scoring failed: "), QStringLiteral("Priority scoring failed: %1"));
}

void TriageViewModel::predictSnooze(std::optional<QString> subject, QString bodyText, QString senderEmail)
{
    AIAssistant *assistant = m_assistant;
    if (!assistant)
        return;
    const AIProvider provider = m_selectedProvider;
    start<SnoozePreset>(
        TriageOperation::snooze,
        [assistant, subject = std::move(subject), bodyText = std::move(bodyText),
         senderEmail = std::move(senderEmail), provider] {
            // "Now" as the task starts, for the weekday and hour the prompt names.
            return assistant->predictSnooze(subject, bodyText, senderEmail, QDateTime::currentDateTime(),
                                            provider);
        },
        [](TriageViewModel &model, SnoozePreset preset) { model.setSnoozeSuggestion(preset); },
        QStringLiteral("Snooze prediction failed: "), QStringLiteral("Snooze prediction failed: %1"));
}

// Marks the tokens first and then drops the list, because the tokens are reached through it. A
// ready or error phase stays as it is.
void TriageViewModel::cancelAll()
{
    for (const ActiveTask &task : m_activeTasks)
        task.token.cancel();
    // Dropping a kept task does not stop it: it ends on its own, cancelled.
    m_activeTasks.clear();
    emit activeTasksChanged();
    if (m_phase.isLoading())
        setPhase(TriagePhase::idle());
}

// Touches neither the phase nor the task list. The services come by value, so the coroutine's
// frame holds its own copy during the wait.
orvane::Task<> TriageViewModel::archive(ViewServices services)
{
    co_await services.await(MailCommand::archive);
}

// --- QML's forms.

void TriageViewModel::summarizeMessage(const QString &subject, const QString &from, const QString &body)
{
    summarize({AIAssistant::ThreadMessage{subject, from, body}});
}

void TriageViewModel::scoreMessage(const QString &subject, const QString &bodyText, const QString &fromAddress,
                                   const QString &snippet)
{
    // QML passes plain strings, so an empty snippet stands for none. An empty subject is still
    // passed on as a present, empty string.
    scorePriority(subject, bodyText, fromAddress, snippet.isEmpty() ? std::nullopt : std::optional(snippet));
}

void TriageViewModel::predictSnoozeFor(const QString &subject, const QString &bodyText, const QString &senderEmail)
{
    predictSnooze(subject, bodyText, senderEmail);
}

void TriageViewModel::resetForMessage(const QString &messageID)
{
    // Has to come first: a task cancelled here can no longer write into the fields cleared below.
    cancelAll();
    setMessageIDText(messageID);
    // Needed besides cancelAll, which leaves a ready or error phase of the previous message
    // standing.
    setPhase(TriagePhase::idle());
    setSummary(std::nullopt);
    setReplies({});
    setPriorityTier(std::nullopt);
    setPriorityScore(0);
    setPriorityReasoning({});
    setSnoozeSuggestion(std::nullopt);
}

bool TriageViewModel::isLoading(const QString &operation) const
{
    const auto named = triage::operationFromRawValue(operation);
    // Text that names no operation gives false, even while something is loading.
    return named && m_phase.isLoading(*named);
}

// --- What QML reads.

QString TriageViewModel::phaseKind() const
{
    switch (m_phase.kind()) {
    case TriagePhase::Kind::idle:
        return QStringLiteral("idle");
    case TriagePhase::Kind::loading:
        return QStringLiteral("loading");
    case TriagePhase::Kind::ready:
        return QStringLiteral("ready");
    case TriagePhase::Kind::error:
        // Leaves the switch for the final return, so the function returns a value on every path.
        break;
    }
    return QStringLiteral("error");
}

QString TriageViewModel::phaseOperation() const
{
    // The operation is read only while loading, since the other phases have none to show.
    return m_phase.isLoading() ? triage::rawValue(m_phase.operation()) : QString();
}

QVariantList TriageViewModel::replyList() const
{
    // Built anew at each read, as maps whose keys the QML delegates use; renaming a key here
    // breaks them.
    QVariantList list;
    for (const AIQuickReply &reply : m_replies)
        list.append(QVariantMap{{QStringLiteral("id"), reply.idText()},
                                {QStringLiteral("text"), reply.text},
                                {QStringLiteral("tone"), toString(reply.tone)}});
    return list;
}

QString TriageViewModel::priorityTierText() const
{
    return m_priorityTier ? toString(*m_priorityTier) : QString();
}

QString TriageViewModel::snoozeSuggestionName() const
{
    return m_snoozeSuggestion ? displayName(*m_snoozeSuggestion) : QString();
}

QString TriageViewModel::snoozeSuggestionIcon() const
{
    return m_snoozeSuggestion ? iconName(*m_snoozeSuggestion) : QString();
}

} // namespace orvane::ui
