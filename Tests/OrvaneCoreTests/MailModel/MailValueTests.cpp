/*
 * Checks the mail structs and enums as plain values, with no provider or store behind them.
 * Address handling runs from tables: a slot ending in _data fills the rows, and the slot of the
 * same name runs once for each row. One table goes from an EmailAddress to header text, the other
 * parses typed text, writes it out and parses it again, so rfc5322 and parseList must agree with
 * each other. Most of the other tests copy a struct, change one field and look at equality, while
 * the enum test converts between values and texts.
 */
#include "TestRegistry.h"

#include "OrvaneCore/Mail/AttachmentDescriptor.h"
#include "OrvaneCore/Mail/ComposeDraft.h"
#include "OrvaneCore/Mail/EmailAddress.h"
#include "OrvaneCore/Mail/MailFolder.h"
#include "OrvaneCore/Mail/MessageBody.h"
#include "OrvaneCore/Mail/MessageEnvelope.h"
#include "OrvaneCore/Mail/MessageFlag.h"

#include <QTest>

using namespace orvane;
using namespace Qt::StringLiterals;

// Behaviour of the mail values themselves: header form, equality, hashing and
// raw texts. Their JSON forms are covered by JsonCodecTests.
class MailValueTests : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // In these rows a name with any content is written in quotes before the bracketed address, and
    // an absent or empty one leaves the bare address.
    void headerMailboxForm_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<std::optional<QString>>("name");
        QTest::addColumn<QString>("expected");
        const QString a = QStringLiteral("ann@example.com");
        QTest::newRow("name") << a << std::optional<QString>("Ann Lee") << QStringLiteral("\"Ann Lee\" <ann@example.com>");
        QTest::newRow("absent name") << a << std::optional<QString>() << a;
        // Absent and empty names are different values, as addressEqualityIsExact shows, yet they
        // give the same header text.
        QTest::newRow("empty name") << a << std::optional<QString>(QString()) << a;
        // One space counts as a name: nothing is trimmed before deciding whether there is one.
        QTest::newRow("blank name is quoted") << a << std::optional<QString>(" ") << QStringLiteral("\" \" <ann@example.com>");
        QTest::newRow("empty address") << QString() << std::optional<QString>("Ann") << QStringLiteral("\"Ann\" <>");
        QTest::newRow("non-ASCII copied") << a << std::optional<QString>("Zoë") << QStringLiteral("\"Zoë\" <ann@example.com>");
        // A name decoded from incoming mail must not be able to break out of
        // its quotes or its header line.
        QTest::newRow("quotation mark escaped") << a << std::optional<QString>("Ann \"The Boss\" Lee")
                                                << QStringLiteral("\"Ann \\\"The Boss\\\" Lee\" <ann@example.com>");
        // In the C++ literals one backslash is typed as two, so a single backslash in becomes two
        // out. Left alone it would escape the character after it when the header is read.
        QTest::newRow("backslash escaped") << a << std::optional<QString>("a\\b") << QStringLiteral("\"a\\\\b\" <ann@example.com>");
        // CR and LF become one space each, hence the two spaces before "Bcc". Kept as they were,
        // they would start a new header line with a recipient of the sender's choosing.
        QTest::newRow("CR LF replaced") << a << std::optional<QString>("Ann\r\nBcc: evil@example.com")
                                        << QStringLiteral("\"Ann  Bcc: evil@example.com\" <ann@example.com>");
        // The NUL is put in through arg because it would end an ordinary C string. Tab and NUL
        // each turn into one space.
        QTest::newRow("other controls replaced") << a << std::optional<QString>(QStringLiteral("a\tb%1c").arg(QChar(0)))
                                                 << QStringLiteral("\"a b c\" <ann@example.com>");
    }

    void headerMailboxForm()
    {
        QFETCH(QString, address);
        QFETCH(std::optional<QString>, name);
        QFETCH(QString, expected);
        // The extra parentheses keep the comma inside the braces from being taken as a separator
        // of macro arguments.
        QCOMPARE((EmailAddress{address, name}.rfc5322()), expected);
    }

    // The address line as a person writes it: each entry "Name <address>"
    // or a bare address, commas inside quotes, brackets and comments kept.
    void typedAddressLines_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QStringList>("mailboxes"); // the header form of each
        QTest::newRow("name and address") << u"Bob Canaryson <bob.canary@leakcheck.example>"_s
                                          << QStringList{u"\"Bob Canaryson\" <bob.canary@leakcheck.example>"_s};
        // The quotes protect both the comma and the inner brackets, so this is one mailbox and
        // only the last brackets hold its address.
        QTest::newRow("brackets inside a quoted name")
            << u"\"Ann <Boss>, Lee\" <ann@x.example>"_s << QStringList{u"\"Ann <Boss>, Lee\" <ann@x.example>"_s};
        // The comma inside the parentheses does not split the line but the one after them does,
        // giving two entries. The comment stays in the text of the first.
        QTest::newRow("comma in a comment") << u"ann@x.example (home, work), bo@x.example"_s
                                            << QStringList{u"ann@x.example (home, work)"_s, u"bo@x.example"_s};
        // The whole text is kept as a bare address. Read as the name "Bob" with an empty address,
        // it would have been written with quotes around the name.
        QTest::newRow("empty brackets are no address") << u"Bob <>"_s << QStringList{u"Bob <>"_s};
        // After a bracket that is never closed, the comma no longer separates, so the rest of the
        // line stays in one entry.
        QTest::newRow("unclosed brackets taken whole") << u"Bob <bob@x.example, c@x.example"_s
                                                       << QStringList{u"Bob <bob@x.example, c@x.example"_s};
        // Blank pieces between commas are dropped and do not become empty mailboxes.
        QTest::newRow("only separators") << u" , ,"_s << QStringList{};
    }

    void typedAddressLines()
    {
        QFETCH(QString, line);
        QFETCH(QStringList, mailboxes);
        // Comparing the written form checks the splitting and the choice of name and address
        // together.
        const QList<EmailAddress> parsed = EmailAddress::parseList(line);
        QStringList written;
        for (const EmailAddress &mailbox : parsed)
            written.append(mailbox.rfc5322());
        // In the row of separators both lists are empty, and the empty joined text must in turn
        // parse to an empty list.
        QCOMPARE(written, mailboxes);
        // The header form reads back as the same mailboxes.
        QCOMPARE(EmailAddress::parseList(written.join(u", "_s)), parsed);
    }

    void addressEqualityIsExact()
    {
        const EmailAddress lower{"ann@example.com", std::nullopt};
        // Case counts, even in a single letter, so code that wants a looser match has to fold case
        // before comparing.
        QVERIFY(lower != (EmailAddress{"Ann@example.com", std::nullopt}));
        // A name that is present but null is not the same as no name.
        QVERIFY(lower != (EmailAddress{"ann@example.com", QString()}));
        QVERIFY(lower == (EmailAddress{"ann@example.com", std::nullopt}));
        // Equal values must hash alike, or lookups in QHash and QSet would miss them.
        QCOMPARE(qHash(lower), qHash(EmailAddress{"ann@example.com", std::nullopt}));
    }

    void folderEqualityTreatsAttributesAsASet()
    {
        MailFolder a{.id = "INBOX", .name = "INBOX", .fullPath = "INBOX", .parentID = std::nullopt,
                     .role = FolderRole::inbox, .unreadCount = 3, .totalCount = 10, .delimiter = "/",
                     .attributes = {FolderAttribute::hasChildren, FolderAttribute::marked}};
        MailFolder b = a;
        // The same two attributes in the other order: equality and hash must both ignore how they
        // were listed.
        b.attributes = {FolderAttribute::marked, FolderAttribute::hasChildren};
        QVERIFY(a == b);
        QCOMPARE(qHash(a), qHash(b));
        MailFolder c = a;
        // An unread count going from 3 to 4 makes the folders unequal while the id stays, so "same
        // folder" has to be asked by id and "anything changed" by value.
        c.unreadCount = 4;
        QVERIFY(a != c);
        QCOMPARE(a.id, c.id);
    }

    void rawTextsAreExact()
    {
        QCOMPARE(fromString<FolderRole>(u"custom"), std::optional(FolderRole::custom));
        QCOMPARE(fromString<FolderRole>(u"allMail"), std::optional(FolderRole::allMail));
        // Unknown text gives an empty optional. The match is exact in case and length, so neither
        // "Custom" nor the shortened "hasChild" is accepted.
        QVERIFY(!fromString<FolderRole>(u"Custom"));
        QVERIFY(!fromString<FolderRole>(u""));
        QVERIFY(!fromString<FolderAttribute>(u"hasChild"));
        // Going through allCases means that a flag added there is checked for a text that reads
        // back.
        for (const MessageFlag flag : allCases<MessageFlag>())
            QCOMPARE(fromString<MessageFlag>(toString(flag)), std::optional(flag));
        QCOMPARE(toString(MessageFlag::starred), QStringLiteral("starred"));
        // Near misses: other capitals, the IMAP words seen and flagged, and empty text. None is
        // taken as an alias.
        for (const char16_t *text : {u"Read", u"READ", u"seen", u"flagged", u""})
            QVERIFY(!fromString<MessageFlag>(text));
    }

    void envelopeEqualityCoversEveryField()
    {
        // A fixed date keeps the comparison independent of the clock, and the fields left out must
        // start absent or empty.
        MessageEnvelope a{.id = "1", .providerUID = "1", .fromAddress = "a@b.c",
                          .date = QDateTime::fromSecsSinceEpoch(0, Qt::UTC)};
        QVERIFY(!a.bodyHTML && !a.bodyText && !a.listUnsubscribeHeader && a.attachments.isEmpty());
        MessageEnvelope b = a;
        // The preview text is the only difference, and it is enough to make two envelopes with one
        // id unequal.
        b.snippet = "preview";
        QVERIFY(a != b);
        QCOMPARE(a.id, b.id);
        // A copy is independent of its source.
        MessageEnvelope c = a;
        c.bodyText = "body";
        QVERIFY(!a.bodyText);
    }

    void descriptorsWithOneIdDifferOnlyByValue()
    {
        AttachmentDescriptor a{.id = "2", .filename = "a.pdf", .mimeType = "application/pdf", .size = 10,
                               .contentID = std::nullopt, .isInline = false, .remotePartID = "2",
                               .transferEncoding = "base64"};
        AttachmentDescriptor b = a;
        // Even the transfer encoding takes part in equality, although both descriptors name the
        // same attachment.
        b.transferEncoding = "7bit";
        QVERIFY(a != b);
        QCOMPARE(a.id, b.id);
    }

    void headerLookupIsCaseExact()
    {
        MessageBody body{.messageID = "1", .textBody = std::nullopt, .htmlBody = std::nullopt, .attachments = {},
                         .headers = {{"List-Unsubscribe", "<mailto:u@x>"}}};
        // Lookup needs the spelling under which the header was stored. Code that reads names from
        // mail, where case may vary, cannot rely on a single lookup.
        QVERIFY(body.headers.contains("List-Unsubscribe"));
        QVERIFY(!body.headers.contains("list-unsubscribe"));
    }

    void draftDefaults()
    {
        // Lists that are left out of the initialiser must come up empty, so a caller can name just
        // the fields it has. The same holds for the inline flag of an attachment below, which
        // starts false.
        ComposeDraft draft{.from = {"me@x.org", "Me"}, .to = {{"you@y.org", std::nullopt}}, .subject = "Hi",
                           .textBody = "Hello", .htmlBody = std::nullopt, .inReplyTo = std::nullopt};
        QVERIFY(draft.cc.isEmpty() && draft.bcc.isEmpty() && draft.replyTo.isEmpty());
        QVERIFY(draft.references.isEmpty() && draft.attachments.isEmpty() && draft.headers.isEmpty());
        const DraftAttachment attachment{.filename = "a", .mimeType = "text/plain", .data = "x"};
        QVERIFY(!attachment.isInline);
    }
};

ORVANE_TEST_CLASS(MailValueTests)
#include "MailValueTests.moc"
