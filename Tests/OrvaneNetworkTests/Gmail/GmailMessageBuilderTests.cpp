/*
 * Builds small drafts, renders them as raw messages and compares the text with what is expected.
 * Apart from textOnly and the message ID table, the tests go through lines(), which fixes the date
 * and splits at CRLF, so that a header or boundary can be reached by its index. headerLines(),
 * names() and contentTypes() then cut that list down to the part a test compares. Message IDs and
 * boundaries have no value known beforehand, so they are matched by pattern or read back from the
 * output.
 */
#include "TestRegistry.h"

#include "OrvaneNetwork/Gmail/GmailMessageBuilder.h"

#include <QRegularExpression>
#include <QTest>

using namespace orvane;
using namespace orvane::gmail;

namespace {

// Sets no recipient, HTML or attachment, so each test adds just what it is about. The capitals in
// the sender's domain matter: the From line must keep them while the Message-ID must not.
ComposeDraft draft()
{
    ComposeDraft d;
    d.from = {QStringLiteral("ann@Example.ORG"), QStringLiteral("Ann")};
    d.subject = QStringLiteral("Hello");
    d.textBody = QStringLiteral("Hi there");
    return d;
}

// The UTC date passed here makes the Date header predictable. Splitting at CRLF alone means a lone
// CR or LF would stay inside an entry and break the whole-line comparisons.
QStringList lines(const ComposeDraft &d)
{
    return QString::fromUtf8(buildRawRFC2822(d, QDateTime(QDate(2026, 12, 18), QTime(9, 5, 7), Qt::UTC)))
        .split(QStringLiteral("\r\n"));
}

// The header lines, up to the first empty line.
QStringList headerLines(const QStringList &all)
{
    // A null QString equals an empty one in Qt, so this finds the blank line that ends the
    // headers. If there were none, indexOf would give -1 and mid(0, -1) would return the whole
    // list.
    return all.mid(0, all.indexOf(QString()));
}

QStringList names(const QStringList &headers)
{
    QStringList result;
    for (const QString &line : headers)
        result << line.section(u':', 0, 0);
    return result;
}

// The type is application/pdf whatever the name, so logo.png is also listed as application/pdf in
// the expected parts.
DraftAttachment file(QString name, QByteArray data, bool isInline = false, std::optional<QString> cid = {})
{
    return {std::move(name), QStringLiteral("application/pdf"), std::move(data), std::move(cid), isInline};
}

// The Content-Type lines of a message, in order, without their parameters.
QStringList contentTypes(const QStringList &all)
{
    QStringList result;
    for (const QString &line : all) {
        // The prefix is 14 characters long, hence mid(14). Body lines are scanned as well, so a
        // test body must not begin a line with this text.
        if (line.startsWith(QLatin1String("Content-Type: ")))
            result << line.mid(14).section(u';', 0, 0);
    }
    return result;
}

} // namespace

// The raw message the Gmail send endpoint receives.
class GmailMessageBuilderTests : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void headerOrder()
    {
        ComposeDraft d = draft();
        // The expected names hold no Reply-To although the draft has one, so this pins that the
        // builder writes none.
        d.replyTo = {{QStringLiteral("r@x"), std::nullopt}};
        const QStringList all = lines(d);
        QCOMPARE(names(headerLines(all)),
                 (QStringList{"From", "To", "Subject", "Date", "Message-ID", "Content-Type",
                              "Content-Transfer-Encoding", "MIME-Version"}));
        QCOMPARE(all[0], QStringLiteral("From: \"Ann\" <ann@Example.ORG>"));
        QCOMPARE(all[1], QStringLiteral("To: "));
        QCOMPARE(all[3], QStringLiteral("Date: Fri, 18 Dec 2026 09:05:07 +0000"));
        QVERIFY(QRegularExpression(QStringLiteral("^Message-ID: <[0-9A-F-]{36}@example\\.org>$")).match(all[4]).hasMatch());

        d.cc = {{QStringLiteral("c@x"), std::nullopt}};
        d.bcc = {{QStringLiteral("b@x"), std::nullopt}};
        // An optional holding an empty string still counts as set: the header is written with no
        // value, as checked below.
        d.inReplyTo = QString();
        d.references = {QStringLiteral("<a@x>"), QStringLiteral("<b@x>")};
        d.headers.insert(QStringLiteral("X-Expires"), QStringLiteral("soon\r\nBcc: evil@x"));
        const QStringList full = headerLines(lines(d));
        QCOMPARE(names(full).mid(0, 10), (QStringList{"From", "To", "Cc", "Bcc", "Subject", "Date", "Message-ID",
                                                      "In-Reply-To", "References", "X-Expires"}));
        QVERIFY(full.contains(QStringLiteral("In-Reply-To: ")));
        QVERIFY(full.contains(QStringLiteral("References: <a@x> <b@x>")));
        // CR and LF each become one blank, which is why two blanks stand between "soon" and "Bcc".
        QVERIFY(full.contains(QStringLiteral("X-Expires: soon  Bcc: evil@x")));
    }

    // A name or subject from received mail never adds a header or recipient.
    void unsafeValuesStayInTheirLine()
    {
        ComposeDraft d = draft();
        d.subject = QStringLiteral("Re: one\r\nBcc: evil@x");
        d.to = {{QStringLiteral("a@b"), QStringLiteral("x\", evil@host, \"y")}};
        d.attachments = {file(QStringLiteral("a\"; x=\".pdf"), "%PDF")};
        const QStringList all = lines(d);
        // contains() compares whole entries, so this holds only if the break in the subject did
        // not split the line in two.
        QVERIFY(all.contains(QStringLiteral("Subject: Re: one  Bcc: evil@x")));
        QVERIFY(all.contains(QStringLiteral("To: \"x\\\", evil@host, \\\"y\" <a@b>")));
        QVERIFY(all.contains(QStringLiteral("Content-Type: application/pdf; name=\"a\\\"; x=\\\".pdf\"")));
        QVERIFY(all.contains(QStringLiteral("Content-Disposition: attachment; filename=\"a\\\"; x=\\\".pdf\"")));
    }

    void textOnly()
    {
        ComposeDraft d = draft();
        d.textBody = QStringLiteral("a=b caf\u00e9");
        // No date is passed here, so only parts that do not depend on it are compared.
        const QByteArray raw = buildRawRFC2822(d);
        // The equals sign must be escaped as =3D, and the accented letter becomes its two UTF-8
        // bytes, C3 A9. The body ends the message with no CRLF after it.
        QVERIFY(raw.endsWith("a=3Db caf=C3=A9"));
        QVERIFY(raw.contains("Content-Type: text/plain; charset=UTF-8\r\nContent-Transfer-Encoding: quoted-printable\r\n"
                             "MIME-Version: 1.0\r\n\r\n"));
    }

    void textAndHTML()
    {
        ComposeDraft d = draft();
        // Set but empty, which is not the same as unset: the message must still become
        // multipart/alternative with an HTML part.
        d.htmlBody = QString();
        const QStringList all = lines(d);
        QCOMPARE(contentTypes(all), (QStringList{"multipart/alternative", "text/plain", "text/html"}));
        // Index 5 is Content-Type, after From, To, Subject, Date and Message-ID. A further header
        // in the draft would shift it.
        const QString boundary = all[5].section(u'"', 1, 1);
        QVERIFY(QRegularExpression(QStringLiteral("^boundary-[0-9A-F-]{36}$")).match(boundary).hasMatch());
        QCOMPARE(all.last(), QStringLiteral("--") + boundary + QStringLiteral("--"));
        QCOMPARE(all[all.size() - 2], QString()); // the empty HTML part
    }

    // With attachments the HTML stays: mixed around alternative, and the
    // inline parts beside the HTML in a related part.
    void withAttachments()
    {
        ComposeDraft d = draft();
        d.htmlBody = QStringLiteral("<p>hi <img src=\"cid:logo\"></p>");
        // The sizes sit on either side of a full base64 line: 57 bytes give exactly 76 characters,
        // while 58 bytes give 76 and then 4 more for the last byte with its padding.
        d.attachments = {file(QStringLiteral("one.pdf"), QByteArray(57, 'x')),
                         file(QStringLiteral("logo.png"), QByteArray(58, 'y'), true, QStringLiteral("logo"))};
        const QStringList all = lines(d);
        // The logo part comes before one.pdf, although it was added second, because it belongs to
        // the related part nested inside the alternative.
        QCOMPARE(contentTypes(all), (QStringList{"multipart/mixed", "multipart/alternative", "text/plain",
                                                 "multipart/related", "text/html", "application/pdf",
                                                 "application/pdf"}));
        const qsizetype logo = all.indexOf(QStringLiteral("Content-Disposition: inline; filename=\"logo.png\""));
        QVERIFY(logo > 0);
        QCOMPARE(all[logo + 1], QStringLiteral("Content-ID: <logo>"));
        // From the disposition line, +1 is Content-ID, +2 the blank line and +3 the first line of
        // data.
        QCOMPARE(all[logo + 3].size(), 76);
        QCOMPARE(all[logo + 4].size(), 4);
        const qsizetype one = all.indexOf(QStringLiteral("Content-Disposition: attachment; filename=\"one.pdf\""));
        QCOMPARE(all[one + 1], QString()); // no Content-ID line
        QCOMPARE(all[one + 2].size(), 76);
        // A full last line must be followed directly by the next boundary, with no empty data line
        // between them.
        QVERIFY(all[one + 3].startsWith(QLatin1String("--boundary-")));
        QVERIFY(all.last().endsWith(QLatin1String("--")));

        // Without HTML every attachment sits in the mixed part, in order.
        d.htmlBody.reset();
        QCOMPARE(contentTypes(lines(d)), (QStringList{"multipart/mixed", "text/plain", "application/pdf",
                                                      "application/pdf"}));
    }

    // The domain is lower-cased and freed of angle brackets and blanks; text with no at sign is
    // used whole. Where nothing is left, the fixed fallback domain is expected.
    void messageIDDomains_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("domain");
        QTest::newRow("mixed case") << "a@Example.COM" << "example.com";
        QTest::newRow("no at sign") << "Local" << "local";
        QTest::newRow("empty") << "" << "com.orvane.app";
        QTest::newRow("only at signs") << "@@" << "com.orvane.app";
        QTest::newRow("brackets") << "a@<x.org> " << "x.org";
        QTest::newRow("brackets only") << "a@<>" << "com.orvane.app";
    }

    void messageIDDomains()
    {
        QFETCH(QString, address);
        QFETCH(QString, domain);
        const QString id = makeMessageID(address);
        QVERIFY2(id.endsWith(u'@' + domain + u'>'), qPrintable(id));
        // The length adds up as "<", 36 characters of identifier, "@", the domain and ">". It
        // catches stray characters that the check of the ending would miss.
        QCOMPARE(id.size(), 1 + 36 + 1 + domain.size() + 1);
    }
};

// The moc include that follows is needed because the Q_OBJECT class is defined in a .cpp file; its
// name has to match this file's.
ORVANE_TEST_CLASS(GmailMessageBuilderTests)
#include "GmailMessageBuilderTests.moc"
