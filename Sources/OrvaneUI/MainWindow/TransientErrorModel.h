#pragma once

#include "OrvaneUI/Support/ViewServices.h"

#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace orvane {

class StatusBoard;
class UndoOffer;

// The window's passing failure sentence, as the status board holds it, and
// whether the undo notice shows beneath it (the banner then stands above
// it). The start-up's own error, when there is one, comes first until it is
// dismissed. Dismiss clears the sentence. Without a status board there is
// none.
class TransientErrorModel : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    Q_PROPERTY(QString message READ message NOTIFY messageChanged)
    Q_PROPERTY(bool undoShown READ undoShown NOTIFY undoShownChanged)

public:
    explicit TransientErrorModel(QObject *parent = nullptr);

    void classBegin() override { useServices(ViewServices::of(this)); }
    void componentComplete() override {}
    // Follows the status board and the undo offer of `services`.
    void useServices(const ViewServices &services);

    QString message() const;
    bool undoShown() const;
    Q_INVOKABLE void dismiss();

Q_SIGNALS:
    void messageChanged();
    void undoShownChanged();

private:
    bool showsBootstrapError() const;

    QPointer<StatusBoard> m_statusBoard;
    bool m_bootstrapErrorDismissed = false;
    QPointer<UndoOffer> m_undoOffer;
};

} // namespace orvane
