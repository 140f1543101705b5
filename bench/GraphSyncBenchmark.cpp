// The first sync of a Microsoft Graph mailbox from the tests' Graph stand-in
// into the encrypted database through the real sync pass (every folder by
// its own delta query, each page stored as it streams in), timed beside curl
// fetching the same delta pages in the same run, the raw limit of the
// transfer: one curl process a page, as each page's link names the next.
//
// What is timed: ours, in this process, from the provider's connect to the
// end of the sync pass (every delta page fetched, parsed and stored);
// curl, from the first page's request to the last page read, one process
// a page started by this one (its start counted), parsing only the next
// link out of each page. One run each, ours first.
//
// Both contestants talk to the same stand-in process, so its own cost (it is
// Python) weighs on both alike. Peak memory is this process's high-water
// mark (the stand-in runs apart); curl's is the largest of its processes, as
// time(1) reports it.
#include "../Tests/Support/ProcessStores.h"
#include "OrvaneCore/Mail/OAuthAccessTokenSource.h"
#include "OrvaneCore/Providers/ProviderEndpoints.h"
#include "OrvaneData/Database/DatabaseConnection.h"
#include "OrvaneData/Store/DatabaseManager.h"
#include "OrvaneData/Records/Account.h"
#include "OrvaneData/Records/RecordStore.h"
#include "OrvaneDomain/Accounts/AccountManager.h"
#include "OrvaneDomain/Sync/SyncEngines.h"
#include "OrvaneDomain/Repository/MessageRepository.h"
#include "OrvaneNetwork/Graph/GraphProvider.h"

#include "AwaitTask.h"
#include "GraphStub.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>

#include <sys/resource.h>

using namespace orvane;
using namespace Qt::StringLiterals;

namespace {

QTextStream &out()
{
    static QTextStream stream(stdout);
    return stream;
}

class BenchToken final : public OAuthAccessTokenSource {
public:
    orvane::Task<QString> validAccessToken() override { co_return u"bench-token"_s; }
};

struct Result {
    double seconds = 0;
    qint64 messages = 0;
    qint64 requests = 0;
    double peakMB = 0;
};

double selfPeakMB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024.0;
}

qint64 deltaRequests(const test::GraphStub &stub, qsizetype start)
{
    qint64 count = 0;
    for (const QJsonObject &request : stub.requests().mid(start))
        count += request.value(u"path"_s).toString().endsWith(u"/messages/delta"_s) ? 1 : 0;
    return count;
}

Result ours(const test::GraphStub &stub)
{
    auto &database = DatabaseManager::shared();
    const Account account{.id = u"bench"_s,
                          .email = u"bench@example.org"_s,
                          .displayName = u"Bench"_s,
                          .provider = EmailProvider::outlookGraph,
                          .imapHost = QString(),
                          .imapPort = 0,
                          .smtpHost = QString(),
                          .smtpPort = 0};
    test::awaitTask(database.write([account](DatabaseConnection &db) { records::insert(db, account); }));
    AccountManager manager(DatabaseManager::shared(), test::processRepository().changes());
    installSyncEngines(manager);
    manager.replaceAccounts(QList<Account>{account});
    auto provider = std::make_shared<GraphProvider>(account.id, std::make_shared<BenchToken>(), std::nullopt);
    const qsizetype start = stub.requests().size();
    QElapsedTimer clock;
    clock.start();
    test::awaitTask(provider->connect());
    manager.adoptProvider(account.id, provider);
    test::awaitTask(manager.syncAccount(account.id), std::chrono::hours(1));
    Result result;
    result.seconds = clock.nsecsElapsed() / 1e9;
    result.messages = test::awaitTask(database.read([](DatabaseConnection &db) {
        return db.fetchInteger(u"SELECT COUNT(*) FROM messages"_s).value_or(0);
    }));
    result.requests = deltaRequests(stub, start);
    result.peakMB = selfPeakMB();
    for (const AccountTaskHandle &task : manager.bodyFetchTasks())
        task.cancel();
    test::awaitTask(provider->disconnect());
    return result;
}

// The same folders' delta pages with curl, link after link.
Result withCurl(const test::GraphStub &stub, const QStringList &folderIDs)
{
    const QString ca = stub.endpoints().caFile;
    Result result;
    QElapsedTimer clock;
    clock.start();
    for (const QString &folder : folderIDs) {
        QString link = stub.base() + u"/v1.0/me/mailFolders/"_s + QString::fromLatin1(QUrl::toPercentEncoding(folder))
            + u"/messages/delta"_s;
        while (!link.isEmpty()) {
            // time(1) reports curl's own peak: a child's usage as this
            // process sees it starts from this process's size at the fork.
            QProcess curl;
            curl.start(u"/usr/bin/time"_s, {u"-f"_s, u"%M"_s, u"curl"_s, u"-s"_s, u"--cacert"_s, ca, u"-H"_s,
                                            u"Authorization: Bearer bench-token"_s, link});
            curl.waitForFinished(-1);
            const QList<QByteArray> lines = curl.readAllStandardError().trimmed().split('\n');
            result.peakMB = std::max(result.peakMB, lines.constLast().toDouble() / 1024.0);
            const QJsonObject page = QJsonDocument::fromJson(curl.readAllStandardOutput()).object();
            ++result.requests;
            result.messages += page.value(u"value"_s).toArray().size();
            link = page.value(u"@odata.nextLink"_s).toString();
        }
    }
    result.seconds = clock.nsecsElapsed() / 1e9;
    return result;
}

QString row(const QString &name, const Result &r)
{
    return u"%1 %2 s  %3 msg/s  %4 requests  peak %5 MB"_s.arg(name, -10)
        .arg(r.seconds, 8, 'f', 2)
        .arg(r.messages / std::max(r.seconds, 1e-9), 8, 'f', 0)
        .arg(r.requests, 6)
        .arg(r.peakMB, 6, 'f', 0);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addOption({u"messages"_s, u"Messages in the mailbox."_s, u"N"_s, u"10000"_s});
    parser.addOption({u"page"_s, u"Entries per delta page."_s, u"N"_s, u"10"_s});
    parser.process(app);
    const int total = parser.value(u"messages"_s).toInt();

    // Twelve folders: the seven well-known ones and five of the user's.
    QStringList names{u"inbox"_s, u"sentitems"_s, u"drafts"_s, u"deleteditems"_s, u"junkemail"_s, u"archive"_s,
                      u"outbox"_s};
    test::GraphStub::Options options;
    options.tokens = {u"bench-token"_s};
    for (int i = 1; i <= 5; ++i) {
        options.folders.append(u"user-%1=Folder %1"_s.arg(i));
        names.append(u"user-%1"_s.arg(i));
    }
    for (qsizetype i = 0; i < names.size(); ++i)
        options.messages.append(u"%1=%2"_s.arg(names.at(i)).arg(total / 12 + (i < total % 12 ? 1 : 0)));
    options.deltaPageSize = parser.value(u"page"_s).toInt();
    test::GraphStub stub;
    QString error;
    if (!stub.start(options, &error)) {
        out() << u"The Graph stand-in did not start: "_s << error << Qt::endl;
        return 1;
    }
    ProviderEndpoints::setCurrent(stub.endpoints());

    QTemporaryDir home;
    qputenv("ORVANE_HOME", home.path().toUtf8());
    auto &database = DatabaseManager::shared();
    database.configureForTesting(home.path() + u"/bench.sqlite"_s,
                                 QByteArrayLiteral("x'5A1B2C3D4E5F60718293A4B5C6D7E8F90A1B2C3D4E5F60718293A4B5C6D7E8F9'"));
    test::awaitTask(database.initialize());

    const Result sync = ours(stub);
    // curl walks the folders the sync walked, by their ids.
    QStringList folderIDs;
    for (const QJsonObject &request : stub.requests()) {
        const QString target = request.value(u"target"_s).toString();
        if (target.endsWith(u"/messages/delta"_s))
            folderIDs.append(QUrl::fromPercentEncoding(target.section(u'/', 4, 4).toUtf8()));
    }
    const Result raw = withCurl(stub, folderIDs);
    DatabaseManager::closeShared();

    out() << u"First Graph sync of %1 messages in %2 folders (%3 per delta page)"_s.arg(sync.messages)
                 .arg(folderIDs.size())
                 .arg(options.deltaPageSize)
          << Qt::endl;
    out() << u"timed: ours from the connect to the end of the sync pass, pages stored; curl from the first request "
             u"to the last page read, a process a page"_s
          << Qt::endl;
    out() << row(u"Orvane"_s, sync) << Qt::endl;
    out() << row(u"curl"_s, raw) << Qt::endl;
    out() << u"Orvane / curl: %1x (goal: at most 1.5x)"_s.arg(sync.seconds / std::max(raw.seconds, 1e-9), 0, 'f', 2)
          << Qt::endl;
    return 0;
}
