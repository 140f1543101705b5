/*
 * Connects the triage panel's buttons to the view model, the window session and the view services.
 * The section buttons pass the stored message texts to the view model; replies and quick actions
 * go out as mail commands, session requests or a signal to the panel. The snooze suggestion is
 * turned into a date each time it is read, so its text, its availability and the write behind
 * "Apply" depend on the clock at that moment. Buttons whose view model or service function is
 * absent mostly do nothing, though Snooze and Label tell the user to open a message.
 */
#include "OrvaneUI/Assistant/AITriagePanelModel.h"

#include "OrvaneCore/Async/Async.h"
#include "OrvaneCore/Foundation/OrvaneError.h"
#include "OrvaneDomain/Repository/MessageRepository.h"
#include "OrvaneUI/Companions/SnoozePopoverModel.h"
#include "OrvaneUI/Shell/ViewSession.h"

#include <QVariantMap>

#include <cmath>

namespace orvane::ui {

using namespace Qt::StringLiterals;

namespace {

// One button of the quick-action bar. The texts are read as Latin-1 in quickActions, so they have
// to stay within that character set.
struct QuickActionText {
    TriageQuickAction action;
    const char *title;
    const char *symbol;
    const char *key;
};

// The row order is the order of the buttons in the bar. An action added here also needs its case
// in runQuickAction.
constexpr QuickActionText quickActionTexts[] = {
    {TriageQuickAction::archive, "Archive", "archivebox", "e"},
    {TriageQuickAction::snooze, "Snooze", "clock", "h"},
    {TriageQuickAction::reply, "Reply", "arrowshape.turn.up.left", "r"},
    {TriageQuickAction::forward, "Forward", "arrowshape.turn.up.right", "f"},
    {TriageQuickAction::label, "Label", "tag", "l"},
};

} // namespace

AITriagePanelModel::AITriagePanelModel(QObject *parent) : QObject(parent) {}

void AITriagePanelModel::setViewModel(TriageViewModel *model)
{
    if (m_viewModel == model)
        return;
    // The previous model must stop reporting its suggestions, or they would refresh this panel
    // after the switch.
    if (m_viewModel)
        disconnect(m_viewModel, nullptr, this, nullptr);
    m_viewModel = model;
    if (m_viewModel)
        connect(m_viewModel, &TriageViewModel::snoozeSuggestionChanged, this, &AITriagePanelModel::snoozeChoiceChanged);
    emit viewModelChanged();
    // The new model may hold another suggestion, or none, without sending a signal of its own.
    emit snoozeChoiceChanged();
}

QDateTime AITriagePanelModel::now() const
{
    return m_now ? m_now() : QDateTime::currentDateTime();
}

// Empty without a view model, without a suggestion, or when the preset yields no date at the
// present time. The result is not kept, because a preset that works now can run out later.
std::optional<QDateTime> AITriagePanelModel::snoozeTarget() const
{
    const std::optional<SnoozePreset> preset = m_viewModel ? m_viewModel->snoozeSuggestion() : std::nullopt;
    return preset ? targetDate(*preset, now()) : std::nullopt;
}

QString AITriagePanelModel::snoozeChoice() const
{
    const std::optional<SnoozePreset> preset = m_viewModel ? m_viewModel->snoozeSuggestion() : std::nullopt;
    // A custom preset carries no time of its own, so there is nothing to name.
    if (!preset || *preset == SnoozePreset::custom)
        return {};
    if (const std::optional<QDateTime> until = snoozeTarget())
        return SnoozePopoverModel::titleWithTime(*preset, *until);
    // A suggestion made before 20:00 and looked at after.
    return displayName(*preset) + u" has passed"_s;
}

bool AITriagePanelModel::canApplySnooze() const
{
    return snoozeTarget().has_value();
}

void AITriagePanelModel::setSession(ViewSession *session)
{
    if (m_session == session)
        return;
    m_session = session;
    emit sessionChanged();
}

void AITriagePanelModel::setInputs(QString subject, QString fromName, QString fromEmail, QString bodyText,
                                   QString snippet)
{
    m_subject = std::move(subject);
    m_fromName = std::move(fromName);
    m_fromEmail = std::move(fromEmail);
    m_bodyText = std::move(bodyText);
    m_snippet = std::move(snippet);
    // One signal after all five fields are set, so a binding that reacts to it does not see the
    // new subject beside the old body.
    emit inputsChanged();
}

// --- Section buttons.

void AITriagePanelModel::summarize()
{
    // The panel knows one message, so it is summarised as a thread of one.
    if (m_viewModel)
        m_viewModel->summarize({AIAssistant::ThreadMessage{m_subject, m_fromEmail, m_bodyText}});
}

void AITriagePanelModel::generateReplies()
{
    if (m_viewModel)
        m_viewModel->generateReplies(m_subject, m_bodyText, m_fromName);
}

void AITriagePanelModel::scorePriority()
{
    // An empty snippet means there is none and is passed as an absent value, not as empty text.
    if (m_viewModel)
        m_viewModel->scorePriority(m_subject, m_bodyText, m_fromEmail,
                                   m_snippet.isEmpty() ? std::nullopt : std::optional(m_snippet));
}

void AITriagePanelModel::predictSnooze()
{
    if (m_viewModel)
        m_viewModel->predictSnooze(m_subject, m_bodyText, m_fromEmail);
}

// --- Replies and quick actions.

void AITriagePanelModel::chooseReply(const QString &replyID)
{
    // Checked before the session is touched: without a way to open the reply, the text would be
    // left behind for some later compose window.
    if (!m_viewModel || !m_services.runMailCommand)
        return;
    for (const AIQuickReply &reply : m_viewModel->replies()) {
        if (reply.idText() != replyID)
            continue;
        // The text has to be in place before the reply command runs, since the compose window it
        // opens picks it up. Without a session the reply still opens, but without the text.
        if (m_session)
            m_session->setPendingComposeBody(reply.text);
        m_services.run(MailCommand::reply);
        return;
    }
}

void AITriagePanelModel::runQuickAction(const QString &action)
{
    const auto named = fromString<TriageQuickAction>(action);
    // Text that names no action is ignored.
    if (!named || !m_services.runMailCommand)
        return;
    switch (*named) {
    case TriageQuickAction::archive:
        // Started and not waited for; the label names the task.
        if (m_viewModel)
            detach(m_viewModel->archive(m_services), QStringLiteral("triage panel: archive"));
        return;
    case TriageQuickAction::reply:
        m_services.run(MailCommand::reply);
        return;
    case TriageQuickAction::forward:
        m_services.run(MailCommand::forward);
        return;
    case TriageQuickAction::snooze:
    case TriageQuickAction::label: {
        // Both act on the message the panel shows, through the window's own
        // snooze choices and label prompt.
        const std::optional<QString> id = m_viewModel ? m_viewModel->messageID() : std::nullopt;
        const bool snooze = *named == TriageQuickAction::snooze;
        // Snooze needs just the message's id, because the panel opens the choices itself; Label
        // also needs the session that shows the prompt.
        if (!id || (!snooze && !m_session)) {
            m_services.showTransientError(snooze ? QStringLiteral("Open a message to snooze it.")
                                                 : QStringLiteral("Open a message to label it."));
            return;
        }
        if (snooze)
            emit snoozeRequested(*id);
        else
            m_session->requestLabelPrompt(*id);
        return;
    }
    }
}

void AITriagePanelModel::applySnooze()
{
    if (!m_viewModel || !m_services.hideFromList)
        return;
    const auto id = m_viewModel->messageID();
    const auto preset = m_viewModel->snoozeSuggestion();
    if (!id || !preset)
        return;
    // Worked out before anything is hidden, so a suggestion that has run out leaves the list as it
    // was.
    const std::optional<QDateTime> until = snoozeTarget();
    if (!until) {
        if (*preset == SnoozePreset::custom)
            return;
        // The time ran out while the suggestion was on screen ("Tonight"
        // after 20:00): said, and no longer offered.
        m_services.showTransientError(snoozeChoice() + u"."_s);
        // The passing of time sends no signal, so the panel is told here to read the text and
        // canApplySnooze again.
        emit snoozeChoiceChanged();
        return;
    }
    m_services.hideFromList({*id}, true);
    detach(snooze(*id, *until), QStringLiteral("triage panel: snooze"));
}

// Hides are undone here when the write fails. The id and date are taken by value because the
// coroutine outlives the call that started it.
orvane::Task<> AITriagePanelModel::snooze(QString id, QDateTime until)
{
    // Copied out of the members before the first co_await: the code after it then does not touch
    // this object, whose services or writer may have changed in the meantime.
    const std::function<void(QSet<QString>, bool)> hide = m_services.hideFromList;
    const SnoozeWriter writer = m_snoozeWriter;
    MessageRepository *repository = m_services.repository;
    try {
        // A writer that was set takes precedence over the repository.
        if (writer)
            co_await writer(id, until);
        else if (repository)
            co_await repository->state().snooze(id, until);
    } catch (const std::exception &error) {
        // The message comes back into the list; the id stays hidden after a
        // success until the list's next refresh.
        if (hide)
            hide({id}, false);
        qCCritical(lcAITriagePanel).noquote()
            << QStringLiteral("Unhandled error in AITriagePanelView: %1").arg(privateValue(errorDescription(error)));
    }
}

// --- Texts and colours.

QString AITriagePanelModel::tierLabel(const QString &tier)
{
    if (tier.isEmpty())
        return {};
    // Changes the first letter alone: "urgent" becomes "Urgent", and the rest keeps its case.
    return tier.left(1).toUpper() + tier.mid(1);
}

QString AITriagePanelModel::tierColor(const QString &tier)
{
    if (tier == u"urgent")
        return QStringLiteral("red");
    if (tier == u"important")
        return QStringLiteral("orange");
    if (tier == u"low")
        return QStringLiteral("secondary");
    return QStringLiteral("blue");
}

QString AITriagePanelModel::toneColor(const QString &tone)
{
    if (tone == u"friendly")
        return QStringLiteral("green");
    if (tone == u"concise")
        return QStringLiteral("orange");
    if (tone == u"detailed")
        return QStringLiteral("purple");
    return QStringLiteral("blue");
}

QString AITriagePanelModel::replyAccessibleName(const QString &tone, const QString &text)
{
    return tierLabel(tone) + QStringLiteral(" reply: ") + text;
}

QString AITriagePanelModel::scoreText(double score)
{
    // A score that is no finite number shows as 0 rather than a wild figure.
    if (!std::isfinite(score))
        return QStringLiteral("0");
    // The product is taken in single precision, which affects the truncation: 0.29 gives 29, while
    // the same product in double falls just below 29 and would be cut to 28.
    return QString::number(qint64(std::trunc(float(score) * 100.0f)));
}

QStringList AITriagePanelModel::shown(const QStringList &items)
{
    // mid stops at the end of the list, so two items come back as two.
    return items.mid(0, 3);
}

QVariantList AITriagePanelModel::providers()
{
    QVariantList rows;
    // Built from the full provider list, so a provider added there appears in the menu by itself.
    for (const AIProvider provider : ai::allProviders()) {
        if (provider == AIProvider::onDevice)
            continue;
        rows.append(QVariantMap{{QStringLiteral("value"), ai::rawValue(provider)},
                                {QStringLiteral("text"), ai::displayName(provider)}});
    }
    return rows;
}

QVariantList AITriagePanelModel::quickActions() const
{
    QVariantList list;
    // The help and hint texts are derived from the row: Archive with key "e" gives "Archive (e)"
    // and "Keyboard shortcut: e".
    for (const QuickActionText &entry : quickActionTexts) {
        const QString title = QString::fromLatin1(entry.title);
        const QString key = QString::fromLatin1(entry.key);
        list.append(QVariantMap{{QStringLiteral("action"), triage::rawValue(entry.action)},
                                {QStringLiteral("title"), title},
                                {QStringLiteral("symbol"), QString::fromLatin1(entry.symbol)},
                                {QStringLiteral("key"), key},
                                {QStringLiteral("help"), title + QStringLiteral(" (") + key + QStringLiteral(")")},
                                {QStringLiteral("hint"), QStringLiteral("Keyboard shortcut: ") + key}});
    }
    return list;
}

} // namespace orvane::ui
