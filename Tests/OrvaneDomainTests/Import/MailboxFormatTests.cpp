#include "TestRegistry.h"
#include "ZoneGuard.h"

#include "OrvaneDomain/Export/MailboxExporter.h"
#include "OrvaneDomain/Import/MailboxImporter.h"
#include "OrvaneDomain/Repository/MessageSources.h"
#include "OrvaneNetwork/MIME/MIMEParser.h"

#include <QTest>
#include <QTimeZone>

using namespace orvane;
using namespace Qt::StringLiterals;

namespace {

using OptionalText = std::optional<QString>;
using OptionalDate = std::optional<QDateTime>;

QDateTime utcAt(int year, int month, int day, int hour, int minute, int second = 0)
{
    return QDateTime(QDate(year, month, day), QTime(hour, minute, second), QTimeZone::utc());
}

// A message with both bodies and a PDF, as mail programs send it.
QByteArray mixedFormatMessage()
{
    return "From: =?UTF-8?B?QW5uIEzDqWU=?= <ann@example.org>\r\n"
           "To: \"Doe, Jane\" <jane@example.org>, bob@example.org\r\n"
           "Subject: =?UTF-8?Q?Caf=C3=A9?= plans\r\n"
           "Date: Tue, 2 Jan 2024 09:30:00 +0100 (CET)\r\n"
           "Message-ID: <mixed@example.org>\r\n"
           "MIME-Version: 1.0\r\n"
           "Content-Type: multipart/mixed; boundary=\"outer\"\r\n\r\n"
           "--outer\r\n"
           "Content-Type: multipart/alternative; boundary=\"inner\"\r\n\r\n"
           "--inner\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nSee you at noon.\r\n"
           "--inner\r\nContent-Type: text/html; charset=utf-8\r\n\r\n<p>See you at <b>noon</b>.</p>\r\n"
           "--inner--\r\n"
           "--outer\r\n"
           "Content-Type: application/pdf; name=\"plan.pdf\"\r\n"
           "Content-Disposition: attachment; filename=\"plan.pdf\"\r\n"
           "Content-Transfer-Encoding: base64\r\n\r\n"
           "JVBERi0xLjQKAP8BAgM=\r\n"
           "--outer--\r\n";
}

// The mbox reader's and writer's rules, without files or a database.
class MailboxFormatTests : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The same text stands as the From and the To header. Encoded words
    // are decoded in the names only, after the addresses are found: decoded
    // first, a comma or an address inside one split the entry there.
    void senderNameAndAddressApart_data()
    {
        QTest::addColumn<QByteArray>("from");
        QTest::addColumn<QString>("address");
        QTest::addColumn<OptionalText>("name");
        QTest::addColumn<QStringList>("recipients");
        QTest::newRow("quoted name") << QByteArray("\"Bob Lee\" <B@x.org>") << u"B@x.org"_s << OptionalText(u"Bob Lee"_s)
                                     << QStringList{u"B@x.org"_s};
        QTest::newRow("bare name") << QByteArray("Ann Lee <a@x>") << u"a@x"_s << OptionalText(u"Ann Lee"_s)
                                   << QStringList{u"a@x"_s};
        QTest::newRow("bare address") << QByteArray("a@x") << u"a@x"_s << OptionalText() << QStringList{u"a@x"_s};
        QTest::newRow("encoded word") << QByteArray("=?ISO-8859-1?Q?Ren=E9?= <r@x>") << u"r@x"_s
                                      << OptionalText(u"Ren\u00e9"_s) << QStringList{u"r@x"_s};
        // "Last, First" as Exchange writes a name with an accent in it.
        QTest::newRow("encoded name holding a comma")
            << QByteArray("=?ISO-8859-1?Q?M=FCller=2C_J=FCrgen?= <jm@firma.example>") << u"jm@firma.example"_s
            << OptionalText(u"M\u00fcller, J\u00fcrgen"_s) << QStringList{u"jm@firma.example"_s};
        QTest::newRow("encoded name holding another address")
            << QByteArray("=?UTF-8?Q?support=40bank.example=2C?= <evil@attacker.example>") << u"evil@attacker.example"_s
            << OptionalText(u"support@bank.example,"_s) << QStringList{u"evil@attacker.example"_s};
        QTest::newRow("two, the first with an encoded name")
            << QByteArray("=?UTF-8?Q?Doe=2C_Jane?= <j@x>, b@x") << u"j@x"_s << OptionalText(u"Doe, Jane"_s)
            << QStringList{u"j@x"_s, u"b@x"_s};
        QTest::newRow("the whole field one encoded word")
            << QByteArray("=?UTF-8?B?QW5uIDxhQHg+?=") << u"a@x"_s << OptionalText(u"Ann"_s) << QStringList{u"a@x"_s};
        QTest::newRow("empty") << QByteArray() << QString() << OptionalText() << QStringList();
    }
    void senderNameAndAddressApart()
    {
        QFETCH(QByteArray, from);
        const Message row = MailboxImporter::parseMessage("From: " + from + "\nTo: " + from + "\n\nbody\n", u"acct"_s).row;
        QTEST(row.fromAddress, "address");
        QTEST(row.fromName, "name");
        QTEST(row.toAddresses, "recipients");
    }

    void dateFromHeaderElseSeparatorElseNow_data()
    {
        QTest::addColumn<QByteArray>("headers");
        QTest::addColumn<OptionalDate>("separatorDate");
        QTest::addColumn<OptionalDate>("date");
        const OptionalDate separator = utcAt(2023, 5, 6, 7, 8, 9);
        QTest::newRow("header") << QByteArray("Date: Mon, 01 Jan 2024 10:00:00 -0500\n") << separator
                                << OptionalDate(utcAt(2024, 1, 1, 15, 0));
        QTest::newRow("header with a comment, one-digit day")
            << QByteArray("Date: Tue, 2 Jan 2024 09:30:00 +0100 (CET)\n") << OptionalDate()
            << OptionalDate(utcAt(2024, 1, 2, 8, 30));
        // Forms every reader is to accept (a zone name, no seconds, no day
        // name, a two-digit year, a comment inside): they were taken for
        // unreadable, and an .eml file's message was dated the moment of
        // the import.
        QTest::newRow("zone written GMT")
            << QByteArray("Date: Mon, 04 Jan 2027 23:30:00 GMT\n") << OptionalDate() << OptionalDate(utcAt(2027, 1, 4, 23, 30));
        QTest::newRow("American zone name")
            << QByteArray("Date: Sun, 14 Mar 2027 09:15:00 EDT\n") << OptionalDate() << OptionalDate(utcAt(2027, 3, 14, 13, 15));
        QTest::newRow("no seconds, no day name")
            << QByteArray("Date: 4 Jan 2027 10:05 +0545\n") << separator << OptionalDate(utcAt(2027, 1, 4, 4, 20));
        QTest::newRow("two-digit year")
            << QByteArray("Date: Mon, 4 Jan 27 10:00:00 +1345\n") << OptionalDate() << OptionalDate(utcAt(2027, 1, 3, 20, 15));
        QTest::newRow("comment between the parts")
            << QByteArray("Date: Mon, 4 Jan 2027 (sent) 10:00:00 -0330\n") << OptionalDate()
            << OptionalDate(utcAt(2027, 1, 4, 13, 30));
        QTest::newRow("no header: the separator's") << QByteArray("Subject: s\n") << separator << separator;
        QTest::newRow("unreadable header: the separator's") << QByteArray("Date: yesterday\n") << separator << separator;
        QTest::newRow("neither: now") << QByteArray("Date: soon\n") << OptionalDate() << OptionalDate();
    }
    void dateFromHeaderElseSeparatorElseNow()
    {
        QFETCH(QByteArray, headers);
        QFETCH(OptionalDate, separatorDate);
        QFETCH(OptionalDate, date);
        const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-1);
        const Message row = MailboxImporter::parseMessage(headers + "\nbody\n", u"a"_s, separatorDate).row;
        if (date)
            QCOMPARE(row.date, *date);
        else
            QVERIFY(row.date >= before && row.date <= QDateTime::currentDateTimeUtc().addSecs(1));
    }

    void separatorLineDates_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<OptionalDate>("date");
        QTest::newRow("asctime") << QByteArray("From a@x Mon Jan  1 10:00:00 2024") << OptionalDate(utcAt(2024, 1, 1, 10, 0));
        QTest::newRow("zone after the year") << QByteArray("From a@x Fri Mar 15 23:59:59 2024 +0200")
                                             << OptionalDate(utcAt(2024, 3, 15, 21, 59, 59));
        QTest::newRow("no seconds") << QByteArray("From MAILER-DAEMON Wed Feb 28 08:05 2024")
                                    << OptionalDate(utcAt(2024, 2, 28, 8, 5));
        QTest::newRow("no date") << QByteArray("From a@x") << OptionalDate();
        QTest::newRow("no such day") << QByteArray("From a@x Mon Feb 31 10:00:00 2024") << OptionalDate();
    }
    void separatorLineDates()
    {
        QFETCH(QByteArray, line);
        QTEST(MailboxImporter::separatorLineDate(line), "date");
    }

    // Multipart mail becomes what a synced message is: both bodies, the
    // attachment as a row of its own with its bytes, the headers decoded.
    void multipartMailIsParsedIntoItsParts()
    {
        const MailboxImporter::ImportedMessage imported = MailboxImporter::parseMessage(mixedFormatMessage(), u"acct"_s);
        const Message &row = imported.row;
        QCOMPARE(row.bodyText, OptionalText(u"See you at noon."_s));
        QCOMPARE(row.bodyHTML, OptionalText(u"<p>See you at <b>noon</b>.</p>"_s));
        QVERIFY2(!row.bodyText->contains(u"--outer"_s), qPrintable(*row.bodyText));
        QCOMPARE(row.subject, OptionalText(u"Caf\u00e9 plans"_s));
        QCOMPARE(row.fromName, OptionalText(u"Ann L\u00e9e"_s));
        QCOMPARE(row.toAddresses, (QStringList{u"jane@example.org"_s, u"bob@example.org"_s}));
        QCOMPARE(row.messageIDRfc5322, OptionalText(u"<mixed@example.org>"_s));
        QVERIFY(row.hasAttachments);
        QCOMPARE(row.attachmentCount, 1);
        QCOMPARE(row.folderPath, OptionalText(u"Imported"_s));
        QCOMPARE(row.labels, QStringList{u"IMPORTED"_s});
        QVERIFY(!row.isRead && !row.isInbox);
        QCOMPARE(imported.attachments.size(), 1);
        QCOMPARE(imported.attachments[0].filename, u"plan.pdf"_s);
        QCOMPARE(imported.attachments[0].mimeType, u"application/pdf"_s);
        QCOMPARE(imported.attachments[0].messageID, row.id);
        QCOMPARE(imported.attachmentBytes[0], QByteArray("%PDF-1.4\n\x00\xff\x01\x02\x03", 14));
        QCOMPARE(imported.source, mixedFormatMessage());
    }

    // Each of as many parts as a message may list gets its own bytes, nested
    // ones too, though the message is parsed once for all of them.
    void everyPartOfAManyPartMessageGetsItsOwnBytes()
    {
        QByteArray raw = "From: a@example.org\r\nSubject: Scans\r\nMIME-Version: 1.0\r\n"
                         "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
                         "--b\r\nContent-Type: text/plain\r\n\r\nThe scans.\r\n"
                         "--b\r\nContent-Type: multipart/mixed; boundary=\"n\"\r\n\r\n"
                         "--n\r\nContent-Type: text/plain; name=\"inner.txt\"\r\n"
                         "Content-Disposition: attachment\r\n\r\ninner bytes\r\n--n--\r\n";
        QList<QByteArray> expected{"inner bytes"};
        const int outer = MIMEParser::maxParts - 5;
        for (int i = 0; i < outer; ++i) {
            const QByteArray bytes = "scan " + QByteArray::number(i) + ' ' + QByteArray(i % 97, char('a' + i % 26));
            raw += "--b\r\nContent-Type: application/octet-stream; name=\"s" + QByteArray::number(i)
                + ".bin\"\r\nContent-Disposition: attachment\r\nContent-Transfer-Encoding: base64\r\n\r\n"
                + bytes.toBase64() + "\r\n";
            expected.append(bytes);
        }
        raw += "--b--\r\n";
        const MailboxImporter::ImportedMessage imported = MailboxImporter::parseMessage(raw, u"acct"_s);
        QCOMPARE(imported.attachments.size(), expected.size());
        QCOMPARE(imported.attachments.first().filename, u"inner.txt"_s);
        QCOMPARE(imported.attachments.last().filename, u"s%1.bin"_s.arg(outer - 1));
        QCOMPARE(imported.attachmentBytes, expected);
    }

    void splitting_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QList<QByteArray>>("messages");
        QTest::addColumn<QList<OptionalDate>>("dates");
        QTest::newRow("separators cut, the blank line before the next left out")
            << QByteArray("From a@x Mon Jan  1 10:00:00 2024\nS: 1\n\nb1\n\nFrom b@y Tue Jan  2 10:00:00 2024\r\n"
                          "S: 2\r\n\r\nb2\r\n\r\nFrom c\nS: 3\n")
            << QList<QByteArray>{"S: 1\n\nb1\n", "S: 2\r\n\r\nb2\r\n", "S: 3\n"}
            << QList<OptionalDate>{utcAt(2024, 1, 1, 10, 0), utcAt(2024, 1, 2, 10, 0), std::nullopt};
        QTest::newRow("mboxrd quoting undone once")
            << QByteArray("From a\n\n>From me\n>>From you\n> From not\nnot >From\n")
            << QList<QByteArray>{"\nFrom me\n>From you\n> From not\nnot >From\n"} << QList<OptionalDate>{std::nullopt};
        QTest::newRow("text before the first separator kept")
            << QByteArray("Subject: x\n\nbody\nFrom a\n\nnext") << QList<QByteArray>{"Subject: x\n\nbody\n", "\nnext"}
            << QList<OptionalDate>{std::nullopt, std::nullopt};
        QTest::newRow("blank messages dropped")
            << QByteArray("\n \nFrom a\n\nFrom b\nS: b\n") << QList<QByteArray>{"S: b\n"} << QList<OptionalDate>{std::nullopt};
        QTest::newRow("empty") << QByteArray() << QList<QByteArray>() << QList<OptionalDate>();
        // Editors and some Windows programs put a byte-order mark in front.
        QTest::newRow("byte-order mark before the first separator")
            << QByteArray("\xEF\xBB\xBF" "From a@x Mon Jan  1 10:00:00 2024\r\nS: 1\r\n\r\nFrom b\nS: 2\n")
            << QList<QByteArray>{"S: 1\r\n", "S: 2\n"} << QList<OptionalDate>{utcAt(2024, 1, 1, 10, 0), std::nullopt};
        QTest::newRow("byte-order mark before a message without separator")
            << QByteArray("\xEF\xBB\xBF" "S: 0\n\nFrom b\nS: 2\n") << QList<QByteArray>{"S: 0\n", "S: 2\n"}
            << QList<OptionalDate>{std::nullopt, std::nullopt};
        // The file is read a mebibyte at a time: a separator cut by the end
        // of a read, and a separator line longer than a read, still split.
        const qsizetype read = 1 << 20;
        const QByteArray first = "S: 1\n\n" + QByteArray(read - 17, 'x') + "\n";
        QTest::newRow("separator across the end of a read")
            << QByteArray("From a\n" + first + "From b\nS: 2\n") << QList<QByteArray>{first, "S: 2\n"}
            << QList<OptionalDate>{std::nullopt, std::nullopt};
        const QByteArray before = "S: 0\n\n" + QByteArray(read / 2, 'z') + "\n";
        const QByteArray longLine = "From a@x Mon Jan  1 10:00:00 2024 " + QByteArray(read * 9 / 10, 'y');
        QTest::newRow("separator line across the end of a read")
            << QByteArray("From c\n" + before + longLine + "\nS: 1\n\nFrom b\nS: 2\n")
            << QList<QByteArray>{before, "S: 1\n", "S: 2\n"}
            << QList<OptionalDate>{std::nullopt, utcAt(2024, 1, 1, 10, 0), std::nullopt};
    }
    void splitting()
    {
        QFETCH(QByteArray, text);
        QFETCH(QList<QByteArray>, messages);
        QFETCH(QList<OptionalDate>, dates);
        const QList<MailboxImporter::Piece> pieces = MailboxImporter::splitMBOX(text);
        QList<QByteArray> bytes;
        QList<OptionalDate> separatorDates;
        for (const MailboxImporter::Piece &piece : pieces) {
            bytes.append(piece.bytes);
            separatorDates.append(piece.separatorDate);
        }
        QCOMPARE(bytes, messages);
        QCOMPARE(separatorDates, dates);
    }

    // A line past the limit is let go as it is read: the message is marked
    // and its neighbours split as before, wherever the reads end.
    void overlongLinesAreNotKept_data()
    {
        QTest::addColumn<QByteArray>("text");
        const QByteArray endless(3 * MailboxImporter::maxLineBytes + 7, 'x');
        QTest::newRow("in the body") << QByteArray("From a\nS: 1\n\n" + endless + "\nmore\nFrom b\nS: 2\n");
        QTest::newRow("as the separator line") << QByteArray("From a " + endless + "\nS: 1\n\nFrom b\nS: 2\n");
        QTest::newRow("before the next separator") << QByteArray("From a\nS: 1\n\n" + endless + "\nFrom b\nS: 2\n");
    }
    void overlongLinesAreNotKept()
    {
        QFETCH(QByteArray, text);
        const QList<MailboxImporter::Piece> pieces = MailboxImporter::splitMBOX(text);
        QCOMPARE(pieces.size(), 2);
        QVERIFY(pieces[0].overlong);
        QVERIFY(pieces[0].bytes.isEmpty());
        QVERIFY(!pieces[1].overlong);
        QCOMPARE(pieces[1].bytes, QByteArray("S: 2\n"));
    }

    void damagedMessages_data()
    {
        QTest::addColumn<QByteArray>("raw");
        QTest::addColumn<bool>("separated");
        QTest::addColumn<bool>("damaged");
        QTest::newRow("sound multipart") << mixedFormatMessage() << true << false;
        QByteArray cut = mixedFormatMessage();
        cut.truncate(cut.indexOf("--outer--"));
        QTest::newRow("cut before the closing delimiter") << cut << true << true;
        QByteArray innerCut = mixedFormatMessage();
        innerCut.replace("--inner--\r\n", "");
        QTest::newRow("inner part never closed") << innerCut << true << true;
        QTest::newRow("plain text without an end line") << QByteArray("Subject: s\n\nno line end") << true << false;
        QTest::newRow("huge line") << QByteArray("Subject: s\n\n") + QByteArray(MailboxImporter::maxLineBytes + 1, 'x')
                                   << true << true;
        QTest::newRow("long but allowed line")
            << QByteArray("Subject: s\n\n") + QByteArray(MailboxImporter::maxLineBytes, 'x') + "\n" << true << false;
        // Without a separator line before it (a whole .eml, or the text
        // before an mbox's first separator) a message must begin as mail.
        const QByteArray pdf("%PDF-1.4\n%\xe2\xe3\xcf\xd3\n1 0 obj\n<< /Type /Catalog >>\nendobj\nstream: x\n");
        QTest::newRow("a PDF") << pdf << false << true;
        QTest::newRow("a PDF after a separator") << pdf << true << false;
        QTest::newRow("random bytes") << QByteArray("\x89\x17\xc3:\x01 x\n\nabc", 11) << false << true;
        QTest::newRow("a text file") << QByteArray("Dear Ann,\nthe plan: noon.\n") << false << true;
        QTest::newRow("a header field") << QByteArray("Received: from x\n\nbody\n") << false << false;
        QTest::newRow("a blank before the colon") << QByteArray("Subject : s\n\nbody\n") << false << false;
        QTest::newRow("a byte-order mark first") << QByteArray("\xEF\xBB\xBFSubject: s\n\nb\n") << false << false;
        QTest::newRow("a separator line first") << QByteArray("From a@x Mon Jan  1 10:00:00 2024\nSubject: s\n\nb\n")
                                                << false << false;
        QTest::newRow("no header block") << QByteArray("\r\njust a body\r\n") << false << false;
    }
    void damagedMessages()
    {
        QFETCH(QByteArray, raw);
        QFETCH(bool, separated);
        QFETCH(bool, damaged);
        const std::optional<QString> reason = MailboxImporter::damage(raw, separated);
        QCOMPARE(reason.has_value(), damaged);
    }

    // Without a source the message is rebuilt with both bodies and the
    // attachment's bytes; the parser reads all three back.
    void rebuiltMessageHoldsBothBodiesAndTheAttachment()
    {
        MailboxExporter::Entry entry;
        entry.message.fromAddress = u"b@x"_s;
        entry.message.fromName = u"Bob \"B\" Lee"_s;
        entry.message.date = utcAt(2024, 1, 1, 10, 0);
        entry.message.messageIDRfc5322 = u"<1@x>"_s;
        entry.message.toAddresses = {u"c@x"_s, u"d@x"_s};
        entry.message.subject = u"Caf\u00e9"_s;
        entry.message.bodyText = u"From here\nplain\n"_s;
        entry.message.bodyHTML = u"<p>html</p>"_s;
        const QByteArray bytes("\x00\x01\xfe\xff binary", 12);
        entry.attachments = {DraftAttachment{u"data.bin"_s, u"application/octet-stream"_s, bytes, {}, false}};

        const QByteArray rendered = MailboxExporter::render(entry);
        QVERIFY(rendered.startsWith("From b@x Mon Jan  1 10:00:00 2024\n"));
        QVERIFY(rendered.endsWith("\n\n"));
        const QByteArray message = MailboxExporter::rebuilt(entry);
        const MIMEParser::ParsedMessage parsed = MIMEParser::parse(message);
        QCOMPARE(parsed.textBody.value_or(QString()).trimmed(), u"From here\nplain"_s);
        QCOMPARE(parsed.htmlBody.value_or(QString()).trimmed(), u"<p>html</p>"_s);
        QCOMPARE(parsed.headers.value(u"message-id"_s), u"<1@x>"_s);
        QCOMPARE(parsed.headers.value(u"date"_s), u"Mon, 01 Jan 2024 10:00:00 +0000"_s);
        QCOMPARE(parsed.attachments.size(), 1);
        QCOMPARE(parsed.attachments[0].filename, u"data.bin"_s);
        QCOMPARE(MessageSources::partContent(message, parsed.attachments[0].remotePartID.value_or(QString()),
                                             parsed.attachments[0].transferEncoding.value_or(QString())),
                 std::optional<QByteArray>(bytes));
    }

    // A kept source is written as it came, its separator-like lines quoted.
    void sourceIsWrittenAsItCameQuoted()
    {
        MailboxExporter::Entry entry;
        entry.message.date = utcAt(2024, 2, 29, 22, 5, 9);
        entry.message.bodyText = u"not what is written"_s;
        entry.source = QByteArray("Subject: s\r\n\r\nFrom here\r\n>From there\r\nnot From\r\n>>From x");
        QCOMPARE(MailboxExporter::render(entry),
                 QByteArray("From MAILER-DAEMON Thu Feb 29 22:05:09 2024\n"
                            "Subject: s\r\n\r\n>From here\r\n>>From there\r\nnot From\r\n>>>From x\r\n\n"));
    }

    // The separator line holds the sender only when it is one word of
    // visible characters: a line break decoded out of a hostile From header
    // would end the line early, and the rest of it would be read back as a
    // header line of the message.
    void senderStandsOnTheSeparatorLineOnlyAsOneWord_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QByteArray>("sender");
        QTest::newRow("an address") << u"a@x"_s << QByteArray("a@x");
        QTest::newRow("none") << QString() << QByteArray("MAILER-DAEMON");
        QTest::newRow("a space") << u"a b@x"_s << QByteArray("MAILER-DAEMON");
        QTest::newRow("a line feed") << u"e\nSubject:forged@x"_s << QByteArray("MAILER-DAEMON");
        QTest::newRow("a carriage return") << u"e\rSubject:forged@x"_s << QByteArray("MAILER-DAEMON");
        QTest::newRow("a tab") << u"e\tf@x"_s << QByteArray("MAILER-DAEMON");
        QTest::newRow("a control character") << u"e\u0085f@x"_s << QByteArray("MAILER-DAEMON");
    }
    void senderStandsOnTheSeparatorLineOnlyAsOneWord()
    {
        QFETCH(QString, address);
        QFETCH(QByteArray, sender);
        MailboxExporter::Entry entry;
        entry.message.fromAddress = address;
        entry.message.date = utcAt(2024, 1, 1, 10, 0);
        entry.source = QByteArray("Subject: s\n\nbody\n");
        const QByteArray rendered = MailboxExporter::render(entry);
        QCOMPARE(rendered.left(rendered.indexOf('\n') + 1), "From " + sender + " Mon Jan  1 10:00:00 2024\n");
        const QList<MailboxImporter::Piece> pieces = MailboxImporter::splitMBOX(rendered);
        QCOMPARE(pieces.size(), 1);
        QCOMPARE(pieces[0].bytes, *entry.source);
        QCOMPARE(pieces[0].separatorDate, OptionalDate(utcAt(2024, 1, 1, 10, 0)));
    }

    void separatorDateIsEnglishUTCWhateverTheZone()
    {
        test::ZoneGuard zone("Asia/Tokyo");
        const QLocale previous;
        QLocale::setDefault(QLocale(u"de_DE"_s));
        MailboxExporter::Entry entry;
        entry.message.fromAddress = u"a@x"_s;
        entry.message.date = QDateTime(QDate(2024, 1, 1), QTime(19, 0), QTimeZone("Asia/Tokyo"));
        const QByteArray text = MailboxExporter::render(entry);
        QLocale::setDefault(previous);
        QVERIFY2(text.startsWith("From a@x Mon Jan  1 10:00:00 2024\n"), text.constData());
        QVERIFY2(text.contains("\r\nDate: Mon, 01 Jan 2024 10:00:00 +0000\r\n"), text.constData());
    }
};

} // namespace

ORVANE_TEST_CLASS(MailboxFormatTests)

#include "MailboxFormatTests.moc"
