#pragma once

#include "OrvaneCore/Async/CancellationToken.h"
#include "OrvaneCore/Async/Task.h"
#include "OrvaneCore/Logging/Log.h"
#include "OrvaneNetwork/Timing/ContinuousClock.h"
#include "OrvaneUI/Compose/ComposeHelpServices.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace orvane::ui {

ORVANE_LOG_CATEGORY(lcSmartCompose, "ComposeView+SmartCompose")

class ComposeViewModel;

// The next sentence offered under the body while the user writes: asked for
// 400 ms after the last change of a body of at least 12 characters, dropped
// when the body changed meanwhile; Tab takes it, Escape hides it.
class SmartCompose : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("owned by the compose view model")
    Q_PROPERTY(QString suggestion READ suggestion NOTIFY suggestionChanged)

public:
    SmartCompose(ComposeViewModel &viewModel, std::shared_ptr<net::ContinuousClock> clock,
                 decltype(ComposeHelpServices::suggestCompletion) suggest);
    ~SmartCompose() override;

    QString suggestion() const { return m_suggestion; }
    // Every change of the body's plain text.
    void update(const QString &text);
    // Tab and Escape: true when the key was used up.
    Q_INVOKABLE bool accept();
    Q_INVOKABLE bool dismiss();
    // The window closed: a pending request delivers nothing.
    void cancel() { m_token.cancel(); }

    static QString context(const QString &subject, const QStringList &toEmails, const QString &styleAddition,
                           bool withStyle);

Q_SIGNALS:
    void suggestionChanged();

private:
    orvane::Task<> run(QString prefix, CancellationToken token);
    void applyResult(const QString &answer, const QString &prefix);
    void setSuggestion(const QString &text);

    ComposeViewModel &m_viewModel;
    std::shared_ptr<net::ContinuousClock> m_clock;
    decltype(ComposeHelpServices::suggestCompletion) m_suggest;
    CancellationToken m_token;
    QString m_suggestion;
};

} // namespace orvane::ui
