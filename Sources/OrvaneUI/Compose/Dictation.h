#pragma once

#include "OrvaneCore/Async/CancellationToken.h"
#include "OrvaneCore/Async/Task.h"
#include "OrvaneUI/Compose/ComposeHelpServices.h"

#include <QObject>
#include <QPointer>
#include <QTextCursor>
#include <QtQml/qqmlregistration.h>

namespace orvane::ui {

class ComposeViewModel;

// Voice dictation into the body. The engine sends the whole transcript heard
// so far with every partial result; the body keeps one copy of it, in the
// range this object tracks at the end of the body.
class Dictation : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("owned by the compose view model")
    Q_PROPERTY(bool isVoiceComposing READ isVoiceComposing NOTIFY isVoiceComposingChanged)

public:
    Dictation(ComposeViewModel &viewModel, VoiceEngine *engine);
    ~Dictation() override;

    bool isVoiceComposing() const { return m_isVoiceComposing; }
    // The voice button.
    Q_INVOKABLE void toggle();
    void start();
    void stop();
    // One transcript of the dictation `generation`; older dictations' late
    // transcripts are dropped.
    void appendDictatedText(const QString &text, quint64 generation);
    quint64 generation() const { return m_generation; }

Q_SIGNALS:
    void isVoiceComposingChanged();

private:
    orvane::Task<> run(CancellationToken token, quint64 generation);
    void setVoiceComposing(bool on);

    ComposeViewModel &m_viewModel;
    QPointer<VoiceEngine> m_engine;
    CancellationToken m_token;
    bool m_isVoiceComposing = false;
    quint64 m_generation = 0;
    // The dictated words in the body, with the separator before them.
    QTextCursor m_range;
    QPointer<QTextDocument> m_rangeDocument;
};

} // namespace orvane::ui
