#pragma once

#include <QFlags>
#include <QMap>
#include <QObject>
#include <QString>

namespace orvane {

// A notification of ours as the delegate sees it.
struct PresentedNotification {
    QString identifier;
    QString categoryIdentifier;
    QMap<QString, QString> userInfo;
};

// Decides how a notification is presented when the scheduler hands it to
// the desktop, and hears of the user's click on one. A digest ("mail-digest")
// that reaches the desktop clears the new-mail engine's running digest, so
// the next one counts afresh; a later click on that digest clears nothing,
// since by then the counts belong to the next digest.
//
// The methods may be called on any thread; the reset runs on the main
// thread, where the engine lives, and the methods do not wait for it.
class OrvaneNotificationCenterDelegate : public QObject {
    Q_OBJECT
public:
    enum class PresentationOption { banner = 0x1, sound = 0x2, badge = 0x4, list = 0x8 };
    Q_DECLARE_FLAGS(PresentationOptions, PresentationOption)

    static QString digestIdentifier() { return QStringLiteral("mail-digest"); }

    using QObject::QObject;

    // A notification about to be shown: banner and sound.
    PresentationOptions willPresentNotification(const PresentedNotification &notification);
    // The user clicked a shown notification; `activationToken` is the
    // desktop's leave to bring a window forward, empty when it gave none.
    void didReceiveNotificationResponse(const PresentedNotification &notification,
                                        const QString &activationToken = {});

Q_SIGNALS:
    // After didReceiveNotificationResponse, for whoever acts on clicks.
    void notificationResponseReceived(const QString &identifier, const QString &activationToken);

private:
    void handleDigestNotification(const PresentedNotification &notification);
};

Q_DECLARE_OPERATORS_FOR_FLAGS(OrvaneNotificationCenterDelegate::PresentationOptions)

} // namespace orvane
