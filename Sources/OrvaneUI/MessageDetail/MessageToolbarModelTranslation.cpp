// The reading pane's hand-offs of the shown message to outside services:
// its body translated by the language model in place of the original, its
// meeting notes drawn up by the model and filed as a note, and its text read
// aloud by the speech engine.

#include "OrvaneUI/MessageDetail/MessageToolbarModel.h"

#include "OrvaneCore/App/AppConstants.h"
#include "OrvaneCore/Async/Async.h"
#include "OrvaneCore/Foundation/OrvaneError.h"
#include "OrvaneCore/Logging/Log.h"
#include "OrvaneCore/Settings/UserFeatureFlags.h"
#include "OrvaneDomain/AI/AIServiceClient.h"
#include "OrvaneDomain/App/AIKeyPresence.h"
#include "OrvaneDomain/App/StatusBoard.h"
#include "OrvaneDomain/Voice/VoiceEngine.h"
#include "OrvaneDomain/Writing/MeetingNotes.h"
#include "OrvaneIntegration/System/NotesManager.h"
#include "OrvaneUI/MessageDetail/MessageBodyText.h"
#include "OrvaneUI/MessageDetail/MessageDetailViewModel.h"

#include <QCoro/QCoroTimer>
#include <QPointer>

using namespace Qt::StringLiterals;

namespace orvane {

namespace {
ORVANE_LOG_CATEGORY(lcHeaderActions, "MessageDetailView+HeaderActions")

constexpr float readingRate = 0.5f;
// How often the reading asks whether the speech is still going.
constexpr std::chrono::milliseconds speechPoll{500};

// The pane's client, held by a request for its whole length; requestFailed
// without one.
std::shared_ptr<AIServiceClient> toolbarAIClient(const MessageDetailServices &services)
{
    if (!services.ai)
        throw AIServiceError::requestFailed(u"No language-model client"_s);
    return services.ai;
}

} // namespace

void MessageToolbarModel::setTargetTranslationLanguage(const QString &language)
{
    if (m_targetTranslationLanguage == language)
        return;
    m_targetTranslationLanguage = language;
    Q_EMIT translationChanged();
}

QStringList MessageToolbarModel::translationLanguages()
{
    return {u"English"_s, u"French"_s, u"Spanish"_s, u"Arabic"_s, u"Persian"_s, u"German"_s};
}

// The same two conditions under which the pane shows the action's control.
bool MessageToolbarModel::offersAIAction(UserFeatureFlag toggle) const
{
    const AIKeyPresence *keys = m_pane.viewServices().aiKeys;
    return keys && keys->present() && UserFeatureFlags::isEnabled(toggle, m_pane.defaults());
}

void MessageToolbarModel::dropTranslation()
{
    if (!m_isTranslated)
        return;
    m_isTranslated = false;
    Q_EMIT translationChanged();
}

void MessageToolbarModel::toggleTranslation()
{
    orvane::detach(runToggleTranslation(), u"MessageDetailViewModel.toggleTranslation"_s);
}

orvane::Task<> MessageToolbarModel::runToggleTranslation()
{
    if (m_isTranslated) {
        m_pane.body()->setBodyHTML(m_pane.body()->originalBodyHTML());
        m_isTranslated = false;
        Q_EMIT translationChanged();
        co_return;
    }
    if (!offersAIAction(UserFeatureFlag::aiTranslate))
        co_return;
    QPointer<MessageToolbarModel> self(this);
    const QPointer<StatusBoard> board = m_pane.viewServices().statusBoard;
    const quint64 body = m_pane.body()->loadedBodyGeneration();
    const QString text = m_pane.body()->currentMessageBodyText();
    const QString language = m_targetTranslationLanguage;
    QString translated;
    try {
        // Always Claude, whichever vendor's key made the control show.
        translated = co_await toolbarAIClient(m_pane.services())
                         ->executeComposeAction(ComposeAIAction::translate, text, AIService::claude, language);
    } catch (...) {
        const QString description = errorDescription(std::current_exception());
        qCCritical(lcHeaderActions, "Translation failed: %s", qUtf8Printable(privateValue(description)));
        if (board)
            board->setTransientError(u"Could not translate message \u2014 "_s + description);
        co_return;
    }
    // The answer is of a body the pane no longer shows.
    if (!self || body != m_pane.body()->loadedBodyGeneration())
        co_return;
    m_pane.body()->setBodyHTML(MessageBodyText::plainTextToHTML(translated));
    if (!m_isTranslated) {
        m_isTranslated = true;
        Q_EMIT translationChanged();
    }
}

void MessageToolbarModel::generateMeetingNotes()
{
    orvane::detach(runMeetingNotes(), u"MessageDetailViewModel.generateMeetingNotes"_s);
}

orvane::Task<> MessageToolbarModel::runMeetingNotes()
{
    if (!offersAIAction(UserFeatureFlag::meetingNotes))
        co_return;
    QPointer<MessageToolbarModel> self(this);
    const QPointer<StatusBoard> board = m_pane.viewServices().statusBoard;
    const std::shared_ptr<NotesManager> notesManager = m_pane.viewServices().notes;
    const QString subject = m_pane.header()->subject();
    const QString body = m_pane.body()->currentMessageBodyText();
    m_isGeneratingMeetingNotes = true;
    Q_EMIT meetingNotesChanged();
    std::exception_ptr failure;
    try {
        const MeetingNotes notes =
            co_await MeetingNotesGenerator::generate(toolbarAIClient(m_pane.services()), subject, body);
        if (notesManager)
            co_await notesManager->saveToAppleNotes(notes.title, notes.noteBody(), AppConstants::appName());
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        const QString description = errorDescription(failure);
        qCCritical(lcHeaderActions, "Meeting notes failed: %s", qUtf8Printable(privateValue(description)));
        if (board)
            board->setTransientError(u"Could not generate meeting notes \u2014 "_s + description);
    }
    if (!self)
        co_return;
    m_isGeneratingMeetingNotes = false;
    Q_EMIT meetingNotesChanged();
}

void MessageToolbarModel::toggleReadAloud()
{
    if (m_isReadingAloud) {
        m_isReadingAloud = false;
        Q_EMIT readAloudChanged();
        orvane::detach(stopReading(), u"MessageDetailViewModel.stopReading"_s);
        return;
    }
    if (m_pane.body()->currentMessageBodyText().trimmed().isEmpty())
        return;
    m_isReadingAloud = true;
    Q_EMIT readAloudChanged();
    orvane::detach(readAloud(m_pane.body()->currentMessageBodyText()), u"MessageDetailViewModel.readAloud"_s);
}

// The engine reports no end of speech, so the reading asks until the speech
// is over: a single look half a second in would leave "Stop Reading" up
// after every text longer than that.
orvane::Task<> MessageToolbarModel::readAloud(QString text)
{
    QPointer<MessageToolbarModel> self(this);
    // Without an engine nothing is read, and the flag drops at the first look.
    const QPointer<VoiceEngine> voice = m_pane.viewServices().voice;
    if (voice)
        voice->speak(text, readingRate);
    do {
        co_await QCoro::sleepFor(speechPoll);
        if (!self)
            co_return;
    } while (voice && voice->isSpeaking());
    if (!m_isReadingAloud)
        co_return;
    m_isReadingAloud = false;
    Q_EMIT readAloudChanged();
}

orvane::Task<> MessageToolbarModel::stopReading()
{
    if (VoiceEngine *voice = m_pane.viewServices().voice)
        voice->stopSpeaking();
    co_return;
}

} // namespace orvane
