#include "TestRegistry.h"

#include "OrvaneNetwork/MIME/MIMEMessageBuilder.h"
#include "OrvaneCore/Text/TransferEncoding.h"
#include "OrvaneNetwork/MIME/MIMEParser.h"

#include <QRegularExpression>
#include <QStringDecoder>
#include <QTest>
#include <QTimeZone>

using namespace orvane;

Q_DECLARE_METATYPE(orvane::DraftAttachment)

namespace {

const QDateTime kDate(QDate(2026, 12, 15), QTime(14, 1, 12), Qt::UTC);
const QString kMessageID = QStringLiteral("<11111111-2222-3333-4444-555555555555@example.com>");

ComposeDraft basicDraft()
{
    ComposeDraft draft;
    draft.from = {QStringLiteral("ann@example.com"), QStringLiteral("Ann Example")};
    draft.to = {{QStringLiteral("bob@example.org"), std::nullopt}};
    draft.subject = QStringLiteral("Hello");
    draft.textBody = QStringLiteral("Hi Bob,\nsee you.");
    return draft;
}

QString build(const ComposeDraft &draft)
{
    return QString::fromUtf8(MIMEMessageBuilder::buildMIMEMessage(draft, kMessageID, kDate));
}

// The header block of a built message as (name, unfolded value) pairs.
QList<QPair<QString, QString>> headerFields(const QString &message)
{
    QList<QPair<QString, QString>> fields;
    const QString block = message.left(message.indexOf(QStringLiteral("\r\n\r\n")));
    for (const QString &line : block.split(QStringLiteral("\r\n"))) {
        if (!line.isEmpty() && (line[0] == u' ' || line[0] == u'\t')) {
            fields.last().second += line; // RFC 5322 unfolding: only the CR LF goes
            continue;
        }
        const qsizetype colon = line.indexOf(u':');
        fields.append({line.left(colon), line.mid(colon + 2)});
    }
    return fields;
}

// A part's tree as "type(child,child)", types without "multipart/" and
// "text/", e.g. "mixed(alternative(plain,html),image/png)".
QString structure(const MIMEParser::MIMEPart &part)
{
    QString type = part.mimeType();
    type.remove(QStringLiteral("multipart/")).remove(QStringLiteral("text/"));
    if (!part.isMultipart())
        return type;
    QStringList children;
    for (const MIMEParser::MIMEPart &child : part.subParts)
        children << structure(child);
    return type + u'(' + children.join(u',') + u')';
}

QStringList headerNames(const QString &message)
{
    QStringList names;
    for (const auto &field : headerFields(message))
        names << field.first;
    return names;
}

// Decodes a run of UTF-8 "B" encoded words separated by white space.
QString decodeEncodedWords(const QString &value)
{
    QByteArray bytes;
    for (const QString &word : value.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts)) {
        if (!word.startsWith(QStringLiteral("=?UTF-8?B?")) || !word.endsWith(QStringLiteral("?=")))
            return QString();
        bytes += QByteArray::fromBase64(word.mid(10, word.size() - 12).toLatin1());
    }
    return QString::fromUtf8(bytes);
}

QString boundaryOf(const QString &contentTypeLine)
{
    const auto match = QRegularExpression(QStringLiteral("boundary=\"([^\"]+)\"")).match(contentTypeLine);
    return match.captured(1);
}

} // namespace

class MIMEMessageBuilderTests : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void textOnlyMessageIsExact()
    {
        ComposeDraft draft = basicDraft();
        draft.cc = {{QStringLiteral("cy@example.net"), QString()}};
        draft.bcc = {{QStringLiteral("hidden@example.net"), std::nullopt}};
        draft.inReplyTo = QString();
        draft.references = {QStringLiteral("<a@x>"), QStringLiteral("<b@x>")};
        draft.headers = {{QStringLiteral("X-Priority"), QStringLiteral("1")},
                         {QStringLiteral("SUBJECT"), QStringLiteral("dropped")},
                         {QStringLiteral("Message-Id"), QStringLiteral("<dropped@x>")}};
        draft.textBody = QStringLiteral("a = b\nline two");
        const QString expected = QStringLiteral(
            "Message-ID: <11111111-2222-3333-4444-555555555555@example.com>\r\n"
            "Date: Tue, 15 Dec 2026 14:01:12 +0000\r\n"
            "From: \"Ann Example\" <ann@example.com>\r\n"
            "To: bob@example.org\r\n"
            "Cc: cy@example.net\r\n"
            "Subject: Hello\r\n"
            "In-Reply-To: \r\n"
            "References: <a@x> <b@x>\r\n"
            "X-Priority: 1\r\n"
            "MIME-Version: 1.0\r\n"
            "X-Mailer: Orvane\r\n"
            "Content-Type: text/plain; charset=UTF-8\r\n"
            "Content-Transfer-Encoding: quoted-printable\r\n"
            "\r\n"
            "a =3D b\nline two");
        QCOMPARE(build(draft), expected);
    }

    void alternativeAndMixedLayouts()
    {
        ComposeDraft draft = basicDraft();
        draft.to.clear();
        draft.textBody.clear();
        draft.htmlBody = QStringLiteral("<p>Hi</p>");
        const QString alternative = build(draft);
        QVERIFY(alternative.contains(QStringLiteral("\r\nTo: \r\n")));
        const QString b = boundaryOf(alternative);
        QVERIFY(QRegularExpression(QStringLiteral("^boundary-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-$"))
                    .match(b).hasMatch());
        QVERIFY(alternative.endsWith(QStringLiteral(
            "X-Mailer: Orvane\r\n"
            "Content-Type: multipart/alternative; boundary=\"%1\"\r\n\r\n"
            "--%1\r\nContent-Type: text/plain; charset=UTF-8\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n"
            "\r\n"
            "--%1\r\nContent-Type: text/html; charset=UTF-8\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n"
            "<p>Hi</p>\r\n"
            "--%1--").arg(b)));

        // An inline part the HTML cannot name (no Content-ID) is an ordinary part.
        draft.attachments = {
            {QStringLiteral("logo.png"), QStringLiteral("image/png"), QByteArray(100, 'x'), std::nullopt, true},
            {QStringLiteral("a.bin"), QStringLiteral("application/octet-stream"), QByteArray("\x00\x01", 2), std::nullopt, false},
        };
        const QString mixed = build(draft);
        const QString outer = boundaryOf(mixed);
        const QString inner = boundaryOf(mixed.mid(mixed.indexOf(QStringLiteral("--") + outer)));
        QVERIFY(!inner.isEmpty() && inner != outer);
        const QString base64 = QString::fromLatin1(QByteArray(100, 'x').toBase64());
        QVERIFY(mixed.endsWith(QStringLiteral(
            "<p>Hi</p>\r\n--%1--\r\n"
            "--%2\r\n"
            "Content-Type: image/png; name=\"logo.png\"\r\n"
            "Content-Transfer-Encoding: base64\r\n"
            "Content-Disposition: inline; filename=\"logo.png\"\r\n\r\n"
            "%3\r\n%4\r\n"
            "--%2\r\n"
            "Content-Type: application/octet-stream; name=\"a.bin\"\r\n"
            "Content-Transfer-Encoding: base64\r\n"
            "Content-Disposition: attachment; filename=\"a.bin\"\r\n\r\n"
            "AAE=\r\n"
            "--%2--").arg(inner, outer, base64.left(76), base64.mid(76))));
    }

    void inlineImagesGoWithTheHTML_data()
    {
        QTest::addColumn<bool>("html");
        QTest::addColumn<QList<DraftAttachment>>("attachments");
        QTest::addColumn<QString>("expected");
        const DraftAttachment image{QStringLiteral("a.png"), QStringLiteral("image/png"), QByteArray("png"),
                                    QStringLiteral("A@x"), true};
        DraftAttachment imageWithoutID = image;
        imageWithoutID.contentID.reset();
        DraftAttachment emptyID = image;
        emptyID.contentID = QString();
        const DraftAttachment file{QStringLiteral("b.pdf"), QStringLiteral("application/pdf"), QByteArray("pdf"),
                                   std::nullopt, false};
        QTest::newRow("image only") << true << QList<DraftAttachment>{image, image}
                                    << "related(alternative(plain,html),image/png,image/png)";
        QTest::newRow("image and file") << true << QList<DraftAttachment>{file, image}
                                        << "mixed(related(alternative(plain,html),image/png),application/pdf)";
        QTest::newRow("no HTML to show it") << false << QList<DraftAttachment>{image}
                                            << "mixed(plain,image/png)";
        QTest::newRow("no Content-ID") << true << QList<DraftAttachment>{imageWithoutID}
                                       << "mixed(alternative(plain,html),image/png)";
        QTest::newRow("empty Content-ID") << true << QList<DraftAttachment>{emptyID}
                                          << "mixed(alternative(plain,html),image/png)";
    }

    void inlineImagesGoWithTheHTML()
    {
        QFETCH(bool, html);
        QFETCH(QList<DraftAttachment>, attachments);
        QFETCH(QString, expected);
        ComposeDraft draft = basicDraft();
        if (html)
            draft.htmlBody = QStringLiteral("<p><img src=\"cid:A@x\"></p>");
        draft.attachments = attachments;
        const QString message = build(draft);
        const MIMEParser::MIMEPart root = MIMEParser::parsePart(message.toUtf8());
        QCOMPARE(structure(root), expected);
        if (expected.startsWith(QStringLiteral("related"))) {
            // The root the related entity names is the alternative that follows.
            QVERIFY(root.contentType().contains(QStringLiteral("type=\"multipart/alternative\"")));
            QCOMPARE(root.subParts.at(1).contentID(), std::optional<QString>(QStringLiteral("A@x")));
        }
    }

    // Only a body that is one armoured OpenPGP message and nothing else
    // leaves as RFC 3156 multipart/encrypted (its armour unchanged, read back
    // as the body); armour quoted among other text, or beside an HTML part,
    // is ordinary text.
    void aWholePGPMessageGoesAsMultipartEncrypted_data()
    {
        const QString armour = QStringLiteral("-----BEGIN PGP MESSAGE-----\n\nhQEMA1b2c3d4\n=AbCd\n-----END PGP MESSAGE-----");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("withHTML");
        QTest::addColumn<QString>("layout");
        QTest::newRow("whole armour") << armour + QStringLiteral("\n") << false << QStringLiteral("encrypted(application/pgp-encrypted,application/octet-stream)");
        QTest::newRow("quoted in a reply") << QStringLiteral("See below:\n") + armour << false << QStringLiteral("plain");
        QTest::newRow("two messages") << armour + QStringLiteral("\n") + armour << false << QStringLiteral("plain");
        QTest::newRow("with HTML") << armour << true << QStringLiteral("alternative(plain,html)");
    }

    void aWholePGPMessageGoesAsMultipartEncrypted()
    {
        QFETCH(QString, text);
        QFETCH(bool, withHTML);
        QFETCH(QString, layout);
        ComposeDraft draft = basicDraft();
        draft.textBody = text;
        if (withHTML)
            draft.htmlBody = QStringLiteral("<p>x</p>");
        const QByteArray built = MIMEMessageBuilder::buildMIMEMessage(draft, kMessageID, kDate);
        const MIMEParser::MIMEPart root = MIMEParser::parsePart(built);
        QCOMPARE(structure(root), layout);
        if (root.mimeType() != u"multipart/encrypted")
            return;
        QVERIFY(root.contentType().contains(QStringLiteral("protocol=\"application/pgp-encrypted\"")));
        QCOMPARE(root.subParts[0].body().toByteArray().trimmed(), QByteArray("Version: 1"));
        QCOMPARE(MIMEParser::parse(built).textBody.value_or(QString()).trimmed(), text.trimmed());
    }

    void quotedPrintableEncoding_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("encoded");
        QTest::newRow("non-ASCII and =") << "Grüße = 5€" << "Gr=C3=BC=C3=9Fe =3D 5=E2=82=AC";
        QTest::newRow("75 characters fit") << QString(75, u'a') << QString(75, u'a');
        QTest::newRow("76 characters break before the last")
            << QString(76, u'a') << QString(75, u'a') + QStringLiteral("=\r\na");
        QTest::newRow("an escape never straddles the break")
            << QString(73, u'a') + QStringLiteral("é") << QString(73, u'a') + QStringLiteral("=\r\n=C3=A9");
        QTest::newRow("LF restarts the count") << QString(70, u'a') + u'\n' + QString(70, u'b')
                                               << QString(70, u'a') + u'\n' + QString(70, u'b');
        QTest::newRow("trailing blanks stay literal") << "a \t\r\nb" << "a \t\r\nb";
        QTest::newRow("controls are escaped") << QStringLiteral("a\x01\x7f") << "a=01=7F";
    }

    void quotedPrintableEncoding()
    {
        QFETCH(QString, text);
        QFETCH(QString, encoded);
        QCOMPARE(MIMEMessageBuilder::quotedPrintableEncode(text), encoded);
        // What the builder writes, the parser reads back (plus the LF the
        // decoder always ends with).
        QString normalised = text;
        normalised.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        QCOMPARE(MIMEParser::decodeQuotedPrintable(encoded, Charset::utf8()), normalised + u'\n');
    }

    void subjectsAreEncodedAndSplitIntoWholeCharacters()
    {
        QCOMPARE(MIMEMessageBuilder::encodeSubject(QStringLiteral("Plain ASCII")), QStringLiteral("Plain ASCII"));
        QCOMPARE(MIMEMessageBuilder::encodeSubject(QStringLiteral("Grüße")), QStringLiteral("=?UTF-8?B?R3LDvMOfZQ==?="));

        // 300 characters of 1, 2, 3 and 4 UTF-8 bytes.
        QString subject;
        for (int i = 0; i < 75; ++i)
            subject += QStringLiteral("aé€😀");
        const QString encoded = MIMEMessageBuilder::encodeSubject(subject);
        const QStringList words = encoded.split(u' ');
        QVERIFY(words.size() > 1);
        for (const QString &word : words) {
            QVERIFY2(word.size() <= 75, qPrintable(word));
            // Each word decodes to valid UTF-8 on its own.
            const QByteArray bytes = QByteArray::fromBase64(word.mid(10, word.size() - 12).toLatin1());
            QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
            decoder.decode(bytes);
            QVERIFY(!decoder.hasError());
        }
        QCOMPARE(decodeEncodedWords(encoded), subject);
    }

    void longHeadersAreFoldedAndReadBack()
    {
        ComposeDraft draft = basicDraft();
        draft.to.clear();
        for (int i = 0; i < 60; ++i)
            draft.to.append({QStringLiteral("person%1@example.org").arg(i), QStringLiteral("Person Number %1").arg(i)});
        draft.subject = QString(400, QChar(0x00E9)) + QStringLiteral(" and more");
        draft.references = QStringList(40, QStringLiteral("<0123456789ABCDEF@example.com>"));
        draft.attachments = {{QString(200, QChar(0x4E2D)) + QStringLiteral(".pdf"), QStringLiteral("application/pdf"),
                              QByteArray("%PDF"), std::nullopt, false}};
        const QString message = build(draft);

        for (const QString &line : message.split(QStringLiteral("\r\n"))) {
            if (line.contains(QStringLiteral("=?UTF-8?")))
                QVERIFY2(line.size() <= 76, qPrintable(line));
            QVERIFY2(line.size() <= MIMEMessageBuilder::foldWidth, qPrintable(line));
        }
        const auto parsed = MIMEParser::parse(message);
        QCOMPARE(decodeEncodedWords(parsed.headers.value(QStringLiteral("subject"))), draft.subject);
        QCOMPARE(parsed.headers.value(QStringLiteral("to")).count(u'@'), 60);
        QCOMPARE(parsed.headers.value(QStringLiteral("references")).split(u' ').size(), 40);
        QCOMPARE(parsed.attachments.size(), 1);
        QCOMPARE(parsed.attachments[0].filename, draft.attachments[0].filename); // the parser decodes names
    }

    void hostileHeaderValuesCannotAddHeaderLines()
    {
        ComposeDraft draft = basicDraft();
        const QString evil = QStringLiteral("x\r\nBcc: victim@example.com\r\n\r\nbody\0");
        draft.subject = QStringLiteral("Re: ") + evil;
        draft.from.displayName = QStringLiteral("Eve \"the\" \\ \r\nBcc: a@b");
        draft.to = {{QStringLiteral("bob@example.org\r\nBcc: c@d"), QStringLiteral("Bob")}};
        draft.inReplyTo = QStringLiteral("<id@x>\nBcc: e@f");
        draft.references = {QStringLiteral("<r@x>\r\nBcc: g@h")};
        draft.headers = {{QStringLiteral("X-Note"), evil},
                         {QStringLiteral("X-Evil\r\nBcc"), QStringLiteral("i@j")},
                         {QStringLiteral("X-Bad Name"), QStringLiteral("dropped")},
                         {QStringLiteral("X-Colon:"), QStringLiteral("dropped")}};
        draft.attachments = {{QStringLiteral("a\"b\\c\r\nBcc: k.txt"), QStringLiteral("text/plain\r\nBcc: l@m"),
                              QByteArray("x"), QStringLiteral("cid\r\nBcc: n@o"), false}};
        const QString message = build(draft);

        QCOMPARE(headerNames(message), (QStringList{"Message-ID", "Date", "From", "To", "Subject", "In-Reply-To",
                                                    "References", "X-EvilBcc", "X-Note", "MIME-Version", "X-Mailer",
                                                    "Content-Type"}));
        // What is left of a name that held a line break is one harmless field.
        QCOMPARE(headerFields(message)[7].second, QStringLiteral("i@j"));
        QVERIFY(!message.contains(u'\0'));
        const auto fields = headerFields(message);
        QCOMPARE(fields[2].second, QStringLiteral("\"Eve \\\"the\\\" \\\\ Bcc: a@b\" <ann@example.com>"));
        QCOMPARE(fields[4].second, QStringLiteral("Re: xBcc: victim@example.combody"));
        // The attachment's own header lines stay four, with escaped quotes.
        QVERIFY(message.contains(QStringLiteral(
            "Content-Type: text/plainBcc: l@m; name=\"a\\\"b\\\\cBcc: k.txt\"\r\n"
            "Content-Transfer-Encoding: base64\r\n"
            "Content-Disposition: attachment; filename=\"a\\\"b\\\\cBcc: k.txt\"\r\n"
            "Content-ID: <cidBcc: n@o>\r\n\r\n")));
    }

    void messageIDs_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("domain");
        QTest::newRow("domain lower-cased") << "ann@Mail.Example.COM" << "mail.example.com";
        QTest::newRow("last at sign wins") << "\"a@b\"@c.org" << "c.org";
        QTest::newRow("trailing at sign ignored") << "ann@" << "ann";
        QTest::newRow("no at sign") << "Local" << "local";
        QTest::newRow("empty") << "" << "com.orvane.app";
        QTest::newRow("blank domain") << "ann@ " << "com.orvane.app";
    }

    void messageIDs()
    {
        QFETCH(QString, address);
        QFETCH(QString, domain);
        const QString id = MIMEMessageBuilder::makeMessageID(address);
        QVERIFY2(QRegularExpression(QStringLiteral("^<[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}@")
                                    + QRegularExpression::escape(domain) + u'>' + u'$')
                     .match(id).hasMatch(),
                 qPrintable(id));
        QVERIFY(id != MIMEMessageBuilder::makeMessageID(address));
    }

    void datesIgnoreLocaleAndZone()
    {
        const QLocale saved;
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
        const QDateTime inBerlin = kDate.toTimeZone(QTimeZone("Europe/Berlin"));
        const QString formatted = MIMEMessageBuilder::formatDate(inBerlin);
        QLocale::setDefault(saved);
        QCOMPARE(formatted, QStringLiteral("Tue, 15 Dec 2026 14:01:12 +0000"));
    }

    void builtMessagesParseBack()
    {
        ComposeDraft draft = basicDraft();
        draft.subject = QStringLiteral("Bericht über Größen");
        draft.textBody = QStringLiteral("Zeile eins\r\n.\r\nZeile = zwei ") + QString(120, u'x');
        draft.htmlBody = QStringLiteral("<p>Größe</p>");
        draft.attachments = {{QStringLiteral("data.bin"), QStringLiteral("application/octet-stream"),
                              QByteArray::fromHex("00ff10ee"), std::nullopt, false},
                             {QStringLiteral("pic.png"), QStringLiteral("image/png"), QByteArray(500, '\x89'),
                              QStringLiteral("pic@x"), true}};
        const QString message = build(draft);
        const auto parsed = MIMEParser::parse(message);
        QString expectedText = draft.textBody;
        expectedText.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        // The decoder ends every quoted-printable body with a line end.
        QCOMPARE(parsed.textBody, std::optional<QString>(expectedText + u'\n'));
        QCOMPARE(parsed.htmlBody, std::optional<QString>(*draft.htmlBody + u'\n'));
        QCOMPARE(decodeEncodedWords(parsed.headers.value(QStringLiteral("subject"))), draft.subject);
        QCOMPARE(parsed.attachments.size(), 2);

        // The inline image sits in the related entity beside the text
        // (1.2), the file after it (2).
        const auto root = MIMEParser::parsePart(message.toUtf8());
        const QHash<QString, QString> partIDs{{QStringLiteral("data.bin"), QStringLiteral("2")},
                                              {QStringLiteral("pic.png"), QStringLiteral("1.2")}};
        for (const DraftAttachment &sent : draft.attachments) {
            const auto descriptor = std::find_if(parsed.attachments.begin(), parsed.attachments.end(),
                                                 [&](const auto &d) { return d.filename == sent.filename; });
            QVERIFY(descriptor != parsed.attachments.end());
            QCOMPARE(descriptor->mimeType, sent.mimeType);
            QCOMPARE(descriptor->isInline, sent.isInline);
            QCOMPARE(descriptor->contentID, sent.contentID);
            QCOMPARE(descriptor->remotePartID, std::optional<QString>(partIDs.value(sent.filename)));
            const auto &part = sent.isInline ? root.subParts[0].subParts[1] : root.subParts[1];
            QCOMPARE(TransferEncoding::decodeBase64(part.body()), sent.data);
        }
    }
};

ORVANE_TEST_CLASS(MIMEMessageBuilderTests)
#include "MIMEMessageBuilderTests.moc"
