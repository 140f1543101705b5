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
        QTest::newRow("stray byte becomes a replacement character") << "caf=C3=A9 =E9 ok" << utf8 << "café \uFFFD ok\n";
        QTest::newRow("8-bit text without UTF-8 in it reads as Latin-1") << "ok =E9 =93ok=94" << utf8 << "ok é “ok”\n";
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
                                                                    << "text/plain; charset=us-ascii" << false << "ÿ";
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

    // Bodies in labelled charsets beside what Python's email package
    // (policy.default) makes of the same bytes: `python` is its text,
    // `expected` ours, and a comment says why where the two differ. Damaged
    // text keeps its undamaged characters in either, never a placeholder for
    // the whole body.
    void bodyTextBesidePythonsEmail_data()
    {
        QTest::addColumn<QByteArray>("raw");
        QTest::addColumn<QString>("python");
        QTest::addColumn<QString>("expected");
        // C1 controls in mail text are Windows-1252 punctuation.
        QTest::newRow("iso-8859-1 holding windows-1252 punctuation")
            << QByteArray("Content-Type: text/plain; charset=iso-8859-1\nContent-Transfer-Encoding: 8bit\n\nHe said \x93hi\x94 \x96 it costs \x80" "5\n")
            << QString::fromUtf16(u"He said \u0093hi\u0094 \u0096 it costs \u00805\n") << QString::fromUtf16(u"He said “hi” – it costs €5\n");
        // 8-bit text under a 7-bit label is Windows-1252.
        QTest::newRow("us-ascii holding a windows-1252 apostrophe")
            << QByteArray("Content-Type: text/plain; charset=us-ascii\nContent-Transfer-Encoding: 8bit\n\nIt\x92s\n")
            << QString::fromUtf16(u"It\uFFFDs\n") << QString::fromUtf16(u"It’s\n");
        // C1 controls read as Windows-1252; the last line gets its line end.
        QTest::newRow("quoted-printable iso-8859-1 with windows-1252 quotes")
            << QByteArray("Content-Type: text/plain; charset=\"iso-8859-1\"\nContent-Transfer-Encoding: quoted-printable\n\nIt=92s =93so=94")
            << QString::fromUtf16(u"It\u0092s \u0093so\u0094") << QString::fromUtf16(u"It’s “so”\n");
        QTest::newRow("ISO-2022-JP")
            << QByteArray("Content-Type: text/plain; charset=ISO-2022-JP\nContent-Transfer-Encoding: 7bit\n\n\x1b$BF|K\\8l$N%F%-%9%H\x1b(B\n")
            << QString::fromUtf16(u"日本語のテキスト\n") << QString::fromUtf16(u"日本語のテキスト\n");
        // the Windows extensions of JIS X 0208 are read.
        QTest::newRow("ISO-2022-JP with a Windows circled digit")
            << QByteArray("Content-Type: text/plain; charset=iso-2022-jp\nContent-Transfer-Encoding: 7bit\n\n\x1b$BF|K\\8l\x1b(B text \x1b$B-!\x1b(B end\n")
            << QString::fromUtf16(u"日本語 text \uFFFD end\n") << QString::fromUtf16(u"日本語 text ① end\n");
        // as above.
        QTest::newRow("ISO-2022-JP in base64 with a Windows circled digit")
            << QByteArray("Content-Type: text/plain; charset=iso-2022-jp\nContent-Transfer-Encoding: base64\n\nGyRCRnxLXDhsGyhCIHRleHQgGyRCLSEbKEIgZW5kCg==")
            << QString::fromUtf16(u"日本語 text \uFFFD end\n") << QString::fromUtf16(u"日本語 text ① end\n");
        // JIS X 0201 katakana are read.
        QTest::newRow("ISO-2022-JP with half-width katakana")
            << QByteArray("Content-Type: text/plain; charset=iso-2022-jp\nContent-Transfer-Encoding: 7bit\n\n\x1b$BF|K\\\x1b(I1\x1b(B\n")
            << QString::fromUtf16(u"日本\uFFFD\uFFFD\uFFFD\n") << QString::fromUtf16(u"日本ｱ\n");
        QTest::newRow("base64 UTF-8 with one stray byte")
            << QByteArray("Content-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: base64\n\nbmHDr3ZlIGNhZukK")
            << QString::fromUtf16(u"naïve caf\uFFFD\n") << QString::fromUtf16(u"naïve caf\uFFFD\n");
        QTest::newRow("8bit UTF-8 with one stray byte")
            << QByteArray("Content-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: 8bit\n\nna\xc3\xafve caf\xe9\n")
            << QString::fromUtf16(u"naïve caf\uFFFD\n") << QString::fromUtf16(u"naïve caf\uFFFD\n");
        QTest::newRow("base64 Shift_JIS with a byte it lacks")
            << QByteArray("Content-Type: text/plain; charset=shift_jis\nContent-Transfer-Encoding: base64\n\nk/qWe4zqhSB4Cg==")
            << QString::fromUtf16(u"日本語\uFFFD x\n") << QString::fromUtf16(u"日本語\uFFFD x\n");
        // 8-bit text under a 7-bit label is Windows-1252.
        QTest::newRow("base64 US-ASCII holding one 8-bit byte")
            << QByteArray("Content-Type: text/plain; charset=us-ascii\nContent-Transfer-Encoding: base64\n\n/w==")
            << QString::fromUtf16(u"\uFFFD") << QString::fromUtf16(u"ÿ");
        QTest::newRow("GB18030 beyond GB2312")
            << QByteArray("Content-Type: text/plain; charset=gb18030\nContent-Transfer-Encoding: 8bit\n\n\xd6\xd0\xce\xc4 \x94" "9\xfc" "6 \xa2\xe3\n")
            << QString::fromUtf16(u"中文 😀 €\n") << QString::fromUtf16(u"中文 😀 €\n");
        // GB2312 is read as its superset.
        QTest::newRow("GB2312 label on GBK text")
            << QByteArray("Content-Type: text/plain; charset=gb2312\nContent-Transfer-Encoding: 8bit\n\n\xd6\xd0\xce\xc4 \xe9" "F\n")
            << QString::fromUtf16(u"中文 \uFFFDF\n") << QString::fromUtf16(u"中文 镕\n");
        // an unknown label reads as UTF-8.
        QTest::newRow("unknown charset holding UTF-8")
            << QByteArray("Content-Type: text/plain; charset=x-nonsense\nContent-Transfer-Encoding: 8bit\n\ncaf\xc3\xa9\n")
            << QString::fromUtf16(u"EXC LookupError") << QString::fromUtf16(u"café\n");
        // undeclared 8-bit text without UTF-8 in it is Latin-1.
        QTest::newRow("undeclared 8-bit text")
            << QByteArray("Content-Type: text/plain\nContent-Transfer-Encoding: 7bit\n\ncaf\xe9\n")
            << QString::fromUtf16(u"caf\uFFFD\n") << QString::fromUtf16(u"café\n");
        QTest::newRow("KOI8-R")
            << QByteArray("Content-Type: text/plain; charset=koi8-r\nContent-Transfer-Encoding: 8bit\n\n\xf0\xd2\xc9\xd7\xc5\xd4\n")
            << QString::fromUtf16(u"Привет\n") << QString::fromUtf16(u"Привет\n");
        QTest::newRow("UTF-8 declared as ISO-8859-1 stays Latin-1")
            << QByteArray("Content-Type: text/plain; charset=iso-8859-1\nContent-Transfer-Encoding: 8bit\n\ncaf\xc3\xa9\n")
            << QString::fromUtf16(u"cafÃ©\n") << QString::fromUtf16(u"cafÃ©\n");
        QTest::newRow("base64 with junk and no padding")
            << QByteArray("Content-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: base64\n\naGVs!bG8g\nd29y*bGQ\n")
            << QString::fromUtf16(u"hello world") << QString::fromUtf16(u"hello world");
        // one hex digit before the line end is that byte; the last line gets its line end.
        QTest::newRow("quoted-printable soft breaks and bad escapes")
            << QByteArray("Content-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: quoted-printable\n\nabc=\ndef caf=C3=A9 =ZZ a=g1 c=3d =4")
            << QString::fromUtf16(u"abcdef café =ZZ a=g1 c= =4") << QString::fromUtf16(u"abcdef café =ZZ a=g1 c= \x04\n");
    }

    void bodyTextBesidePythonsEmail()
    {
        QFETCH(QByteArray, raw);
        QFETCH(QString, python);
        QFETCH(QString, expected);
        Q_UNUSED(python);
        QCOMPARE(MIMEParser::parse(raw).textBody, std::optional<QString>(expected));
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
