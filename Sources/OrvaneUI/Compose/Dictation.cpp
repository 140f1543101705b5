/*
 * Puts speech transcripts at the end of the message body, each new partial result replacing the
 * one before it. start() launches a coroutine that asks for permission, turns the composing flag
 * on and hands the engine a callback, whose transcripts come back through the event loop to
 * appendDictatedText(). A generation number ties a callback to its dictation: start() and stop()
 * both raise it, so late transcripts no longer match. The object may be destroyed while the
 * coroutine waits, hence the guarded pointers.
 */
#include "OrvaneUI/Compose/Dictation.h"

#include "OrvaneCore/Async/Async.h"
#include "OrvaneUI/Compose/ComposeText.h"
#include "OrvaneUI/Compose/ComposeEditorModel.h"
#include "OrvaneUI/Compose/ComposeViewModel.h"

#include <QMetaObject>
#include <QTextDocument>

namespace orvane::ui {

Dictation::Dictation(ComposeViewModel &viewModel, VoiceEngine *engine)
    : QObject(&viewModel), m_viewModel(viewModel), m_engine(engine)
{
}

Dictation::~Dictation()
{
    m_token.cancel();
    if (m_isVoiceComposing && m_engine)
        m_engine->stopListening();
}

void Dictation::toggle()
{
    if (m_isVoiceComposing)
        stop();
    else
        start();
}

void Dictation::start()
{
    // A start still asking for permission gives way; a running engine is
    // not stopped by this.
    m_token.cancel();
    m_token = CancellationToken();
    ++m_generation;
    m_range = QTextCursor();
    if (m_engine)
        detach(run(m_token, m_generation), QStringLiteral("compose: voice compose"));
}

orvane::Task<> Dictation::run(CancellationToken token, quint64 generation)
{
    // Both pointers are copied before the first wait, because no member may be read after it until
    // self is known to be alive.
    const QPointer<Dictation> self(this);
    const QPointer<VoiceEngine> engine = m_engine;
    const bool authorized = co_await engine->requestAuthorization();
    if (!self || !engine || token.isCancelled())
        co_return;
    if (!authorized) {
        qCCritical(lcCompose).noquote() << QStringLiteral("Speech recognition authorization denied");
        co_return;
    }
    // The flag goes on before listening starts, so a toggle() or the destructor during the wait
    // below stops the engine.
    setVoiceComposing(true);
    try {
        co_await engine->startListening([self, generation](QString text) {
            // After the engine's own work: the body changes outside it.
            QMetaObject::invokeMethod(
                self.data(),
                [self, generation, text] {
                    if (self)
                        self->appendDictatedText(text, generation);
                },
                Qt::QueuedConnection);
        });
    } catch (const std::exception &error) {
        qCCritical(lcCompose).noquote() << QStringLiteral("Voice compose failed: %1").arg(QString::fromUtf8(error.what()));
        // A late failure of an older dictation must not turn the flag off for a newer one.
        if (self && generation == m_generation)
            setVoiceComposing(false);
    }
}

void Dictation::stop()
{
    m_token.cancel();
    setVoiceComposing(false);
    ++m_generation;
    m_range = QTextCursor();
    if (m_engine)
        m_engine->stopListening();
}

void Dictation::appendDictatedText(const QString &text, quint64 generation)
{
    if (generation != m_generation)
        return;
    QTextDocument &body = m_viewModel.editor()->body();
    const QTextCharFormat format = ComposeText::baseBodyFormat();
    if (m_range.isNull() || m_rangeDocument != &body) {
        m_range = QTextCursor(&body);
        m_range.movePosition(QTextCursor::End);
        m_rangeDocument = &body;
        m_range.setKeepPositionOnInsert(false);
    }
    // The separator follows the text before the dictated range, which is
    // the user's and stays as it is.
    const int start = m_range.selectionStart();
    // With the body "Hi", the transcript "there" starts at 2 and is inserted as " there", so the
    // range becomes 2 to 8. The next one, "there you", again sees only "Hi" before it and replaces
    // 2 to 8 with " there you", giving 2 to 12.
    const QString before = body.toPlainText().left(start);
    const bool needsSpace = !before.isEmpty() && before.back() != QLatin1Char(' ') && before.back() != QLatin1Char('\n')
                            && before.back() != QChar::ParagraphSeparator;
    const QString replacement = needsSpace ? QLatin1Char(' ') + text : text;
    m_range.insertText(replacement, format);
    m_range.setPosition(start);
    m_range.setPosition(start + int(replacement.size()), QTextCursor::KeepAnchor);
    m_viewModel.editor()->bodyEdited();
}

void Dictation::setVoiceComposing(bool on)
{
    if (on == m_isVoiceComposing)
        return;
    m_isVoiceComposing = on;
    emit isVoiceComposingChanged();
}

} // namespace orvane::ui
