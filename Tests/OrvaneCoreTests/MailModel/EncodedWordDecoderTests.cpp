/*
 * Checks RFC2047::decode against a table of mail header values and the text each should become. Qt
 * Test runs the _data slot first and then calls the slot of the same name once per row, so a new
 * case is one more row. The rows cover the B and Q encodings, charset lookup, folded lines and
 * characters split between neighbouring words. A word whose structure parses but whose content
 * does not decode gives its raw payload, without the =? and ?= around it.
 */
#include "TestRegistry.h"

#include "OrvaneCore/Mail/EncodedWordDecoder.h"

#include <QTest>

using namespace orvane;

class EncodedWordDecoderTests : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void decode_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("expected");
        const auto row = [](const char *name, const QString &input, const QString &expected) {
            QTest::newRow(name) << input << expected;
        };
        // For input that has to come back untouched, which is different from the "gives payload"
        // rows, where the wrapper around the payload is removed.
        const auto same = [](const char *name, const QString &input) { QTest::newRow(name) << input << input; };

        same("no encoded word", "Hello");
        same("unknown encoding letter", "=?utf-8?X?abc?=");
        same("no closing", "=?utf-8?Q?abc");
        row("B", "=?UTF-8?B?SGVsbG8=?=", "Hello");
        row("B missing pad, lower-case letter", "=?utf-8?b?SGVsbG8?=", "Hello");
        row("Q latin-1", "=?ISO-8859-1?Q?Caf=E9?=", "Café");
        row("Q lower-case hex", "=?utf-8?Q?Caf=c3=a9?=", "Café");
        row("Q underscore", "=?utf-8?Q?a_b?=", "a b");
        row("space between words", "=?utf-8?Q?a?= =?utf-8?Q?b?=", "ab");
        row("tab between words", "=?utf-8?Q?a?=\t=?utf-8?Q?b?=", "ab");
        row("literal prefix kept", "Re: =?utf-8?Q?x?=", "Re: x");
        row("leading blanks dropped", "  =?utf-8?Q?x?=", "x");
        row("trailing text kept", "=?utf-8?Q?x?=  end", "x  end");
        row("Q bad hex", "=?utf-8?Q?=ZZ?=", "=ZZ");
        row("Q trailing equals", "=?utf-8?Q?100=?=", "100=");
        // "/w==" is the single byte FF, which cannot occur in UTF-8, so the payload text is shown
        // instead.
        row("B invalid UTF-8 gives payload", "=?utf-8?B?/w==?=", "/w==");
        row("B pad inside gives payload", "=?utf-8?B?SG=sbG8=?=", "SG=sbG8=");
        row("B three pads gives payload", "=?utf-8?B?S===?=", "S===");
        // Characters outside the alphabet are skipped, but they count when the
        // payload is padded to whole quartets.
        row("B skips characters outside the alphabet", "=?utf-8?B?SGVs....bG8=?=", "Hello");
        // Nine characters are filled up to twelve with three more pads. Once the dot is skipped,
        // "SGVsbG8=" is followed by those three, which is too many. The row above has exactly
        // twelve characters and needs no filling.
        row("B skipped character breaks the padding", "=?utf-8?B?SGVs.bG8=?=", "SGVs.bG8=");
        row("Q invalid UTF-8 gives payload", "=?utf-8?Q?caf=E9?=", "caf=E9");
        row("unknown charset read as UTF-8", "=?x-none?Q?caf=C3=A9?=", "café");
        same("empty output gives input", "=?utf-8?Q?\?=");
        row("language suffix read as UTF-8", "=?utf-8*en?Q?caf=C3=A9?=", "café");
        // With the suffix the name no longer selects Latin-1. A lone E9 is then incomplete UTF-8,
        // so the payload is returned.
        row("language suffix on latin-1 read as UTF-8", "=?iso-8859-1*de?Q?caf=E9?=", "caf=E9");
        row("ascii refuses 8-bit, Q retries UTF-8", "=?us-ascii?Q?caf=C3=A9?=", "café");
        row("ascii refuses 8-bit, B has no retry", "=?ascii?B?Y2Fmw6k=?=", "Y2Fmw6k=");
        row("ascii plain", "=?ascii?Q?plain?=", "plain");
        row("iconv suffix in the name is not honoured", "=?utf-8//IGNORE?Q?caf=C3=A9?=", "café");
        row("encoded word inside text", "Fwd: =?utf-8?Q?Gr=C3=BC=C3=9Fe?= from Bob", "Fwd: Grüße from Bob");
        row("non-blank literal between words kept whole", "=?utf-8?Q?a?= - =?utf-8?Q?b?=", "a - b");

        // Charsets outside the decoder's own table, through iconv.
        row("ISO-8859-1 B", "=?ISO-8859-1?B?R3L832UgYXVzIEv2bG4=?=", "Grüße aus Köln");
        row("windows-1252 Q", "=?windows-1252?Q?Preis:_5_=80_=96_=84gut=93?=", "Preis: 5 € – „gut“");
        row("windows-1252 B", "=?Windows-1252?B?bmHvdmUgY2Fm6SCA?=", "naïve café €");
        // "gQ==" is the byte 81, which has no character in windows-1252.
        row("windows-1252 undefined byte gives payload", "=?windows-1252?B?gQ==?=", "gQ==");
        row("KOI8-R Q", "=?koi8-r?Q?=F0=D2=C9=D7=C5=D4_=CD=C9=D2?=", "Привет мир");
        row("KOI8-R B", "=?KOI8-R?B?89/F29gg1sUgxd2j?=", "Съешь же ещё");
        row("ISO-2022-JP B", "=?ISO-2022-JP?B?GyRCJDMkcyRLJEEkT0AkMyYbKEI=?=", "こんにちは世界");
        row("ISO-2022-JP Q", "=?iso-2022-jp?Q?=1B$BF|K\\8l=1B(B?=", "日本語");

        // Folded values: the line break of a fold disappears, so the white
        // space between the words is ignored and no line break is stored.
        row("folded between words", "=?utf-8?Q?a?=\r\n =?utf-8?Q?b?=", "ab");
        row("folded with tab", "=?utf-8?Q?a?=\r\n\t=?utf-8?Q?b?=", "ab");
        row("folded with bare LF", "=?utf-8?Q?a?=\n =?utf-8?Q?b?=", "ab");
        row("folded long subject",
            "=?UTF-8?B?VGhpcyBpcyBhIHZlcnkgbG9uZyBzdWJq?=\r\n =?UTF-8?B?ZWN0IGxpbmUgw6Agw6kgw6g=?=",
            "This is a very long subject line à é è");
        row("folded after literal", "Re:\r\n =?utf-8?Q?x?=", "Re: x");
        // A line break is a fold only when a blank or tab follows it. Here the next word starts at
        // once, so the break stays.
        row("line break that is no fold kept", "=?utf-8?Q?a?=\r\n=?utf-8?Q?b?=", "a\r\nb");
        same("fold without encoded words untouched", "Hello\r\n world =?bad");

        // A character whose bytes are split between adjacent words of one
        // charset is read across them; anything else keeps the word rules.
        row("Q words splitting a character", "=?utf-8?Q?caf=C3?= =?UTF-8?Q?=A9?=", "café");
        // The first word holds E2 82 and the second AC. Only the joined bytes E2 82 AC form the
        // euro sign.
        row("B words splitting a character", "=?UTF-8?B?4oI=?=\r\n =?UTF-8?B?rA==?=", "€");
        row("mixed letters splitting a character", "=?utf-8?B?w6nD?= =?utf-8?Q?=A9!?=", "éé!");
        row("different charsets are not joined", "=?utf-8?Q?=C3?= =?iso-8859-1?Q?=A9?=", "=C3©");
        row("text between words is not joined over", "=?utf-8?Q?=C3?= x =?utf-8?Q?=A9?=", "=C3 x =A9");
    }

    void decode()
    {
        QFETCH(QString, input);
        QFETCH(QString, expected);
        QCOMPARE(RFC2047::decode(input), expected);
    }
};

ORVANE_TEST_CLASS(EncodedWordDecoderTests)
#include "EncodedWordDecoderTests.moc"
