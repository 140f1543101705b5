#include "AgentMailbox.h"

#include "OrvaneCore/Security/KeychainManager.h"
#include "OrvaneData/Store/DatabaseManager.h"
#include "OrvaneData/Records/RecordStore.h"
#include "OrvaneDomain/Accounts/AccountProviderRecipes.h"

namespace orvane::test::AgentMailbox {

namespace {
orvane::Task<qint64> count(QString sql, StatementArguments arguments)
{
    co_return co_await DatabaseManager::shared().read([sql, arguments](DatabaseConnection &db) {
        return db.fetchInteger(sql, arguments).value_or(-1);
    });
}
} // namespace

QString subject(int number)
{
    return QStringLiteral("Mail %1").arg(number);
}

QByteArray message(int number)
{
    const QByteArray n = QByteArray::number(number);
    return "From: Anna Berg <anna@example.org>\r\nTo: alice@example.org\r\nSubject: " + subject(number).toUtf8() +
           "\r\nMessage-ID: <mail-" + n + "@example.org>\r\nDate: Tue, 14 Nov 2023 09:12:45 +0100\r\n"
           "Content-Type: text/plain; charset=utf-8\r\n\r\nText of mail " + n + ".\r\n";
}

bool deliverMessages(const DovecotServer &server, int count, const QString &user)
{
    for (int i = 1; i <= count; ++i) {
        if (!server.deliver(user, QStringLiteral("INBOX"), message(i)))
            return false;
    }
    return true;
}

orvane::Task<QString> storeAccount(const DovecotServer &server, QString user, bool enabled, QString host,
                                   quint16 port)
{
    const Account account{.email = user,
                          .displayName = user,
                          .provider = EmailProvider::imap,
                          .imapHost = host.isEmpty() ? server.host() : host,
                          .imapPort = host.isEmpty() ? server.imapPort() : port, // STARTTLS by default
                          .smtpHost = server.host(),
                          .smtpPort = 587,
                          .isEnabled = enabled};
    co_await DatabaseManager::shared().write([account](DatabaseConnection &db) { records::insert(db, account); });
    co_await KeychainManager::shared().save(providerRecipes::canonicalPasswordKey(account.id), server.password(user));
    co_return account.id;
}

orvane::Task<qint64> storedMessages(QString accountID)
{
    co_return co_await count(QStringLiteral("SELECT COUNT(*) FROM messages WHERE accountID = ?"), {accountID});
}

orvane::Task<qint64> storedBodies(QString accountID)
{
    co_return co_await count(
        QStringLiteral("SELECT COUNT(*) FROM messages WHERE accountID = ? AND bodyText LIKE 'Text of mail %'"),
        {accountID});
}

orvane::Task<qint64> storedWithSubject(QString accountID, QString subject)
{
    co_return co_await count(QStringLiteral("SELECT COUNT(*) FROM messages WHERE accountID = ? AND subject = ?"),
                             {accountID, subject});
}

} // namespace orvane::test::AgentMailbox
