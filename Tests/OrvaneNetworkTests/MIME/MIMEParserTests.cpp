#include "TestRegistry.h"

#include "OrvaneNetwork/IMAP/IMAPBodyPart.h"
#include "OrvaneNetwork/MIME/MIMEParser.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>
#include <QTest>

#include <algorithm>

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

// The entity a part number names, as a server would serve it by section.
const MIMEParser::MIMEPart *partAt(const MIMEParser::MIMEPart &root, const QString &path)
{
    const MIMEParser::MIMEPart *part = &root;
    // A multipart message's own body is its TEXT.
    if (path == u"TEXT")
        return part;
    for (const QString &number : path.split(u'.')) {
        const qsizetype index = number.toInt() - 1;
        if (index < 0 || index >= part->subParts.size())
            return nullptr;
        part = &part->subParts[index];
    }
    return part;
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

        const auto root = MIMEParser::parsePart(readFixture(file));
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
            // The bytes a download of this part gives, fetched by its number.
            if (want.contains(QStringLiteral("downloads"))) {
                const auto *part = partAt(root, got.remotePartID.value_or(QString()));
                QVERIFY(part);
                QCOMPARE(imap::IMAPBodyPart::decode(part->body().toByteArray(), got.transferEncoding.value_or(QString())),
                         want.value(QStringLiteral("downloads")).toString().toUtf8());
            }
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

    void deepNestingShowsItsTextAndOffersTheCut_data()
    {
        QTest::addColumn<int>("depth");
        // Deep enough that copying the body at every level would need gigabytes.
        QTest::newRow("far past the limit") << 5000;
        QTest::newRow("one level past the limit") << MIMEParser::maxDepth + 1;
        QTest::newRow("at the limit") << MIMEParser::maxDepth;
    }

    void deepNestingShowsItsTextAndOffersTheCut()
    {
        QFETCH(int, depth);
        const auto parsed = MIMEParser::parse(nestedMultipart(depth));
        // The first text leaf is the body at any depth.
        QCOMPARE(parsed.textBody, std::optional<QString>(QStringLiteral("deep text")));
        if (depth <= MIMEParser::maxDepth) {
            QVERIFY(parsed.attachments.isEmpty());
            QVERIFY(!parsed.cut);
            return;
        }
        // Cut off at the limit, the innermost multipart kept is offered whole:
        // fetched by its part number it holds everything below.
        QVERIFY(parsed.cut);
        QCOMPARE(parsed.attachments.size(), 1);
        const QString path = QStringList(MIMEParser::maxDepth, QStringLiteral("1")).join(u'.');
        QCOMPARE(parsed.attachments[0].remotePartID, std::optional<QString>(path));
        QCOMPARE(parsed.attachments[0].mimeType, QStringLiteral("multipart/mixed"));
        QCOMPARE(parsed.attachments[0].filename, QStringLiteral("part-") + path + QStringLiteral(".txt"));
    }

    // Below the cut the first text and HTML leaves are found in document
    // order, past leaves of other kinds, attachments and whole subtrees
    // that hold no text.
    void textBelowTheCutIsFoundInOrder()
    {
        QString raw;
        const int depth = MIMEParser::maxDepth + 3;
        for (int i = 0; i < depth; ++i)
            raw += QStringLiteral("Content-Type: multipart/mixed; boundary=n%1\n\n--n%1\n").arg(i);
        raw += QStringLiteral(
            "Content-Type: image/png; name=a.png\n\niVBORw0KGgo=\n--n%1\n"
            "Content-Type: multipart/related; boundary=r\n\n--r\nContent-Type: application/pdf\n\nJVBER\n--r--\n"
            "--n%1\nContent-Type: text/plain\nContent-Disposition: attachment; filename=t.txt\n\nnot the body\n"
            "--n%1\nContent-Type: text/html; charset=utf-8\nContent-Transfer-Encoding: quoted-printable\n\n"
            "<p>caf=C3=A9</p>\n--n%1\nContent-Type: text/plain\n\nfirst text\nsecond line\n"
            "--n%1\nContent-Type: text/plain\n\nlater text\n--n%1--\n")
                   .arg(depth - 1);
        for (int i = depth - 2; i >= 0; --i)
            raw += QStringLiteral("--n%1--\n").arg(i);
        const auto parsed = MIMEParser::parse(raw);
        QCOMPARE(parsed.htmlBody, std::optional<QString>(QStringLiteral("<p>café</p>\n")));
        QCOMPARE(parsed.textBody, std::optional<QString>(QStringLiteral("first text\nsecond line")));
        QVERIFY(parsed.cut);
    }

    // An attachment's size is that of its content, not of its encoded
    // text: 150,000 bytes sent as base64 in 76-column lines (about 203 KB
    // of text) are 150,000 bytes; quoted-printable counts each escape once.
    void attachmentSizeIsTheDecodedSize_data()
    {
        QTest::addColumn<QByteArray>("encoding");
        QTest::addColumn<QByteArray>("lineEnd");
        QTest::newRow("base64, CR LF") << QByteArray("base64") << QByteArray("\r\n");
        QTest::newRow("base64, LF") << QByteArray("base64") << QByteArray("\n");
        QTest::newRow("quoted-printable") << QByteArray("quoted-printable") << QByteArray("\r\n");
    }

    void attachmentSizeIsTheDecodedSize()
    {
        QFETCH(QByteArray, encoding);
        QFETCH(QByteArray, lineEnd);
        QByteArray content;
        for (int i = 0; i < 150000; ++i)
            content.append(char((i * 7919) % 251));
        QByteArray text;
        if (encoding == "base64") {
            const QByteArray encoded = content.toBase64();
            for (qsizetype at = 0; at < encoded.size(); at += 76)
                text += encoded.mid(at, 76) + lineEnd;
        } else {
            content = "caf\xc3\xa9 =\x01 long\n"; // a hard line end decodes as LF
            text = "caf=C3=A9 =3D=01 lo=" + lineEnd + "ng" + lineEnd;
        }
        const QByteArray raw = "Content-Type: multipart/mixed; boundary=b" + lineEnd + lineEnd + "--b" + lineEnd
            + "Content-Type: text/plain" + lineEnd + lineEnd + "hello" + lineEnd + "--b" + lineEnd
            + "Content-Type: application/octet-stream; name=big.bin" + lineEnd
            + "Content-Transfer-Encoding: " + encoding + lineEnd + lineEnd + text + "--b--" + lineEnd;
        const auto parsed = MIMEParser::parse(raw);
        QCOMPARE(parsed.attachments.size(), 1);
        QCOMPARE(parsed.attachments[0].size, content.size());
    }

    void lineEndsOfEveryKindReadAlike_data()
    {
        QTest::addColumn<QStringList>("lineEnds"); // used in turn, line after line
        QTest::newRow("LF") << QStringList{"\n"};
        QTest::newRow("CR LF") << QStringList{"\r\n"};
        QTest::newRow("CR") << QStringList{"\r"};
        // A CR is always followed by a CR LF here, so no CR meets an LF.
        QTest::newRow("mixed") << QStringList{"\r", "\r\n", "\n"};
    }

    void lineEndsOfEveryKindReadAlike()
    {
        QFETCH(QStringList, lineEnds);
        const QStringList lines{
            "From: ann@example.com", "To: bob@example.com", "Subject: line", "  ends",
            "Content-Type: multipart/mixed; boundary=b", "", "--b",
            "Content-Type: text/plain; charset=utf-8", "Content-Transfer-Encoding: quoted-printable", "",
            "caf=C3=A9 =", "cr=C3=A8me", "--b", "Content-Type: text/html", "", "<p>one</p>", "<p>two</p>", "--b ",
            "Content-Type: application/octet-stream; name=a.bin", "", "one", "two", "--b--", "epilogue"};
        QString raw;
        for (qsizetype i = 0; i < lines.size(); ++i)
            raw += lines[i] + lineEnds[i % lineEnds.size()];
        const auto parsed = MIMEParser::parse(raw);
        QCOMPARE(parsed.headers.value(QStringLiteral("from")), QStringLiteral("ann@example.com"));
        QCOMPARE(parsed.headers.value(QStringLiteral("to")), QStringLiteral("bob@example.com"));
        QCOMPARE(parsed.headers.value(QStringLiteral("subject")), QStringLiteral("line ends"));
        QCOMPARE(parsed.textBody, std::optional<QString>(QStringLiteral("café crème\n")));
        QCOMPARE(parsed.htmlBody, std::optional<QString>(QStringLiteral("<p>one</p>\n<p>two</p>")));
        QCOMPARE(parsed.attachments.size(), 1);
        QCOMPARE(parsed.attachments[0].filename, QStringLiteral("a.bin"));
        QCOMPARE(parsed.attachments[0].size, 7); // "one", one line end, "two"
    }

    // Past the part budget the rest is not dropped: the capped entity is
    // offered whole beside the parts listed, and the message is marked cut.
    void partsPastTheBudgetAreOfferedWhole_data()
    {
        QTest::addColumn<bool>("nested");
        QTest::newRow("top level") << false;
        QTest::newRow("nested") << true;
    }

    void partsPastTheBudgetAreOfferedWhole()
    {
        QFETCH(bool, nested);
        QString raw = QStringLiteral("Content-Type: multipart/mixed; boundary=m\n\n");
        if (nested)
            raw += QStringLiteral("--m\nContent-Type: text/plain\n\nthe text\n--m\nContent-Type: multipart/mixed; boundary=i\n\n");
        const QString inner = nested ? QStringLiteral("i") : QStringLiteral("m");
        const int count = 3 * MIMEParser::maxParts / 2;
        for (int i = 0; i < count; ++i)
            raw += QStringLiteral("--%1\nContent-Type: application/octet-stream; name=f%2\n\nAA\n").arg(inner).arg(i);
        raw += QStringLiteral("--%1\nContent-Type: text/plain\n\nthe last text\n--%1--\n").arg(inner);
        if (nested)
            raw += QStringLiteral("--m\nContent-Type: application/pdf; name=after.pdf\n\nJVBER\n--m--\n");
        const auto parsed = MIMEParser::parse(raw);
        QVERIFY(parsed.cut);
        QCOMPARE(parsed.attachments.first().filename, QStringLiteral("f0"));
        // The entity offered whole comes after its listed children and holds
        // the last part, which no descriptor of its own names.
        const QString section = nested ? QStringLiteral("2") : QStringLiteral("TEXT");
        const auto whole = std::find_if(parsed.attachments.begin(), parsed.attachments.end(),
                                        [&](const AttachmentDescriptor &a) { return a.remotePartID == section; });
        QVERIFY(whole != parsed.attachments.end());
        QCOMPARE(whole->mimeType, QStringLiteral("multipart/mixed"));
        QVERIFY(std::none_of(parsed.attachments.begin(), parsed.attachments.end(), [&](const AttachmentDescriptor &a) {
            return a.filename == QStringLiteral("f%1").arg(count - 1);
        }));
        const auto root = MIMEParser::parsePart(raw.toUtf8());
        const auto *entity = nested ? partAt(root, section) : &root;
        QVERIFY(entity);
        QVERIFY(entity->body().contains(QStringLiteral("name=f%1").arg(count - 1).toUtf8()));
        QVERIFY(parsed.attachments.size() < MIMEParser::maxParts);
        // The first text is the body, listed or not.
        QCOMPARE(parsed.textBody, std::optional<QString>(nested ? QStringLiteral("the text") : QStringLiteral("the last text")));
        if (nested) {
            // The later sibling of the capped entity is still listed.
            QCOMPARE(parsed.attachments.last().filename, QStringLiteral("after.pdf"));
        }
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
        // RFC 2046: a delimiter line holds the delimiter, "--" for the close
        // and transport padding, nothing more.
        QTest::newRow("closing delimiter with text after it is body text")
            << QByteArray("--b\na\n--b--trailer\n--b\nkept\n") << QStringList{"a\n--b--trailer", "kept\n"};
        QTest::newRow("nested boundary extending this one") << QByteArray("--b\n--b--x\ny\n--b--x--\n--b--\n")
                                                            << QStringList{"--b--x\ny\n--b--x--"};
        QTest::newRow("closing delimiter with padding") << QByteArray("--b\na\n--b-- \t\nepilogue\n--b\nnot a part\n")
                                                        << QStringList{"a"};
        QTest::newRow("lone CR line ends") << QByteArray("--b\ra\rb\r--b\rc\r--b--\r") << QStringList{"a\rb", "c"};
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

    // An attachment's name in RFC 2231 sections, as many as a sender likes:
    // each section was looked for through all the parameters, and these took
    // minutes to put together.
    void aNameInManySectionsIsPutTogether()
    {
        constexpr int sections = 300000;
        QByteArray raw = "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n"
                         "Content-Type: application/octet-stream\r\nContent-Disposition: attachment";
        QString expected;
        for (int i = 0; i < sections; ++i) {
            // Extended and plain sections in turn, the first with its charset.
            if (i % 2 == 0)
                raw += ";\r\n filename*" + QByteArray::number(i) + "*=" + (i == 0 ? "utf-8''" : "") + "%C3%A9";
            else
                raw += ";\r\n filename*" + QByteArray::number(i) + "=\"x\"";
            expected += i % 2 == 0 ? QChar(0xE9) : QChar(u'x');
        }
        raw += "\r\n\r\nbody\r\n--b--\r\n";
        const auto parsed = MIMEParser::parse(raw);
        QCOMPARE(parsed.attachments.size(), 1);
        QCOMPARE(parsed.attachments[0].filename, expected);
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
        QCOMPARE(parsed.attachments[0].size, (1 << 20) / 4 * 3); // the decoded content
        QCOMPARE(parsed.attachments[0].remotePartID, std::optional<QString>(QStringLiteral("1.1")));
    }
};

ORVANE_TEST_CLASS(MIMEParserTests)
#include "MIMEParserTests.moc"
