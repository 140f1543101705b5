/*
 * Checks how Charset finds a decoder by its declared name and turns bytes into text, and what
 * TextDecoding does with bytes that declare nothing. Each table row goes through Charset::fromName
 * and then decode, which must either give the exact text or refuse the bytes as a whole. Two
 * further tests cover names that fromName rejects and the UTF-8 and Latin-1 fallbacks.
 */
#include "TestRegistry.h"

#include "OrvaneCore/Text/Charset.h"

#include <QTest>

using namespace orvane;

class CharsetTests : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void declaredNamesDecode_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("text"); // null: the bytes must not decode
        // The row's title is also its first column, so the title must begin with the charset name,
        // and a remark may follow only after a space.
        const auto row = [](const char *name, const QByteArray &bytes, const QString &text) {
            QTest::newRow(name) << QString::fromLatin1(name) << bytes << text;
        };
        row("GB2312", QByteArray::fromHex("c4e3bac3"), QStringLiteral("你好"));
        row("gbk", QByteArray::fromHex("e946"), QStringLiteral("镕"));
        // The second byte, 0x46, lies below the range GB2312 uses for its pairs, so the text comes
        // out only if the name is read as GBK.
        row("gb2312 read as its superset", QByteArray::fromHex("e946"), QStringLiteral("镕"));
        row("Big5", QByteArray::fromHex("a4a4a4e5"), QStringLiteral("中文"));
        row("Shift_JIS", QByteArray::fromHex("82b1"), QStringLiteral("こ"));
        row("shift_jis with a Windows extension", QByteArray::fromHex("8740"), QStringLiteral("①"));
        row("EUC-KR", QByteArray::fromHex("bec8b3e7"), QStringLiteral("안녕"));
        row("ks_c_5601-1987", QByteArray::fromHex("bec8b3e7"), QStringLiteral("안녕"));
        row("KOI8-R", QByteArray::fromHex("f0d2c9d7c5d4"), QStringLiteral("Привет"));
        row("koi8-u", QByteArray::fromHex("a7"), QStringLiteral("ї"));
        row("ISO-8859-15", QByteArray::fromHex("a4"), QStringLiteral("€"));
        row("iso-8859-2", QByteArray::fromHex("b1"), QStringLiteral("ą"));
        // The mark sets the byte order and is not part of the text: after ff fe, the pairs 41 00
        // and 00 01 read as U+0041 and U+0100.
        row("UTF-16 little-endian mark", QByteArray::fromHex("fffe41000001"), QStringLiteral("A\u0100"));
        row("utf-16 big-endian mark", QByteArray::fromHex("feff00410100"), QStringLiteral("A\u0100"));
        row("windows-1252", QByteArray("\x93x\x94 \x80"), QStringLiteral("“x” €"));
        row("cp1252 undefined byte", QByteArray("\x81"), QString());
        row("Windows-1251", QByteArray::fromHex("c4"), QStringLiteral("Д"));
        row("iso-2022-jp", QByteArray("\x1b$B$3$s\x1b(B"), QStringLiteral("こん"));
        // The switch to two-byte characters is followed by a single byte, half a character, so
        // decoding fails instead of giving a partial text.
        row("iso-2022-jp truncated escape", QByteArray("\x1b$B$"), QString());
        // The quotation marks belong to the name passed in, so fromName has to accept a quoted
        // charset.
        row("\"ISO-8859-1\"", QByteArray("caf\xe9"), QStringLiteral("café"));
        row("us-ascii rejects 8-bit", QByteArray("\xe9"), QString());
        row("utf-8 rejects a lone continuation", QByteArray("a\x80"), QString());
        row("utf8 rejects a sequence cut off at the end", QByteArray("a\xf2"), QString());
        // Unlike the two UTF-16 rows, the mark stays in the text as U+FEFF.
        row("UTF-8 keeps a byte-order mark", QByteArray("\xef\xbb\xbfx"), QString(QChar(0xFEFF)) + u'x');
    }

    void declaredNamesDecode()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, text);
        // Row names carry a comment after the charset name.
        const auto charset = Charset::fromName(name.section(u' ', 0, 0));
        QVERIFY(charset.has_value());
        const auto decoded = charset->decode(bytes);
        // A null text stands for refusal, so this compares success with the row before the text
        // itself is looked at.
        QCOMPARE(decoded.has_value(), !text.isNull());
        if (decoded)
            QCOMPARE(*decoded, text);
    }

    void unknownNamesFallBackToUtf8()
    {
        for (const char *name : {"x-unknown", "utf-8//IGNORE", "iso-8859-1*de", "", "utf-8 bogus"}) {
            QVERIFY2(!Charset::fromName(QString::fromLatin1(name)), name);
            QCOMPARE(Charset::fromNameOrUtf8(QString::fromLatin1(name)), Charset::utf8());
        }
    }

    void headerFallbackReadsLatin1()
    {
        // The literal is split before the e, which would otherwise be read as one more digit of
        // the escape \x9f.
        QCOMPARE(TextDecoding::utf8OrLatin1("Gr\xc3\xbc\xc3\x9f" "e"), QStringLiteral("Grüße"));
        QCOMPARE(TextDecoding::utf8OrLatin1("Caf\xe9"), QStringLiteral("Café"));
        QCOMPARE(TextDecoding::lossyUtf8("ok \xff ok"), QStringLiteral("ok \uFFFD ok"));
    }
};

ORVANE_TEST_CLASS(CharsetTests)
#include "CharsetTests.moc"
