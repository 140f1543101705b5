#pragma once

#include "OrvaneDomain/Voice/SpeechServices.h"

#include <QObject>
#include <QTimer>

class QTextToSpeech;

namespace orvane::platform {

// Speech through Qt TextToSpeech (speech-dispatcher on Linux) with its
// first US English voice. The rate 0…1 maps onto Qt's −1…1 (0.5 is Qt's
// normal 0) and the pitch multiplier 1.0 onto Qt's 0. The pre-utterance
// delay is a timer before the text is handed over; the utterance counts as
// spoken from then on. Qt 6.4 pauses at once, not at a word boundary. The
// Qt engine (and with it speech-dispatcher, which it starts) is made on the
// first utterance, so a program that never reads aloud starts neither.
class QtSpeechSynthesizer final : public QObject, public speech::SpeechSynthesizer {
    Q_OBJECT

public:
    // `engine`: a Qt TextToSpeech engine name, the platform's default when
    // empty.
    explicit QtSpeechSynthesizer(const QString &engine = QString(), QObject *parent = nullptr);
    ~QtSpeechSynthesizer() override;

    bool isSpeaking() const override;
    bool isPaused() const override;
    void speak(const speech::Utterance &utterance) override;
    void stopSpeakingImmediately() override;
    void pauseAtWordBoundary() override;
    void continueSpeaking() override;

    // Qt's rate for a rate of 0…1.
    static double qtRate(float rate);

private:
    QTextToSpeech *speech();
    void chooseVoice(const QString &language);

    QString m_engine;
    QTextToSpeech *m_speech = nullptr;
    QTimer m_delay;
    QTimer m_startGuard;
    QString m_pendingText;
    // From speak() until the engine reports it began speaking (or failed):
    // speech-dispatcher answers a little after the text is handed over.
    bool m_starting = false;
    QString m_voiceLanguage;
};

} // namespace orvane::platform
