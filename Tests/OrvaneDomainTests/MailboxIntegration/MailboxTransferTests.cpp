#include "AwaitTask.h"
#include "RepositoryFixture.h"
#include "TestRegistry.h"
#include "TestServers.h"
#include "ProcessStores.h"
#include "ResidentMemory.h"

#include "OrvaneCore/Foundation/AppPaths.h"
#include "OrvaneData/Database/DatabaseError.h"
#include "OrvaneData/Store/DatabaseManager.h"
#include "OrvaneDomain/Export/MailboxExporter.h"
#include "OrvaneDomain/Import/MailboxImporter.h"
#include "OrvaneDomain/Repository/MessageSources.h"
#include "OrvaneDomain/Repository/MessageChanges.h"
#include "OrvaneDomain/Repository/MessageRepository.h"
#include "OrvaneData/Cache/AttachmentCache.h"
#include "OrvaneData/Database/DatabaseValue.h"

#include <QDir>
#include <QFile>
#include <QTimeZone>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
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
// headers, its text and HTML bodies and every attachment's name and bytes
// (hex), as the email package reads them.
QJsonArray pythonReads(const QString &path)
{
    const QByteArray out = python(QString::fromUtf8("import email, email.policy, email.utils, json, mailbox, sys\n"
        "rows = []\n"
        "read = lambda f: email.message_from_binary_file(f, policy=email.policy.default)\n"
        "for m in mailbox.mbox(sys.argv[1], factory=read):\n"
        "    text = m.get_body(('plain',)); html = m.get_body(('html',))\n"
        "    rows.append({'subject': m['Subject'], 'id': m['Message-ID'], 'date': m['Date'],\n"
        "                 'from': email.utils.parseaddr(m['From'])[1],\n"
        "                 'text': text.get_content().replace('\\r\\n', '\\n') if text else None,\n"
        "                 'html': html.get_content().replace('\\r\\n', '\\n') if html else None,\n"
        "                 'files': [[a.get_filename(), a.get_payload(decode=True).hex()] for a in m.iter_attachments()]})\n"
        "print(json.dumps(rows))\n"), {path});
    return QJsonDocument::fromJson(out).array();
}

// Python's email package writes an mbox of three: a multipart message with
// both bodies and a binary attachment, a plain one without a Date header
// whose body has a line Python quotes as ">From ", and one with a Latin-1
// subject in CRLF.
void writePythonMbox(const QString &path)
{
    python(QString::fromUtf8("import mailbox, sys\n"
        "from email.message import EmailMessage\n"
        "box = mailbox.mbox(sys.argv[1])\n"
        "m = EmailMessage()\n"
        "m['From'] = 'Ann Lee <ann@example.org>'; m['To'] = 'bob@example.org'; m['Subject'] = 'Plans'\n"
        "m['Date'] = 'Tue, 02 Jan 2024 09:30:00 +0100'; m['Message-ID'] = '<plans@example.org>'\n"
        "m.set_content('See you at noon.\\n')\n"
        "m.add_alternative('<p>See you at <b>noon</b>.</p>\\n', subtype='html')\n"
        "m.add_attachment(bytes(range(256)) * 4, maintype='application', subtype='octet-stream', filename='data.bin')\n"
        "box.add(m)\n"
        "plain = mailbox.mboxMessage(b'From: \"Bob\" <b@x>\\nSubject: quoted\\n\\nFrom the start\\nok\\n')\n"
        "plain.set_from('b@x', (2023, 5, 6, 7, 8, 9, 0, 1, 0))\n"
        "box.add(plain)\n"
        "box.add(b'From: c@x\\r\\nSubject: caf\\xe9\\r\\nDate: Mon, 01 Jan 2024 10:00:00 +0000\\r\\n\\r\\nbody three\\r\\n')\n"
        "box.flush()\n"), {path});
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

    qint64 importedRows()
    {
        return db->integer(u"SELECT count(*) FROM messages WHERE folderPath='Imported' AND labels='[\"IMPORTED\"]' "
                           "AND isRead=0 AND isInbox=0 AND accountID='acct'"_s);
    }

    qint64 importInto(const QString &path)
    {
        return awaitTask(
            MailboxImporter(DatabaseManager::shared(), test::processAttachmentCache(),
                            test::processRepository().changes()).importMessages(QUrl::fromLocalFile(path), u"acct"_s));
    }

    // A message as sync stores it: no source, both bodies, one attachment
    // whose bytes the cache holds.
    Message storedLikeSyncedMail(const QByteArray &attachmentBytes)
    {
        Message message;
        message.accountID = u"acct"_s;
        message.fromAddress = u"d@x"_s;
        message.fromName = u"Dee"_s;
        message.messageIDRfc5322 = u"<synced@x>"_s;
        message.subject = u"synced"_s;
        message.toAddresses = {u"c@x"_s};
        message.bodyText = u"Hello from the server\nplain\n"_s;
        message.bodyHTML = u"<p>rich</p>\n"_s;
        message.date = QDateTime(QDate(2024, 3, 1), QTime(8, 0), QTimeZone::utc());
        message.hasAttachments = true;
        message.attachmentCount = 1;
        db->insert(message);
        Attachment attachment;
        attachment.messageID = message.id;
        attachment.filename = u"report.pdf"_s;
        attachment.mimeType = u"application/pdf"_s;
        attachment.size = attachmentBytes.size();
        attachment.remotePartID = u"2"_s;
        db->insertRecord(attachment);
        awaitTask(test::processAttachmentCache().store(attachment.id, attachmentBytes));
        return message;
    }

    QList<Message> rowsInDateOrder()
    {
        QList<Message> messages;
        for (const Row &row : db->rows(u"SELECT id FROM messages ORDER BY date"_s)) {
            if (std::optional<Message> message =
                    awaitTask(test::processRepository().messages().fetchMessage(row.text(u"id"_s))))
                messages.append(*message);
        }
        return messages;
    }

    // An mbox of `messages` minutes of some 56 kB each, numbered in their
    // subjects; answers the body they share.
    static QByteArray writeYearsOfMinutes(const QString &path, int messages)
    {
        const QByteArray body = QByteArray("Minutes of the weekly meeting, line after line of them.\n").repeated(1000);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            return {};
        for (int i = 0; i < messages; ++i) {
            const QByteArray n = QByteArray::number(i);
            file.write("From a@x Mon Jan  1 10:00:00 2024\nFrom: a@x\nSubject: minutes " + n + "\nMessage-ID: <" + n
                       + "@x>\n\n" + body + "\n");
        }
        return body;
    }

    QStringList idsInSubjectOrder()
    {
        QStringList ids;
        for (const Row &row : db->rows(u"SELECT id FROM messages ORDER BY length(subject), subject"_s))
            ids.append(row.text(u"id"_s));
        return ids;
    }

private Q_SLOTS:
    void cleanup() { QDir(MessageSources::folder().value_or(QString())).removeRecursively(); }

    // Each message keeps its own date, sender and parts, as synced mail is
    // stored, and its attachment's bytes open without a server.
    void pythonWrittenMboxImportsWhatEachMessageHolds()
    {
        const QString path = m_files.filePath(u"three.mbox"_s);
        writePythonMbox(path);
        QCOMPARE(importInto(path), 3);
        QCOMPARE(importedRows(), 3);

        const std::vector<Row> rows = db->rows(
            u"SELECT id, subject, fromAddress, fromName, date, bodyText, bodyHTML, attachmentCount FROM messages "
            "ORDER BY date"_s);
        QCOMPARE(rows.size(), size_t(3));
        // Dated by the separator line when the Date header is missing.
        QCOMPARE(rows[0].text(u"subject"_s), u"quoted"_s);
        QCOMPARE(parseDatabaseDate(rows[0].text(u"date"_s)), QDateTime(QDate(2023, 5, 6), QTime(7, 8, 9), QTimeZone::utc()));
        QCOMPARE(rows[0].text(u"fromName"_s), u"Bob"_s);
        QCOMPARE(rows[0].text(u"bodyText"_s), u"From the start\nok\n"_s);
        QCOMPARE(rows[1].text(u"subject"_s), u"caf\u00e9"_s);
        QCOMPARE(parseDatabaseDate(rows[1].text(u"date"_s)), QDateTime(QDate(2024, 1, 1), QTime(10, 0), QTimeZone::utc()));
        QCOMPARE(rows[1].text(u"bodyText"_s), u"body three\r\n"_s);
        QCOMPARE(rows[2].text(u"subject"_s), u"Plans"_s);
        QCOMPARE(parseDatabaseDate(rows[2].text(u"date"_s)), QDateTime(QDate(2024, 1, 2), QTime(8, 30), QTimeZone::utc()));
        QCOMPARE(rows[2].text(u"fromAddress"_s), u"ann@example.org"_s);
        QCOMPARE(rows[2].text(u"fromName"_s), u"Ann Lee"_s);
        QCOMPARE(rows[2].text(u"bodyText"_s), u"See you at noon.\n"_s);
        QCOMPARE(rows[2].text(u"bodyHTML"_s), u"<p>See you at <b>noon</b>.</p>\n"_s);
        QCOMPARE(rows[2].integer(u"attachmentCount"_s), 1);

        const QList<MessageStore::AttachmentInfo> attachments =
            awaitTask(test::processRepository().messages().fetchAttachments(rows[2].text(u"id"_s)));
        QCOMPARE(attachments.size(), 1);
        QCOMPARE(attachments[0].filename, u"data.bin"_s);
        QByteArray expected;
        for (int i = 0; i < 4; ++i)
            for (int b = 0; b < 256; ++b)
                expected.append(char(b));
        // The cache let the bytes go: they come from the kept source.
        awaitTask(test::processAttachmentCache().clearAll());
        const Account account = *awaitTask(test::processRepository().accounts().fetchAccount(u"acct"_s));
        QCOMPARE(awaitTask(test::processRepository().attachmentDownloads().fetchAttachmentData(
                     rows[2].text(u"id"_s), attachments[0].id, account)),
                 expected);
    }

    // The stored rows are told with the views they entered, as the list
    // and the sidebar take them in.
    void emlIsOneMessageWhateverItsLines()
    {
        const QString path = m_files.filePath(u"X.EML"_s);
        write(path, "Subject: one\n\nbody\nFrom here on\nFrom there\n");
        QSignalSpy told(&test::processRepository().changes(), &MessageChanges::changed);
        QCOMPARE(importInto(path), 1);
        QCOMPARE(importedRows(), 1);
        QCOMPARE(told.size(), 1);
        const MessageChange stored = told.first().first().value<MessageChange>();
        const QString id = db->rows(u"SELECT id FROM messages"_s).front().text(u"id"_s);
        QCOMPARE(stored.ids, QStringList{id});
        QVERIFY(stored.columns.contains(u"labels"_s));
        QVERIFY(stored.moves);
        QCOMPARE(stored.moves->size(), 1);
        QCOMPARE(stored.moves->first().accountID, u"acct"_s);
        QVERIFY(stored.moves->first().left.isEmpty());
        QVERIFY(stored.moves->first().entered.contains(u"ALL_MAIL"_s));
    }

    // A file saved with a byte-order mark in front (Notepad, some Windows
    // exporters) keeps its first message's headers: read with the mark, the
    // message had no sender and no subject and showed its header lines as
    // its body.
    void byteOrderMarkInFrontIsNotPartOfTheMessage_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("text");
        QTest::newRow(".eml") << u"saved.eml"_s << QByteArray("From: Ann <ann@x>\r\nSubject: one\r\n\r\nbody\r\n");
        QTest::newRow("mbox") << u"saved.mbox"_s
                              << QByteArray("From ann@x Mon Jan  1 10:00:00 2024\nFrom: Ann <ann@x>\nSubject: one\n\nbody\n");
    }
    void byteOrderMarkInFrontIsNotPartOfTheMessage()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, text);
        const QString path = m_files.filePath(name);
        write(path, "\xEF\xBB\xBF" + text);
        QCOMPARE(importInto(path), 1);
        const Row row = db->rows(u"SELECT id, fromAddress, subject, bodyText FROM messages"_s).at(0);
        QCOMPARE(row.text(u"fromAddress"_s), u"ann@x"_s);
        QCOMPARE(row.text(u"subject"_s), u"one"_s);
        QCOMPARE(row.text(u"bodyText"_s).trimmed(), u"body"_s);
        QVERIFY(!MessageSources::load(row.text(u"id"_s)).value_or(QByteArray()).startsWith("\xEF\xBB\xBF"));
        db->execute(u"DELETE FROM messages"_s);
    }

    // An .eml saved out of a mailbox (mutt, formail, list archives) begins
    // with its separator line: that line dates the message and is not kept
    // in it. Kept, the export wrote it quoted as the message's first line,
    // which Python's mailbox module (as other readers) took for the start of
    // the body, so the exported message had no headers at all. A header
    // written with a blank before its colon is no separator line, and stays.
    void emlSavedOutOfAMailboxLosesItsSeparatorLine_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("kept");
        QTest::addColumn<QDateTime>("date");
        const QByteArray message = "From: Ann <ann@x>\nSubject: one\n\nbody\nFrom here\n";
        QTest::newRow("separator line") << "From ann@x Mon Jan  1 10:00:00 2024\n" + message << message
                                        << QDateTime(QDate(2024, 1, 1), QTime(10, 0), QTimeZone::utc());
        QTest::newRow("separator line ended by CR LF")
            << "From ann@x Mon Jan  1 10:00:00 2024\r\n" + message << message
            << QDateTime(QDate(2024, 1, 1), QTime(10, 0), QTimeZone::utc());
        const QByteArray blankBeforeColon = "From : Ann <ann@x>\nSubject: one\nDate: Tue, 02 Jan 2024 10:00:00 +0000\n\nbody\n";
        QTest::newRow("header with a blank before its colon")
            << blankBeforeColon << blankBeforeColon << QDateTime(QDate(2024, 1, 2), QTime(10, 0), QTimeZone::utc());
    }
    void emlSavedOutOfAMailboxLosesItsSeparatorLine()
    {
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, kept);
        QFETCH(QDateTime, date);
        const QString path = m_files.filePath(u"saved.eml"_s);
        write(path, text);
        QCOMPARE(importInto(path), 1);
        const Row row = db->rows(u"SELECT id, fromAddress, subject, date FROM messages"_s).at(0);
        QCOMPARE(row.text(u"fromAddress"_s), u"ann@x"_s);
        QCOMPARE(row.text(u"subject"_s), u"one"_s);
        QCOMPARE(parseDatabaseDate(row.text(u"date"_s)), date);
        QCOMPARE(MessageSources::load(row.text(u"id"_s)), std::optional<QByteArray>(kept));
        if (kept == text) {
            db->execute(u"DELETE FROM messages"_s);
            return;
        }

        const QString exported = m_files.filePath(u"saved.mbox"_s);
        awaitTask(MailboxExporter().exportMessages(test::processRepository(), {row.text(u"id"_s)}, exported));
        const QJsonArray read = pythonReads(exported);
        QCOMPARE(read.size(), 1);
        QCOMPARE(read[0][u"subject"_s].toString(), u"one"_s);
        QCOMPARE(read[0][u"from"_s].toString(), u"ann@x"_s);
        db->execute(u"DELETE FROM messages"_s);
    }

    void missingFileWritesNothing()
    {
        const QUrl missing = QUrl::fromLocalFile(m_files.filePath(u"none.mbox"_s));
        try {
            awaitTask(MailboxImporter(DatabaseManager::shared(), test::processAttachmentCache(),
                            test::processRepository().changes()).importMessages(missing, u"acct"_s));
            QFAIL("imported a missing file");
        } catch (const MailboxImportError &error) {
            QCOMPARE(error.kind(), MailboxImportError::Kind::unreadableFile);
            QCOMPARE(error.url(), missing);
        }
        QCOMPARE(importedRows(), 0);
    }

    // A damaged file is refused whole, with the message it stumbled on, and
    // what the store held before stays as it was.
    void damagedFileIsRefusedAndChangesNothing_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<int>("number");
        const QByteArray sound = "From a\nSubject: 1\n\nb\n\n";
        QTest::newRow("cut off inside its parts")
            << sound + "From a\nSubject: 2\nContent-Type: multipart/mixed; boundary=\"b\"\n\n--b\n\ntext\n" << 2;
        QTest::newRow("huge line") << sound + sound + "From a\nSubject: 3\n\n" + QByteArray(MailboxImporter::maxLineBytes + 10, 'y')
                                   << 3;
        // Files that are no mailbox at all, picked by mistake.
        QTest::newRow("a PDF") << QByteArray("%PDF-1.4\n%\xe2\xe3\xcf\xd3\n1 0 obj\n<< /Type /Catalog >>\nendobj\n") << 1;
        QByteArray noise;
        for (int i = 0; i < 4096; ++i)
            noise.append(char((i * 7919 + 13) % 251));
        QTest::newRow("random bytes") << noise << 1;
    }
    void damagedFileIsRefusedAndChangesNothing()
    {
        QFETCH(QByteArray, text);
        QFETCH(int, number);
        const QString earlier = m_files.filePath(u"earlier.mbox"_s);
        write(earlier, "From a\nSubject: kept\n\nkept\n");
        QCOMPARE(importInto(earlier), 1);
        const QString path = m_files.filePath(u"damaged.mbox"_s);
        write(path, text);
        try {
            importInto(path);
            QFAIL("imported a damaged file");
        } catch (const MailboxImportError &error) {
            QCOMPARE(error.kind(), MailboxImportError::Kind::damagedFile);
            QCOMPARE(error.messageNumber(), number);
            QVERIFY2(error.description().contains(u"Nothing was imported"_s), qPrintable(error.description()));
        }
        QCOMPARE(db->integer(u"SELECT count(*) FROM messages"_s), 1);
        QCOMPARE(db->rows(u"SELECT subject FROM messages"_s).at(0).text(u"subject"_s), u"kept"_s);
        QCOMPARE(QDir(*MessageSources::folder()).entryList(QDir::Files).size(), 1);
        db->execute(u"DELETE FROM messages"_s);
    }

    // A file of one endless line, or of noise without a separator, is
    // refused without being held: it would be one message the size of the
    // file (held twice over, as it was read and as it was cut).
    void endlessFilesAreRefusedInBoundedMemory_data()
    {
        QTest::addColumn<QByteArray>("head");
        QTest::addColumn<char>("filler");
        QTest::newRow("one endless line") << QByteArray("From a@x Mon Jan  1 10:00:00 2024\nSubject: x\n\n") << 'x';
        QTest::newRow("noise") << QByteArray("\x89PNG\r\n") << '\n';
    }
    void endlessFilesAreRefusedInBoundedMemory()
    {
        QFETCH(QByteArray, head);
        QFETCH(char, filler);
        const QString path = m_files.filePath(u"endless.mbox"_s);
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(head);
            QByteArray chunk(1 << 20, 'y');
            for (qsizetype i = 0; i < chunk.size(); i += 97)
                chunk[i] = filler;
            for (int i = 0; i < 128; ++i)
                file.write(chunk);
        }
        QVERIFY(resetResidentPeak());
        const qint64 before = residentKilobytes("VmRSS:");
        try {
            importInto(path);
            QFAIL("imported an endless file");
        } catch (const MailboxImportError &error) {
            QCOMPARE(error.kind(), MailboxImportError::Kind::damagedFile);
            QCOMPARE(error.messageNumber(), 1);
        }
        const qint64 grown = residentKilobytes("VmHWM:") - before;
        QVERIFY2(grown < 32 * 1024, qPrintable(u"a 128 MB file grew the peak by %1 kB"_s.arg(grown)));
        QCOMPARE(importedRows(), 0);
    }

    void failedWriteStoresNothing()
    {
        const QString path = m_files.filePath(u"four.mbox"_s);
        write(path, "From a\nSubject: 1\n\nb\nFrom a\nSubject: 2\n\nb\nFrom a\nSubject: 3\n\nb\nFrom a\nSubject: 4\n\nb\n");
        // A refusal that no conflict rule covers, as a store failing under
        // the third write would give.
        db->execute(u"CREATE TEMP TRIGGER refuseThird BEFORE INSERT ON messages WHEN NEW.subject = '3' "
                    "BEGIN SELECT RAISE(ABORT, 'store refused'); END"_s);
        bool failed = false;
        try {
            importInto(path);
        } catch (const std::exception &) {
            failed = true;
        }
        db->execute(u"DROP TRIGGER temp.refuseThird"_s);
        QVERIFY(failed);
        QCOMPARE(db->integer(u"SELECT count(*) FROM messages"_s), 0);
        QCOMPARE(QDir(*MessageSources::folder()).entryList(QDir::Files).size(), 0);
    }

    // Mail deleted since (its row gone) and what an import that died left
    // lose their kept sources; live mail and files newer than the sweep's
    // moment keep theirs.
    void sourcesOfDeletedMailAreRemoved()
    {
        const QString path = m_files.filePath(u"two.mbox"_s);
        write(path, "From a\nSubject: kept\n\nb\nFrom a\nSubject: deleted\n\nb\n");
        QCOMPARE(importInto(path), 2);
        const QString keptID = db->rows(u"SELECT id FROM messages WHERE subject = 'kept'"_s).at(0).text(u"id"_s);
        db->execute(u"DELETE FROM messages WHERE subject = 'deleted'"_s);
        MessageSources::store(u"left-by-a-dead-import"_s, "Subject: x\n\nx\n");
        const QDateTime sweep = QDateTime::currentDateTime().addSecs(5);
        const QString newer = *MessageSources::folder() + u"/import-under-way.eml"_s;
        write(newer, "Subject: y\n\ny\n");
        {
            QFile file(newer);
            QVERIFY(file.open(QIODevice::ReadWrite));
            QVERIFY(file.setFileTime(sweep.addSecs(60), QFileDevice::FileModificationTime));
        }

        QCOMPARE(awaitTask(MessageSources::removeUnreferenced(DatabaseManager::shared(), sweep)), 2);
        QStringList left = QDir(*MessageSources::folder()).entryList(QDir::Files);
        left.sort();
        QStringList expected{u"import-under-way.eml"_s, keptID + u".eml"_s};
        expected.sort();
        QCOMPARE(left, expected);
        QCOMPARE(awaitTask(MessageSources::removeUnreferenced(DatabaseManager::shared(), sweep)), 0);
        db->execute(u"DELETE FROM messages"_s);
    }

    // Imported mail goes out byte for byte as it came; synced mail is
    // rebuilt with both bodies and its attachment's bytes. Python's email
    // package reads the same parts and bytes back, in the list's order.
    void exportWritesWhatEachMessageHolds()
    {
        const QString source = m_files.filePath(u"in.mbox"_s);
        writePythonMbox(source);
        QCOMPARE(importInto(source), 3);
        const QByteArray pdf("%PDF-1.4\n\x00\xff\x01 binary\n", 20);
        storedLikeSyncedMail(pdf);

        const QString path = m_files.filePath(u"out.mbox"_s);
        write(path, "an older file");
        const QList<MailboxExporter::Entry> entries =
            awaitTask(MailboxExporter::collect(test::processRepository(), rowsInDateOrder()));
        QCOMPARE(entries.size(), 4);
        MailboxExporter().exportMessages(entries, path);

        const QJsonArray read = pythonReads(path);
        const QJsonArray original = pythonReads(source);
        QCOMPARE(read.size(), 4);
        QCOMPARE(read[0][u"subject"_s].toString(), u"quoted"_s);
        // Python reads ">From " as it stands (it undoes no quoting): what it
        // reads here is what it reads from the file it wrote itself.
        QCOMPARE(read[0][u"text"_s], original[1][u"text"_s]);
        QCOMPARE(read[1][u"subject"_s], original[2][u"subject"_s]);
        QCOMPARE(read[1][u"text"_s].toString(), u"body three\n"_s);
        // The multipart message: the same bodies and attachment bytes as
        // the file it came from.
        QCOMPARE(read[2][u"subject"_s].toString(), u"Plans"_s);
        QCOMPARE(read[2][u"text"_s], original[0][u"text"_s]);
        QCOMPARE(read[2][u"html"_s], original[0][u"html"_s]);
        QCOMPARE(read[2][u"files"_s], original[0][u"files"_s]);
        QCOMPARE(read[2][u"files"_s].toArray().size(), 1);
        // The synced one, rebuilt.
        QCOMPARE(read[3][u"id"_s].toString(), u"<synced@x>"_s);
        QCOMPARE(read[3][u"from"_s].toString(), u"d@x"_s);
        QCOMPARE(read[3][u"date"_s].toString(), u"Fri, 01 Mar 2024 08:00:00 +0000"_s);
        QCOMPARE(read[3][u"text"_s].toString(), u"Hello from the server\nplain\n"_s);
        QCOMPARE(read[3][u"html"_s].toString(), u"<p>rich</p>\n"_s);
        const QJsonArray file = read[3][u"files"_s].toArray();
        QCOMPARE(file.size(), 1);
        QCOMPARE(file[0], QJsonValue(QJsonArray{u"report.pdf"_s, QString::fromLatin1(pdf.toHex())}));

        // And the importer reads its own file back into the same messages.
        db->execute(u"DELETE FROM messages"_s);
        QCOMPARE(importInto(path), 4);
        QCOMPARE(db->integer(u"SELECT count(*) FROM attachments"_s), 2);
        QCOMPARE(db->rows(u"SELECT bodyText FROM messages WHERE subject = 'quoted'"_s).at(0).text(u"bodyText"_s),
                 u"From the start\nok\n"_s);
        QCOMPARE(db->rows(u"SELECT bodyHTML FROM messages WHERE subject = 'synced'"_s).at(0).text(u"bodyHTML"_s).trimmed(),
                 u"<p>rich</p>"_s);
    }

    // Dovecot's mbox driver takes the exported file as a mailbox of its own:
    // both messages, the quoted body line as it was.
    void exportReadsBackInDovecot()
    {
        DovecotServer server;
        QString error;
        QVERIFY2(server.start(&error, {u"--mbox"_s}), qPrintable(error));
        QCOMPARE(server.doveadmAs(u"alice"_s, {u"mailbox"_s, u"create"_s, u"Exported"_s}), 0);

        MailboxExporter::Entry first;
        first.message.fromAddress = u"b@x"_s;
        first.message.messageIDRfc5322 = u"<1@x>"_s;
        first.message.subject = u"one"_s;
        first.message.bodyText = u"From here\r\nthe rest\r\n"_s;
        first.message.date = QDateTime(QDate(2024, 1, 1), QTime(10, 0), QTimeZone::utc());
        MailboxExporter::Entry second;
        second.message.date = first.message.date;
        second.source = QByteArray("Message-ID: <2@x>\r\nSubject: two\r\n\r\nplain\r\n");
        const QString path = m_files.filePath(u"dovecot.mbox"_s);
        MailboxExporter().exportMessages({first, second}, path);
        QFile exported(path);
        QVERIFY(exported.open(QIODevice::ReadOnly));
        QVERIFY(writeOwnedLike(server.workdir() + u"/mail/alice/mail/Exported"_s, exported.readAll()));

        QByteArray output;
        QCOMPARE(server.doveadm({u"-f"_s, u"json"_s, u"fetch"_s, u"-u"_s, u"alice"_s, u"hdr.message-id hdr.subject body"_s,
                                 u"mailbox"_s, u"Exported"_s, u"all"_s},
                                {}, &output),
                 0);
        const QJsonArray fetched = QJsonDocument::fromJson(output).array();
        QVERIFY2(fetched.size() == 2, output.constData());
        QCOMPARE(fetched[0][u"hdr.message-id"_s].toString(), u"<1@x>"_s);
        QVERIFY2(fetched[0][u"body"_s].toString().contains(u">From here"_s), qPrintable(fetched[0][u"body"_s].toString()));
        QCOMPARE(fetched[1][u"hdr.subject"_s].toString(), u"two"_s);
        QCOMPARE(fetched[1][u"body"_s].toString().replace(u"\r\n"_s, u"\n"_s).trimmed(), u"plain"_s);
    }

    // Years of mail in one file, in and out again: what the import holds at
    // once is about a message and what the export holds is a run of them,
    // not the file (the import read, parsed and wrote it whole, at three to
    // four times its size, and the export held every row, source and the
    // whole text at five times), and the export is the file it came from,
    // byte for byte.
    void yearsOfMailGoInAndOutInBoundedMemory()
    {
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
        QSKIP("AddressSanitizer keeps freed memory in quarantine, so the peak tells nothing of what is held");
#endif
#endif
        const QString source = m_files.filePath(u"years.mbox"_s);
        const int messages = 1500;
        const QByteArray body = writeYearsOfMinutes(source, messages);
        const qint64 fileKilobytes = QFileInfo(source).size() / 1024;
        // The writer's and a reader's page caches (8 and 32 MB) fill
        // whatever the file; the rest is a message or a run. Far less than
        // the file.
        const qint64 bound = 64 * 1024;
        QVERIFY(bound < fileKilobytes);

        QVERIFY(resetResidentPeak());
        qint64 before = residentKilobytes("VmRSS:");
        QCOMPARE(awaitTask(MailboxImporter(DatabaseManager::shared(), test::processAttachmentCache(),
                                           test::processRepository().changes())
                               .importMessages(QUrl::fromLocalFile(source), u"acct"_s),
                           std::chrono::seconds(240)),
                 messages);
        qint64 grown = residentKilobytes("VmHWM:") - before;
        QVERIFY2(grown < bound, qPrintable(u"a %1 kB import grew the peak by %2 kB"_s.arg(fileKilobytes).arg(grown)));
        QCOMPARE(importedRows(), messages);
        QCOMPARE(db->rows(u"SELECT bodyText FROM messages WHERE subject = 'minutes 1499'"_s).at(0).text(u"bodyText"_s),
                 QString::fromUtf8(body));

        const QString path = m_files.filePath(u"export.mbox"_s);
        QVERIFY(resetResidentPeak());
        before = residentKilobytes("VmRSS:");
        awaitTask(MailboxExporter().exportMessages(test::processRepository(), idsInSubjectOrder() + QStringList{u"gone"_s},
                                                   path),
                  std::chrono::seconds(240));
        grown = residentKilobytes("VmHWM:") - before;
        QVERIFY2(grown < bound, qPrintable(u"a %1 kB export grew the peak by %2 kB"_s.arg(fileKilobytes).arg(grown)));
        QFile original(source);
        QFile exported(path);
        QVERIFY(original.open(QIODevice::ReadOnly) && exported.open(QIODevice::ReadOnly));
        QVERIFY(original.readAll() == exported.readAll());
        db->execute(u"DELETE FROM messages"_s);
    }

    void failedExportLeavesTheFile()
    {
        // A message that cannot be read: nothing is written, an earlier
        // file stays whole.
        const QString earlier = m_files.filePath(u"earlier.mbox"_s);
        write(earlier, "From a\nSubject: kept\n\nkept\n");
        db->execute(u"ALTER TABLE messages RENAME TO messages_away"_s);
        bool failed = false;
        try {
            awaitTask(MailboxExporter().exportMessages(test::processRepository(), {u"m1"_s}, earlier));
        } catch (const std::exception &) {
            failed = true;
        }
        db->execute(u"ALTER TABLE messages_away RENAME TO messages"_s);
        QVERIFY(failed);
        QFile kept(earlier);
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), QByteArray("From a\nSubject: kept\n\nkept\n"));
        QCOMPARE(QDir(m_files.path()).entryList(QDir::Files | QDir::Hidden).filter(u"earlier"_s), QStringList{u"earlier.mbox"_s});
        // Ids without a row: an empty file.
        awaitTask(MailboxExporter().exportMessages(test::processRepository(), {u"gone"_s}, earlier));
        QCOMPARE(QFileInfo(earlier).size(), 0);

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
