/*
 * Speaks one utterance at a time, a new one replacing the old. speak() stops what is running, sets
 * voice, rate and pitch and starts the delay timer, whose timeout hands the text to the engine.
 * m_starting covers the gap until the engine first reports a state, so that isSpeaking() does not
 * drop to false in between; a second timer ends that wait after five seconds.
 */
#include "PlatformDesktop/Speech/QtSpeechSynthesizer.h"

#include <QLocale>
#include <QTextToSpeech>
#include <QVoice>

#include <algorithm>

namespace orvane::platform {

using namespace std::chrono_literals;

QtSpeechSynthesizer::QtSpeechSynthesizer(const QString &engine, QObject *parent) : QObject(parent), m_engine(engine)
{
    m_delay.setSingleShot(true);
    connect(&m_delay, &QTimer::timeout, this, [this] {
        // Only speak() starts this timer, after it has made the engine, so m_speech is set here.
        m_speech->say(m_pendingText);
        if (m_speech->state() == QTextToSpeech::Error)
            m_starting = false;
        else
            m_startGuard.start(5s);
    });
    m_startGuard.setSingleShot(true);
    connect(&m_startGuard, &QTimer::timeout, this, [this] { m_starting = false; });
}

QtSpeechSynthesizer::~QtSpeechSynthesizer()
{
    m_delay.stop();
    if (m_speech)
        m_speech->stop();
}

QTextToSpeech *QtSpeechSynthesizer::speech()
{
    if (m_speech)
        return m_speech;
    m_speech = m_engine.isEmpty() ? new QTextToSpeech(this) : new QTextToSpeech(m_engine, this);
    // The first report after the text went out ends the wait, whatever it
    // says; an engine that never reports gives up being "speaking" after a
    // while.
    connect(m_speech, &QTextToSpeech::stateChanged, this, [this] {
        // A report during the delay comes from stopping the utterance before, so it must not end
        // the new one's wait.
        if (!m_delay.isActive()) {
            m_starting = false;
            m_startGuard.stop();
        }
    });
    return m_speech;
}

double QtSpeechSynthesizer::qtRate(float rate)
{
    // For example 0.75 becomes 0.5, and 1.5 is cut from 2.0 to 1.0.
    return std::clamp(double(rate) * 2.0 - 1.0, -1.0, 1.0);
}

bool QtSpeechSynthesizer::isSpeaking() const
{
    if (!m_speech)
        return false;
    const auto state = m_speech->state();
    return m_delay.isActive() || m_starting || state == QTextToSpeech::Speaking || state == QTextToSpeech::Paused;
}

bool QtSpeechSynthesizer::isPaused() const
{
    return m_speech && m_speech->state() == QTextToSpeech::Paused;
}

void QtSpeechSynthesizer::chooseVoice(const QString &language)
{
    if (language == m_voiceLanguage)
        return;
    m_voiceLanguage = language;
    const QLocale wanted(QString(language).replace(u'-', u'_'));
    const QList<QLocale> locales = speech()->availableLocales();
    const auto found = std::find_if(locales.cbegin(), locales.cend(), [&](const QLocale &locale) {
        return locale.language() == wanted.language() && locale.territory() == wanted.territory();
    });
    // Without a voice for the language the engine keeps its default one.
    if (found == locales.cend())
        return;
    // The locale goes first, as availableVoices() lists the voices of the current one.
    m_speech->setLocale(*found);
    const QList<QVoice> voices = m_speech->availableVoices();
    if (!voices.isEmpty())
        m_speech->setVoice(voices.first());
}

void QtSpeechSynthesizer::speak(const speech::Utterance &utterance)
{
    stopSpeakingImmediately();
    speech();
    chooseVoice(utterance.voiceLanguage);
    m_speech->setRate(qtRate(utterance.rate));
    // 1.5 becomes 0.5, and 2.5 is cut from 1.5 to 1.0.
    m_speech->setPitch(std::clamp(double(utterance.pitchMultiplier) - 1.0, -1.0, 1.0));
    m_pendingText = utterance.text;
    m_starting = true;
    // A negative delay counts as zero; even then the text goes out from the event loop, not within
    // this call.
    m_delay.start(std::max(utterance.preUtteranceDelay, 0ms));
}

void QtSpeechSynthesizer::stopSpeakingImmediately()
{
    m_delay.stop();
    m_startGuard.stop();
    m_starting = false;
    if (m_speech)
        m_speech->stop();
}

void QtSpeechSynthesizer::pauseAtWordBoundary()
{
    if (m_speech)
        m_speech->pause();
}

void QtSpeechSynthesizer::continueSpeaking()
{
    if (m_speech)
        m_speech->resume();
}

} // namespace orvane::platform
