/*
 * Tests how an uncaught exception becomes a JSON report and how stored diagnostics are found,
 * rendered and exported. The text rules are checked by direct calls to CrashReporter. The handler
 * itself needs a dying process: the parent starts CrashingChild with one function name, shares its
 * folder through an environment variable and then reads the report left there. The diagnostics
 * tests write files with chosen modification times, since the newest file decides what is
 * returned. Both halves use the same diagnostics folder, so the search also has to tell crash
 * reports from diagnostics.
 */
#include "ChildProcess.h"
#include "LogCapture.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"

#include "OrvaneCore/Async/Async.h"
#include "OrvaneCore/Diagnostics/CrashReporter.h"
#include "OrvaneCore/Diagnostics/LocalCrashDiagnostics.h"
#include "OrvaneCore/Foundation/AppPaths.h"
#include "OrvaneCore/Foundation/OrvaneError.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>

#include <QCoro/QCoroTimer>

#include <stdexcept>
#include <thread>
#include <utime.h>

using namespace orvane;

namespace {
// The length matters: the truncation row below counts on 28 characters shrinking to the 16 of
// "<redacted-email>".
const QString kEmailText = QStringLiteral("alice.b+tag@mail.example.com"); // 28 characters

QString diagnosticsFolder(const test::TestEnvironment &env)
{
    return env.dataHome() + QStringLiteral("/Orv/diagnostics");
}

void writeAt(const QString &path, const QByteArray &data, qint64 secondsSinceEpoch)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(data);
    file.close();
    // The time is set after closing, because writing the data would move it to the present again.
    // Both access and modification time get the same value.
    struct utimbuf times {time_t(secondsSinceEpoch), time_t(secondsSinceEpoch)};
    QCOMPARE(::utime(QFile::encodeName(path).constData(), &times), 0);
}

// The report names the type with its scope, so the data row expects "(anonymous
// namespace)::ChildError". Moving or renaming the class changes that text.
class ChildError : public OrvaneError {
public:
    QString description() const override { return QStringLiteral("Sync of carol@example.org failed"); }
};
} // namespace

class CrashReportFormatTests : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The "present" column stands for the optional, which separates no reason ("unknown") from an
    // empty one (kept empty).
    void sanitizedReason_data()
    {
        QTest::addColumn<bool>("present");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QString>("expected");

        QTest::newRow("no reason") << false << QString() << "unknown";
        QTest::newRow("empty reason") << true << "" << "";
        QTest::newRow("two addresses") << true << "from a@example.com to b.c@mail.example.co.uk, then stop"
                                       << "from <redacted-email> to <redacted-email>, then stop";
        // An address is replaced only if its host looks like a full domain: one without a dot
        // stays, and so does one ending in a single-letter label.
        QTest::newRow("bare host") << true << "user@localhost said no" << "user@localhost said no";
        QTest::newRow("single-letter labels") << true << "user@a.b.c" << "user@a.b.c";
        const QString five = QString(500, u'x');
        // The limit is inclusive: 500 characters stay whole, while 501 are cut to 500 and get the
        // suffix, which makes the result itself longer than 500.
        QTest::newRow("exactly 500") << true << five << five;
        QTest::newRow("501") << true << five + u'y' << five + QStringLiteral("\u2026 [truncated]");
        // 510 characters with a 28-character address become 498 after
        // replacement: short enough to stay whole.
        const QString padded = QString(241, u'a') + u' ' + kEmailText + u' ' + QString(239, u'b');
        QTest::newRow("replacement before the limit")
            << true << padded << QString(241, u'a') + QStringLiteral(" <redacted-email> ") + QString(239, u'b');
        // Characters are user-perceived ones: an accented letter built from
        // two code points counts once and is never split.
        const QString combined = QStringLiteral("e\u0301");
        // 501 accented letters are 1002 UTF-16 units. Cutting by units would keep 250 letters; the
        // expected text keeps 500.
        QTest::newRow("graphemes") << true << combined.repeated(501)
                                   << combined.repeated(500) + QStringLiteral("\u2026 [truncated]");
    }

    void sanitizedReason()
    {
        QFETCH(bool, present);
        QFETCH(QString, reason);
        QFETCH(QString, expected);
        QCOMPARE(CrashReporter::sanitizedReason(present ? std::optional<QString>(reason) : std::nullopt), expected);
    }

    void reportShape()
    {
        QStringList frames;
        // More frames than a report holds: of these 80 the first 30 are kept, those nearest the
        // start of the list.
        for (int i = 0; i < 80; ++i)
            frames << QStringLiteral("frame %1").arg(i);
        const QByteArray data = CrashReporter::reportData(QStringLiteral("std::runtime_error"),
                                                          QStringLiteral("boom for x@example.com"), frames);
        const QJsonObject report = QJsonDocument::fromJson(data).object();
        // Names the whole set of keys, so adding a field means adding it here. QJsonObject returns
        // its keys sorted whatever the input order, which is why the order in the file is checked
        // on the raw bytes further down.
        QCOMPARE(report.keys(), (QStringList{"app_version", "call_stack", "exception_name", "exception_reason",
                                             "macos_version", "timestamp", "type"}));
        for (const QString &key : report.keys())
            QVERIFY(report.value(key).isString());
        QCOMPARE(report.value("call_stack").toString().split(u'\n'), frames.mid(0, 30));
        QCOMPARE(report.value("exception_reason").toString(), QStringLiteral("boom for <redacted-email>"));
        QCOMPARE(report.value("type").toString(), QStringLiteral("uncaught_exception"));
        QVERIFY(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ$"))
                    .match(report.value("timestamp").toString())
                    .hasMatch());
        // Keys stand in the file in sorted order.
        QVERIFY(data.indexOf("\"app_version\"") < data.indexOf("\"call_stack\""));
        QVERIFY(data.indexOf("\"timestamp\"") < data.indexOf("\"type\""));

        const QByteArray twelve = CrashReporter::reportData(QStringLiteral("n"), std::nullopt, frames.mid(0, 12));
        const QJsonObject small = QJsonDocument::fromJson(twelve).object();
        // Twelve frames joined by newlines contain eleven of them: short stacks are not padded and
        // no newline follows the last frame.
        QCOMPARE(small.value("call_stack").toString().count(u'\n'), 11);
        QCOMPARE(small.value("exception_reason").toString(), QStringLiteral("unknown"));

        // Version and build number fall back to "unknown" when absent, and the build goes in
        // parentheses.
        QCOMPARE(CrashReporter::appVersionText(std::nullopt, std::nullopt), QStringLiteral("unknown (unknown)"));
        QCOMPARE(CrashReporter::appVersionText(QStringLiteral("0.1.0"), QStringLiteral("42")),
                 QStringLiteral("0.1.0 (42)"));
    }
};

// The crash handler ends the process, so each case runs in a child process
// (CrashingChild below) and the parent reads what it left behind.
class CrashReporterTests : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The name is the readable C++ type of what was thrown, and the reason is its message with
    // addresses replaced. A thrown int carries no message, so its reason is "unknown".
    void uncaughtExceptionsLeaveAReport_data()
    {
        QTest::addColumn<QString>("function");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("reason");
        QTest::newRow("thrown past the top of a thread")
            << "throwOnThread" << "std::runtime_error" << "worker failed for <redacted-email>";
        QTest::newRow("escaping a detached task") << "throwFromDetachedTask" << "(anonymous namespace)::ChildError"
                                                  << "Sync of <redacted-email> failed";
        QTest::newRow("escaping an event handler") << "throwFromEventHandler" << "std::logic_error" << "handler broke";
        QTest::newRow("not an exception class") << "throwInteger" << "int" << "unknown";
    }

    void uncaughtExceptionsLeaveAReport()
    {
        QFETCH(QString, function);
        QFETCH(QString, name);
        QFETCH(QString, reason);

        test::TestEnvironment env;
        QProcessEnvironment childEnv;
        // Points the child at this test's root, so its report lands in the folder inspected below.
        childEnv.insert(QStringLiteral("ORVANE_HOME"), env.root());
        // An existing folder is reused.
        QVERIFY(QDir().mkpath(diagnosticsFolder(env)));

        const qint64 before = QDateTime::currentSecsSinceEpoch();
        const test::ChildResult child = test::runChildTestClass("CrashingChild", qPrintable(function), childEnv);
        const qint64 after = QDateTime::currentSecsSinceEpoch();
        QVERIFY(child.started);
        // The process still has to die abnormally after the report is written; a handler that
        // ended it with a normal exit would fail here.
        QVERIFY2(child.exitStatus == QProcess::CrashExit, child.output.constData());

        const QStringList reports = QDir(diagnosticsFolder(env)).entryList({QStringLiteral("crash_*.json")}, QDir::Files);
        QCOMPARE(reports.size(), 1);
        // "crash_" has 6 characters and ".json" has 5, so 11 are taken off:
        // "crash_1700000900.json" is 21 long and leaves the 10 digits. Text that is not a number
        // converts to 0 and falls outside the range.
        const qint64 stamp = reports.first().mid(6, reports.first().size() - 11).toLongLong();
        QVERIFY(stamp >= before && stamp <= after);
        // Rebuilding the name from the number rules out leading zeros and other spellings that
        // convert to the same value.
        QCOMPARE(reports.first(), QStringLiteral("crash_%1.json").arg(stamp));

        QFile file(diagnosticsFolder(env) + QLatin1Char('/') + reports.first());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QJsonObject report = QJsonDocument::fromJson(file.readAll()).object();
        QCOMPARE(report.value("exception_name").toString(), name);
        QCOMPARE(report.value("exception_reason").toString(), reason);
        QCOMPARE(report.value("type").toString(), QStringLiteral("uncaught_exception"));
        const QStringList frames = report.value("call_stack").toString().split(u'\n');
        QVERIFY(!frames.isEmpty() && frames.size() <= 30);
        // Neither the group nor others may read the report.
        QCOMPARE(file.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther), QFileDevice::Permissions());
        // Nothing else is left in the folder (no temporary files).
        QCOMPARE(QDir(diagnosticsFolder(env)).entryList(QDir::Files | QDir::Hidden).size(), 1);
    }
};

// Runs only inside the child processes started above.
class CrashingChild : public QObject {
    Q_OBJECT

    // The crash handler ends the process from inside the loop; if it never
    // does, the parent's own limit on the child reports the failure.
    static void runUntilTheCrashEndsTheProcess()
    {
        // Timers and resumed coroutines need a running event loop; without one the throwing code
        // would not be reached.
        QEventLoop loop;
        loop.exec();
    }

private Q_SLOTS:
    // QTest calls this before the selected function, so the handler is in place before anything is
    // thrown.
    void initTestCase() { CrashReporter::install(); }

    void throwOnThread()
    {
        // An exception that leaves a std::thread function ends in std::terminate. join() keeps the
        // main thread here until that has happened.
        std::thread([] { throw std::runtime_error("worker failed for dave@example.net"); }).join();
    }

    void throwFromDetachedTask()
    {
        // The lambda is a temporary that is gone once this statement ends, while the coroutine is
        // still suspended. That works because it captures nothing; data for the task would have to
        // be passed as parameters.
        detach([]() -> orvane::Task<> {
            // Suspending first makes the throw happen from the event loop, after detach() has
            // returned, and not inside the call itself.
            co_await QCoro::sleepFor(std::chrono::milliseconds(1));
            throw ChildError();
        }(), QStringLiteral("ChildTask"));
        runUntilTheCrashEndsTheProcess();
    }

    void throwFromEventHandler()
    {
        // A zero timeout runs the handler once the loop starts, so the exception passes through
        // Qt's event dispatch.
        QTimer::singleShot(0, [] { throw std::logic_error("handler broke"); });
        runUntilTheCrashEndsTheProcess();
    }

    void throwInteger()
    {
        std::thread([] { throw 7; }).join();
    }
};

class LocalCrashDiagnosticsTests : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void folderLivesUnderTheShortName()
    {
        test::TestEnvironment env;
        QCOMPARE(LocalCrashDiagnostics::diagnosticsDirectory(), std::optional<QString>(diagnosticsFolder(env)));
        QVERIFY(!QFileInfo::exists(diagnosticsFolder(env))); // named, not created
        // Searching a folder that does not exist gives no result, and the check below confirms
        // that the search does not create it either.
        QCOMPARE(LocalCrashDiagnostics::latestDiagnostic(), std::nullopt);
        QVERIFY(!QFileInfo::exists(diagnosticsFolder(env)));
    }

    void picksTheNewestStoredDiagnostic()
    {
        test::TestEnvironment env;
        const QString folder = diagnosticsFolder(env);
        QVERIFY(QDir().mkpath(folder));
        const qint64 base = 1'700'000'000;
        // Crash reports and look-alikes are never listed.
        writeAt(folder + QStringLiteral("/crash_1700000900.json"), "{}", base + 900);
        // These four are newer than the real diagnostics written later, so a wrong match would
        // also win there. Suffixes are case-sensitive, hidden files are skipped, and a .json file
        // needs the "diagnostics_" prefix.
        writeAt(folder + QStringLiteral("/old.DIAG"), "x", base + 800);
        writeAt(folder + QStringLiteral("/diagnostics_x.JSON"), "x", base + 800);
        writeAt(folder + QStringLiteral("/.hidden.diag"), "x", base + 800);
        writeAt(folder + QStringLiteral("/report.json"), "x", base + 800);
        QCOMPARE(LocalCrashDiagnostics::latestDiagnostic(), std::nullopt);

        writeAt(folder + QStringLiteral("/a.diag"), R"({"b": {"z": 1, "a": 2}, "a": [1]})", base + 100);
        // Nothing has to follow the prefix for the name to match. At base + 200 this file beats
        // a.diag at base + 100, although its content is not JSON.
        writeAt(folder + QStringLiteral("/diagnostics_.json"), "not json \xff", base + 200);
        const std::optional<LocalCrashDiagnosticSnapshot> latest = LocalCrashDiagnostics::latestDiagnostic();
        QVERIFY(latest);
        QCOMPARE(latest->fileName(), QStringLiteral("diagnostics_.json"));
        QCOMPARE(latest->modifiedAt.toSecsSinceEpoch(), base + 200);
        // The raw bytes stay as stored; only the text for display replaces the invalid byte with
        // U+FFFD.
        QCOMPARE(latest->rawData, QByteArray("not json \xff"));
        QCOMPARE(latest->prettyPrintedJSON, QStringLiteral("not json \uFFFD"));

        // The newest one unreadable (a folder cannot be read as a file):
        // none, older ones are not tried.
        QVERIFY(QDir().mkpath(folder + QStringLiteral("/newest.diag")));
        // The time is set after creation to make the folder newer than both diagnostics; a.diag
        // and diagnostics_.json are still readable, yet nothing is returned.
        struct utimbuf times {time_t(base + 300), time_t(base + 300)};
        QCOMPARE(::utime(QFile::encodeName(folder + QStringLiteral("/newest.diag")).constData(), &times), 0);
        QCOMPARE(LocalCrashDiagnostics::latestDiagnostic(), std::nullopt);
    }

    void rendersJSONWithSortedKeys()
    {
        const QString rendered = LocalCrashDiagnostics::prettyPrint(R"({"b": {"z": 1, "a": 2}, "a": [1]})");
        // Keys are sorted at the top level and, in the next check, inside nested objects; the
        // input has them reversed in both places.
        QVERIFY(rendered.indexOf(QStringLiteral("\"a\": [")) < rendered.indexOf(QStringLiteral("\"b\": {")));
        QVERIFY(rendered.indexOf(QStringLiteral("\"a\": 2")) < rendered.indexOf(QStringLiteral("\"z\": 1")));
        QVERIFY(rendered.contains(u'\n'));
        // A single JSON value without an object or array around it is rendered as it stands.
        QCOMPARE(LocalCrashDiagnostics::prettyPrint("\"bare string\""), QStringLiteral("\"bare string\""));
        QCOMPARE(LocalCrashDiagnostics::prettyPrint("42"), QStringLiteral("42"));
    }

    void exportsTheStoredBytes()
    {
        test::TestEnvironment env;
        const LocalCrashDiagnosticSnapshot snapshot{QUrl::fromLocalFile(QStringLiteral("/x/event.diag")),
                                                    QDateTime::currentDateTimeUtc(), QByteArray("raw \x01 bytes"),
                                                    QStringLiteral("rendered")};
        // Neither "exports" nor "deeper" exists yet, so the export has to create the folders on
        // the way.
        const QString destination = env.root() + QStringLiteral("/exports/deeper/event.diag");
        LocalCrashDiagnostics::exportDiagnostic(snapshot, destination);
        QFile exported(destination);
        QVERIFY(exported.open(QIODevice::ReadOnly));
        QCOMPARE(exported.readAll(), snapshot.rawData);
        exported.close();

        // Over an existing file: replaced whole.
        const LocalCrashDiagnosticSnapshot shorter{snapshot.fileURL, snapshot.modifiedAt, "s", QString()};
        // One byte over eleven: if the old file were not replaced, its tail would still follow the
        // "s".
        LocalCrashDiagnostics::exportDiagnostic(shorter, destination);
        QVERIFY(exported.open(QIODevice::ReadOnly));
        QCOMPARE(exported.readAll(), QByteArray("s"));

        // A destination under a regular file cannot be made: logged, rethrown.
        test::LogCapture log;
        bool threw = false;
        try {
            // The destination is a regular file by now, so it cannot serve as a folder for
            // "inside.diag".
            LocalCrashDiagnostics::exportDiagnostic(snapshot, destination + QStringLiteral("/inside.diag"));
        } catch (const FileSystemError &) {
            threw = true;
        }
        QVERIFY(threw);
        // The message takes its name from the snapshot, "event.diag", and not from the
        // destination.
        QVERIFY(log.contains(QStringLiteral("Failed to export diagnostic event.diag: ")));
    }
};

ORVANE_TEST_CLASS(CrashReportFormatTests)
ORVANE_TEST_CLASS(CrashReporterTests)
ORVANE_TEST_CLASS(LocalCrashDiagnosticsTests)
ORVANE_CHILD_TEST_CLASS(CrashingChild)

#include "DiagnosticsTests.moc"
