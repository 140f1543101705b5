#include "SchedulingFixture.h"

#include "OrvaneData/Store/DatabaseManager.h"
#include "OrvaneData/Records/Account.h"
#include "OrvaneData/Records/Message.h"
#include "OrvaneData/Records/RecordStore.h"

#include <QTimeZone>

namespace orvane::test {

using namespace Qt::StringLiterals;

QDateTime localTime(const QString &text)
{
    return QDateTime(QDate::fromString(text.left(10), Qt::ISODate),
                     QTime::fromString(text.mid(11), text.size() > 16 ? u"HH:mm:ss"_s : u"HH:mm"_s), Qt::LocalTime);
}

orvane::Task<> RecordingDispatcher::deliver(NotificationEnvelope envelope)
{
    calls.push_back({u"deliver"_s, std::move(envelope), {}});
    co_return;
}

orvane::Task<> RecordingDispatcher::removePending(QStringList identifiers)
{
    calls.push_back({u"removePending"_s, std::nullopt, std::move(identifiers)});
    co_return;
}

orvane::Task<> RecordingDispatcher::requestAuthorizationIfNeeded()
{
    calls.push_back({u"authorize"_s, std::nullopt, {}});
    co_return;
}

std::vector<NotificationEnvelope> RecordingDispatcher::delivered() const
{
    std::vector<NotificationEnvelope> result;
    for (const Call &call : calls) {
        if (call.envelope)
            result.push_back(*call.envelope);
    }
    return result;
}

int RecordingDispatcher::count(const QString &operation) const
{
    return int(std::count_if(calls.begin(), calls.end(), [&](const Call &c) { return c.operation == operation; }));
}

DispatcherScope::DispatcherScope() : m_dispatcher(std::make_shared<RecordingDispatcher>())
{
    NotificationDispatchRegistry::set(m_dispatcher);
}

DispatcherScope::~DispatcherScope()
{
    NotificationDispatchRegistry::set(nullptr);
}

namespace {

// SQLCipher takes "x'<64 hex digits>'" as a raw key and skips the slow key
// derivation.
QByteArray testKey()
{
    return QByteArrayLiteral("x'5CB1E0F6A2D94C37B8E21F0A6D3C9B7E4F1A2B3C4D5E6F708192A3B4C5D6E7F8'");
}

} // namespace

SchedulingDatabase::SchedulingDatabase()
{
    auto &manager = DatabaseManager::shared();
    manager.close();
    manager.configureForTesting(m_environment.root() + u"/scheduling.sqlite"_s, testKey());
    awaitTask(manager.initialize());
    wipe();
}

SchedulingDatabase::~SchedulingDatabase()
{
    DatabaseManager::shared().close();
}

void SchedulingDatabase::wipe()
{
    execute(u"DELETE FROM accounts"_s);
    execute(u"DELETE FROM watch_for_reply"_s);
    execute(u"DELETE FROM priority_senders"_s);
    Account account{.id = u"acc"_s,
                    .email = u"acc@example.org"_s,
                    .displayName = u"acc"_s,
                    .provider = EmailProvider::imap,
                    .imapHost = u"imap.example.org"_s,
                    .imapPort = 993,
                    .smtpHost = u"smtp.example.org"_s,
                    .smtpPort = 587};
    awaitTask(DatabaseManager::shared().write([account](DatabaseConnection &db) { records::insert(db, account); }));
}

void SchedulingDatabase::insert(const Message &message)
{
    awaitTask(DatabaseManager::shared().write([message](DatabaseConnection &db) { records::insert(db, message); }));
}

void SchedulingDatabase::execute(const QString &sql, const StatementArguments &arguments)
{
    awaitTask(DatabaseManager::shared().write([sql, arguments](DatabaseConnection &db) { db.execute(sql, arguments); }));
}

Message SchedulingDatabase::stored(const QString &id)
{
    auto message = awaitTask(DatabaseManager::shared().read(
        [id](DatabaseConnection &db) { return records::fetchOne<Message>(db, id); }));
    if (!message)
        throw std::runtime_error("no stored message");
    return *message;
}

Message schedulingMessage(const QString &id, std::optional<QString> subject)
{
    Message message;
    message.id = id;
    message.accountID = u"acc"_s;
    message.fromAddress = u"sender@example.net"_s;
    message.subject = std::move(subject);
    return message;
}

} // namespace orvane::test
