// The new-message pipeline over the pages of a 10,000-message initial sync
// (pages of 200, as the IMAP engine streams them) in a fresh encrypted
// database: every phase, with the screener and the vacation reply switched
// on, over recording engines where the real ones are not built yet. Then the
// contacts phase alone over the same pages in the same state, for its share.
// Then the whole pipeline again with the real security sentinel in place of
// the recording one, and the sentinel's scan alone over the same mail; and
// once more with the real subscription tracker and receipt detector in place
// of their recorders, for their share.
//
// There is no outside peer: what is set side by side is the pipeline with
// and without its real engines, each timed the same way (every page handed
// to the pipeline in turn, in this process, until the last has gone through)
// in the same run.
//
//   PipelineBenchmark [--messages N] [--page P] [--senders S] [--runs R]
//
// Prints messages per second of the whole pipeline and the contacts phase's
// share of its time, and beside them the pipeline with the real sentinel and
// its scan's share, the median of R runs, each on freshly emptied tables.

#include "AppStateEngines.h"
#include "RecordingEngines.h"

#include "AwaitTask.h"

#include "OrvaneCore/Settings/UserDefaults.h"
#include "OrvaneData/Database/DatabaseConnection.h"
#include "OrvaneData/Store/DatabaseManager.h"
#include "OrvaneData/Records/Account.h"
#include "OrvaneData/Records/Message.h"
#include "OrvaneData/Records/RecordStore.h"
#include "OrvaneDomain/App/AppState.h"
#include "OrvaneDomain/Detection/ReceiptDetector.h"
#include "OrvaneDomain/Detection/SubscriptionTracker.h"
#include "OrvaneDomain/Pipeline/NewMessagePipeline.h"
#include "OrvaneDomain/Security/SecuritySentinel.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>

using namespace orvane;
using namespace orvane::test;
using namespace Qt::StringLiterals;

namespace {

QTextStream &out()
{
    static QTextStream stream(stdout);
    return stream;
}

// A mailbox's shape: a few senders write most of the mail (the sender's
// number is S·u² for a uniform u, the same every run), a third give a name.
QList<MessageEnvelope> generate(int count, int senders)
{
    QList<MessageEnvelope> envelopes;
    QRandomGenerator random(42);
    const QDateTime start(QDate(2026, 1, 1), QTime(0, 0), Qt::UTC);
    for (int n = 0; n < count; ++n) {
        const double u = random.generateDouble();
        const int sender = std::min(senders - 1, int(senders * u * u));
        MessageEnvelope e;
        e.id = u"M%1"_s.arg(n, 6, 10, QLatin1Char('0'));
        e.providerUID = QString::number(n + 1);
        e.fromAddress = u"Sender%1@Domain%2.example"_s.arg(sender).arg(sender % 97);
        if (sender % 3 == 0)
            e.fromName = u"Sender %1"_s.arg(sender);
        e.subject = u"Message %1 about the budget"_s.arg(n);
        e.date = start.addSecs(n * 60);
        e.folderPath = u"INBOX"_s;
        envelopes.append(e);
    }
    return envelopes;
}

void store(const QList<MessageEnvelope> &envelopes)
{
    awaitTask(DatabaseManager::shared().write([envelopes](DatabaseConnection &db) {
        for (const MessageEnvelope &e : envelopes) {
            Message message;
            message.id = e.id;
            message.accountID = u"acct"_s;
            message.fromAddress = e.fromAddress;
            message.fromName = e.fromName;
            message.subject = e.subject;
            message.date = e.date;
            message.createdAt = e.date;
            message.updatedAt = e.date;
            records::insert(db, message);
        }
    }), std::chrono::minutes(5));
}

void emptyPipelineTables()
{
    awaitTask(DatabaseManager::shared().write([](DatabaseConnection &db) {
        for (const char *sql : {"DELETE FROM contacts", "DELETE FROM screener_queue", "DELETE FROM vacation_replies",
                                "DELETE FROM subscriptions",
                                "UPDATE messages SET screenerStatus = NULL, spamScore = NULL, priorityScore = NULL, "
                                "bundleID = NULL, isTrashed = 0, isMuted = 0, pipelineState = NULL"})
            db.execute(QString::fromLatin1(sql));
    }), std::chrono::minutes(5));
}

// Milliseconds for `step` over every page.
template<typename Step>
double timePages(const QList<QList<MessageEnvelope>> &pages, Step step)
{
    QElapsedTimer timer;
    timer.start();
    for (const QList<MessageEnvelope> &page : pages)
        awaitTask(step(page), std::chrono::minutes(5));
    return double(timer.nsecsElapsed()) / 1e6;
}

double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addOption({u"messages"_s, u"Messages in the initial sync."_s, u"N"_s, u"10000"_s});
    parser.addOption({u"page"_s, u"Messages per page."_s, u"P"_s, u"200"_s});
    parser.addOption({u"senders"_s, u"Distinct senders."_s, u"S"_s, u"1500"_s});
    parser.addOption({u"runs"_s, u"Timed runs."_s, u"R"_s, u"5"_s});
    parser.addHelpOption();
    parser.process(app);
    const int count = std::max(1, parser.value(u"messages"_s).toInt());
    const int pageSize = std::max(1, parser.value(u"page"_s).toInt());
    const int senders = std::max(1, parser.value(u"senders"_s).toInt());
    const int runs = std::max(1, parser.value(u"runs"_s).toInt());
    // The per-phase lines would cost more than the phases.
    QLoggingCategory::setFilterRules(u"com.orvane.*=false"_s);

    QTemporaryDir folder;
    qputenv("ORVANE_HOME", folder.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", folder.filePath(u"config"_s).toUtf8());
    DatabaseManager &manager = DatabaseManager::shared();
    manager.configureForTesting(folder.filePath(u"bench.sqlite"_s),
                                QByteArrayLiteral("x'5A1B2C3D4E5F60718293A4B5C6D7E8F90A1B2C3D4E5F60718293A4B5C6D7E8F9'"));
    awaitTask(manager.initialize());

    const Account account{.id = u"acct"_s,
                          .email = u"me@home.example"_s,
                          .displayName = u"Me"_s,
                          .provider = EmailProvider::imap,
                          .imapHost = u"imap.home.example"_s,
                          .imapPort = 993,
                          .smtpHost = u"smtp.home.example"_s,
                          .smtpPort = 587};
    awaitTask(manager.write([account](DatabaseConnection &db) { records::insert(db, account); }));
    const QList<MessageEnvelope> envelopes = generate(count, senders);
    store(envelopes);
    QList<QList<MessageEnvelope>> pages;
    for (int start = 0; start < count; start += pageSize)
        pages.append(envelopes.mid(start, pageSize));

    UserDefaults &defaults = UserDefaults::standard();
    defaults.set(u"ai.emailScreener"_s, true);
    defaults.set(u"orvane.vacation.enabled"_s, true);
    defaults.set(u"orvane.vacation.message"_s, u"Away this week."_s);
    defaults.set(u"orvane.vacation.periodID"_s, u"bench"_s);

    QList<double> whole, contacts, withSentinel, scan, detection;
    // A pipeline keeps the engines it was made with: each variant gets a
    // state of its own.
    const auto stateWith = [&account](PipelineServices services, std::shared_ptr<NewMessagePipeline> *made = nullptr) {
        auto state = std::make_unique<AppState>(test::desktopAccountManager(), test::processStore(),
                                                AppState::PlatformHooks{},
                                                test::withPipeline(std::move(services), {}, made));
        state->setAccounts({account});
        return state;
    };
    for (int run = 0; run < runs; ++run) {
        RecordingEngines engines;
        engines.blocked->blockedDomains = {u"domain13.example"_s};
        PipelineServices services;
        engines.install(services);
        std::shared_ptr<NewMessagePipeline> pipeline;
        const std::unique_ptr<AppState> recorded = stateWith(std::move(services), &pipeline);

        emptyPipelineTables();
        whole.append(timePages(pages, [&recorded](QList<MessageEnvelope> page) {
            return recorded->processNewMessages(u"acct"_s, std::move(page));
        }));
        emptyPipelineTables();
        contacts.append(timePages(pages, [&pipeline](QList<MessageEnvelope> page) {
            return pipeline->countContacts(std::move(page));
        }));
        out() << u"run %1: whole %2 ms, contacts %3 ms, %4 vacation replies"_s.arg(run + 1)
                     .arg(whole.last(), 0, 'f', 1)
                     .arg(contacts.last(), 0, 'f', 1)
                     .arg(engines.outbox->enqueued.size())
              << Qt::endl;

        // The same run with the real sentinel, and its scan alone.
        RecordingEngines scanned;
        scanned.blocked->blockedDomains = engines.blocked->blockedDomains;
        PipelineServices sentinelServices;
        scanned.install(sentinelServices);
        const auto sentinel = std::make_shared<SecuritySentinel>(DatabaseManager::shared());
        sentinelServices.securitySentinel = sentinel;
        const std::unique_ptr<AppState> guarded = stateWith(std::move(sentinelServices));
        emptyPipelineTables();
        withSentinel.append(timePages(pages, [&guarded](QList<MessageEnvelope> page) {
            return guarded->processNewMessages(u"acct"_s, std::move(page));
        }));
        QElapsedTimer timer;
        timer.start();
        qsizetype threats = 0;
        for (const MessageEnvelope &envelope : envelopes)
            threats += sentinel->scan(envelope, std::nullopt).size();
        scan.append(double(timer.nsecsElapsed()) / 1e6);
        out() << u"run %1 with the sentinel: whole %2 ms, scan %3 ms, %4 threats"_s.arg(run + 1)
                     .arg(withSentinel.last(), 0, 'f', 1)
                     .arg(scan.last(), 0, 'f', 1)
                     .arg(threats)
              << Qt::endl;

        // The same run with the real tracker and detector.
        RecordingEngines detected;
        detected.blocked->blockedDomains = engines.blocked->blockedDomains;
        PipelineServices detectionServices;
        detected.install(detectionServices);
        detectionServices.subscriptionTracker = std::make_shared<SubscriptionTracker>(DatabaseManager::shared());
        detectionServices.receiptDetector = std::make_shared<ReceiptDetector>();
        const std::unique_ptr<AppState> detecting = stateWith(std::move(detectionServices));
        emptyPipelineTables();
        detection.append(timePages(pages, [&detecting](QList<MessageEnvelope> page) {
            return detecting->processNewMessages(u"acct"_s, std::move(page));
        }));
        out() << u"run %1 with the real tracker and detector: whole %2 ms"_s.arg(run + 1).arg(detection.last(), 0, 'f', 1)
              << Qt::endl;
    }
    const double wholeMs = median(whole);
    const double contactsMs = median(contacts);
    out() << u"timed: every page through the pipeline in this process, with the recording engines, the real "
             u"sentinel, and the real tracker and detector in turn (no outside peer)"_s
          << Qt::endl;
    out() << u"%1 messages in %2 pages of %3, at most %4 senders; median of %5 runs"_s.arg(count)
                 .arg(pages.size())
                 .arg(pageSize)
                 .arg(senders)
                 .arg(runs)
          << Qt::endl;
    out() << u"whole pipeline: %1 ms, %2 messages/s"_s.arg(wholeMs, 0, 'f', 1).arg(count / (wholeMs / 1000), 0, 'f', 0)
          << Qt::endl;
    out() << u"contacts phase: %1 ms, %2% of the pipeline"_s.arg(contactsMs, 0, 'f', 1)
                 .arg(100 * contactsMs / wholeMs, 0, 'f', 1)
          << Qt::endl;
    const double sentinelMs = median(withSentinel);
    const double scanMs = median(scan);
    out() << u"with the real sentinel: %1 ms, %2 messages/s; its scan %3 ms, %4% of that pipeline"_s
                 .arg(sentinelMs, 0, 'f', 1)
                 .arg(count / (sentinelMs / 1000), 0, 'f', 0)
                 .arg(scanMs, 0, 'f', 1)
                 .arg(100 * scanMs / sentinelMs, 0, 'f', 1)
          << Qt::endl;
    const double detectionMs = median(detection);
    out() << u"with the real tracker and detector: %1 ms, %2 messages/s; the two cost %3% of that pipeline's time"_s
                 .arg(detectionMs, 0, 'f', 1)
                 .arg(count / (detectionMs / 1000), 0, 'f', 0)
                 .arg(100 * (detectionMs - wholeMs) / detectionMs, 0, 'f', 1)
          << Qt::endl;
    return 0;
}
