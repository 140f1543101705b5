#pragma once

#include "AwaitTask.h"
#include "TestEnvironment.h"
#include "ZoneGuard.h"

#include "OrvaneCore/Foundation/DateProvider.h"
#include "OrvaneCore/Notifications/NotificationDispatching.h"
#include "OrvaneData/Database/DatabaseValue.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

namespace orvane {
struct Message;
}

namespace orvane::test {

// A local wall-clock time in the current zone ("2026-03-29 08:00").
QDateTime localTime(const QString &text);

// A clock the test moves by hand.
class TestClock final : public DateProvider {
public:
    explicit TestClock(QDateTime start = QDateTime::currentDateTime()) : current(std::move(start)) {}
    QDateTime now() const override { return current; }
    QDateTime current;
};

// Installed as the process's notification dispatcher for its life; keeps
// every call in order.
class RecordingDispatcher : public NotificationDispatching {
public:
    struct Call {
        QString operation; // "deliver", "removePending" or "authorize"
        std::optional<NotificationEnvelope> envelope;
        QStringList identifiers;
    };

    orvane::Task<> deliver(NotificationEnvelope envelope) override;
    orvane::Task<> removePending(QStringList identifiers) override;
    orvane::Task<> requestAuthorizationIfNeeded() override;

    std::vector<Call> calls;
    std::vector<NotificationEnvelope> delivered() const;
    int count(const QString &operation) const;
};

// Installs a fresh recording dispatcher and puts the no-op one back.
class DispatcherScope {
public:
    DispatcherScope();
    ~DispatcherScope();
    RecordingDispatcher &operator*() const { return *m_dispatcher; }
    RecordingDispatcher *operator->() const { return m_dispatcher.get(); }

private:
    std::shared_ptr<RecordingDispatcher> m_dispatcher;
};

// A migrated encrypted database in a private home, opened through the
// process's database manager, with one account "acc".
class SchedulingDatabase {
public:
    SchedulingDatabase();
    ~SchedulingDatabase();
    SchedulingDatabase(const SchedulingDatabase &) = delete;
    SchedulingDatabase &operator=(const SchedulingDatabase &) = delete;

    TestEnvironment &environment() { return m_environment; }
    // Empties the tables the scheduling code touches.
    void wipe();
    void insert(const Message &message);
    void execute(const QString &sql, const StatementArguments &arguments = {});
    Message stored(const QString &id);

private:
    TestEnvironment m_environment;
};

// A message of the account "acc" with the given id and subject.
Message schedulingMessage(const QString &id, std::optional<QString> subject = std::nullopt);

} // namespace orvane::test
