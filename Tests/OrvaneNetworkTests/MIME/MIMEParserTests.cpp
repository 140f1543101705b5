#include "TestRegistry.h"

#include "OrvaneNetwork/MIME/MIMEParser.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>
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
        const auto parsed = MIMEParser::parse(readFixture(file));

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
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QStringList>("parts");
        QTest::newRow("CR LF read as LF") << QByteArray("--b\r\na\r\nb\r\n--b\r\nc\r\n--b--\r\n") << QStringList{"a\nb", "c"};
        QTest::newRow("closing delimiter with a suffix ends the walk") << QByteArray("--b\na\n--b--trailer\n--b\nlost\n")
                                                                        << QStringList{"a"};
        QTest::newRow("no delimiter at all") << QByteArray("just text\n") << QStringList{};
        QTest::newRow("lone delimiter at the end keeps nothing") << QByteArray("--b\na\n--b\n") << QStringList{"a"};
        QTest::newRow("prefix of the boundary is not a delimiter") << QByteArray("--b\nx\n--bb\ny\n--b--")
                                                                   << QStringList{"x\n--bb\ny"};
        QTest::newRow("transport padding after delimiters") << QByteArray("--b \t\r\nx\r\n--b\t\r\ny\r\n--b--  \r\n")
                                                            << QStringList{"x", "y"};
        QTest::newRow("delimiter only at the start of a line") << QByteArray("--b\nx --b\n--b--") << QStringList{"x --b"};
        QTest::newRow("empty part") << QByteArray("--b\n--b\nx\n--b--") << QStringList{"", "x"};
    }

    void splittingByBoundary()
    {
        QFETCH(QByteArray, body);
        QFETCH(QStringList, parts);
        QStringList got;
        for (const QByteArrayView part : MIMEParser::splitByBoundary(body, "b"))
            got << QString::fromUtf8(part).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        QCOMPARE(got, parts);
    }

    void parametersInAllTheirForms_data()
    {
        QTest::addColumn<QString>("contentType");
        QTest::addColumn<QString>("boundary");
        QTest::newRow("RFC 2231 boundary") << "multipart/mixed; boundary*=us-ascii'en'a%20b" << "a b";
        QTest::newRow("continued boundary") << "multipart/mixed; boundary*0=ab; boundary*1=\"cd\"" << "abcd";
        QTest::newRow("backslash escapes in quotes") << "multipart/mixed; boundary=\"a\\\"b\"" << "a\"b";
        QTest::newRow("missing semicolon before the parameter") << "multipart/mixed boundary=\"x y\"" << "x y";
        QTest::newRow("first occurrence wins") << "multipart/mixed; boundary=one; boundary=two" << "one";
        QTest::newRow("a longer name is another parameter") << "multipart/mixed; x-boundary=no; boundary=yes" << "yes";
    }

    void parametersInAllTheirForms()
    {
        QFETCH(QString, contentType);
        QFETCH(QString, boundary);
        QCOMPARE(MIMEParser::extractBoundary(contentType).value_or(QString()), boundary);
    }

    void largeAttachmentIsNotCopied()
    {
        // A part's body is a view into the message: parsing shares the one
        // buffer however deep the part sits.
        QByteArray raw = "Content-Type: multipart/mixed; boundary=o\r\n\r\n--o\r\n"
                         "Content-Type: multipart/mixed; boundary=i\r\n\r\n--i\r\n"
                         "Content-Type: application/zip; name=z.zip\r\nContent-Transfer-Encoding: base64\r\n\r\n";
        raw += QByteArray(1 << 20, 'A');
        raw += "\r\n--i--\r\n--o--\r\n";
        const auto root = MIMEParser::parsePart(raw);
        const auto &leaf = root.subParts.at(0).subParts.at(0);
        QCOMPARE(leaf.body().size(), 1 << 20);
        QVERIFY(leaf.body().data() >= raw.constData() && leaf.body().data() < raw.constData() + raw.size());
        const auto parsed = MIMEParser::parse(raw);
        QCOMPARE(parsed.attachments.size(), 1);
        QCOMPARE(parsed.attachments[0].size, 1 << 20);
        QCOMPARE(parsed.attachments[0].remotePartID, std::optional<QString>(QStringLiteral("1.1")));
    }
};

ORVANE_TEST_CLASS(MIMEParserTests)
#include "MIMEParserTests.moc"
