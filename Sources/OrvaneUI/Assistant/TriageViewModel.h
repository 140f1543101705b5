#pragma once

#include "OrvaneCore/Async/CancellationToken.h"
#include "OrvaneCore/Async/Task.h"
#include "OrvaneCore/Logging/Log.h"
#include "OrvaneDomain/AI/AIAssistant.h"
#include "OrvaneDomain/AI/AIAssistantTypes.h"
#include "OrvaneDomain/Scheduling/SnoozePreset.h"
#include "OrvaneDomain/Triage/TriageScore.h"
#include "OrvaneUI/Assistant/TriageTypes.h"
#include "OrvaneUI/Support/ViewServices.h"

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>
#include <vector>

namespace orvane::ui {

ORVANE_LOG_CATEGORY(lcTriageViewModel, "TriageViewModel")

// The AI work for the one message the reading pane shows: its summary,
// quick replies, priority score and snooze suggestion, each asked of the
// shared assistant by a task the model keeps, with one phase that tells the
// most recent start or finish. The pane owns one model for its whole life
// and resets its results for every message it shows; the triage panel
// starts the requests from its buttons.
//
// A task holds the model through a QPointer and looks at its cancellation
// once, after the assistant answers: a cancelled task, or one whose model is
// gone, writes and logs nothing. Main thread only.
class TriageViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(QString messageID READ messageIDText WRITE setMessageIDText NOTIFY messageIDChanged)
    // "idle", "loading", "ready" or "error".
    Q_PROPERTY(QString phaseKind READ phaseKind NOTIFY phaseChanged)
    // The loading operation's progress text; empty unless loading.
    Q_PROPERTY(QString phaseOperation READ phaseOperation NOTIFY phaseChanged)
    // The error's sentence; empty unless failed.
    Q_PROPERTY(QString phaseMessage READ phaseMessage NOTIFY phaseChanged)
    Q_PROPERTY(bool hasSummary READ hasSummary NOTIFY summaryChanged)
    Q_PROPERTY(QString summaryText READ summaryText NOTIFY summaryChanged)
    Q_PROPERTY(QStringList keyPoints READ keyPoints NOTIFY summaryChanged)
    Q_PROPERTY(QStringList actionItems READ actionItems NOTIFY summaryChanged)
    // Each {id, text, tone}.
    Q_PROPERTY(QVariantList replies READ replyList NOTIFY repliesChanged)
    // The tier's raw value; empty while none is known.
    Q_PROPERTY(QString priorityTier READ priorityTierText NOTIFY priorityTierChanged)
    Q_PROPERTY(float priorityScore READ priorityScore NOTIFY priorityScoreChanged)
    Q_PROPERTY(QString priorityReasoning READ priorityReasoning NOTIFY priorityReasoningChanged)
    // The preset's display name; empty while none is suggested.
    Q_PROPERTY(QString snoozeSuggestion READ snoozeSuggestionName NOTIFY snoozeSuggestionChanged)
    Q_PROPERTY(QString snoozeSuggestionIcon READ snoozeSuggestionIcon NOTIFY snoozeSuggestionChanged)
    Q_PROPERTY(bool isExpanded READ isExpanded WRITE setIsExpanded NOTIFY isExpandedChanged)
    // The provider's raw value ("claude", "gemini", "on_device").
    Q_PROPERTY(QString selectedProvider READ selectedProviderText WRITE setSelectedProviderText NOTIFY
                   selectedProviderChanged)
    Q_PROPERTY(int activeTaskCount READ activeTaskCount NOTIFY activeTasksChanged)

public:
    explicit TriageViewModel(QObject *parent = nullptr);
    ~TriageViewModel() override;

    // The assistant the four requests ask; without one they ask nothing.
    void setAssistant(AIAssistant *assistant) { m_assistant = assistant; }

    const std::optional<QString> &messageID() const { return m_messageID; }
    void setMessageID(std::optional<QString> id);
    const TriagePhase &phase() const { return m_phase; }
    void setPhase(TriagePhase phase);
    const std::optional<EmailSummary> &summary() const { return m_summary; }
    void setSummary(std::optional<EmailSummary> summary);
    const QList<AIQuickReply> &replies() const { return m_replies; }
    void setReplies(QList<AIQuickReply> replies);
    const std::optional<TriageScore::PriorityTier> &priorityTier() const { return m_priorityTier; }
    void setPriorityTier(std::optional<TriageScore::PriorityTier> tier);
    float priorityScore() const { return m_priorityScore; }
    void setPriorityScore(float score);
    const QString &priorityReasoning() const { return m_priorityReasoning; }
    void setPriorityReasoning(QString reasoning);
    const std::optional<SnoozePreset> &snoozeSuggestion() const { return m_snoozeSuggestion; }
    void setSnoozeSuggestion(std::optional<SnoozePreset> preset);
    bool isExpanded() const { return m_isExpanded; }
    void setIsExpanded(bool expanded);
    AIProvider selectedProvider() const { return m_selectedProvider; }
    void setSelectedProvider(AIProvider provider);
    int activeTaskCount() const { return int(m_activeTasks.size()); }

    // The four requests return at once; their outcome arrives in the fields.
    // An empty list asks nothing and changes nothing, nor does any request
    // without an assistant.
    void summarize(QList<AIAssistant::ThreadMessage> messages);
    Q_INVOKABLE void generateReplies(const QString &subject, const QString &bodyText, const QString &senderName);
    void scorePriority(std::optional<QString> subject, QString bodyText, QString fromAddress,
                       std::optional<QString> snippet);
    void predictSnooze(std::optional<QString> subject, QString bodyText, QString senderEmail);
    // Stops every kept task (none of them writes afterwards) and forgets
    // them; a loading phase becomes idle.
    Q_INVOKABLE void cancelAll();
    // Archives the application's list selection, not a message of this model.
    static orvane::Task<> archive(ViewServices services);

    // QML's forms of the requests: one message of a subject, sender and body.
    Q_INVOKABLE void summarizeMessage(const QString &subject, const QString &from, const QString &body);
    Q_INVOKABLE void scoreMessage(const QString &subject, const QString &bodyText, const QString &fromAddress,
                                  const QString &snippet);
    Q_INVOKABLE void predictSnoozeFor(const QString &subject, const QString &bodyText, const QString &senderEmail);
    // What the reading pane does when it shows another message: cancels the
    // work, names the message and clears every result. Expansion and the
    // provider stay.
    Q_INVOKABLE void resetForMessage(const QString &messageID);
    // Whether `operation` (its progress text) is the one loading now.
    Q_INVOKABLE bool isLoading(const QString &operation) const;

Q_SIGNALS:
    void messageIDChanged();
    void phaseChanged();
    void summaryChanged();
    void repliesChanged();
    void priorityTierChanged();
    void priorityScoreChanged();
    void priorityReasoningChanged();
    void snoozeSuggestionChanged();
    void isExpandedChanged();
    void selectedProviderChanged();
    void activeTasksChanged();

private:
    struct ActiveTask {
        orvane::Task<> task;
        CancellationToken token;
    };
    // How a task's answer lands in the model.
    template<typename T>
    using Writer = void (*)(TriageViewModel &model, T value);

    template<typename T>
    using Call = std::function<orvane::Task<T>()>;

    template<typename T>
    static orvane::Task<> track(QPointer<TriageViewModel> self, CancellationToken token, Call<T> call,
                                Writer<T> write, QString errorPrefix, QString logText);
    template<typename T>
    void start(TriageOperation operation, Call<T> call, Writer<T> write, QString errorPrefix, QString logText);
    void failed(const QString &prefix, const QString &logText, const QString &description);

public:
    // What QML reads.
    QString messageIDText() const { return m_messageID.value_or(QString()); }
    void setMessageIDText(const QString &id) { setMessageID(id.isEmpty() ? std::nullopt : std::optional(id)); }
    QString phaseKind() const;
    QString phaseOperation() const;
    QString phaseMessage() const { return m_phase.message(); }
    bool hasSummary() const { return m_summary.has_value(); }
    QString summaryText() const { return m_summary ? m_summary->summary : QString(); }
    QStringList keyPoints() const { return m_summary ? m_summary->keyPoints : QStringList(); }
    QStringList actionItems() const { return m_summary ? m_summary->actionItems : QStringList(); }
    QVariantList replyList() const;
    QString priorityTierText() const;
    QString snoozeSuggestionName() const;
    QString snoozeSuggestionIcon() const;
    QString selectedProviderText() const { return ai::rawValue(m_selectedProvider); }
    void setSelectedProviderText(const QString &raw);

private:

    std::optional<QString> m_messageID;
    TriagePhase m_phase = TriagePhase::idle();
    std::optional<EmailSummary> m_summary;
    QList<AIQuickReply> m_replies;
    std::optional<TriageScore::PriorityTier> m_priorityTier;
    float m_priorityScore = 0;
    QString m_priorityReasoning;
    std::optional<SnoozePreset> m_snoozeSuggestion;
    bool m_isExpanded = true;
    AIProvider m_selectedProvider = AIProvider::claude;
    AIAssistant *m_assistant = nullptr;
    std::vector<ActiveTask> m_activeTasks;
};

} // namespace orvane::ui
