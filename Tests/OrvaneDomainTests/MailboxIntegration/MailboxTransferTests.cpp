#include "AwaitTask.h"
#include "RepositoryFixture.h"
#include "TestRegistry.h"
#include "TestServers.h"

#include "OrvaneCore/Foundation/AppPaths.h"
#include "OrvaneData/Database/DatabaseError.h"
#include "OrvaneDomain/Export/MailboxExporter.h"
#include "OrvaneDomain/Import/MailboxImporter.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using namespace orvane;
using namespace orvane::test;
using namespace Qt::StringLiterals;

namespace {

// Runs a Python script with `arguments`; answers its standard output.
QByteArray python(const QString &script, const QStringList &arguments = {})
{
    QProcess process;
    process.start(u"/usr/bin/python3"_s, QStringList{u"-c"_s, script} + arguments);
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        qWarning().noquote() << process.readAllStandardError();
        return QByteArray("python failed");
    }
    return process.readAllStandardOutput();
}

// What Python's mailbox module reads of an mbox file: each message's
// subject, Message-ID, sender address and body.
QJsonArray pythonReads(const QString &path)
{
    const QByteArray out = python(QString::fromUtf8("import email, email.policy, email.utils, json, mailbox, sys\n"
        "rows = []\n"
        "read = lambda f: email.message_from_binary_file(f, policy=email.policy.default)\n"
        "for m in mailbox.mbox(sys.argv[1], factory=read):\n"
        "    rows.append({\"subject\": m[\"Subject\"], \"id\": m[\"Message-ID\"],\n"
        "                 \"from\": email.utils.parseaddr(m[\"From\"])[1],\n"
        "                 \"body\": m.get_payload(decode=True).decode(\"utf-8\").replace(\"\\r\\n\", \"\\n\")})\n"
        "print(json.dumps(rows))\n"), {path});
    return QJsonDocument::fromJson(out).array();
}

void write(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
}

// The importer and exporter against the real encrypted store and the mbox
// files Python's mailbox module writes and reads.
class MailboxTransferTests : public RepositoryTestCase {
    Q_OBJECT

protected:
    void seed() override
    {
        db->addAccount(u"acct"_s);
        db->execute(u"DELETE FROM messages"_s);
    }

private:
    QTemporaryDir m_files;

    // The first with a body line a reader would take for a separator.
    static std::pair<Message, Message> twoToExport()
    {
        Message first;
        first.accountID = u"acct"_s;
        first.fromAddress = u"b@x"_s;
        first.fromName = u"\"Bob\" <b@x>"_s; // as an import leaves it
        first.messageIDRfc5322 = u"<1@x>"_s;
        first.subject = u"Caf\u00e9"_s;
        first.toAddresses = {u"c@x"_s};
        first.bodyText = u"From here\r\nthe rest\r\n"_s;
        Message second;
        second.accountID = u"acct"_s;
        second.fromAddress = u"d@x"_s;
        second.messageIDRfc5322 = u"<2@x>"_s;
        second.subject = u"two"_s;
        second.bodyText = u"plain\r\n"_s;
        return {first, second};
    }

    qint64 importedRows()
    {
        return db->integer(u"SELECT count(*) FROM messages WHERE folderPath='Imported' AND labels='[\"IMPORTED\"]' "
                           "AND isRead=0 AND isInbox=0 AND accountID='acct'"_s);
    }

private Q_SLOTS:
    void pythonWrittenMboxImportsEveryMessage()
    {
        const QString path = m_files.filePath(u"three.mbox"_s);
        // One message with a Latin-1 byte (so the whole file is not UTF-8),
        // one whose body has a line Python quotes as ">From ", one in CRLF.
        python(QString::fromUtf8("import mailbox, sys\n"
        "box = mailbox.mbox(sys.argv[1])\n"
        "box.add(b\"From: \\\"Bob\\\" <b@x>\\nSubject: caf\\xe9\\nMessage-ID: <1@x>\\n\\n\" + b\"x\" * 300 + b\"\\n\")\n"
        "box.add(b\"From: a@x\\nSubject: quoted\\n\\nFrom the start\\nok\\n\")\n"
        "box.add(b\"From: c@x\\r\\nSubject: crlf\\r\\n\\r\\nbody three\\r\\n\")\n"
        "box.flush()\n"), {path});
        const qint64 count = awaitTask(MailboxImporter().importMessages(QUrl::fromLocalFile(path), u"acct"_s));
        QCOMPARE(count, 3);
        QCOMPARE(importedRows(), 3);

        const std::vector<Row> rows =
            db->rows(u"SELECT id, subject, fromAddress, bodyText, snippet FROM messages ORDER BY subject"_s);
        QCOMPARE(rows.size(), size_t(3));
        QCOMPARE(rows[0].text(u"subject"_s), u"caf\u00e9"_s);
        QCOMPARE(rows[0].text(u"fromAddress"_s), u"b@x"_s);
        QCOMPARE(rows[0].text(u"snippet"_s).size(), 240);
        QCOMPARE(rows[1].text(u"subject"_s), u"crlf"_s);
        QVERIFY(rows[1].text(u"bodyText"_s).startsWith(u"body three\r\n"_s));
        QCOMPARE(rows[2].text(u"subject"_s), u"quoted"_s);
        QVERIFY(rows[2].text(u"bodyText"_s).startsWith(u">From the start\nok\n"_s));
        static const QRegularExpression upperID(u"^[0-9A-F-]{36}$"_s);
        for (const Row &row : rows)
            QVERIFY(upperID.match(row.text(u"id"_s)).hasMatch());
    }

    void emlIsOneMessageWhateverItsLines()
    {
        const QString path = m_files.filePath(u"X.EML"_s);
        write(path, "Subject: one\n\nbody\nFrom here on\nFrom there\n");
        QCOMPARE(awaitTask(MailboxImporter().importMessages(QUrl::fromLocalFile(path), u"acct"_s)), 1);
        QCOMPARE(importedRows(), 1);
    }

    void missingFileWritesNothing()
    {
        const QUrl missing = QUrl::fromLocalFile(m_files.filePath(u"none.mbox"_s));
        try {
            awaitTask(MailboxImporter().importMessages(missing, u"acct"_s));
            QFAIL("imported a missing file");
        } catch (const MailboxImportError &error) {
            QCOMPARE(error.kind(), MailboxImportError::Kind::unreadableFile);
            QCOMPARE(error.url(), missing);
        }
        QCOMPARE(importedRows(), 0);
    }

    void failedWriteKeepsEarlierRowsAndFails()
    {
        const QString path = m_files.filePath(u"four.mbox"_s);
        write(path, "From a\nSubject: 1\n\nb\nFrom a\nSubject: 2\n\nb\nFrom a\nSubject: 3\n\nb\nFrom a\nSubject: 4\n\nb\n");
        // A refusal that IGNORE does not cover, as a store failing under the
        // third write would give.
        db->execute(u"CREATE TEMP TRIGGER refuseThird BEFORE INSERT ON messages WHEN NEW.subject = '3' "
                    "BEGIN SELECT RAISE(ABORT, 'store refused'); END"_s);
        bool failed = false;
        try {
            awaitTask(MailboxImporter().importMessages(QUrl::fromLocalFile(path), u"acct"_s));
        } catch (const std::exception &) {
            failed = true;
        }
        db->execute(u"DROP TRIGGER temp.refuseThird"_s);
        QVERIFY(failed);
        QCOMPARE(db->integer(u"SELECT count(*) FROM messages"_s), 2);
    }

    void exportReadsBackInPythonAndTheImporter()
    {
        const auto [first, second] = twoToExport();
        const QString path = m_files.filePath(u"out.mbox"_s);
        write(path, "an older file");
        MailboxExporter().exportMessages({first, second}, path);

        const QJsonArray read = pythonReads(path);
        QCOMPARE(read.size(), 2);
        QCOMPARE(read[0][u"subject"_s].toString(), u"Caf\u00e9"_s);
        QCOMPARE(read[0][u"from"_s].toString(), u"b@x"_s);
        QCOMPARE(read[0][u"body"_s].toString(), u">From here\nthe rest\n"_s);
        QCOMPARE(read[1][u"id"_s].toString(), u"<2@x>"_s);

        QCOMPARE(awaitTask(MailboxImporter().importMessages(QUrl::fromLocalFile(path), u"acct"_s)), 2);
        const std::vector<Row> rows =
            db->rows(u"SELECT subject, messageIDRfc5322, bodyText FROM messages ORDER BY messageIDRfc5322"_s);
        QCOMPARE(rows.size(), size_t(2));
        QCOMPARE(rows[0].text(u"subject"_s), u"Caf\u00e9"_s);
        QCOMPARE(rows[0].text(u"messageIDRfc5322"_s), u"<1@x>"_s);
        QCOMPARE(rows[0].text(u"bodyText"_s), u">From here\r\nthe rest\r\n"_s);
        QCOMPARE(rows[1].text(u"bodyText"_s), u"plain\r\n"_s);
    }

    // Dovecot's mbox driver takes the exported file as a mailbox of its own
    // (it refuses a separator line it cannot read): two messages, the escaped
    // body line kept as written.
    void exportReadsBackInDovecot()
    {
        DovecotServer server;
        QString error;
        QVERIFY2(server.start(&error, {u"--mbox"_s}), qPrintable(error));
        QCOMPARE(server.doveadmAs(u"alice"_s, {u"mailbox"_s, u"create"_s, u"Exported"_s}), 0);

        auto [first, second] = twoToExport();
        first.date = QDateTime(QDate(2024, 1, 1), QTime(10, 0), Qt::UTC);
        second.fromAddress.clear(); // the separator names MAILER-DAEMON
        const QString path = m_files.filePath(u"dovecot.mbox"_s);
        MailboxExporter().exportMessages({first, second}, path);
        QFile exported(path);
        QVERIFY(exported.open(QIODevice::ReadOnly));
        QVERIFY(writeOwnedLike(server.workdir() + u"/mail/alice/mail/Exported"_s, exported.readAll()));

        QByteArray output;
        QCOMPARE(server.doveadm({u"-f"_s, u"json"_s, u"fetch"_s, u"-u"_s, u"alice"_s, u"hdr.message-id hdr.date hdr.subject body"_s,
                                 u"mailbox"_s, u"Exported"_s, u"all"_s},
                                {}, &output),
                 0);
        const QJsonArray fetched = QJsonDocument::fromJson(output).array();
        QVERIFY2(fetched.size() == 2, output.constData());
        QCOMPARE(fetched[0][u"hdr.message-id"_s].toString(), u"<1@x>"_s);
        QCOMPARE(fetched[0][u"hdr.date"_s].toString(), u"Mon, 01 Jan 2024 10:00:00 +0000"_s);
        QCOMPARE(fetched[0][u"body"_s].toString().replace(u"\r\n"_s, u"\n"_s), u">From here\nthe rest\n"_s);
        QCOMPARE(fetched[1][u"hdr.subject"_s].toString(), u"two"_s);
        // The file ends with the last message's own line end, which Dovecot
        // reads as the mbox's end of message.
        QCOMPARE(fetched[1][u"body"_s].toString(), u"plain"_s);
    }

    void failedExportLeavesTheFile()
    {
        QVERIFY_THROWS_EXCEPTION(FileSystemError,
                                 MailboxExporter().exportMessages({}, m_files.filePath(u"no/such/folder.mbox"_s)));
        const QString path = m_files.filePath(u"empty.mbox"_s);
        MailboxExporter().exportMessages({}, path);
        QCOMPARE(QFileInfo(path).size(), 0);
    }
};

} // namespace

ORVANE_TEST_CLASS(MailboxTransferTests)

#include "MailboxTransferTests.moc"
