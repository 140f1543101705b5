/*
 * Sets up the process-wide keychain, outbox and database for REST tests, runs a server over them,
 * and puts them back afterwards. Requests go out through curl to the server's port, while rows are
 * written and read directly in the same database, so a test can compare a reply with what is
 * stored. Each database call is awaited before the method returns, so the next request finds the
 * rows in place. Since the stores are shared by the process, two fixtures must not be alive at
 * once.
 */
#include "RoutesFixture.h"
#include "ProcessStores.h"

#include "AwaitTask.h"
#include "ProcessIntegrationServices.h"
#include "StoredSecrets.h"

#include "OrvaneCore/Security/KeychainManager.h"
#include "OrvaneData/Store/DatabaseManager.h"
#include "OrvaneData/Records/RecordStore.h"
#include "OrvaneDomain/Outbox/OutboxManager.h"

#include <QFile>

using namespace Qt::StringLiterals;

namespace orvane::test {

namespace {

const QString tokenKey = u"com.orvane.keychain.integration.api_bearer_token"_s;

} // namespace

QString RoutesFixture::token()
{
    return u"7E4C1A0B-9F55-4D1E-A2C8-3B6D0F9E1A27"_s;
}

QByteArray jsonText(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// The order counts: the token is stored and the database opened before the server starts, and the
// notification watch is in place before the first request can arrive.
RoutesFixture::RoutesFixture(std::shared_ptr<MessageActions> actions)
{
    KeychainManager::resetFallbackStorageForTesting();
    storeSecret(tokenKey, token());
    test::resetProcessOutbox();
    // The database object is one for the whole process and may still be open from an earlier test,
    // so it is closed before it is pointed at this fixture's own file.
    auto &database = DatabaseManager::shared();
    database.close();
    // A raw key skips the key derivation, which keeps opening fast.
    database.configureForTesting(m_environment.root() + u"/routes.sqlite"_s,
                                 QByteArrayLiteral("x'5C0FFEE1D2A3B4C5D6E7F8091A2B3C4D5E6F708192A3B4C5D6E7F8091A2B3C4D'"));
    awaitTask(database.initialize());
    m_watch = QObject::connect(&NotificationCenter::defaultCenter(), &NotificationCenter::posted,
                               [this](const Notification &notification) { posted.append(notification); });
    // Port 0 lets the system pick a free port; url() asks the server which one it got.
    m_server = std::make_unique<LocalRESTServer>(processRESTServices(std::move(actions)), 0);
    awaitTask(m_server->start());
}

RoutesFixture::~RoutesFixture()
{
    // The watch's function holds this object's address, so it is cut off before anything else is
    // taken down. The server is then stopped and destroyed before the database it reads from is
    // closed.
    QObject::disconnect(m_watch);
    awaitTask(m_server->stop());
    m_server.reset();
    DatabaseManager::shared().close();
    test::resetProcessOutbox();
    KeychainManager::resetFallbackStorageForTesting();
}

QString RoutesFixture::url(const QString &path) const
{
    // The path is put in last, so percent escapes in it are not mistaken for place markers. It has
    // to begin with a slash.
    return u"http://127.0.0.1:%1%2"_s.arg(m_server->port()).arg(path);
}

CurlReply RoutesFixture::get(const QString &path, bool withToken)
{
    QStringList arguments;
    if (withToken)
        arguments << u"-H"_s << u"Authorization: Bearer "_s + token();
    return runCurl(arguments << url(path));
}

CurlReply RoutesFixture::call(const QByteArray &method, const QString &path, const QByteArray &json)
{
    QStringList arguments{u"-X"_s, QString::fromLatin1(method), u"-H"_s, u"Authorization: Bearer "_s + token()};
    // Each call overwrites the same file, and truncating it keeps the tail of a longer earlier
    // body out of a shorter one. If the file cannot be written in full, a default reply is
    // returned and curl is not run.
    if (!json.isEmpty()) {
        // Large bodies go through a file: an argument list has its limits.
        const QString file = m_files.filePath(u"body.json"_s);
        QFile out(file);
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(json) != json.size())
            return {};
        // Closing writes out what is still buffered before curl opens the file.
        out.close();
        arguments << u"-H"_s << u"Content-Type: application/json"_s << u"--data-binary"_s << u'@' + file;
    }
    return runCurl(arguments << url(path));
}

void RoutesFixture::insert(const Account &account)
{
    awaitTask(DatabaseManager::shared().write([account](DatabaseConnection &db) { records::insert(db, account); }));
}

void RoutesFixture::insert(const Message &message)
{
    awaitTask(DatabaseManager::shared().write([message](DatabaseConnection &db) { records::insert(db, message); }));
}

void RoutesFixture::insert(const Contact &contact)
{
    awaitTask(DatabaseManager::shared().write([contact](DatabaseConnection &db) { records::insert(db, contact); }));
}

std::optional<Message> RoutesFixture::message(const QString &id)
{
    return awaitTask(
        DatabaseManager::shared().read([id](DatabaseConnection &db) { return records::fetchOne<Message>(db, id); }));
}

// The filter is an SQL condition and the arguments are bound to it in order as text. Rows come
// back newest first.
QList<Message> RoutesFixture::messages(const QString &filter, const QList<QString> &arguments)
{
    return awaitTask(DatabaseManager::shared().read([filter, arguments](DatabaseConnection &db) {
        StatementArguments values;
        for (const QString &argument : arguments)
            values.push_back(DatabaseValue(argument));
        QList<Message> list;
        for (const Message &message : records::fetchAll<Message>(db, {filter, values, u"date DESC"_s, {}}))
            list.append(message);
        return list;
    }));
}

// Removes the messages but leaves the accounts, so a class can insert its account once. The
// notifications gathered so far are dropped too.
void RoutesFixture::clearMail()
{
    awaitTask(DatabaseManager::shared().write([](DatabaseConnection &db) { db.execute(u"DELETE FROM messages"_s); }));
    posted.clear();
}

Account routesAccount(const QString &id, const QString &email, qint64 sortOrder)
{
    Account account{.id = id, .email = email, .displayName = id + u" Name"_s, .imapHost = u"imap.example.org"_s,
                    .imapPort = 993, .smtpHost = u"smtp.example.org"_s, .smtpPort = 587};
    account.provider = EmailProvider::imap;
    account.sortOrder = sortOrder;
    return account;
}

// The date is fixed, so replies do not depend on the clock. Body text and snippet are left for the
// caller to set.
Message routesMessage(const QString &id, const QString &accountID, const QString &subject)
{
    Message message;
    message.id = id;
    message.accountID = accountID;
    message.fromAddress = u"sender@example.com"_s;
    message.toAddresses = {u"me@example.org"_s};
    message.subject = subject;
    message.folderPath = u"INBOX"_s;
    message.isInbox = true;
    message.date = QDateTime(QDate(2030, 1, 1), QTime(9, 0), Qt::UTC);
    message.createdAt = message.date;
    message.updatedAt = message.date;
    return message;
}

} // namespace orvane::test
