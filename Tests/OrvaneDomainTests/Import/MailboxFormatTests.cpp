#include "TestRegistry.h"
#include "ZoneGuard.h"

#include "OrvaneDomain/Export/MailboxExporter.h"
#include "OrvaneDomain/Import/MailboxImporter.h"

#include <QTest>
#include <QTimeZone>

using namespace orvane;
using namespace Qt::StringLiterals;

namespace {

using OptionalText = std::optional<QString>;

// The mbox reader's and writer's text rules, without files or a database.
class MailboxFormatTests : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void addressOfFromValue_data()
    {
        QTest::addColumn<OptionalText>("from");
        QTest::addColumn<OptionalText>("address");
        QTest::newRow("absent") << OptionalText() << OptionalText();
        QTest::newRow("name and brackets") << OptionalText(u"\"Bob\" <B@x.org>"_s) << OptionalText(u"B@x.org"_s);
        QTest::newRow("bare") << OptionalText(u"a@x"_s) << OptionalText(u"a@x"_s);
        QTest::newRow("words then address") << OptionalText(u"Ann  Lee a@x"_s) << OptionalText(u"a@x"_s);
        QTest::newRow("brackets reversed keep the last word") << OptionalText(u"x> <y"_s) << OptionalText(u"<y"_s);
        QTest::newRow("only spaces") << OptionalText(u"   "_s) << OptionalText();
        QTest::newRow("tab does not separate") << OptionalText(u"a\tb"_s) << OptionalText(u"a\tb"_s);
    }
    void addressOfFromValue()
    {
        QFETCH(OptionalText, from);
        QFETCH(OptionalText, address);
        QCOMPARE(MailboxImporter::address(from), address);
    }

    void messageFields_data()
    {
        QTest::addColumn<QString>("raw");
        QTest::addColumn<OptionalText>("messageID");
        QTest::addColumn<QString>("fromAddress");
        QTest::addColumn<OptionalText>("fromName");
        QTest::addColumn<QStringList>("to");
        QTest::addColumn<OptionalText>("subject");
        QTest::addColumn<QString>("body");

        const QString lf = u"From a@x Mon Jan  1 10:00:00 2024\nMessage-ID: <1@x>\nFrom: \"Bob\" <b@x>\n"
                           "To: c@x, d@x\nSubject: Hi\n\nline one\n\nline two\n"_s;
        QTest::newRow("LF") << lf << OptionalText(u"<1@x>"_s) << u"b@x"_s << OptionalText(u"\"Bob\" <b@x>"_s)
                            << QStringList{u"c@x, d@x"_s} << OptionalText(u"Hi"_s) << u"line one\n\nline two\n"_s;
        QString crlf = lf;
        crlf.replace(u"\n"_s, u"\r\n"_s);
        QTest::newRow("CRLF keeps the body's line ends")
            << crlf << OptionalText(u"<1@x>"_s) << u"b@x"_s << OptionalText(u"\"Bob\" <b@x>"_s)
            << QStringList{u"c@x, d@x"_s} << OptionalText(u"Hi"_s) << u"line one\r\n\r\nline two\r\n"_s;
        QTest::newRow("folded subject keeps its first line, empty values stay present")
            << u"Subject: first\n second\nTo:\nFrom:\n\nb"_s << OptionalText() << QString() << OptionalText(u""_s)
            << QStringList{QString()} << OptionalText(u"first"_s) << u"b"_s;
        QTest::newRow("no empty line: all header")
            << u"Subject: s\nReceived: one\nReceived: two"_s << OptionalText() << QString() << OptionalText()
            << QStringList() << OptionalText(u"s"_s) << QString();
        QTest::newRow("starts with two line ends")
            << u"\r\n\r\nSubject: body text"_s << OptionalText() << QString() << OptionalText() << QStringList()
            << OptionalText() << u"Subject: body text"_s;
        QTest::newRow("name and value trimmed, case folded")
            << u"  SUBJECT \t:  spaced\u00a0 \n\n"_s << OptionalText() << QString() << OptionalText() << QStringList()
            << OptionalText(u"spaced"_s) << QString();
    }
    void messageFields()
    {
        QFETCH(QString, raw);
        const Message row = MailboxImporter::parseRFC2822(raw, u"acct"_s);
        QTEST(row.messageIDRfc5322, "messageID");
        QTEST(row.fromAddress, "fromAddress");
        QTEST(row.fromName, "fromName");
        QTEST(row.toAddresses, "to");
        QTEST(row.subject, "subject");
        QTEST(*row.bodyText, "body");
        QCOMPARE(row.accountID, u"acct"_s);
        QCOMPARE(row.folderPath, OptionalText(u"Imported"_s));
        QCOMPARE(row.labels, QStringList{u"IMPORTED"_s});
        QVERIFY(!row.isRead && !row.isInbox);
        QCOMPARE(row.id, row.id.toUpper());
    }

    void snippetCountsPerceivedCharacters()
    {
        const QString body = QString(299, u'a') + u"e\u0301"_s;
        const Message row = MailboxImporter::parseRFC2822(u"Subject: s\n\n"_s + body, u"a"_s);
        QCOMPARE(row.snippet->size(), 240);
        // 239 letters and a composed accent: the accent stays with its letter.
        const QString accented = QString(239, u'a') + u"e\u0301"_s + u"zz"_s;
        QCOMPARE(*MailboxImporter::parseRFC2822(u"\n\n"_s + accented, u"a"_s).snippet,
                 QString(239, u'a') + u"e\u0301"_s);
    }

    void splitting_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("pieces");
        QTest::newRow("three, separators cut")
            << u"From a x\nS: 1\n\nb1\nFrom b y\r\nS: 2\n\nb2\r\nFrom c z\nS: 3\n"_s
            << QStringList{u"From a x\nS: 1\n\nb1"_s, u"b y\r\nS: 2\n\nb2\r"_s, u"c z\nS: 3\n"_s};
        QTest::newRow("quoted From stays") << u"From a\n\n>From me\n"_s << QStringList{u"From a\n\n>From me\n"_s};
        QTest::newRow("blank pieces dropped") << u"\n \nFrom \nFrom a\n"_s << QStringList{u"a\n"_s};
        QTest::newRow("no separator is one message") << u"Subject: x\n\nbody"_s << QStringList{u"Subject: x\n\nbody"_s};
        QTest::newRow("empty") << QString() << QStringList();
    }
    void splitting()
    {
        QFETCH(QString, text);
        QTEST(MailboxImporter::splitMBOX(text), "pieces");
    }

    void decodingFallsBackToLatin1()
    {
        QCOMPARE(MailboxImporter::decode("caf\xc3\xa9"), u"caf\u00e9"_s);
        QCOMPARE(MailboxImporter::decode("caf\xe9"), u"caf\u00e9"_s);
    }

    void renderedMessage_data()
    {
        QTest::addColumn<Message>("message");
        QTest::addColumn<QString>("text");
        Message full;
        full.fromAddress = u"b@x"_s;
        full.fromName = u"Bob \"B\" Lee"_s;
        full.date = QDateTime(QDate(2024, 1, 1), QTime(10, 0), QTimeZone::utc());
        full.messageIDRfc5322 = u"<1@x>"_s;
        full.toAddresses = {u"c@x"_s, u"d@x"_s, u"e@x"_s};
        full.subject = u"Caf\u00e9"_s;
        full.bodyText = u"From here\n>From there\nnot From\r\n>>From x"_s;
        QTest::newRow("all fields, From lines quoted once more")
            << full
            << u"From b@x Mon Jan  1 10:00:00 2024\r\nMessage-ID: <1@x>\r\nDate: Mon, 01 Jan 2024 10:00:00 +0000\r\n"
               "From: \"Bob \\\"B\\\" Lee\" <b@x>\r\nTo: c@x, d@x, e@x\r\nSubject: Caf\u00e9\r\nMIME-Version: 1.0\r\n"
               "Content-Type: text/plain; charset=UTF-8\r\n\r\n>From here\n>>From there\nnot From\r\n>>>From x"_s;
        Message bare;
        bare.date = QDateTime(QDate(2024, 2, 29), QTime(23, 5, 9), QTimeZone(3600));
        bare.subject = u""_s;
        bare.bodyHTML = u"<p>hi</p>"_s;
        QTest::newRow("no address, empty subject, HTML body")
            << bare
            << u"From MAILER-DAEMON Thu Feb 29 22:05:09 2024\r\nDate: Thu, 29 Feb 2024 22:05:09 +0000\r\nFrom: \r\n"
               "Subject: \r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=UTF-8\r\n\r\n<p>hi</p>"_s;
        Message emptyText = bare;
        emptyText.bodyText = u""_s;
        emptyText.subject.reset();
        emptyText.fromName = u"Ann"_s;
        QTest::newRow("empty text body wins over HTML")
            << emptyText
            << u"From MAILER-DAEMON Thu Feb 29 22:05:09 2024\r\nDate: Thu, 29 Feb 2024 22:05:09 +0000\r\n"
               "From: \"Ann\" <>\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=UTF-8\r\n\r\n"_s;
    }
    void renderedMessage()
    {
        QFETCH(Message, message);
        QTEST(MailboxExporter::rfc2822(message), "text");
    }

    void dateIsEnglishUTCWhateverTheZone()
    {
        test::ZoneGuard zone("Asia/Tokyo");
        const QLocale previous;
        QLocale::setDefault(QLocale(u"de_DE"_s));
        Message message;
        message.date = QDateTime(QDate(2024, 1, 1), QTime(19, 0), QTimeZone("Asia/Tokyo"));
        const QString text = MailboxExporter::rfc2822(message);
        QLocale::setDefault(previous);
        QVERIFY2(text.contains(u"\r\nDate: Mon, 01 Jan 2024 10:00:00 +0000\r\n"_s), qPrintable(text));
        QVERIFY(text.startsWith(u"From MAILER-DAEMON Mon Jan  1 10:00:00 2024\r\n"_s));
    }
};

} // namespace

ORVANE_TEST_CLASS(MailboxFormatTests)

#include "MailboxFormatTests.moc"
