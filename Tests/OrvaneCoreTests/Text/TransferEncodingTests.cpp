/*
 * Checks the decoders in TransferEncoding for base64, quoted-printable and percent escapes. The
 * lenient base64 decoder skips what it cannot use and returns whatever bytes it finds, while the
 * quantum decoder refuses malformed input as a whole. Quoted-printable is tested in three forms
 * that treat line ends and broken escapes differently. The last test reaches the decoders through
 * the encoding's name.
 */
#include "TestRegistry.h"

#include "OrvaneCore/Text/TransferEncoding.h"

#include <QTest>

using namespace orvane;
using QPOptions = TransferEncoding::QuotedPrintableOptions;

// Lets a column hold an optional, so a row can tell refused input from empty output.
Q_DECLARE_METATYPE(std::optional<QByteArray>)

class TransferEncodingTests : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void lenientBase64_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("padded") << QByteArray("aGVsbG8=") << QByteArray("hello");
        QTest::newRow("unpadded") << QByteArray("aGVsbG8") << QByteArray("hello");
        QTest::newRow("76-column lines, CR LF") << QByteArray("aGVs\r\nbG8g\r\nd29y\r\nbGQ=\r\n") << QByteArray("hello world");
        QTest::newRow("blanks, tabs and a bare CR ignored") << QByteArray(" aGVs \tbG8g\r\nd29y\rbGQ=\t ")
                                                            << QByteArray("hello world");
        // The fill ends the data: QQ== gives A, and the QUJD after it would have added ABC.
        QTest::newRow("data after the fill ignored") << QByteArray("QQ==QUJD") << QByteArray("A");
        QTest::newRow("stray = before any data") << QByteArray("=QUJD") << QByteArray("ABC");
        // Words of the signature consist of base64 letters and would decode to garbage, so a blank
        // line after data ends the reading. The next row shows that blank lines before the data do
        // not.
        QTest::newRow("signature after a blank line") << QByteArray("QUJD\n\n-- \nSent from phone\n") << QByteArray("ABC");
        QTest::newRow("leading blank lines") << QByteArray("\r\n\r\nQUJD") << QByteArray("ABC");
        // QUJD gives three bytes. The R left over carries only six bits, too few for another byte.
        QTest::newRow("six stray bits dropped") << QByteArray("QUJDR") << QByteArray("ABC");
        QTest::newRow("8-bit bytes ignored") << QByteArray("QU\xe9JD") << QByteArray("ABC");
        QTest::newRow("nothing") << QByteArray("") << QByteArray();
        // The 81 bytes include zero, 0xff and line-end bytes, which must come through unchanged.
        QTest::newRow("binary round trip") << QByteArray::fromHex("00ff10e9c3283d0d0a").repeated(9).toBase64()
                                           << QByteArray::fromHex("00ff10e9c3283d0d0a").repeated(9);
    }

    void lenientBase64()
    {
        QFETCH(QByteArray, input);
        QFETCH(QByteArray, bytes);
        QCOMPARE(TransferEncoding::decodeBase64(input), bytes);
    }

    void base64Quantums_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<std::optional<QByteArray>>("bytes");
        // SGVs gives Hel and bG8= gives lo; the group of four dots between them adds no bytes.
        QTest::newRow("whole quantums") << QByteArray("SGVs....bG8=") << std::optional<QByteArray>("Hello");
        QTest::newRow("pad inside") << QByteArray("SG=sbG8=") << std::optional<QByteArray>();
        QTest::newRow("three pads") << QByteArray("S===") << std::optional<QByteArray>();
        // Seven characters are no multiple of four. The lenient decoder takes input of this shape.
        QTest::newRow("short") << QByteArray("SGVsbG8") << std::optional<QByteArray>();
    }

    void base64Quantums()
    {
        QFETCH(QByteArray, input);
        QFETCH(std::optional<QByteArray>, bytes);
        QCOMPARE(TransferEncoding::decodeBase64Quantums(input), bytes);
    }

    void quotedPrintable_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<int>("form"); // 0 body text, 1 content (no LF after the last line), 2 encoded word
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("body: escapes in either case") << QByteArray("=41=4a") << 0 << QByteArray("AJ\n");
        // The soft break joins abc and def. The empty piece after the last CR LF counts as a line
        // too and gets an LF of its own, hence two at the end.
        QTest::newRow("body: soft break, CR LF") << QByteArray("abc=\r\ndef\r\n") << 0 << QByteArray("abcdef\n\n");
        // A single digit before a line end is taken as the whole value: =A is byte 0x0A, followed
        // by the line's own LF, and =4 is byte 0x04.
        QTest::newRow("body: one digit before the line end") << QByteArray("x=A\ny=4") << 0 << QByteArray("x\n\ny\x04\n");
        QTest::newRow("body: malformed escapes stay") << QByteArray("=G1 =4G") << 0 << QByteArray("=G1 =4G\n");
        QTest::newRow("body: 8-bit bytes pass") << QByteArray("\xe9t\xe9") << 0 << QByteArray("\xe9t\xe9\n");
        // A CR alone ends a line and also completes a soft break: a and b join, c and d join, and
        // the empty last line adds the second LF.
        QTest::newRow("body: a lone CR ends a line") << QByteArray("a=\rb\rc=\r\nd\n") << 0 << QByteArray("ab\ncd\n\n");
        QTest::newRow("content: no LF added at the end") << QByteArray("a\r\nb") << 1 << QByteArray("a\nb");
        QTest::newRow("content: a final line end is one LF") << QByteArray("caf=C3=A9\r\n") << 1
                                                              << QByteArray("caf\xc3\xa9\n");
        // The LF comes from the escape =0A and is data, so the soft break after it must not take
        // it away.
        QTest::newRow("content: escaped LF before a soft break") << QByteArray("x=0A=") << 1 << QByteArray("x\n");
        QTest::newRow("content: soft break at the very end") << QByteArray("x=\r\n") << 1 << QByteArray("x");
        QTest::newRow("content: lone CR line ends") << QByteArray("a\rb\r") << 1 << QByteArray("a\nb\n");
        QTest::newRow("word: underscore is a space") << QByteArray("a_b=20c") << 2 << QByteArray("a b c");
        // In a body the same =4 at the end would give byte 0x04; in an encoded word it stays as
        // written.
        QTest::newRow("word: one digit is no escape") << QByteArray("100=4") << 2 << QByteArray("100=4");
        QTest::newRow("word: line break is a byte") << QByteArray("a\r\nb=") << 2 << QByteArray("a\r\nb=");
    }

    void quotedPrintable()
    {
        QFETCH(QByteArray, input);
        QFETCH(int, form);
        QFETCH(QByteArray, bytes);
        QPOptions options;
        options.form = form == 2 ? QPOptions::Form::encodedWord : QPOptions::Form::body;
        // Forms 0 and 1 differ only in this option. It stays on for encoded words as well, yet
        // their rows expect no LF at the end.
        options.lineBreakAfterLastLine = form != 1;
        QCOMPARE(TransferEncoding::decodeQuotedPrintable(input, options), bytes);
    }

    void namedEncodings()
    {
        QCOMPARE(TransferEncoding::decode("aGk=", u"BASE64"), QByteArray("hi"));
        // Called by name, quoted-printable follows the body form and adds an LF after the last
        // line.
        QCOMPARE(TransferEncoding::decode("caf=E9", u"Quoted-Printable"), QByteArray("caf\xe9\n"));
        // Names match in any case but are not trimmed: the leading space makes this one unknown,
        // and the bytes come back as they are.
        QCOMPARE(TransferEncoding::decode("aGk=", u" base64"), QByteArray("aGk="));
        QCOMPARE(TransferEncoding::decode("a\r\nb", u"8bit"), QByteArray("a\r\nb"));
        // Only % with two hex digits is an escape, so %zz and the cut-off %4 stay. The expected
        // literal is split because b and e would otherwise continue the escape \x9c.
        QCOMPARE(TransferEncoding::decodePercentEscapes("%C3%9Cber%20x%zz%4"), QByteArray("\xc3\x9c" "ber x%zz%4"));
    }
};

ORVANE_TEST_CLASS(TransferEncodingTests)
#include "TransferEncodingTests.moc"
