/*
 * Backs the tests with the process's shared DatabaseManager, opened on a file in the fixture's own
 * environment. The constructor closes whatever the manager held before it configures and opens its
 * own file, so two fixtures cannot be in use side by side. The query helpers wait for their task,
 * so the next line of a test sees the result. The free functions build records and raw mail from
 * fixed values, which lets tests compare results exactly.
 */
#include "OutboxFixture.h"

using namespace Qt::StringLiterals;

namespace orvane::test {

QByteArray outboxDatabaseKey()
{
    // A raw key skips the key derivation, which keeps opening fast.
    return QByteArrayLiteral("x'7AD29CA851E7B56E4697B0E1F08507293D761A05CE4D1B628663F411A8086D91'");
}

OutboxDatabase::OutboxDatabase()
{
    auto &manager = DatabaseManager::shared();
    manager.close();
    manager.configureForTesting(databasePath(), outboxDatabaseKey());
    awaitTask(manager.initialize());
}

OutboxDatabase::~OutboxDatabase()
{
    DatabaseManager::shared().close();
}

void OutboxDatabase::execute(const QString &sql, const StatementArguments &arguments)
{
    awaitTask(DatabaseManager::shared().write([sql, arguments](DatabaseConnection &db) { db.execute(sql, arguments); }));
}

std::optional<Message> OutboxDatabase::message(const QString &id)
{
    return awaitTask(DatabaseManager::shared().read([id](DatabaseConnection &db) { return records::fetchOne<Message>(db, id); }));
}

qint64 OutboxDatabase::count(const QString &sql, const StatementArguments &arguments)
{
    // -1 stands for a query that gives no integer, and no COUNT can return it.
    return awaitTask(DatabaseManager::shared().read(
        [sql, arguments](DatabaseConnection &db) { return db.fetchInteger(sql, arguments).value_or(-1); }));
}

void OutboxDatabase::reopen()
{
    // Path and key are not given again: initialize() works from what the constructor configured.
    DatabaseManager::shared().close();
    awaitTask(DatabaseManager::shared().initialize());
}

QDateTime outboxNow()
{
    return QDateTime(QDate(2030, 5, 6), QTime(7, 8, 9, 123), Qt::UTC);
}

Message outboxRow(const QString &id, std::optional<OutboxStatus> status, int minutesAgo)
{
    Message row;
    row.id = id;
    row.accountID = u"acct"_s;
    row.fromAddress = u"me@example.org"_s;
    row.toAddresses = {u"you@example.org"_s};
    row.subject = u"Subject "_s + id;
    row.bodyText = u"Body"_s;
    row.folderPath = u"Outbox"_s;
    row.outboxStatus = status;
    // A negative minutesAgo dates the row after now: -5 gives 07:13:09.123.
    row.date = outboxNow().addSecs(-60 * minutesAgo);
    return row;
}

QByteArray sentFolderCopy(const QString &messageID, const QString &subject)
{
    return "From: alice@example.com\r\nTo: bob@example.org\r\nSubject: " + subject.toUtf8() + "\r\nMessage-ID: "
           + messageID.toUtf8() + "\r\n\r\nBody\r\n";
}

Account testAccount(const QString &id, const QString &email)
{
    Account account{.id = id, .email = email, .displayName = id, .imapHost = u"imap.example.org"_s,
                    .imapPort = 993, .smtpHost = u"smtp.example.org"_s, .smtpPort = 587};
    account.provider = EmailProvider::imap;
    // Never connects: tests only watch the account list.
    account.isEnabled = false;
    return account;
}

} // namespace orvane::test
