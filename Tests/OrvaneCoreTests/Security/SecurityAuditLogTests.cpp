/*
 * Pins down the security audit log: the JSON form of its lines, the file it appends to, the buffer
 * of at most 1000 entries and the indented export. An event enters the buffer at once; it reaches
 * the file when the log is open, waits if initialize() has not run yet, and is reported as lost
 * once opening has failed. Tests that use the file work in the data folder of a TestEnvironment,
 * often write an older file first, and then compare the raw lines with what the log's queries
 * return.
 */
#include "SecretStoreFixture.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"

#include "OrvaneCore/Foundation/AppPaths.h"
#include "OrvaneCore/Security/SecurityAuditLog.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <sys/stat.h>

using namespace orvane;
using namespace orvane::test;
using Event = SecurityAuditEventType;

namespace {
// The permission bits with setuid, setgid and sticky, at most 0xFFF; 0xFFFF therefore stands for a
// failed stat and cannot match a real mode.
unsigned modeOf(const QString &path)
{
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? unsigned(info.st_mode & 07777) : 0xFFFFu;
}

QString auditPath(const TestEnvironment &env)
{
    return env.dataHome() + QStringLiteral("/Orv/security-audit.jsonl");
}

// A file that cannot be opened reads as empty, so a missing file and an empty one look alike here.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Creates the parent folders first, since QFile does not. The bytes are flushed when the QFile
// goes out of scope, so the file is complete on return.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// A stored line without its line feed, members in alphabetical order as the log writes them. The
// number goes into both places marked %1: line(1) has the detail "entry 1" and the id "ID-1".
QByteArray line(int n, const char *event = "authSuccess")
{
    return QStringLiteral("{\"detail\":\"entry %1\",\"event\":\"%2\",\"id\":\"ID-%1\",\"timestamp\":\"2024-05-01T09:30:00Z\"}")
        .arg(n)
        .arg(QLatin1String(event))
        .toUtf8();
}
} // namespace

class SecurityAuditLogTests : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void linesHaveTheirExactForm()
    {
        SecurityAuditEntry entry{QStringLiteral("5F1C0A52-7C9B-4E0B-8D63-1C2A9A1F0B3E"),
                                 QDateTime(QDate(2024, 5, 1), QTime(9, 30, 0, 789), Qt::UTC),
                                 Event::authFailure,
                                 QStringLiteral("Gmail OAuth failed: \"nö\" a/b\\c\n\x01"),
                                 QStringLiteral("acc/1")};
        QCOMPARE(SecurityAuditJSON::encodeLine(entry),
                 QStringLiteral("{\"accountID\":\"acc\\/1\",\"detail\":\"Gmail OAuth failed: \\\"nö\\\" a\\/b\\\\c\\n\\u0001\","
                                "\"event\":\"authFailure\",\"id\":\"5F1C0A52-7C9B-4E0B-8D63-1C2A9A1F0B3E\","
                                "\"timestamp\":\"2024-05-01T09:30:00Z\"}")
                     .toUtf8());
        // Without an account the member is left out, not written as null.
        entry.accountID.reset();
        QVERIFY(!SecurityAuditJSON::encodeLine(entry).contains("accountID"));

        // What is written reads back, to the whole second.
        const auto back = SecurityAuditJSON::decodeLine(SecurityAuditJSON::encodeLine(entry));
        QVERIFY(back);
        QCOMPARE(back->detail, entry.detail);
        QCOMPARE(back->accountID, std::nullopt);
        QCOMPARE(back->timestamp, QDateTime(QDate(2024, 5, 1), QTime(9, 30, 0), Qt::UTC));
    }

    // Each row changes one thing against a readable line. Offsets, a null account and unknown
    // members are accepted; fractions of a second, a missing zone, unknown events, a missing id
    // and a wrong type are not.
    void unreadableLinesAreRecognised_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("readable");
        QTest::newRow("plain") << line(1) << true;
        QTest::newRow("zone offset") << QByteArray("{\"detail\":\"d\",\"event\":\"tokenRevoke\",\"id\":\"x\",\"timestamp\":\"2024-05-01T11:30:00+02:00\"}") << true;
        QTest::newRow("null account") << QByteArray("{\"accountID\":null,\"detail\":\"d\",\"event\":\"tokenRevoke\",\"id\":\"x\",\"timestamp\":\"2024-05-01T09:30:00Z\"}") << true;
        QTest::newRow("extra member") << QByteArray("{\"x\":1,\"detail\":\"d\",\"event\":\"tokenRevoke\",\"id\":\"x\",\"timestamp\":\"2024-05-01T09:30:00Z\"}") << true;
        QTest::newRow("fraction") << QByteArray("{\"detail\":\"d\",\"event\":\"tokenRevoke\",\"id\":\"x\",\"timestamp\":\"2024-05-01T09:30:00.5Z\"}") << false;
        QTest::newRow("no zone") << QByteArray("{\"detail\":\"d\",\"event\":\"tokenRevoke\",\"id\":\"x\",\"timestamp\":\"2024-05-01T09:30:00\"}") << false;
        QTest::newRow("unknown event") << line(1, "loginSucceeded") << false;
        QTest::newRow("missing id") << QByteArray("{\"detail\":\"d\",\"event\":\"tokenRevoke\",\"timestamp\":\"2024-05-01T09:30:00Z\"}") << false;
        QTest::newRow("numeric account") << QByteArray("{\"accountID\":7,\"detail\":\"d\",\"event\":\"tokenRevoke\",\"id\":\"x\",\"timestamp\":\"2024-05-01T09:30:00Z\"}") << false;
        QTest::newRow("not an object") << QByteArray("[\"detail\"]") << false;
        // Forty bytes end just before the closing quote of "authSuccess", as when a write stops
        // halfway.
        QTest::newRow("torn") << line(1).left(40) << false;
    }

    void unreadableLinesAreRecognised()
    {
        QFETCH(QByteArray, text);
        QFETCH(bool, readable);
        QCOMPARE(SecurityAuditJSON::decodeLine(text).has_value(), readable);
    }

    // A program opens its store while its log opens beside it: the events
    // logged before the file opens wait for it and are written after the
    // file's older lines, in their order; nothing is reported lost.
    void eventsBeforeInitializeAreWrittenOnceItOpens()
    {
        TestEnvironment env;
        writeFile(auditPath(env), line(1) + '\n');
        SecurityAuditLog log;
        LogCapture capture;
        // Logged before initialize(), so these two sit in the buffer while the file keeps its
        // single old line.
        log.log(Event::keychainAccess, QStringLiteral("Database encryption key retrieved from keychain"), std::nullopt);
        log.log(Event::databaseDecrypted, QStringLiteral("Database encryption prepared and active (32-byte key)"),
                std::nullopt);
        QCOMPARE(log.entryCount(), 2);
        QCOMPARE(readFile(auditPath(env)).count('\n'), 1);

        log.initialize();
        log.log(Event::accountAdded, QStringLiteral("Account added: a"), QStringLiteral("A"));
        const QList<QByteArray> lines = readFile(auditPath(env)).split('\n');
        // Four lines, each ended by a line feed, give five pieces; the last one is empty.
        QCOMPARE(lines.size(), 5);
        QCOMPARE(lines[0], line(1));
        QVERIFY2(lines[1].contains("\"event\":\"keychainAccess\""), lines[1].constData());
        QVERIFY2(lines[2].contains("\"event\":\"databaseDecrypted\""), lines[2].constData());
        QVERIFY2(lines[3].contains("\"event\":\"accountAdded\""), lines[3].constData());
        QCOMPARE(log.lastError(), std::nullopt);
        QVERIFY(!capture.contains(QStringLiteral("AUDIT LOG WRITE FAILED")));

        // The buffer in the file's order: the older line first.
        const auto oldestFirst = log.entries(QDateTime(QDate(2000, 1, 1), QTime(), Qt::UTC),
                                             QDateTime::currentDateTimeUtc().addSecs(5));
        QCOMPARE(oldestFirst.size(), 4);
        QCOMPARE(oldestFirst.first().id, QStringLiteral("ID-1"));
        // recentEntries() runs newest first, the opposite of the query by time above.
        QVERIFY(log.recentEntries(1).first().event == Event::accountAdded);
    }

    // A log that cannot open loses what waited for it, and says so; so does
    // every later event.
    void aLogThatCannotOpenReportsTheEventsLost()
    {
        TestEnvironment env;
        // A plain file takes the place of the folder, so the log has nowhere to create its own
        // file.
        writeFile(env.dataHome() + QStringLiteral("/Orv"), "not a folder");
        SecurityAuditLog log;
        LogCapture capture;
        log.log(Event::keychainAccess, QStringLiteral("Database encryption key retrieved from keychain"), std::nullopt);
        // Before initialize() the event is merely waiting, so no loss may be reported yet.
        QVERIFY(!capture.contains(QStringLiteral("AUDIT LOG WRITE FAILED")));
        QVERIFY_THROWS_EXCEPTION(FileSystemError, log.initialize());
        QVERIFY(capture.contains(QStringLiteral("AUDIT LOG WRITE FAILED: Not a folder: ")));
        QVERIFY(capture.contains(QStringLiteral("event keychainAccess may be lost")));
        log.log(Event::accountAdded, QStringLiteral("Account added: a"), QStringLiteral("A"));
        QCOMPARE(log.lastError(), std::optional<QString>(SecurityAuditError::notInitialized().description()));
        QVERIFY(capture.contains(QStringLiteral("event accountAdded may be lost")));
        // Lost refers to the file alone: both events are still in the buffer.
        QCOMPARE(log.entryCount(), 2);
    }

    void initializeCreatesAPrivateFileAndAppends()
    {
        TestEnvironment env;
        SecurityAuditLog log;
        log.initialize();
        // Folder and file are open to their owner only.
        QCOMPARE(modeOf(env.dataHome() + QStringLiteral("/Orv")), 0700u);
        QCOMPARE(modeOf(auditPath(env)), 0600u);
        log.log(Event::authSuccess, QStringLiteral("IMAP LOGIN succeeded for alice"), std::nullopt);
        log.log(Event::tokenRefresh, QStringLiteral("Gmail token refreshed"), QStringLiteral("A"));

        const QList<QByteArray> lines = readFile(auditPath(env)).split('\n');
        QCOMPARE(lines.size(), 3); // two lines and the empty piece after the last line feed
        QVERIFY(lines[2].isEmpty());
        // The whole line is matched: the optional account comes first, the id is 36 characters of
        // upper-case hex and hyphens, and the time has whole seconds and ends in Z.
        static const QRegularExpression form(QStringLiteral(
            "^\\{(\"accountID\":\"A\",)?\"detail\":\"[^\"]+\",\"event\":\"(authSuccess|tokenRefresh)\",\"id\":\"[0-9A-F-]{36}\",\"timestamp\":\"\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ\"\\}$"));
        for (int i = 0; i < 2; ++i)
            QVERIFY2(form.match(QString::fromUtf8(lines[i])).hasMatch(), lines[i].constData());
        QVERIFY(!lines[0].contains("accountID"));

        // A new process reads them back.
        SecurityAuditLog next;
        // The first log is still open, so its lines must have reached the file without a close().
        next.initialize();
        QCOMPARE(next.entryCount(), 2);
        // An invalid start time must not shut the entries out; the five seconds leave room at the
        // upper end.
        QCOMPARE(next.entries(QDateTime(), QDateTime::currentDateTimeUtc().addSecs(5)).last().detail,
                 QStringLiteral("Gmail token refreshed"));
        QVERIFY(next.recentEntries(1).first().event == Event::tokenRefresh);
    }

    void loadingKeepsTheNewest1000Lines()
    {
        TestEnvironment env;
        QByteArray contents;
        // Ten broken lines, 700 to 709, lie within the newest 1000.
        for (int i = 0; i < 1500; ++i)
            contents += (i >= 700 && i < 710 ? QByteArray("{broken") : line(i)) + '\n';
        writeFile(auditPath(env), contents);
        SecurityAuditLog log;
        log.initialize();
        QCOMPARE(log.entryCount(), 990);
        // QDateTime takes the null QTime() as midnight.
        const auto oldestFirst = log.entries(QDateTime(QDate(2000, 1, 1), QTime(), Qt::UTC),
                                             QDateTime(QDate(2100, 1, 1), QTime(), Qt::UTC));
        QCOMPARE(oldestFirst.first().id, QStringLiteral("ID-500"));
        QCOMPARE(oldestFirst.last().id, QStringLiteral("ID-1499"));
    }

    void aTornLastLineIsEndedBeforeTheNextEntry()
    {
        TestEnvironment env;
        // The second line breaks off inside its event name and has no line feed.
        writeFile(auditPath(env), line(1) + '\n' + line(2).left(30));
        SecurityAuditLog log;
        log.initialize();
        log.log(Event::tokenRevoke, QStringLiteral("Yahoo token revoked"), QStringLiteral("Y"));

        SecurityAuditLog reread;
        reread.initialize();
        QCOMPARE(reread.entryCount(), 2);
        QCOMPARE(reread.recentEntries().first().detail, QStringLiteral("Yahoo token revoked"));
    }

    void theBufferHoldsTheNewest1000AndQueriesFilter()
    {
        TestEnvironment env;
        SecurityAuditLog log;
        // Odd numbers are failures and multiples of three belong to account A, so 999 is both. The
        // log is not initialized, which is enough for the buffer and its queries.
        for (int i = 0; i < 1000; ++i)
            log.log(i % 2 ? Event::authFailure : Event::authSuccess, QString::number(i),
                    i % 3 ? std::nullopt : std::optional<QString>(QStringLiteral("A")));
        // Event number 1001, one more than the buffer holds.
        log.log(Event::breachDetected, QStringLiteral("newest"), std::nullopt);
        QCOMPARE(log.entryCount(), 1000);
        QCOMPARE(log.recentEntries(2).at(0).detail, QStringLiteral("newest"));
        QCOMPARE(log.recentEntries(2).at(1).detail, QStringLiteral("999"));
        QVERIFY(log.recentEntries(0).isEmpty());
        QCOMPARE(log.recentEntries(5000).size(), 1000);
        QCOMPARE(log.recentEntries(5000).last().detail, QStringLiteral("1")); // "0" was pushed out

        const auto failures = log.entries(Event::authFailure, 3);
        // The limit keeps the newest matches, here 999, 997 and 995.
        QCOMPARE(failures.size(), 3);
        QCOMPARE(failures.first().detail, QStringLiteral("999"));
        const auto forA = log.entries(QStringLiteral("A"));
        // A has 333 entries left in the buffer (3 to 999), but without an explicit limit the query
        // stops at 50.
        QCOMPARE(forA.size(), 50);
        QCOMPARE(forA.first().detail, QStringLiteral("999"));
        const QDateTime now = QDateTime::currentDateTimeUtc();
        // A range whose end lies before its start gives an empty list.
        QVERIFY(log.entries(now.addSecs(60), now.addSecs(-60)).isEmpty());
    }

    void exportRecordsItselfAndListsTheBuffer()
    {
        TestEnvironment env;
        SecurityAuditLog empty;
        const QJsonDocument single = QJsonDocument::fromJson(empty.exportJSON());
        // The export logs itself before the list is made, yet its detail gives the count from
        // before: 0 entries, although the array holds one.
        QCOMPARE(single.array().size(), 1);
        QCOMPARE(single.array().first().toObject().value(QLatin1String("detail")).toString(),
                 QStringLiteral("Audit log exported (0 entries)"));
        QVERIFY(!single.array().first().toObject().contains(QLatin1String("accountID")));

        SecurityAuditLog full;
        for (int i = 0; i < 1000; ++i)
            full.log(Event::phiDetected, QStringLiteral("PHIPA scan detected PHI in outgoing draft: %1").arg(i),
                     QStringLiteral("acct"));
        const QByteArray bytes = full.exportJSON();
        // The export is indented and has spaces around the colon, unlike the compact lines in the
        // file.
        QVERIFY(bytes.contains("\n    \"accountID\" : \"acct\",\n"));
        const QJsonArray array = QJsonDocument::fromJson(bytes).array();
        // The buffer is full, so the export's own entry pushes out draft 0: still 1000 elements,
        // from draft 1 to the export entry, oldest first.
        QCOMPARE(array.size(), 1000);
        QCOMPARE(array.last().toObject().value(QLatin1String("detail")).toString(),
                 QStringLiteral("Audit log exported (1000 entries)"));
        QCOMPARE(array.first().toObject().value(QLatin1String("detail")).toString(),
                 QStringLiteral("PHIPA scan detected PHI in outgoing draft: 1"));
    }

    void afterCloseEventsStayInMemory()
    {
        TestEnvironment env;
        SecurityAuditLog log;
        log.initialize();
        log.log(Event::accountAdded, QStringLiteral("Account added: a"), QStringLiteral("A"));
        // From here on an event is not kept waiting as it is before initialize(): it enters the
        // buffer, sets lastError() and leaves the file at one line.
        log.close();
        log.log(Event::accountRemoved, QStringLiteral("Account removed: a"), QStringLiteral("A"));
        QCOMPARE(log.entryCount(), 2);
        QVERIFY(log.lastError());
        QCOMPARE(readFile(auditPath(env)).count('\n'), 1);
    }
};

// The Q_OBJECT class is defined in a .cpp file, so the moc output has to be included after it.
ORVANE_TEST_CLASS(SecurityAuditLogTests)
#include "SecurityAuditLogTests.moc"
