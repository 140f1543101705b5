#include "RepositoryFixture.h"
#include "ProcessStores.h"

#include "OrvaneData/Store/DatabaseManager.h"
#include "OrvaneData/Records/RecordStore.h"

#include <QTest>

namespace orvane::test {

using namespace Qt::StringLiterals;

// SQLCipher takes "x'<64 hex digits>'" as the raw key and skips the key
// derivation, which keeps opening a test database fast.
QByteArray repositoryTestKey()
{
    return QByteArrayLiteral("x'2DD29CA851E7B56E4697B0E1F08507293D761A05CE4D1B628663F411A8086D99'");
}

RepositoryDatabase::RepositoryDatabase()
{
    auto &manager = DatabaseManager::shared();
    manager.close();
    manager.configureForTesting(m_environment.root() + u"/repository.sqlite"_s, repositoryTestKey());
    awaitTask(manager.initialize());
}

RepositoryDatabase::~RepositoryDatabase()
{
    DatabaseManager::shared().close();
}

void RepositoryDatabase::wipe()
{
    execute(u"DELETE FROM accounts"_s);
    for (const char *table : {"contacts", "email_templates", "priority_senders", "thread_comments", "saved_searches",
                              "muted_threads", "teams", "watch_for_reply"})
        execute(u"DELETE FROM "_s + QLatin1String(table));
}

Account RepositoryDatabase::addAccount(const QString &id, EmailProvider provider, qint64 sortOrder)
{
    Account account{.id = id,
                    .email = id + u"@example.org"_s,
                    .displayName = id,
                    .provider = provider,
                    .imapHost = u"imap.example.org"_s,
                    .imapPort = 993,
                    .smtpHost = u"smtp.example.org"_s,
                    .smtpPort = 587};
    account.sortOrder = sortOrder;
    awaitTask(DatabaseManager::shared().write([account](DatabaseConnection &db) { records::insert(db, account); }));
    return account;
}

void RepositoryDatabase::insert(const Message &message)
{
    awaitTask(DatabaseManager::shared().write([message](DatabaseConnection &db) { records::insert(db, message); }));
}

void RepositoryDatabase::insertAll(const QList<Message> &messages)
{
    awaitTask(DatabaseManager::shared().write([messages](DatabaseConnection &db) {
        for (const Message &message : messages)
            records::insert(db, message);
    }));
}

void RepositoryDatabase::execute(const QString &sql, const StatementArguments &arguments,
                                 std::chrono::milliseconds limit)
{
    awaitTask(DatabaseManager::shared().write([sql, arguments](DatabaseConnection &db) { db.execute(sql, arguments); }),
              limit);
}

std::optional<Row> RepositoryDatabase::row(const QString &sql, const StatementArguments &arguments,
                                           std::chrono::milliseconds limit)
{
    return awaitTask(DatabaseManager::shared().read(
                         [sql, arguments](DatabaseConnection &db) { return db.fetchOne(sql, arguments); }),
                     limit);
}

std::vector<Row> RepositoryDatabase::rows(const QString &sql, const StatementArguments &arguments)
{
    return awaitTask(DatabaseManager::shared().read(
        [sql, arguments](DatabaseConnection &db) { return db.fetchAll(sql, arguments); }));
}

qint64 RepositoryDatabase::integer(const QString &sql, const StatementArguments &arguments)
{
    return awaitTask(DatabaseManager::shared().read(
        [sql, arguments](DatabaseConnection &db) { return db.fetchInteger(sql, arguments).value_or(-1); }));
}

Message RepositoryDatabase::stored(const QString &messageID)
{
    auto message = awaitTask(test::processRepository().messages().fetchMessage(messageID));
    if (!message)
        throw GenericError(u"no stored message "_s + messageID);
    return *message;
}

void RepositoryTestCase::initTestCase()
{
    db = std::make_unique<RepositoryDatabase>();
    setUpClass();
    if (m_seeding == Seeding::once)
        seed();
}

void RepositoryTestCase::cleanupTestCase()
{
    tearDownClass();
    db.reset();
}

void RepositoryTestCase::init()
{
    if (m_seeding == Seeding::eachTest) {
        db->wipe();
        seed();
    }
}

QDateTime baseTime()
{
    static const QDateTime base = QDateTime::fromMSecsSinceEpoch(
        QDateTime::currentDateTimeUtc().toMSecsSinceEpoch() / 1000 * 1000, Qt::UTC);
    return base;
}

Message makeMessage(const QString &id, const QString &accountID, const QDateTime &date)
{
    Message message;
    message.id = id;
    message.accountID = accountID;
    message.fromAddress = id + u"@sender.example"_s;
    message.date = date;
    message.createdAt = date;
    message.updatedAt = date;
    return message;
}

QDateTime daysAgo(int days)
{
    return baseTime().addDays(-days);
}

} // namespace orvane::test
