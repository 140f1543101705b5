#pragma once

#include <QObject>

namespace orvane {

// What the state object reads of the outgoing-mail queue: how many messages
// wait in it (pending, sending, delivering or scheduled) and how many failed.
// The queue announces countsChanged() whenever either number changes.
class OutboxCounts : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    virtual qint64 pendingCount() const = 0;
    virtual qint64 failedCount() const = 0;

Q_SIGNALS:
    void countsChanged();
};

} // namespace orvane
