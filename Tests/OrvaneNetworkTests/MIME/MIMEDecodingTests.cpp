#include "TestRegistry.h"

#include "OrvaneNetwork/MIME/MIMEParser.h"

#include <QTest>

using namespace orvane;

class MIMEDecodingTests : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void quotedPrintable_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<Charset>("charset");
        QTest::addColumn<QString>("output");
        const auto utf8 = Charset::utf8();
        const auto latin1 = Charset::latin1();
        QTest::newRow("hex in either case") << "=41=4a" << utf8 << "AJ\n";
        QTest::newRow("utf-8 pair") << "caf=C3=A9" << utf8 << "café\n";
        QTest::newRow("latin-1 byte") << "caf=E9" << latin1 << "café\n";
        QTest::newRow("invalid escape kept") << "=G1 and =4G" << utf8 << "=G1 and =4G\n";
        QTest::newRow("one hex digit before the line end") << "x=A\ny=4" << utf8 << "x\n\ny\x04\n";
        QTest::newRow("soft break joins lines") << "abc=\ndef" << utf8 << "abcdef\n";
        QTest::newRow("soft break with CR LF") << "abc=\r\ndef\r\n" << utf8 << "abcdef\n\n";
        QTest::newRow("no final line end still gets one") << "abc" << utf8 << "abc\n";
        QTest::newRow("CR LF gives two LF at the end") << "abc\r\n" << utf8 << "abc\n\n";
        QTest::newRow("a lone = line disappears") << "a\n=\nb" << utf8 << "a\nb\n";
        QTest::newRow("== at the line end keeps one =") << "a==\nb" << utf8 << "a=b\n";
        QTest::newRow("trailing blanks stay") << "a \t\nb" << utf8 << "a \t\nb\n";
        QTest::newRow("raw non-ASCII read through latin-1") << "é" << latin1 << "Ã©\n";
        QTest::newRow("invalid in the charset falls back to UTF-8") << "=C3=A9" << Charset::ascii() << "é\n";
        QTest::newRow("windows-1252 escapes") << "=93x=94 =80" << *Charset::fromName(u"windows-1252") << "“x” €\n";
        // Valid in neither: damaged text, never an empty body.
        QTest::newRow("stray byte becomes a replacement character") << "ok =E9 ok" << utf8 << "ok \uFFFD ok\n";
    }

    void quotedPrintable()
    {
        QFETCH(QString, input);
        QFETCH(Charset, charset);
        QFETCH(QString, output);
        QCOMPARE(MIMEParser::decodeQuotedPrintable(input, charset), output);
    }

    void bodies_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("encoding");
        QTest::addColumn<QString>("contentType");
        QTest::addColumn<bool>("lineEndsAsLF");
        QTest::addColumn<QString>("text");
        QTest::newRow("base64 with blanks inside") << QByteArray(" aGVs\r\nbG8g\nd29y bGQ=\t") << "base64"
                                                   << "text/plain" << false << "hello world";
        QTest::newRow("base64 valid in neither charset nor UTF-8") << QByteArray("/w==") << "base64"
                                                                    << "text/plain; charset=us-ascii" << false
                                                                    << MIMEParser::charsetDecodeFailed;
        QTest::newRow("8bit windows-1252") << QByteArray("\x93quoted\x94 \x80") << "8bit"
                                           << "text/plain; charset=windows-1252" << false << "“quoted” €";
        QTest::newRow("7bit keeps its line ends at the top") << QByteArray("a\r\nb\r\n") << "7bit" << "text/plain"
                                                             << false << "a\r\nb\r\n";
        QTest::newRow("7bit inside a multipart reads LF") << QByteArray("a\r\nb\rc\n") << "7bit" << "text/plain"
                                                          << true << "a\nb\nc\n";
        QTest::newRow("undeclared 8-bit text reads as Latin-1") << QByteArray("caf\xe9") << "8bit" << "text/plain"
                                                                << false << "café";
        QTest::newRow("unknown encoding name leaves the bytes") << QByteArray("x=41") << "x-uuencode" << "text/plain"
                                                                << false << "x=41";
    }

    void bodies()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, encoding);
        QFETCH(QString, contentType);
        QFETCH(bool, lineEndsAsLF);
        QFETCH(QString, text);
        QCOMPARE(MIMEParser::decodeBody(body, encoding, MIMEParser::extractCharset(contentType), lineEndsAsLF), text);
    }

    void charsetParameter_data()
    {
        QTest::addColumn<QString>("contentType");
        QTest::addColumn<Charset>("charset");
        QTest::newRow("quoted with a later parameter") << "text/plain; charset=\"ISO-8859-1\"; format=flowed"
                                                       << Charset::latin1();
        QTest::newRow("capitals") << "text/plain; CHARSET=Shift_JIS" << *Charset::fromName(u"shift_jis");
        QTest::newRow("alias") << "text/plain; charset=cp1251" << *Charset::fromName(u"windows-1251");
        QTest::newRow("GB2312 is known") << "text/plain; charset=GB2312" << *Charset::fromName(u"gbk");
        QTest::newRow("RFC 2231 form") << "text/plain; charset*=us-ascii''koi8-r" << *Charset::fromName(u"KOI8-R");
        QTest::newRow("unknown") << "text/plain; charset=x-klingon" << Charset::utf8();
        QTest::newRow("missing") << "text/plain" << Charset::utf8();
    }

    void charsetParameter()
    {
        QFETCH(QString, contentType);
        QFETCH(Charset, charset);
        QCOMPARE(MIMEParser::extractCharset(contentType), charset);
    }
};

ORVANE_TEST_CLASS(MIMEDecodingTests)
#include "MIMEDecodingTests.moc"
