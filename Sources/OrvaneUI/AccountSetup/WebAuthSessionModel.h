#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace orvane {

class WebAuthCallbackRouter;

// What the window shows while a browser sign-in waits for the provider's
// redirect: which provider, and a way to give up. Follows the router it is
// given (nothing pending without one); Cancel ends the pending sign-in with
// an error.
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

    // Follows `router` from now on, in place of the one it followed.
    void follow(WebAuthCallbackRouter *router);

    bool pending() const;
    QString providerName() const;
    QString message() const;

    Q_INVOKABLE void cancel();

Q_SIGNALS:
    void changed();

private:
    QPointer<WebAuthCallbackRouter> m_router;
};

} // namespace orvane
