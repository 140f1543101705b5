#include "Orvane/OrvaneNotificationCenterDelegate.h"

#include "OrvaneDomain/Scheduling/EmailNotificationDispatcher.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace orvane {

OrvaneNotificationCenterDelegate::PresentationOptions
OrvaneNotificationCenterDelegate::willPresentNotification(const PresentedNotification &notification)
{
    handleDigestNotification(notification);
    return PresentationOption::banner | PresentationOption::sound;
}

void OrvaneNotificationCenterDelegate::didReceiveNotificationResponse(const PresentedNotification &notification,
                                                                      const QString &activationToken)
{
    Q_EMIT notificationResponseReceived(notification.identifier, activationToken);
}

void OrvaneNotificationCenterDelegate::handleDigestNotification(const PresentedNotification &notification)
{
    if (notification.identifier != digestIdentifier())
        return;
    QCoreApplication *application = QCoreApplication::instance();
    if (!application)
        return;
    QMetaObject::invokeMethod(
        application, [] { EmailNotificationDispatcher::resetDigestAccumulatorsAfterDelivery(); },
        Qt::QueuedConnection);
}

} // namespace orvane
