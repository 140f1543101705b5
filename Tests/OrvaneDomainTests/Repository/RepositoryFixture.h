#pragma once

#include "AwaitTask.h"
#include "TestEnvironment.h"

#include "OrvaneDomain/Repository/MessageRepository.h"

#include "OrvaneData/Database/DatabaseConnection.h"
#include "OrvaneData/Store/DatabaseManager.h"
#include "OrvaneData/Records/RecordStore.h"

#include <QDateTime>
#include <QObject>
#include <QStringList>

#include <memory>

namespace orvane::test {

// The raw key the test databases are opened with.
QByteArray repositoryTestKey();

// A freshly migrated encrypted database in a private home, opened through the
// process's database manager for one test class. wipe() empties the tables
// between test functions, which is much cheaper than a new file each time.
class RepositoryDatabase {
public:
    RepositoryDatabase();
    ~RepositoryDatabase();
    RepositoryDatabase(const RepositoryDatabase &) = delete;
    RepositoryDatabase &operator=(const RepositoryDatabase &) = delete;

    QString root() const { return m_environment.root(); }

    void wipe();

    Account addAccount(const QString &id, EmailProvider provider = EmailProvider::imap, qint64 sortOrder = 0);
    void insert(const Message &message);
    void insertAll(const QList<Message> &messages);
    template<typename R>
    void insertRecord(const R &record)
    {
        awaitTask(DatabaseManager::shared().write([record](DatabaseConnection &db) { records::insert(db, record); }));
    }

    // Direct access for arranging rows and checking what was stored. A
    // statement that writes or reads thousands of rows passes a `limit`
    // counted from its work.
    void execute(const QString &sql, const StatementArguments &arguments = {},
                 std::chrono::milliseconds limit = std::chrono::seconds(30));
    std::optional<Row> row(const QString &sql, const StatementArguments &arguments = {},
                           std::chrono::milliseconds limit = std::chrono::seconds(30));
    std::vector<Row> rows(const QString &sql, const StatementArguments &arguments = {});
    qint64 integer(const QString &sql, const StatementArguments &arguments = {});
    Message stored(const QString &messageID);

private:
    TestEnvironment m_environment;
};

// The set-up every repository test class shares: one database for the class,
// emptied and seeded with the class's own rows before each test function; or,
// for a class whose tests only read, seeded once.
class RepositoryTestCase : public QObject {
    Q_OBJECT

protected:
    enum class Seeding { eachTest, once };

    explicit RepositoryTestCase(Seeding seeding = Seeding::eachTest) : m_seeding(seeding) {}

    // The rows the class's area reads: its accounts and whatever else it needs.
    virtual void seed() {}
    // Around the whole class, with the database open: collaborators to
    // install and remove.
    virtual void setUpClass() {}
    virtual void tearDownClass() {}

    std::unique_ptr<RepositoryDatabase> db;

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void init();

private:
    Seeding m_seeding;
};

// The moment the fixtures date their messages from: whole milliseconds, so a
// stored date reads back equal.
QDateTime baseTime();

// A message with the given id, account and date; everything else at the
// record's defaults.
Message makeMessage(const QString &id, const QString &accountID, const QDateTime &date = baseTime());

// The rows' ids in order, for any list of records with an `id`.
template<typename Rows>
QStringList idsOf(const Rows &rows)
{
    QStringList ids;
    for (const auto &row : rows)
        ids.append(row.id);
    return ids;
}

// baseTime() moved back by whole days.
QDateTime daysAgo(int days);

} // namespace orvane::test
