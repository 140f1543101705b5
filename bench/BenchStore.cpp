/*
 * Builds the encrypted store the benchmarks search, puts it into a chosen state and times asks
 * against it and notmuch in turns. All of the store work goes through the one
 * DatabaseManager::shared(), so seedStore() has to come first: it configures and opens the store
 * that settling, writing a message and reopening then act on. takeTurns() knows nothing of the
 * store; the caller passes reopening or writing to it as the preparation. It collects raw times in
 * milliseconds, which spread() and minMedianMax() turn into figures.
 */
#include "BenchStore.h"

#include "BenchLoop.h"
#include "BenchMailbox.h"

#include "OrvaneData/Database/DatabaseConnection.h"
#include "OrvaneData/Store/DatabaseManager.h"
#include "OrvaneData/Records/Account.h"
#include "OrvaneData/Records/RecordStore.h"
#include "OrvaneData/Database/FullTextRanking.h"
#include "OrvaneDomain/Repository/MessageRepository.h"
#include "OrvaneDomain/Repository/SyncStore.h"

#include "../Tests/Support/ProcessStores.h"

#include <QElapsedTimer>
#include <QThread>

#include <algorithm>

namespace bench {

using namespace orvane;
using namespace Qt::StringLiterals;

// `accounts` must not be empty when `count` is above zero, because seedMailbox() picks each
// message's account by index modulo the list's size.
QList<Message> seedStore(const QString &folder, int count, const QStringList &accounts)
{
    DatabaseManager &manager = DatabaseManager::shared();
    // The path and key are set before initialize(), which opens the store with them.
    manager.configureForTesting(folder + u"/bench.sqlite"_s,
                                QByteArrayLiteral("x'7A1B2C3D4E5F60718293A4B5C6D7E8F90A1B2C3D4E5F60718293A4B5C6D7E8F9'"));
    runToEnd(manager.initialize());
    const QList<Message> messages = seedMailbox(count, accounts);
    runToEnd(manager.write([&accounts, &messages](DatabaseConnection &db) {
        for (const QString &id : accounts) {
            records::insert(db, Account{.id = id,
                                        .email = id + u"@example.org"_s,
                                        .displayName = id,
                                        .provider = EmailProvider::imap,
                                        .imapHost = u"imap.example.org"_s,
                                        .imapPort = 993,
                                        .smtpHost = u"smtp.example.org"_s,
                                        .smtpPort = 587});
        }
        // Messages follow the accounts they name in accountID, all within the same write.
        for (const Message &message : messages)
            records::insert(db, message);
    }));
    settleStore();
    return messages;
}

void settleStore()
{
    // Each side's own upkeep is its own: notmuch's index has no segments to
    // merge, ours merges them while its writer is idle.
    DatabaseManager &manager = DatabaseManager::shared();
    // Counts the distinct segment ids in the full-text index's own table, read through the writer;
    // -1 stands for a query that gave no value.
    const auto segments = [&manager] {
        return manager.writer()->readSync([](DatabaseConnection &db) {
            return db.fetchInteger(u"SELECT count(DISTINCT segid) FROM messages_fts_idx"_s).value_or(-1);
        });
    };
    const qint64 written = segments();
    QElapsedTimer settling;
    settling.start();
    // Polls every 20 ms with no time limit, so the printed wait is only about that precise.
    while (manager.writer()->hasWriterUpkeepDue())
        QThread::msleep(20);
    out() << u"full-text index: "_s << written << u" segments as written, "_s << segments()
          << u" once the writer's idle merge ended ("_s << settling.elapsed() << u" ms, its wait included)"_s
          << Qt::endl;
}

QList<PeerMessage> peerMessages(const QList<Message> &messages)
{
    QList<PeerMessage> peer;
    for (const Message &m : messages) {
        // The angle brackets come off the id, so <7@bench> becomes 7@bench; it must hold both, as
        // seeded ids do, since chopped(1) needs a character to remove. Hyphens leave the account,
        // so acct-1 becomes acct1.
        peer.append({m.messageIDRfc5322.value_or(QString()).mid(1).chopped(1), m.fromName.value_or(QString()),
                     m.fromAddress, m.toAddresses.join(u", "_s), m.subject.value_or(QString()),
                     m.bodyText.value_or(QString()), m.date, QString(m.accountID).remove(u'-'), QString(), {},
                     m.snippet.value_or(QString())});
    }
    return peer;
}

Spread spread(QList<double> times)
{
    if (times.isEmpty())
        return {};
    // Sorts its own copy, leaving the caller's order alone. With 15 times the median is index 7
    // and the 95th percentile index 14, the slowest; an even count takes the upper of the two
    // middle values. No times at all give zeros.
    std::sort(times.begin(), times.end());
    return {times[times.size() / 2], times[std::min(times.size() - 1, qsizetype(times.size() * 95 / 100))],
            times.first(), times.last()};
}

QString minMedianMax(const QList<double> &times)
{
    const Spread s = spread(times);
    return u"%1/%2/%3 ms"_s.arg(s.minMs, 0, 'f', 2).arg(s.medianMs, 0, 'f', 2).arg(s.maxMs, 0, 'f', 2);
}

void writeNewMessage(const QString &account, int number)
{
    // Built on the first call and kept for the process; being static, it is usable in the lambda
    // below without a capture.
    static SyncStore sync(DatabaseManager::shared(), test::processRepository().changes());
    MessageEnvelope envelope;
    envelope.id = u"bench-written-%1"_s.arg(number);
    envelope.providerUID = u"900000%1"_s.arg(number);
    envelope.messageIDHeader = u"<written-%1@bench.example>"_s.arg(number);
    envelope.fromAddress = u"courier@example.net"_s;
    envelope.fromName = u"Courier"_s;
    envelope.toAddresses = {EmailAddress{account + u"@example.org"_s, std::nullopt}};
    envelope.subject = u"Delivery note %1"_s.arg(number);
    envelope.bodyText = u"Parcel %1 is on its way."_s.arg(number);
    envelope.snippet = envelope.bodyText;
    envelope.date = QDateTime::currentDateTimeUtc();
    envelope.folderPath = u"INBOX"_s;
    envelope.labels = {u"INBOX"_s};
    SyncDelta delta(std::nullopt);
    delta.newMessages = {envelope};
    // The delta and account are passed as parameters, so the coroutine's own frame holds them
    // while persist() is awaited.
    runToEnd([](SyncDelta written, QString into) -> orvane::Task<> {
        co_await sync.persist(std::move(written), std::move(into));
    }(std::move(delta), account));
}

void reopenStore()
{
    DatabaseManager &manager = DatabaseManager::shared();
    manager.close();
    runToEnd(manager.initialize());
    // A reader connection opens on its first read: this one, as notmuch's
    // opening of its database reads its header, before the ask.
    runToEnd([](DatabaseManager &opened) -> orvane::Task<> {
        // Counting the schema table opens the connection without reading any message rows ahead of
        // the timed ask.
        co_await opened.read([](DatabaseConnection &db) { return db.fetchInteger(u"SELECT count(*) FROM sqlite_master"_s); });
    }(manager));
    forgetFullTextRankings();
}

Turns takeTurns(int runs, const std::function<void()> &prepare, const std::function<QString()> &ours,
                NotmuchSession *peer, NotmuchSession::Ask kind, const QString &peerQuery, int pageSize)
{
    Turns turns;
    // The clock starts after `prepare`, which runs once per ask: 15 runs with writeNewMessage()
    // add 16 messages, the warm-up's included. `found` keeps the last ask's answer.
    const auto askOurs = [&](bool timed) {
        if (prepare)
            prepare();
        QElapsedTimer timer;
        timer.start();
        turns.found = ours();
        if (timed)
            turns.ours.append(double(timer.nsecsElapsed()) / 1e6);
    };
    const auto askTheirs = [&](bool timed) {
        if (!peer)
            return;
        const NotmuchSession::Answer answer = peer->ask(kind, peerQuery, pageSize);
        turns.theirHits = answer.hits;
        if (timed)
            turns.theirs.append(answer.ms);
    };
    askOurs(false);
    askTheirs(false);
    for (int i = 0; i < runs; ++i) {
        // Three runs go ours, theirs; theirs, ours; ours, theirs, so neither side always follows
        // the other.
        if (i % 2 == 0) {
            askOurs(true);
            askTheirs(true);
        } else {
            askTheirs(true);
            askOurs(true);
        }
    }
    return turns;
}

} // namespace bench
