#include "TestRegistry.h"

#include "OrvaneNetwork/MIME/MIMEParser.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>
#include <QStringDecoder>
#include <QTest>

using namespace orvane;

namespace {

QString fixturesDir()
{
    return qEnvironmentVariable("ORVANE_SOURCE_DIR") + QStringLiteral("/Tests/Fixtures/mime");
}

QByteArray readFixture(const QString &name)
{
    QFile file(fixturesDir() + u'/' + name);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("missing fixture %s", qPrintable(name));
    return file.readAll();
}

// The message text as the IMAP engine hands it over: UTF-8 when the bytes
// are valid UTF-8, one character per byte otherwise.
QString asFetchedText(const QByteArray &bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    return decoder.hasError() ? QString::fromLatin1(bytes) : text;
}

std::optional<QString> optionalString(const QJsonValue &value)
{
    if (value.isNull() || value.isUndefined())
        return std::nullopt;
    return value.toString();
}

bool isUpperUuid(const QString &text)
{
    static const QRegularExpression pattern(QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"));
    return pattern.match(text).hasMatch();
}

QString nestedMultipart(int depth)
{
    QString text;
    for (int i = 0; i < depth; ++i)
        text += QStringLiteral("Content-Type: multipart/mixed; boundary=b%1\n\n--b%1\n").arg(i);
    text += QStringLiteral("Content-Type: text/plain\n\ndeep text\n");
    for (int i = depth - 1; i >= 0; --i)
        text += QStringLiteral("--b%1--\n").arg(i);
    return text;
}

} // namespace

class MIMEParserTests : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void corpusParsesAsExpected_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QJsonObject>("expected");
        const auto document = QJsonDocument::fromJson(readFixture(QStringLiteral("expectations.json")));
        QVERIFY(document.isObject());
        for (const QJsonValue &row : document.object().value(QStringLiteral("cases")).toArray()) {
            const QJsonObject expected = row.toObject();
            const QString file = expected.value(QStringLiteral("file")).toString();
            QTest::newRow(qPrintable(file)) << file << expected;
        }
    }

    void corpusParsesAsExpected()
    {
        QFETCH(QString, file);
        QFETCH(QJsonObject, expected);
        const auto parsed = MIMEParser::parse(asFetchedText(readFixture(file)));

        QCOMPARE(parsed.textBody, optionalString(expected.value(QStringLiteral("textBody"))));
        QCOMPARE(parsed.htmlBody, optionalString(expected.value(QStringLiteral("htmlBody"))));

        const QJsonObject headers = expected.value(QStringLiteral("headers")).toObject();
        for (auto it = headers.begin(); it != headers.end(); ++it)
            QCOMPARE(parsed.headers.value(it.key()), it.value().toString());

        const QJsonArray attachments = expected.value(QStringLiteral("attachments")).toArray();
        QCOMPARE(parsed.attachments.size(), attachments.size());
        for (qsizetype i = 0; i < attachments.size(); ++i) {
            const QJsonObject want = attachments[i].toObject();
            const AttachmentDescriptor &got = parsed.attachments[i];
            QVERIFY2(isUpperUuid(got.id), qPrintable(got.id));
            QCOMPARE(got.filename, want.value(QStringLiteral("filename")).toString());
            QCOMPARE(got.size, want.value(QStringLiteral("size")).toInteger());
            QCOMPARE(got.remotePartID, optionalString(want.value(QStringLiteral("remotePartID"))));
            // Rows that leave a field out do not check it.
            if (want.contains(QStringLiteral("mimeType")))
                QCOMPARE(got.mimeType, want.value(QStringLiteral("mimeType")).toString());
            if (want.contains(QStringLiteral("contentID")))
                QCOMPARE(got.contentID, optionalString(want.value(QStringLiteral("contentID"))));
            if (want.contains(QStringLiteral("isInline")))
                QCOMPARE(got.isInline, want.value(QStringLiteral("isInline")).toBool());
            if (want.contains(QStringLiteral("transferEncoding")))
                QCOMPARE(got.transferEncoding, optionalString(want.value(QStringLiteral("transferEncoding"))));
        }
    }

    void attachmentIdsAreFreshForEveryPart()
    {
        // Two parts sharing one Content-ID, parsed twice: four distinct ids,
        // none of them the Content-ID.
        const QString raw = QStringLiteral(
            "Content-Type: multipart/related; boundary=r\n\n"
            "--r\nContent-Type: image/png; name=a.png\nContent-ID: <same@x>\n\nAAAA\n"
            "--r\nContent-Type: image/png; name=b.png\nContent-ID: <same@x>\n\nAAAA\n--r--\n");
        const auto first = MIMEParser::parse(raw);
        const auto second = MIMEParser::parse(raw);
        QCOMPARE(first.attachments.size(), 2);
        QSet<QString> ids;
        for (const auto &parsed : {first, second}) {
            for (const auto &attachment : parsed.attachments) {
                QCOMPARE(attachment.contentID, std::optional<QString>(QStringLiteral("same@x")));
                ids.insert(attachment.id);
            }
        }
        QCOMPARE(ids.size(), 4);
    }

    void deepNestingIsCutOffWithoutExhaustingTheStack()
    {
        // Deep enough that copying the body at every level would need gigabytes.
        const auto parsed = MIMEParser::parse(nestedMultipart(5000));
        QCOMPARE(parsed.textBody, std::nullopt);
        QVERIFY(parsed.attachments.isEmpty());

        // Within the limit the text at the bottom is found.
        const auto shallow = MIMEParser::parse(nestedMultipart(MIMEParser::maxDepth));
        QCOMPARE(shallow.textBody, std::optional<QString>(QStringLiteral("deep text")));
        // One level deeper the innermost multipart is a leaf and gives nothing.
        QCOMPARE(MIMEParser::parse(nestedMultipart(MIMEParser::maxDepth + 1)).textBody, std::nullopt);
    }

    void partCountIsBounded()
    {
        QString raw = QStringLiteral("Content-Type: multipart/mixed; boundary=m\n\n");
        for (int i = 0; i < 3 * MIMEParser::maxParts; ++i)
            raw += QStringLiteral("--m\nContent-Type: application/octet-stream; name=f%1\n\nAA\n").arg(i);
        raw += QStringLiteral("--m--\n");
        const auto parsed = MIMEParser::parse(raw);
        QCOMPARE(parsed.attachments.size(), MIMEParser::maxParts - 1);
        QCOMPARE(parsed.attachments.first().filename, QStringLiteral("f0"));
        QCOMPARE(parsed.attachments.last().remotePartID, std::optional<QString>(QString::number(MIMEParser::maxParts - 1)));
    }

    void boundaryExtraction_data()
    {
        QTest::addColumn<QString>("contentType");
        QTest::addColumn<QString>("boundary"); // empty: none
        QTest::newRow("bare") << "multipart/mixed; boundary=abc; charset=x" << "abc";
        QTest::newRow("quoted with space") << "multipart/mixed; boundary=\"a b;c\"" << "a b;c";
        QTest::newRow("any case, spaces after =") << "multipart/mixed; BOUNDARY=   Xy" << "Xy";
        QTest::newRow("unterminated quote runs to the end") << "multipart/mixed; boundary=\"open" << "open";
        QTest::newRow("empty") << "multipart/mixed; boundary=\"\"" << "";
        QTest::newRow("missing") << "multipart/mixed" << "";
    }

    void boundaryExtraction()
    {
        QFETCH(QString, contentType);
        QFETCH(QString, boundary);
        QCOMPARE(MIMEParser::extractBoundary(contentType).value_or(QString()), boundary);
    }

    void splittingByBoundary_data()
    {
        QTest::addColumn<QString>("body");
        QTest::addColumn<QStringList>("parts");
        QTest::newRow("CR LF becomes LF") << "--b\r\na\r\nb\r\n--b\r\nc\r\n--b--\r\n" << QStringList{"a\nb", "c"};
        QTest::newRow("closing delimiter with a suffix ends the walk") << "--b\na\n--b--trailer\n--b\nlost\n"
                                                                        << QStringList{"a"};
        QTest::newRow("no delimiter at all") << "just text\n" << QStringList{};
        QTest::newRow("lone delimiter at the end keeps nothing") << "--b\na\n--b\n" << QStringList{"a"};
        QTest::newRow("prefix of the boundary is not a delimiter") << "--b\nx\n--bb\ny\n--b--" << QStringList{"x\n--bb\ny"};
    }

    void splittingByBoundary()
    {
        QFETCH(QString, body);
        QFETCH(QStringList, parts);
        QCOMPARE(MIMEParser::splitByBoundary(body, QStringLiteral("b")), parts);
    }
};

ORVANE_TEST_CLASS(MIMEParserTests)
#include "MIMEParserTests.moc"
