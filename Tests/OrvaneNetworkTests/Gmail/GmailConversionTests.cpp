#include "TestRegistry.h"

#include "OrvaneNetwork/Gmail/GmailConversion.h"

#include <QTest>
#include <QTimeZone>

using namespace orvane;
using namespace orvane::gmail;

namespace {

GmailMessage message(const QByteArray &json)
{
    return json::decode<GmailMessage>(json);
}

QString b64url(const QByteArray &bytes)
{
    return base64URLEncode(bytes);
}

LabelCache cache()
{
    LabelCache labels;
    labels.insert(QStringLiteral("INBOX"), {QStringLiteral("INBOX"), QStringLiteral("INBOX"), QStringLiteral("system"), {}, {}});
    labels.insert(QStringLiteral("IMPORTANT"), {QStringLiteral("IMPORTANT"), QStringLiteral("IMPORTANT"), QStringLiteral("system"), {}, {}});
    labels.insert(QStringLiteral("Label_1"), {QStringLiteral("Label_1"), QStringLiteral("Work/Receipts"), QStringLiteral("user"), 7, 2});
    return labels;
}

} // namespace

// A Gmail message turned into an envelope and a body.
class GmailConversionTests : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void addresses_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("name"); // "-" for none

        QTest::newRow("quoted name") << "\"Jane Doe\" <jane@x.org>" << "jane@x.org" << "Jane Doe";
        QTest::newRow("bare") << "  jane@x.org\t" << "jane@x.org" << "-";
        QTest::newRow("empty") << "" << "" << "-";
        QTest::newRow("spaces inside brackets") << "Jane < jane@x.org >" << " jane@x.org " << "Jane";
        QTest::newRow("empty brackets") << "Jane <>" << "" << "Jane";
        QTest::newRow("text after bracket ignored") << "Jane <j@x> (work)" << "j@x" << "Jane";
        QTest::newRow("closing before opening") << "a>b<c" << "a>b<c" << "-";
        QTest::newRow("closing bracket in quoted name") << "\"Alerts >> Ops\" <ops@x.org>" << "ops@x.org"
                                                        << "Alerts >> Ops";
        QTest::newRow("opening bracket in quoted name") << "\"a<b\" <c@d>" << "c@d" << "a<b";
        QTest::newRow("escaped quote before bracket") << "\"a\\\"<b\" <c@d>" << "c@d" << "a\"<b";
        QTest::newRow("quoted pair undone") << "\"x\\\", evil@host, \\\"y\" <a@b>" << "a@b" << "x\", evil@host, \"y";
        QTest::newRow("quote never closed") << "\"Acme Deals <deals@acme.com>" << "deals@acme.com" << "Acme Deals";
    }

    void addresses()
    {
        QFETCH(QString, text);
        QFETCH(QString, address);
        QFETCH(QString, name);
        const auto [parsedAddress, parsedName] = parseEmailAddress(text);
        QCOMPARE(parsedAddress, address);
        QCOMPARE(parsedName.value_or(QStringLiteral("-")), name);
    }

    void addressLists_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("addresses");

        QTest::newRow("two") << "a@x, B <b@y>" << QStringList{"a@x", "b@y"};
        QTest::newRow("comma inside quoted name") << "\"Doe, Jane\" <j@x>, k@y" << QStringList{"j@x", "k@y"};
        QTest::newRow("escaped quote inside name") << "\"a \\\", b\" <j@x>" << QStringList{"j@x"};
        QTest::newRow("comma inside brackets") << "<odd,one@x>" << QStringList{"odd,one@x"};
        QTest::newRow("trailing comma") << "a@x," << QStringList{"a@x", ""};
        QTest::newRow("empty") << "" << QStringList{};
        // Groups: the group's name is no address, and an empty group names
        // no one.
        QTest::newRow("empty group") << "undisclosed-recipients:;" << QStringList{};
        QTest::newRow("group among addresses")
            << "a@x, Team: \"B, b\" <b@y>, c@z;, d@w" << QStringList{"a@x", "b@y", "c@z", "d@w"};
        QTest::newRow("bracket in a plain name") << "Bob [ext <b@x>, c@y, d@z" << QStringList{"b@x", "c@y", "d@z"};
        QTest::newRow("colon inside quotes or brackets") << "\"Re: x\" <e@x>, <f:g@y>, h@[IPv6:::1]" << QStringList{"e@x", "f:g@y", "h@[IPv6:::1]"};
    }

    void addressLists()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, addresses);
        QStringList parsed;
        for (const EmailAddress &entry : parseEmailAddressList(text))
            parsed << entry.address;
        QCOMPARE(parsed, addresses);
        QCOMPARE(parseEmailAddressList(std::nullopt).size(), 0);
        const QList<EmailAddress> named = parseEmailAddressList(QStringLiteral("\"Doe, Jane\" <j@x>"));
        QCOMPARE(named.value(0).displayName.value_or(QString()), QStringLiteral("Doe, Jane"));
    }

    void base64url_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("decodes");
        QTest::addColumn<QByteArray>("bytes");

        QTest::newRow("url alphabet") << "-_8" << true << QByteArray("\xfb\xff", 2);
        QTest::newRow("length 6 padded") << "aGVsbG8" << true << QByteArray("hello");
        QTest::newRow("already padded") << "aGk=" << true << QByteArray("hi");
        QTest::newRow("remainder one") << "aGVsb" << false << QByteArray();
        QTest::newRow("line break") << "aGVs\nbG8" << false << QByteArray();
        QTest::newRow("space") << "aGVs bG8" << false << QByteArray();
        QTest::newRow("non-Latin") << QString::fromUtf8("aGV\u00e9") << false << QByteArray();
    }

    void base64url()
    {
        QFETCH(QString, text);
        QFETCH(bool, decodes);
        QFETCH(QByteArray, bytes);
        const std::optional<QByteArray> decoded = base64URLDecodeData(text);
        QCOMPARE(decoded.has_value(), decodes);
        if (decodes)
            QCOMPARE(*decoded, bytes);
        QVERIFY(!base64URLDecode(b64url("\xff\xfe")).has_value());
        QCOMPARE(*base64URLDecodeData(b64url(QByteArray("\xfb\xff\xfe?>", 5))), QByteArray("\xfb\xff\xfe?>", 5));
    }

    void dates_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<qint64>("msecs");

        const QByteArray dateHeader = "\"payload\":{\"headers\":[{\"name\":\"Date\",\"value\":\"Tue, 03 Mar 2026 10:00:00 +0200\"}]}";
        QTest::newRow("internalDate wins") << "{\"id\":\"m\",\"internalDate\":\"1700000000123\"," + dateHeader + "}"
                                           << qint64(1700000000123);
        QTest::newRow("Date header") << "{\"id\":\"m\"," + dateHeader + "}"
                                     << QDateTime(QDate(2026, 3, 3), QTime(8, 0), Qt::UTC).toMSecsSinceEpoch();
        QTest::newRow("non-numeric internalDate") << "{\"id\":\"m\",\"internalDate\":\"soon\"," + dateHeader + "}"
                                                  << QDateTime(QDate(2026, 3, 3), QTime(8, 0), Qt::UTC).toMSecsSinceEpoch();
        QTest::newRow("one-digit day, no weekday")
            << QByteArray("{\"id\":\"m\",\"payload\":{\"headers\":[{\"name\":\"date\",\"value\":\"3 Mar 2026 10:00:00 -0030\"}]}}")
            << QDateTime(QDate(2026, 3, 3), QTime(10, 30), Qt::UTC).toMSecsSinceEpoch();
        QTest::newRow("unparsable header")
            << QByteArray("{\"id\":\"m\",\"payload\":{\"headers\":[{\"name\":\"Date\",\"value\":\"yesterday\"}]}}") << qint64(0);
        QTest::newRow("neither") << QByteArray("{\"id\":\"m\"}") << qint64(0);
    }

    void dates()
    {
        QFETCH(QByteArray, json);
        QFETCH(qint64, msecs);
        const MessageEnvelope envelope = *convertToEnvelope(message(json), {}, QStringLiteral("acct"));
        QCOMPARE(envelope.date.toMSecsSinceEpoch(), msecs);
        QCOMPARE(envelope.receivedDate, std::optional<QDateTime>(envelope.date));
    }

    void envelopeFields()
    {
        const GmailMessage gmail = message("{\"id\":\"18c2\",\"threadId\":\"t1\",\"snippet\":\"Hi\",\n"
"            \"labelIds\":[\"CATEGORY_SOCIAL\",\"SENT\",\"INBOX\",\"UNREAD\",\"STARRED\",\"Label_1\",\"Gone\"],\n"
"            \"payload\":{\"headers\":[\n"
"                {\"name\":\"Subject\",\"value\":\"first\"},{\"name\":\"SUBJECT\",\"value\":\"second\"},\n"
"                {\"name\":\"From\",\"value\":\"\\\"Ann\\\" <ann@x.org>\"},{\"name\":\"To\",\"value\":\"\\\"Doe, Jane\\\" <j@x>, k@y\"},\n"
"                {\"name\":\"References\",\"value\":\"<a@x>  <b@x>\\r\\n\\t<c@x>\\t<d@x>\"},{\"name\":\"Message-ID\",\"value\":\"<m@x>\"},\n"
"                {\"name\":\"List-Unsubscribe\",\"value\":\"<mailto:u@x>\"}]}}");
        const MessageEnvelope envelope = *convertToEnvelope(gmail, cache(), QStringLiteral("acct-1"));
        QCOMPARE(envelope.providerUID, QStringLiteral("18c2"));
        QCOMPARE(envelope.id, messageIdentity(QStringLiteral("acct-1"), QStringLiteral("18c2")));
        QVERIFY(envelope.id != messageIdentity(QStringLiteral("acct-2"), QStringLiteral("18c2")));
        QCOMPARE(envelope.id.size(), 36);
        QCOMPARE(envelope.subject, std::optional<QString>(QStringLiteral("second")));
        QCOMPARE(envelope.fromAddress, QStringLiteral("ann@x.org"));
        QCOMPARE(envelope.fromName, std::optional<QString>(QStringLiteral("Ann")));
        QCOMPARE(envelope.toAddresses.size(), 2);
        // Folded with a tab as well as with spaces.
        QCOMPARE(envelope.references, (QStringList{"<a@x>", "<b@x>", "<c@x>", "<d@x>"}));
        QCOMPARE(envelope.folderPath, std::optional<QString>(QStringLiteral("SENT")));
        QCOMPARE(envelope.labels, (QStringList{"INBOX", "Work/Receipts"}));
        QVERIFY(!envelope.isRead);
        QVERIFY(envelope.isStarred);
        QCOMPARE(envelope.size, 0);
        QCOMPARE(envelope.listUnsubscribeHeader, std::optional<QString>(QStringLiteral("<mailto:u@x>")));

        const MessageEnvelope bare = *convertToEnvelope(message("{\"id\":\"b\"}"), cache(), QStringLiteral("acct-1"));
        QVERIFY(bare.isRead && !bare.isStarred && !bare.isDraft && !bare.isTrashed);
        QCOMPARE(bare.fromAddress, QString());
        QVERIFY(!bare.fromName && !bare.folderPath);

        // No system folder id: the first label the cache calls "system".
        const auto fallback = *convertToEnvelope(message("{\"id\":\"c\",\"labelIds\":[\"Label_1\",\"IMPORTANT\"]}"),
                                                 cache(), QStringLiteral("a"));
        QCOMPARE(fallback.folderPath, std::optional<QString>(QStringLiteral("IMPORTANT")));
    }

    void attachmentWalks()
    {
        // A nested attachment is listed but does not set hasAttachments; a
        // named top-level part without an attachment id does the reverse.
        const GmailMessage gmail = message("{\"id\":\"m\",\"payload\":{\"mimeType\":\"multipart/mixed\",\"parts\":[\n"
"            {\"mimeType\":\"text/plain\",\"body\":{\"data\":\"" + b64url("plain one").toUtf8() + "\"}},\n"
"            {\"mimeType\":\"multipart/alternative\",\"parts\":[\n"
"                {\"mimeType\":\"text/plain\",\"body\":{\"data\":\"" + b64url("plain two").toUtf8() + "\"}},\n"
"                {\"mimeType\":\"text/html\",\"body\":{\"data\":\"" + b64url("<b>hi</b>").toUtf8() + "\"}},\n"
"                {\"filename\":\"deep.pdf\",\"mimeType\":\"application/pdf\",\"body\":{\"attachmentId\":\"ATT1\",\"size\":12},\n"
"                 \"headers\":[{\"name\":\"Content-Disposition\",\"value\":\"INLINE\"},{\"name\":\"content-id\",\"value\":\"<c1>\"}]}]},\n"
"            {\"filename\":\"named.txt\",\"body\":{\"data\":\"" + b64url("inline text").toUtf8() + "\"}}]}}");
        const MessageEnvelope envelope = *convertToEnvelope(gmail, {}, QStringLiteral("a"));
        QVERIFY(envelope.hasAttachments);
        QCOMPARE(envelope.attachments.size(), 1);
        QCOMPARE(envelope.attachments[0],
                 (AttachmentInfo{"ATT1", "deep.pdf", "application/pdf", 12, true}));

        const MessageBody body = convertToMessageBody(gmail);
        // The first text is the body; the later ones, the named one without
        // a type among them, are not.
        QCOMPARE(body.textBody, std::optional<QString>(QStringLiteral("plain one")));
        QCOMPARE(body.htmlBody, std::optional<QString>(QStringLiteral("<b>hi</b>")));
        QCOMPARE(body.attachments.size(), 2);
        QCOMPARE(body.attachments[0].id, QStringLiteral("ATT1"));
        QCOMPARE(body.attachments[0].contentID, std::optional<QString>(QStringLiteral("<c1>")));
        QVERIFY(!body.attachments[0].isInline); // the body walk reads the value with case
        QCOMPARE(body.attachments[1].mimeType, QStringLiteral("application/octet-stream"));
        QCOMPARE(body.attachments[1].id.size(), 36);
        QCOMPARE(body.attachments[1].id, body.attachments[1].id.toUpper());

        const GmailMessage topOnly = message("{\"id\":\"m\",\"payload\":{\"parts\":[{\"filename\":\"x.bin\",\"body\":{\"size\":3}}]}}");
        const MessageEnvelope top = *convertToEnvelope(topOnly, {}, QStringLiteral("a"));
        QVERIFY(top.hasAttachments);
        QVERIFY(top.attachments.isEmpty());

        // Undecodable text data neither keeps nor takes away a body.
        const GmailMessage broken = message("{\"id\":\"m\",\"payload\":{\"parts\":[\n"
"            {\"mimeType\":\"text/plain\",\"body\":{\"data\":\"a\"}},{\"mimeType\":\"text/plain\",\"body\":{\"data\":\"aGk\"}},\n"
"            {\"mimeType\":\"text/plain\",\"body\":{\"data\":\"a\"}}]}}");
        QCOMPARE(convertToMessageBody(broken).textBody, std::optional<QString>(QStringLiteral("hi")));
    }

    // A mailing list's footer part, or a forwarded message after the
    // message's own text, is no body; a named text part is one only when
    // nothing else is.
    void laterTextPartsLeaveTheBody()
    {
        const GmailMessage listed = message("{\"id\":\"m\",\"payload\":{\"mimeType\":\"multipart/mixed\",\"parts\":[\n"
"            {\"mimeType\":\"multipart/alternative\",\"parts\":[\n"
"                {\"mimeType\":\"text/plain\",\"body\":{\"data\":\"" + b64url("The meeting moved.").toUtf8() + "\"}},\n"
"                {\"mimeType\":\"text/html\",\"body\":{\"data\":\"" + b64url("<p>The meeting moved.</p>").toUtf8() + "\"}}]},\n"
"            {\"mimeType\":\"message/rfc822\",\"parts\":[\n"
"                {\"mimeType\":\"text/plain\",\"body\":{\"data\":\"" + b64url("Forwarded text").toUtf8() + "\"}},\n"
"                {\"mimeType\":\"text/html\",\"body\":{\"data\":\"" + b64url("<p>Forwarded</p>").toUtf8() + "\"}}]},\n"
"            {\"mimeType\":\"text/plain\",\"body\":{\"data\":\"" + b64url("___\nteam mailing list").toUtf8() + "\"}}]}}");
        const MessageBody body = convertToMessageBody(listed);
        QCOMPARE(body.textBody, std::optional<QString>(QStringLiteral("The meeting moved.")));
        QCOMPARE(body.htmlBody, std::optional<QString>(QStringLiteral("<p>The meeting moved.</p>")));

        const GmailMessage namedOnly = message("{\"id\":\"m\",\"payload\":{\"mimeType\":\"multipart/mixed\",\"parts\":[\n"
"            {\"mimeType\":\"text/plain\",\"filename\":\"body.txt\",\"body\":{\"data\":\"" + b64url("Named").toUtf8() + "\"}}]}}");
        const MessageBody named = convertToMessageBody(namedOnly);
        QCOMPARE(named.textBody, std::optional<QString>(QStringLiteral("Named")));
        QCOMPARE(named.attachments.size(), 1);

        // A plain message with an HTML file attached is shown as its text,
        // never as the file.
        const GmailMessage plainWithReport = message("{\"id\":\"m\",\"payload\":{\"mimeType\":\"multipart/mixed\",\"parts\":[\n"
"            {\"mimeType\":\"text/plain\",\"body\":{\"data\":\"" + b64url("See the report.").toUtf8() + "\"}},\n"
"            {\"mimeType\":\"text/html\",\"filename\":\"report.html\",\"body\":{\"data\":\"" + b64url("<h1>Q3</h1>").toUtf8() + "\"}}]}}");
        const MessageBody plain = convertToMessageBody(plainWithReport);
        QCOMPARE(plain.textBody, std::optional<QString>(QStringLiteral("See the report.")));
        QCOMPARE(plain.htmlBody, std::nullopt);
        QCOMPARE(plain.attachments.size(), 1);
    }

    void bodyHeaders()
    {
        const MessageBody body = convertToMessageBody(message(
            "{\"id\":\"m\",\"payload\":{\"headers\":[{\"name\":\"Subject\",\"value\":\"a\"},{\"name\":\"SUBJECT\",\"value\":\"b\"},{\"name\":\"Subject\",\"value\":\"c\"}]}}"));
        QCOMPARE(body.messageID, QStringLiteral("m"));
        QCOMPARE(body.headers.size(), 2);
        QCOMPARE(body.headers.value(QStringLiteral("Subject")), QStringLiteral("c"));
    }

    void folderRoles_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("name");
        QTest::addColumn<MailFolder::FolderRole>("role");
        using R = MailFolder::FolderRole;
        QTest::newRow("inbox") << "INBOX" << "INBOX" << R::inbox;
        QTest::newRow("sent") << "SENT" << "SENT" << R::sent;
        QTest::newRow("drafts") << "DRAFT" << "DRAFT" << R::drafts;
        QTest::newRow("trash") << "TRASH" << "TRASH" << R::trash;
        QTest::newRow("spam") << "SPAM" << "SPAM" << R::junk;
        QTest::newRow("starred") << "STARRED" << "STARRED" << R::starred;
        QTest::newRow("category named archive") << "CATEGORY_SOCIAL" << "Archive" << R::custom;
        QTest::newRow("user archive") << "Label_9" << "Old Archive 2019" << R::archive;
        QTest::newRow("unarchived") << "Label_8" << "Unarchived" << R::archive;
        QTest::newRow("all mail id") << "ALL_MAIL" << "All" << R::archive;
        QTest::newRow("receipts") << "Label_7" << "Receipts" << R::custom;
        QTest::newRow("important") << "IMPORTANT" << "IMPORTANT" << R::custom;
        QTest::newRow("ids compare with case") << "inbox" << "inbox" << R::custom;
    }

    void folderRoles()
    {
        QFETCH(QString, id);
        QFETCH(QString, name);
        QFETCH(MailFolder::FolderRole, role);
        QCOMPARE(int(folderRole(GmailLabel{id, name, {}, {}, {}})), int(role));
    }

    void labelAsFolder()
    {
        const MailFolder folder = mailFolder(cache().value(QStringLiteral("Label_1")));
        QCOMPARE(folder, (MailFolder{"Label_1", "Work/Receipts", "Work/Receipts", std::nullopt,
                                     MailFolder::FolderRole::custom, 2, 7, "/", {}}));
        const MailFolder counted = mailFolder(GmailLabel{"L", "n", {}, {}, {}});
        QCOMPARE(counted.unreadCount, 0);
        QCOMPARE(counted.totalCount, 0);
    }
};

ORVANE_TEST_CLASS(GmailConversionTests)
#include "GmailConversionTests.moc"
