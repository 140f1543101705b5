#include "TestRegistry.h"

#include "OrvaneNetwork/MIME/MIMEParser.h"
#include "OrvaneNetwork/MIME/TextEncoding.h"

#include <QTest>

using namespace orvane;

Q_DECLARE_METATYPE(orvane::TextEncoding)

class MIMEDecodingTests : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void quotedPrintable_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<TextEncoding>("charset");
        QTest::addColumn<QString>("output");
        const auto utf8 = TextEncoding::utf8;
        const auto latin1 = TextEncoding::isoLatin1;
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
        QTest::newRow("invalid in the charset falls back to UTF-8") << "=C3=A9" << TextEncoding::ascii << "é\n";
        // Valid in neither: damaged text, never an empty body.
        QTest::newRow("stray byte becomes a replacement character") << "ok =E9 ok" << utf8 << "ok \uFFFD ok\n";
    }

    void quotedPrintable()
    {
        QFETCH(QString, input);
        QFETCH(TextEncoding, charset);
        QFETCH(QString, output);
        QCOMPARE(MIMEParser::decodeQuotedPrintable(input, charset), output);
    }

    void base64Bytes_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("padded") << "aGVsbG8=" << true << QByteArray("hello");
        QTest::newRow("unpadded") << "aGVsbG8" << true << QByteArray("hello");
        QTest::newRow("double fill") << "QQ==" << true << QByteArray("A");
        QTest::newRow("empty") << "" << true << QByteArray();
        QTest::newRow("space inside") << "aGVs bG8=" << false << QByteArray();
        QTest::newRow("fill in the middle") << "QQ==QQ==" << false << QByteArray();
        QTest::newRow("fill that does not complete a quantum") << "QQ=" << false << QByteArray();
        QTest::newRow("six stray bits") << "aGVsb" << false << QByteArray();
        QTest::newRow("url-safe alphabet") << "-_8=" << false << QByteArray();
        QTest::newRow("non-Latin character") << "QQ\u00e9=" << false << QByteArray();
    }

    void base64Bytes()
    {
        QFETCH(QString, input);
        QFETCH(bool, valid);
        QFETCH(QByteArray, bytes);
        const auto decoded = MIMEParser::decodeBase64Bytes(input);
        QCOMPARE(decoded.has_value(), valid);
        if (valid)
            QCOMPARE(*decoded, bytes);
    }

    void base64BodiesIgnoreLineBreaksAndOuterBlanks()
    {
        QCOMPARE(MIMEParser::decodeBase64(QStringLiteral(" aGVs\r\nbG8g\nd29y bGQ=\t"), TextEncoding::utf8),
                 MIMEParser::base64DecodeFailed);
        QCOMPARE(MIMEParser::decodeBase64(QStringLiteral(" aGVs\r\nbG8g\nd29ybGQ=\t"), TextEncoding::utf8),
                 QStringLiteral("hello world"));
    }

    void charsetTable_data()
    {
        QTest::addColumn<QString>("contentType");
        QTest::addColumn<TextEncoding>("encoding");
        QTest::newRow("quoted with a later parameter") << "text/plain; charset=\"ISO-8859-1\"; format=flowed"
                                                       << TextEncoding::isoLatin1;
        QTest::newRow("capitals") << "text/plain; CHARSET=Shift_JIS" << TextEncoding::shiftJIS;
        QTest::newRow("alias") << "text/plain; charset=cp1251" << TextEncoding::windows1251;
        QTest::newRow("unknown") << "text/plain; charset=GB2312" << TextEncoding::utf8;
        QTest::newRow("missing") << "text/plain" << TextEncoding::utf8;
    }

    void charsetTable()
    {
        QFETCH(QString, contentType);
        QFETCH(TextEncoding, encoding);
        QCOMPARE(MIMEParser::extractCharset(contentType), encoding);
    }

    void strictConversionsReportFailure_data()
    {
        QTest::addColumn<TextEncoding>("encoding");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("text"); // null: must fail
        QTest::newRow("windows-1252 quotes") << TextEncoding::windows1252 << QByteArray("\x93x\x94") << "\u201cx\u201d";
        QTest::newRow("windows-1252 undefined byte") << TextEncoding::windows1252 << QByteArray("\x81") << QString();
        QTest::newRow("iso-2022-jp") << TextEncoding::iso2022JP << QByteArray("\x1b$B$3$s\x1b(B") << "こん";
        QTest::newRow("iso-2022-jp truncated escape") << TextEncoding::iso2022JP << QByteArray("\x1b$B$") << QString();
        QTest::newRow("shift_jis") << TextEncoding::shiftJIS << QByteArray("\x82\xb1") << "こ";
        QTest::newRow("euc-jp") << TextEncoding::eucJP << QByteArray("\xa4\xb3") << "こ";
        QTest::newRow("latin-2") << TextEncoding::isoLatin2 << QByteArray("\xb1") << "ą";
        QTest::newRow("ascii rejects 8-bit") << TextEncoding::ascii << QByteArray("\xe9") << QString();
        QTest::newRow("utf-8 rejects a lone continuation") << TextEncoding::utf8 << QByteArray("a\x80") << QString();
        QTest::newRow("utf-8 rejects a sequence cut off at the end") << TextEncoding::utf8 << QByteArray("a\xf2") << QString();
        QTest::newRow("utf-8 keeps a byte-order mark") << TextEncoding::utf8 << QByteArray("\xef\xbb\xbfx")
                                                         << QString(QChar(0xFEFF)) + u'x';
    }

    void strictConversionsReportFailure()
    {
        QFETCH(TextEncoding, encoding);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, text);
        const auto decoded = TextEncodings::decode(bytes, encoding);
        QCOMPARE(decoded.has_value(), !text.isNull());
        if (decoded)
            QCOMPARE(*decoded, text);
    }
};

ORVANE_TEST_CLASS(MIMEDecodingTests)
#include "MIMEDecodingTests.moc"
