#pragma once

#include "AwaitTask.h"
#include "TestEnvironment.h"

#include "OrvaneData/Database/DatabaseConnection.h"
#include "OrvaneData/Store/DatabaseManager.h"
#include "OrvaneData/Records/Account.h"
#include "OrvaneData/Records/Message.h"
#include "OrvaneData/Records/RecordStore.h"

#include <QDateTime>

#include <memory>

namespace orvane::test {

// A migrated encrypted database in a private home, opened through the
// process's database manager for one test class.
class OutboxDatabase {
public:
    OutboxDatabase();
    ~OutboxDatabase();

    QString root() const { return m_environment.root(); }
    QString databasePath() const { return root() + QStringLiteral("/outbox.sqlite"); }

    template<typename R>
    void insert(const R &record)
    {
        awaitTask(DatabaseManager::shared().write([record](DatabaseConnection &db) { records::insert(db, record); }));
    }
    void execute(const QString &sql, const StatementArguments &arguments = {});
    std::optional<Message> message(const QString &id);
    qint64 count(const QString &sql, const StatementArguments &arguments = {});
    // Closes the database and opens it again, for tests of refused work.
    void reopen();

private:
    TestEnvironment m_environment;
};

// The key of every outbox test database.
QByteArray outboxDatabaseKey();

// The fixed "now" of the row tests: whole milliseconds, so stored dates read
// back equal.
QDateTime outboxNow();

// An outgoing row of account "acct" in `status`, dated `minutesAgo` before
// outboxNow().
Message outboxRow(const QString &id, std::optional<OutboxStatus> status, int minutesAgo = 0);

// The copy of a sent message that a server files in the Sent folder.
QByteArray sentFolderCopy(const QString &messageID, const QString &subject);

Account testAccount(const QString &id, const QString &email);

} // namespace orvane::test
