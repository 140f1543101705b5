#pragma once

#include <QHash>
#include <QObject>
#include <QString>

namespace orvane {

// The counts the sidebar shows beside its rows and in its footer: each
// account's unread inbox mail, the breach alerts not dismissed and the mail
// waiting in or failed in the outbox. The program's state keeps them; each
// announces its own changes. Main thread.
class MailCounts : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    virtual QHash<QString, qint64> unreadCountPerAccount() const = 0;
    virtual qint64 breachAlertCount() const = 0;
    virtual qint64 outboxCount() const = 0;

Q_SIGNALS:
    void unreadCountPerAccountChanged();
    void breachAlertCountChanged();
    void outboxCountChanged();
};

} // namespace orvane
