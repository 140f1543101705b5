/*
 * Asks for a completion after a pause in typing and offers the answer only while the body still
 * reads as it did when the request began. update() cancels the running request first and then
 * starts run() with a fresh token, so an older run ends at its next check. run() passes a usable
 * answer to applyResult(), and setSuggestion() is the one place that stores and announces the
 * offer. accept() and dismiss() consume it and report whether there was one.
 */
#include "OrvaneUI/Compose/SmartCompose.h"

#include "OrvaneCore/Async/Async.h"
#include "OrvaneCore/Settings/PreferenceKeys.h"
#include "OrvaneCore/Settings/UserDefaults.h"
#include "OrvaneCore/Text/UserPerceivedText.h"
#include "OrvaneUI/Compose/ComposeText.h"
#include "OrvaneUI/Compose/ComposeEditorModel.h"
#include "OrvaneUI/Compose/ComposeRecipientsModel.h"
#include "OrvaneUI/Compose/ComposeViewModel.h"
#include "OrvaneCore/Settings/UserFeatureFlags.h"
#include "OrvaneDomain/Writing/WritingStyleAnalyzer.h"

#include <QPointer>

#include <chrono>

namespace orvane::ui {

using namespace std::chrono_literals;

namespace {

bool isWhiteSpace(QChar c)
{
    return c.isSpace();
}

} // namespace

SmartCompose::SmartCompose(ComposeViewModel &viewModel, std::shared_ptr<net::ContinuousClock> clock,
                           decltype(ComposeHelpServices::suggestCompletion) suggest)
    : QObject(&viewModel), m_viewModel(viewModel), m_clock(std::move(clock)), m_suggest(std::move(suggest))
{
}

// A run still waiting may resume after this; it then finds its token cancelled or its QPointer
// null and touches no member.
SmartCompose::~SmartCompose()
{
    m_token.cancel();
}

QString SmartCompose::context(const QString &subject, const QStringList &toEmails, const QString &styleAddition,
                              bool withStyle)
{
    QString text = QStringLiteral("Subject: ") + subject + QStringLiteral("\nRecipients: ")
                   + toEmails.join(QStringLiteral(", "));
    if (withStyle)
        text += QStringLiteral("\n\nWriting style profile:\n") + styleAddition;
    return text;
}

void SmartCompose::update(const QString &text)
{
    // Cancelled before the eligibility test, so a body that has become too short also stops the
    // request made for the longer one.
    m_token.cancel();
    const QString trimmed = text.trimmed();
    // Blanks at the ends do not count towards the 12: "Hello there " trims to 11 characters and
    // asks for nothing.
    const bool eligible = UserDefaults::standard().boolForKey(prefkeys::prefAiEnabled, true)
                          && UserFeatureFlags::standard().isEnabled(UserFeatureFlag::aiCompose) && !trimmed.isEmpty()
                          && perceived::count(trimmed) >= 12 && m_suggest;
    if (!eligible) {
        setSuggestion(QString());
        return;
    }
    m_token = CancellationToken();
    detach(run(text, m_token), QStringLiteral("compose: smart compose"));
}

orvane::Task<> SmartCompose::run(QString prefix, CancellationToken token)
{
    // The coroutine can outlive this object, so it works on copies of the clock and the callable,
    // and looks at `self` after each wait before using a member.
    const QPointer<SmartCompose> self(this);
    const auto clock = m_clock;
    try {
        co_await clock->sleep(400ms, token);
    } catch (const CancellationError &) {
    }
    // A cancelled sleep throws, and the empty handler above lets it end here like any other
    // cancelled run.
    if (!self || token.isCancelled())
        co_return;

    QStringList emails;
    for (const RecipientToken &recipient : m_viewModel.recipients()->to().values())
        emails.append(recipient.email);
    const auto profile = UserFeatureFlags::standard().isEnabled(UserFeatureFlag::myWritingStyle)
                             ? WritingStyleAnalyzer::load()
                             : std::nullopt;
    const auto style = profile ? std::optional(profile->systemPromptAddition) : std::nullopt;
    const QString context = SmartCompose::context(m_viewModel.editor()->subject(), emails, style.value_or(QString()),
                                                  style.has_value());
    const AIService service = ai::serviceOrClaude(
        UserDefaults::standard().stringForKey(prefkeys::aiPreferredService, QStringLiteral("claude")));
    const auto suggest = m_suggest;
    QString answer;
    try {
        answer = co_await suggest(prefix, context, std::nullopt, service);
    } catch (const std::exception &error) {
        qCCritical(lcSmartCompose).noquote()
            << QStringLiteral("Unhandled error in ComposeView+SmartCompose: %1").arg(QString::fromUtf8(error.what()));
        // A failed request clears the offer only when the body is unchanged; after an edit, the
        // offer is no longer this run's to clear.
        if (self && !token.isCancelled() && m_viewModel.editor()->bodyPlainText() == prefix)
            setSuggestion(QString());
        co_return;
    }
    if (!self || token.isCancelled())
        co_return;
    applyResult(answer, prefix);
}

void SmartCompose::applyResult(const QString &answer, const QString &prefix)
{
    const QString body = m_viewModel.editor()->bodyPlainText();
    if (body != prefix || answer == body || answer.isEmpty())
        return;
    setSuggestion(answer);
}

bool SmartCompose::accept()
{
    // The offer is trimmed and the joining blank is decided here: "See you" with " tomorrow" gives
    // "See you tomorrow", and a body that already ends in white space gets no second blank. A
    // blank offer returns false and is not consumed.
    const QString offer = m_suggestion.trimmed();
    if (offer.isEmpty())
        return false;
    const QString body = m_viewModel.editor()->bodyPlainText();
    const bool needsSpace = !body.isEmpty() && !isWhiteSpace(body.back());
    setSuggestion(QString());
    ComposeText::appendToBody(m_viewModel.editor()->body(), needsSpace ? QLatin1Char(' ') + offer : offer);
    m_viewModel.editor()->bodyEdited();
    return true;
}

bool SmartCompose::dismiss()
{
    if (m_suggestion.isEmpty())
        return false;
    setSuggestion(QString());
    return true;
}

void SmartCompose::setSuggestion(const QString &text)
{
    if (text == m_suggestion)
        return;
    m_suggestion = text;
    emit suggestionChanged();
}

} // namespace orvane::ui
