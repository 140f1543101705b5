#include "TestRegistry.h"

#include "OrvaneCore/Foundation/OrvaneError.h"
#include "OrvaneDomain/Backup/BackupStream.h"

#include <QBuffer>
#include <QRandomGenerator>
#include <QTest>

using namespace orvane;
using namespace orvane::BackupStream;
using namespace Qt::StringLiterals;

namespace {

class Collect final : public ByteSink {
public:
    QByteArray bytes;
    void write(const char *data, qsizetype size) override { bytes.append(data, size); }
    using ByteSink::write;
};

// Decodes `text` fed in pieces of `piece` characters; the error's text when
// it is refused.
QByteArray decodeInPieces(const QByteArray &text, qsizetype piece, QString *error)
{
    Base64Decoder decoder(u"data"_s);
    QByteArray out;
    try {
        for (qsizetype at = 0; at < text.size(); at += piece) {
            const qsizetype size = std::min(piece, text.size() - at);
            QByteArray bytes(Base64Decoder::maxDecoded(size), Qt::Uninitialized);
            bytes.truncate(decoder.feed(text.constData() + at, size, reinterpret_cast<unsigned char *>(bytes.data())));
            out += bytes;
        }
        decoder.finish();
    } catch (const OrvaneError &failure) {
        *error = failure.description();
    }
    return out;
}

// What the reader makes of one JSON value given `bufferSize` bytes at a time:
// the string, or the error's text.
QString readStringValue(const QByteArray &json, qsizetype bufferSize)
{
    QBuffer device;
    device.setData(json);
    device.open(QIODevice::ReadOnly);
    JsonReader reader(device, u"backup archive"_s, bufferSize);
    try {
        const QString value = reader.readString();
        reader.expectEnd();
        return u"ok:"_s + value;
    } catch (const OrvaneError &failure) {
        return failure.description();
    }
}

// The pieces that write and read an archive a buffer at a time, each case
// replayed with the input cut at every place a buffer can end.
class BackupStreamTests : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void base64DecodingIsStrict_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("valid");
        QTest::newRow("empty") << QByteArray() << QByteArray() << true;
        QTest::newRow("two pads") << QByteArray("QQ==") << QByteArray("A") << true;
        QTest::newRow("one pad") << QByteArray("QUI=") << QByteArray("AB") << true;
        QTest::newRow("whole quantums") << QByteArray("QUJDREVG") << QByteArray("ABCDEF") << true;
        QTest::newRow("solidus and plus") << QByteArray("//+/") << QByteArray("\xff\xff\xbf") << true;
        QTest::newRow("padding left off") << QByteArray("QQ") << QByteArray() << false;
        QTest::newRow("length not a multiple of four") << QByteArray("QUJDR") << QByteArray() << false;
        QTest::newRow("three pads") << QByteArray("Q===") << QByteArray() << false;
        QTest::newRow("text after the padding") << QByteArray("QQ==QUJD") << QByteArray() << false;
        QTest::newRow("pad inside a quantum") << QByteArray("QU=D") << QByteArray() << false;
        QTest::newRow("character outside the alphabet") << QByteArray("QUJ*") << QByteArray() << false;
        QTest::newRow("line break") << QByteArray("QUJD\nQUJD") << QByteArray() << false;
        QTest::newRow("url-safe alphabet") << QByteArray("QU-_") << QByteArray() << false;
    }
    void base64DecodingIsStrict()
    {
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, bytes);
        QFETCH(bool, valid);
        for (qsizetype piece = 1; piece <= std::max<qsizetype>(text.size(), 1); ++piece) {
            QString error;
            const QByteArray decoded = decodeInPieces(text, piece, &error);
            QCOMPARE(error.isEmpty(), valid);
            if (valid)
                QCOMPARE(decoded, bytes);
            else
                QCOMPARE(error, u"The value of \"data\" is not valid base64"_s);
        }
    }

    // Any split of the input gives the text of encoding it whole, with each
    // "/" escaped, and the reader takes that text back.
    void base64EncodingInPiecesIsTheWholeText()
    {
        QByteArray bytes(64, Qt::Uninitialized);
        for (int i = 0; i < bytes.size(); ++i)
            bytes[i] = char(0xFF - i * 7);
        for (qsizetype length = 0; length <= 9; ++length) {
            const QByteArray input = bytes.left(length * 7);
            QByteArray expected = input.toBase64();
            expected.replace("/", "\\/");
            for (qsizetype cut = 0; cut <= input.size(); ++cut) {
                Collect text;
                Base64Encoder encoder(text);
                encoder.feed(input.constData(), cut);
                encoder.feed(input.constData() + cut, input.size() - cut);
                encoder.finish();
                QCOMPARE(text.bytes, expected);
            }
            QCOMPARE(readStringValue('"' + expected + '"', 3), u"ok:"_s + QString::fromLatin1(input.toBase64()));
        }
    }

    void stringsAtEveryBufferSize_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("result");
        QTest::newRow("escaped solidus") << QByteArray(R"("Attachments\/a.pdf")") << u"ok:Attachments/a.pdf"_s;
        QTest::newRow("short escapes") << QByteArray(R"("\"\\\b\f\n\r\t")") << u"ok:\"\\\b\f\n\r\t"_s;
        QTest::newRow("raw UTF-8") << QByteArray("\"caf\xc3\xa9\"") << u"ok:caf\u00e9"_s;
        QTest::newRow("unicode escape") << QByteArray(R"("caf\u00E9")") << u"ok:caf\u00e9"_s;
        QTest::newRow("surrogate pair") << QByteArray(R"("\ud83d\ude00")") << u"ok:\U0001F600"_s;
        QTest::newRow("white space around")
            << QByteArray(" \r\n\t\"x\" \n") << u"ok:x"_s;
        QTest::newRow("lone high surrogate")
            << QByteArray(R"("\ud83dx")") << u"The backup archive could not be read: invalid escape at byte 8"_s;
        QTest::newRow("lone low surrogate")
            << QByteArray(R"("\ude00")") << u"The backup archive could not be read: invalid escape at byte 7"_s;
        QTest::newRow("unknown escape")
            << QByteArray(R"("ab\x")") << u"The backup archive could not be read: invalid escape at byte 5"_s;
        QTest::newRow("raw control character")
            << QByteArray("\"ab\ncd\"") << u"The backup archive could not be read: control character in a string at byte 3"_s;
        QTest::newRow("invalid UTF-8")
            << QByteArray("\"\xe9\"") << u"The backup archive could not be read: invalid UTF-8 in a string at byte 3"_s;
        QTest::newRow("unterminated")
            << QByteArray(R"("abc)") << u"The backup archive could not be read: unterminated string at byte 4"_s;
        QTest::newRow("cut inside an escape")
            << QByteArray(R"("ab\u00)") << u"The backup archive could not be read: unterminated string at byte 7"_s;
        QTest::newRow("no string")
            << QByteArray("7") << u"The backup archive could not be read: expected '\"' at byte 0"_s;
        QTest::newRow("garbage after it")
            << QByteArray(R"("a" x)") << u"The backup archive could not be read: garbage at the end of the document at byte 4"_s;
    }
    void stringsAtEveryBufferSize()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, result);
        for (qsizetype size : {1, 2, 3, 5, 8, 64})
            QCOMPARE(readStringValue(json, size), result);
    }

    // Members of unknown keys are passed over whatever they hold; a hostile
    // nesting is refused, not followed.
    void unknownValuesAreSkipped_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<bool>("valid");
        QTest::newRow("numbers and literals") << QByteArray(R"([0,-2.5e+3,1E2,true,false,null])") << true;
        QTest::newRow("nested objects") << QByteArray("{\"a\":{\"b\":[{},[]]},\"c\":\"\\\"}\"}") << true;
        QTest::newRow("leading zero") << QByteArray("01") << false;
        QTest::newRow("bare minus") << QByteArray("-") << false;
        QTest::newRow("exponent without digits") << QByteArray("1e") << false;
        QTest::newRow("misspelt literal") << QByteArray("nul") << false;
        QTest::newRow("missing comma") << QByteArray(R"([1 2])") << false;
        QTest::newRow("10,000 open brackets") << QByteArray(10000, '[') << false;
    }
    void unknownValuesAreSkipped()
    {
        QFETCH(QByteArray, value);
        QFETCH(bool, valid);
        const QByteArray json = R"({"x":)" + value + R"(,"k":"v"})";
        for (qsizetype size : {1, 3, 7, 4096}) {
            QBuffer device;
            device.setData(json);
            device.open(QIODevice::ReadOnly);
            JsonReader reader(device, u"backup manifest"_s, size);
            QString found;
            try {
                reader.expect('{');
                do {
                    const QString key = reader.readString();
                    reader.expect(':');
                    if (key == u"k"_s)
                        found = reader.readString();
                    else
                        reader.skipValue();
                } while (reader.take(','));
                reader.expect('}');
                reader.expectEnd();
            } catch (const OrvaneError &failure) {
                QVERIFY2(!valid, qPrintable(failure.description()));
                QVERIFY(failure.description().startsWith(u"The backup manifest could not be read: "_s));
                continue;
            }
            QVERIFY(valid);
            QCOMPARE(found, u"v"_s);
        }
    }

    // A base64 string of several buffers, its every "/" escaped, streams back
    // to the same bytes from a recorded offset.
    void longStringStreamsFromItsOffset()
    {
        QByteArray bytes(300000, Qt::Uninitialized);
        QRandomGenerator generator(7);
        generator.fillRange(reinterpret_cast<quint32 *>(bytes.data()), bytes.size() / 4);
        QByteArray text = bytes.toBase64();
        text.replace("/", "\\/");
        QBuffer device;
        device.setData(R"({"tag":"x","ciphertext":")" + text + R"("})");
        device.open(QIODevice::ReadOnly);
        JsonReader first(device, u"backup archive"_s, 4096);
        first.expect('{');
        first.readString();
        first.expect(':');
        first.readString();
        first.expect(',');
        first.readString();
        first.expect(':');
        first.peek();
        const qint64 offset = first.offset();
        QCOMPARE(offset, qint64(24));

        JsonReader second(device, u"backup archive"_s, 4093);
        second.seek(offset);
        Base64Decoder decoder(u"ciphertext"_s);
        QByteArray decoded;
        second.readString([&](const char *data, qsizetype size) {
            QByteArray piece(Base64Decoder::maxDecoded(size), Qt::Uninitialized);
            piece.truncate(decoder.feed(data, size, reinterpret_cast<unsigned char *>(piece.data())));
            decoded += piece;
        });
        decoder.finish();
        QCOMPARE(decoded, bytes);
        second.expect('}');
        second.expectEnd();
    }
};

} // namespace

ORVANE_TEST_CLASS(BackupStreamTests)

#include "BackupStreamTests.moc"
