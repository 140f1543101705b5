#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace orvane {

// What the window shows while a browser sign-in waits for the provider's
// redirect: which provider, and a way to give up. Follows the process-wide
// WebAuthCallbackRouter; Cancel ends the pending sign-in with an error.
class WebAuthSessionModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool pending READ pending NOTIFY changed)
    // "Google", "Microsoft" or "Yahoo"; empty when nothing is pending.
    Q_PROPERTY(QString providerName READ providerName NOTIFY changed)
    // "Continue signing in to <provider> in your browser."
    Q_PROPERTY(QString message READ message NOTIFY changed)

public:
    explicit WebAuthSessionModel(QObject *parent = nullptr);

    bool pending() const;
    QString providerName() const;
    QString message() const;

    Q_INVOKABLE void cancel();

Q_SIGNALS:
    void changed();
};

} // namespace orvane
