// The recipient field's suggestions over a realistic store: ten prefixes
// against 100,000 messages (bench::seedMailbox) and 10,000 entries of
// Evolution Data Server's address book on a private bus, median and p95 of
// RecipientSuggestionProvider::suggestions, beside the same EDS queries made
// from Python's GObject bindings in the same run (the store's own floor).
// Goal: median under 50 ms, p95 under 100 ms.
//
// What is timed, each ask on its own clock: ours, a whole suggestions()
// call (the stored history and the address book, merged and ranked), and
// each of its two sources alone; the peer, the address book's query for the
// same prefix (given name, family name or address containing it) and the
// reading of its contacts, which is what our address book half does: set
// the peer against that line.
#include "AwaitTask.h"
#include "BenchLoop.h"
#include "BenchMailbox.h"
#include "EdsSession.h"
#include "../Tests/Support/ProcessStores.h"

#include "OrvaneCore/PersonalData/PersonalDataAccess.h"
#include "OrvaneData/Store/DatabaseManager.h"
#include "OrvaneData/Records/Account.h"
#include "OrvaneData/Records/RecordStore.h"
#include "OrvaneDomain/Repository/MessageRepository.h"
#include "OrvaneIntegration/System/ContactsManager.h"
#include "OrvaneIntegration/System/RecipientSuggestionProvider.h"
#include "PlatformDesktop/PersonalData/EdsContactStore.h"

#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QTemporaryDir>

#include <algorithm>

using namespace orvane;
using namespace Qt::StringLiterals;

namespace {

const QStringList prefixes = {u"a"_s,  u"jo"_s, u"mar"_s, u"sam"_s, u"li"_s,
                              u"ex"_s, u"kim"_s, u"tom"_s, u"ch"_s,  u"zz"_s};

struct Figures {
    double median = 0;
    double p95 = 0;
};

Figures figuresOf(QList<double> samples)
{
    std::sort(samples.begin(), samples.end());
    if (samples.isEmpty())
        return {};
    return {samples.at(samples.size() / 2), samples.at(std::min<qsizetype>(samples.size() - 1, samples.size() * 95 / 100))};
}

QString seedProgram(int count)
{
    return uR"(
names = ['Ann', 'John', 'Mary', 'Sam', 'Lisa', 'Kim', 'Tom', 'Chris', 'Alex', 'Maria']
families = ['Lee', 'Smith', 'Jones', 'Brown', 'Exeter', 'Martin', 'Chan', 'Tomas']
batch = []
for i in range(%1):
    g = names[i %% len(names)]; f = families[(i // 10) %% len(families)]
    batch.append(EBookContacts.Contact.new_from_vcard(
        'BEGIN:VCARD\nVERSION:3.0\nN:%s;%s;;;\nFN:%s %s\nEMAIL:%s.%s%d@example.net\nEND:VCARD' % (f, g, g, f, g.lower(), f.lower(), i)))
    if len(batch) == 500:
        book.add_contacts_sync(batch, EBookContacts.BookOperationFlags.NONE, None); batch = []
if batch:
    book.add_contacts_sync(batch, EBookContacts.BookOperationFlags.NONE, None)
)"_s.arg(count)
        .replace(u"%%"_s, u"%"_s);
}

QString peerProgram(int runs)
{
    return uR"(
import time
samples = []
for run in range(%1):
    for prefix in %2:
        start = time.perf_counter()
        Q, F = EBookContacts.BookQuery, EBookContacts.ContactField
        tests = [Q.field_test(field, EBookContacts.BookQueryTest.CONTAINS, prefix)
                 for field in (F.GIVEN_NAME, F.FAMILY_NAME, F.EMAIL)]
        ok, found = book.get_contacts_sync('(or ' + ' '.join(t.to_string() for t in tests) + ')', None)
        samples.append((time.perf_counter() - start) * 1000)
samples.sort()
print('%.1f %.1f' % (samples[len(samples) // 2], samples[min(len(samples) - 1, len(samples) * 95 // 100)]))
)"_s.arg(runs)
        .arg(u"['"_s + prefixes.join(u"','"_s) + u"']"_s);
}

} // namespace

int main(int argc, char **argv)
{
    // Before anything talks to a bus: GLib keeps its first session connection.
    test::EdsSession eds;
    QGuiApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addOption({u"messages"_s, u"Number of messages to seed."_s, u"N"_s, u"100000"_s});
    parser.addOption({u"contacts"_s, u"Number of address-book entries to seed."_s, u"N"_s, u"10000"_s});
    parser.addOption({u"runs"_s, u"Timed runs over the ten prefixes."_s, u"R"_s, u"5"_s});
    parser.addHelpOption();
    parser.process(app);
    const int messageCount = parser.value(u"messages"_s).toInt();
    const int contactCount = parser.value(u"contacts"_s).toInt();
    const int runs = std::max(1, parser.value(u"runs"_s).toInt());
    if (!eds.ok()) {
        bench::out() << u"No Evolution Data Server session: "_s << eds.error() << Qt::endl;
        return 1;
    }

    QTemporaryDir folder;
    qputenv("ORVANE_HOME", folder.path().toUtf8());
    auto &manager = DatabaseManager::shared();
    manager.configureForTesting(folder.path() + u"/bench.sqlite"_s,
                                QByteArrayLiteral("x'5A1B2C3D4E5F60718293A4B5C6D7E8F90A1B2C3D4E5F60718293A4B5C6D7E8F9'"));
    test::awaitTask(manager.initialize(), std::chrono::minutes(5));
    const QStringList accountIDs = {u"acct-1"_s, u"acct-2"_s};
    QList<Account> accounts;
    for (const QString &id : accountIDs)
        accounts.append(Account{.id = id, .email = id + u"@example.org"_s, .displayName = id});
    const QList<Message> messages = bench::seedMailbox(messageCount, accountIDs);
    test::awaitTask(manager.write([accounts, messages](DatabaseConnection &db) {
                        for (const Account &account : accounts)
                            records::insert(db, account);
                        for (const Message &message : messages)
                            records::insert(db, message);
                    }),
                    std::chrono::minutes(10));
    QElapsedTimer seeding;
    seeding.start();
    if (eds.python(seedProgram(contactCount)) != 0) {
        bench::out() << u"Seeding the address book failed"_s << Qt::endl;
        return 1;
    }
    bench::out() << u"Seeded "_s << messageCount << u" messages and "_s << contactCount
                 << u" address-book entries ("_s << seeding.elapsed() << u" ms for the entries)"_s << Qt::endl;

    ContactStore::install(std::make_shared<EdsContactStore>());
    PersonalDataAccess::setAccess(PersonalDataStore::contacts, true);
    // The program's own form: the stored history and the address book.
    const auto provider = std::make_shared<RecipientSuggestionProvider>(test::processRepository().contacts(),
                                                                        std::make_shared<ContactsManager>());
    (void)test::awaitTask(provider->suggestions(u"warm"_s, 8), std::chrono::minutes(2));

    const auto measure = [runs](const RecipientSuggestionProvider &measured) {
        QList<double> samples;
        for (int run = 0; run < runs; ++run) {
            for (const QString &prefix : prefixes) {
                QElapsedTimer timer;
                timer.start();
                (void)test::awaitTask(measured.suggestions(prefix, 8), std::chrono::minutes(2));
                samples.append(double(timer.nsecsElapsed()) / 1e6);
            }
        }
        return figuresOf(samples);
    };
    const Figures ours = measure(*provider);
    // Each source alone, to say where the time goes.
    const auto noHistory = [](QString, int) -> orvane::Task<QList<RecipientSuggestion>> { co_return {}; };
    const auto noBook = [](QString) -> orvane::Task<QList<ContactResult>> { co_return {}; };
    const Figures bookOnly = measure(RecipientSuggestionProvider(noHistory, {}));
    const Figures historyOnly = measure(RecipientSuggestionProvider({}, noBook));
    QByteArray peer;
    eds.python(peerProgram(runs), &peer);
    bench::out() << u"suggestions (10 prefixes x "_s << runs << u"): median "_s << QString::number(ours.median, 'f', 1)
                 << u" ms, p95 "_s << QString::number(ours.p95, 'f', 1) << u" ms"_s << Qt::endl
                 << u"  the address book alone: median "_s << QString::number(bookOnly.median, 'f', 1) << u" ms, p95 "_s
                 << QString::number(bookOnly.p95, 'f', 1) << u" ms; the history alone: median "_s
                 << QString::number(historyOnly.median, 'f', 1) << u" ms, p95 "_s
                 << QString::number(historyOnly.p95, 'f', 1) << u" ms"_s << Qt::endl
                 << u"EDS from Python, the address book's reads alone (set against ours, the address book alone): "
                    u"median / p95 "_s << QString::fromUtf8(peer.trimmed())
                 << u" ms"_s << Qt::endl;
    ContactStore::install(nullptr);
    return 0;
}
