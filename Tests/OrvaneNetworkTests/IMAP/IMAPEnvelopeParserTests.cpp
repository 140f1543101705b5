/*
 * Feeds raw FETCH responses as bytes to the static parse functions of IMAPEnvelopeParser and
 * compares what they return with hand-written values. Most tests are data-driven: a slot ending in
 * _data fills a table of rows, and the slot of the same name without the suffix then runs once for
 * each row. The helpers in the anonymous namespace wrap a bare envelope in a whole response,
 * because an envelope with no FETCH around it must yield nothing. Bad input is expected to give
 * default fields or an empty list, so rows for it compare against Fields{} or QStringList{}. The
 * last test is a plain loop that puts the same items in every order and expects the same reading
 * each time.
 */
#include "TestRegistry.h"

#include "OrvaneNetwork/IMAP/IMAPEnvelopeParser.h"

#include <QTest>

#include <algorithm>

using namespace orvane;
using namespace orvane::imap;
using namespace Qt::StringLiterals;

namespace {
using Fields = IMAPEnvelopeParser::EnvelopeFields;
using Lists = IMAPEnvelopeParser::AddressLists;

// Without a name the address has no display name at all, which is what a NIL in the first field of
// a wire address must produce. An empty string would be a different value.
EmailAddress address(const QString &text, std::optional<QString> name = std::nullopt)
{
    return EmailAddress{text, std::move(name)};
}

// A FETCH response around an envelope body.
QByteArray fetch(const QByteArray &envelope)
{
    // The items before and after the envelope make each row also check that the parser finds
    // ENVELOPE among its neighbours and stops at its closing parenthesis. The argument is the
    // inside of the list only, since the outer parentheses are added here.
    return "12 FETCH (UID 4 FLAGS (\\Seen) ENVELOPE (" + envelope + ") RFC822.SIZE 512)";
}

// Fields three to eight of an envelope: from, sender, reply-to, to, cc and bcc. A row using this
// constant adds date and subject before it and in-reply-to and message id behind it, 2 + 6 + 2 =
// 10 fields. Changing the number of NILs would shift the last two fields in each of those rows.
const QByteArray kAllNil = "NIL NIL NIL NIL NIL NIL";
} // namespace

// Makes the struct usable as a test data column. The macro specialises a Qt template, so it has to
// stand outside any namespace and before the first addColumn with this type.
Q_DECLARE_METATYPE(IMAPEnvelopeParser::EnvelopeFields)

class IMAPEnvelopeParserTests : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void parsesEnvelopes_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<Fields>("fields");

        // Strings with non-ASCII letters go through QStringLiteral, while the wire text carries
        // them as encoded words. In the Q encoding an underscore is a blank and =C3=BC are the two
        // UTF-8 bytes of ü; in the ISO-8859-1 name the same letter is the single byte =FC. The row
        // therefore checks that each word is decoded by its own charset.
        Fields dovecot;
        dovecot.date = "Tue, 14 Nov 2023 09:12:45 +0100";
        dovecot.subject = QStringLiteral("Grüße aus Köln");
        dovecot.inReplyTo = "<parent@example.org>";
        dovecot.messageID = "<abc@example.org>";
        dovecot.addresses.from = {address("anna@example.org", QStringLiteral("Anna Müller"))};
        dovecot.addresses.sender = dovecot.addresses.from;
        dovecot.addresses.replyTo = dovecot.addresses.from;
        dovecot.addresses.to = {address("bob@example.net"), address("carol@example.net", "Carol")};
        QTest::newRow("Dovecot envelope with encoded words")
            << fetch("\"Tue, 14 Nov 2023 09:12:45 +0100\" \"=?UTF-8?Q?Gr=C3=BC=C3=9Fe_aus_K=C3=B6ln?=\" "
                     "((\"=?ISO-8859-1?Q?Anna_M=FCller?=\" NIL \"anna\" \"example.org\")) "
                     "((\"=?ISO-8859-1?Q?Anna_M=FCller?=\" NIL \"anna\" \"example.org\")) "
                     "((\"=?ISO-8859-1?Q?Anna_M=FCller?=\" NIL \"anna\" \"example.org\")) "
                     "((NIL NIL \"bob\" \"example.net\")(\"Carol\" NIL \"carol\" \"example.net\")) NIL NIL "
                     "\"<parent@example.org>\" \"<abc@example.org>\"")
            << dovecot;

        // With no envelope to read, the result is a default struct, the same as for empty input.
        // Callers can't tell these two cases apart from the fields.
        QTest::newRow("no ENVELOPE item") << QByteArray("1 FETCH (UID 4 FLAGS ())") << Fields{};
        QTest::newRow("empty input") << QByteArray() << Fields{};

        Fields lower;
        lower.subject = "hi";
        QTest::newRow("item in lower case, no blank before the list")
            << QByteArray("1 FETCH (envelope(NIL \"hi\" " + kAllNil + " NIL NIL))") << lower;

        Fields escaped;
        escaped.subject = "say \"hi\" \\ bye";
        QTest::newRow("escaped quotes and backslashes in the subject")
            << fetch("NIL \"say \\\"hi\\\" \\\\ bye\" " + kAllNil + " NIL NIL") << escaped;

        // An empty quoted subject must come out unset, just like NIL. The lower-case nil sits in
        // the ninth place, in-reply-to, and counts as NIL there.
        QTest::newRow("date NIL, subject empty, subject atom nil")
            << fetch("NIL \"\" " + kAllNil + " nil NIL") << Fields{};

        // The count covers exactly the five bytes a(b)c, so the parentheses in them are text.
        // Parsing must go on right behind those bytes, or the sender and the message id would be
        // lost.
        Fields literal;
        literal.subject = "a(b)c";
        literal.addresses.from = {address("m@h")};
        literal.messageID = "<id@x>";
        QTest::newRow("subject as a literal, then the lists behind it")
            << fetch("NIL {5}\r\na(b)c\r\n ((NIL NIL \"m\" \"h\")) NIL NIL NIL NIL NIL NIL \"<id@x>\"") << literal;

        // IMAP sends a group as a run of entries: one with a mailbox but a NIL host opens it and
        // one that is all NIL closes it. The opening entry becomes an address without an @, the
        // closing one is dropped.
        Fields group;
        group.addresses.to = {address("undisclosed-recipients"), address("x@y")};
        QTest::newRow("a group: its name, its member, no end marker")
            << fetch("NIL NIL NIL NIL NIL ((NIL NIL \"undisclosed-recipients\" NIL)(NIL NIL \"x\" \"y\")"
                     "(NIL NIL NIL NIL)) NIL NIL NIL NIL")
            << group;

        // A missing host differs from a NIL host. With only three fields the text is m@, whereas
        // the group name above, whose host is NIL, gets no @.
        Fields threeFields;
        threeFields.addresses.from = {address("m@")};
        QTest::newRow("address of three fields ends in @")
            << fetch("NIL NIL ((NIL NIL m)) NIL NIL NIL NIL NIL NIL NIL") << threeFields;

        // The base64 text w6k= is the bytes C3 A9, which is é in UTF-8. The same encoded word
        // stands in the name and in the mailbox, and only the name may be decoded; the mailbox is
        // kept as sent.
        Fields encodedMailbox;
        encodedMailbox.addresses.from = {address("=?UTF-8?B?w6k=?=@h", QStringLiteral("é"))};
        QTest::newRow("encoded words decoded in names only")
            << fetch("NIL NIL ((\"=?UTF-8?B?w6k=?=\" NIL \"=?UTF-8?B?w6k=?=\" \"h\")) NIL NIL NIL NIL NIL NIL NIL")
            << encodedMailbox;

        // Inside an address only the upper-case NIL means absent. The lower-case atom becomes both
        // the name and the mailbox, unlike the lower-case nil in the ninth envelope field, which
        // is read as no value.
        Fields nilText;
        nilText.addresses.from = {address("nil@h", "nil")};
        QTest::newRow("nil in an address is text") << fetch("NIL NIL ((nil NIL nil \"h\")) NIL NIL NIL NIL NIL NIL NIL")
                                                   << nilText;

        // Both fields hold message ids of the same form, so swapping them would go unnoticed
        // without a row that gives each its own value.
        Fields order;
        order.inReplyTo = "<ninth@x>";
        order.messageID = "<tenth@x>";
        QTest::newRow("ninth field is in-reply-to, tenth message id")
            << fetch("NIL NIL " + kAllNil + " \"<ninth@x>\" \"<tenth@x>\"") << order;

        // The subject ends in two open parentheses that are never closed. Counting parentheses
        // without regard to quotes would miss the end of the envelope and lose the sender and
        // message id.
        Fields parentheses;
        parentheses.subject = "Re: (no subject) \"quoted\" ((";
        parentheses.addresses.from = {address("m@h", "Doe, (John)")};
        parentheses.messageID = "<id@x>";
        QTest::newRow("parentheses and quotes inside the subject and a name")
            << fetch("NIL \"Re: (no subject) \\\"quoted\\\" ((\" ((\"Doe, (John)\" NIL \"m\" \"h\")) NIL NIL NIL "
                     "NIL NIL NIL \"<id@x>\"")
            << parentheses;

        // The 18 bytes of the literal look like an envelope of their own. They must end up in the
        // subject unread, and the sender must come from the list behind them.
        Fields literalSyntax;
        literalSyntax.subject = "ENVELOPE (NIL \"x\")";
        literalSyntax.addresses.from = {address("m@h")};
        QTest::newRow("a subject literal holding IMAP syntax")
            << fetch("NIL {18}\r\nENVELOPE (NIL \"x\")\r\n ((NIL NIL \"m\" \"h\")) NIL NIL NIL NIL NIL NIL NIL")
            << literalSyntax;

        // A response that is not IMAP syntax is not read at all: a loose
        // reading of it could take anything for the sender.
        QTest::newRow("literal count that is not a number")
            << fetch("NIL {x5}\r\nabcde " + kAllNil + " NIL NIL") << Fields{};

        // The byte E9 is é in ISO-8859-1 but an incomplete sequence in UTF-8. It turns into one
        // replacement character, and the rest of the subject survives.
        Fields raw8bit;
        raw8bit.subject = QStringLiteral("Caf\uFFFD");
        QTest::newRow("8-bit subject that is not UTF-8")
            << fetch("NIL \"Caf\xe9\" " + kAllNil + " NIL NIL") << raw8bit;

        // Hostile input: no failure, no hang, nothing read past the end, and
        // nothing read from a response that does not read whole.
        QTest::newRow("unterminated quote") << fetch("\"Mon\" \"unterminated") << Fields{};
        // The count is above the largest 64-bit integer, so turning it into a number overflows and
        // must not leave a small or negative length.
        QTest::newRow("huge literal count") << QByteArray("1 FETCH (ENVELOPE (NIL {99999999999999999999}\r\nab")
                                            << Fields{};
        QTest::newRow("literal longer than the input") << QByteArray("1 FETCH (ENVELOPE (NIL {1000}\r\nab")
                                                       << Fields{};
        // The parentheses balance, so only the depth is unusual. A parser that calls itself for
        // each level would need ten thousand nested calls for this row.
        QTest::newRow("10,000 nested parentheses")
            << fetch("NIL NIL " + QByteArray(10000, '(') + QByteArray(10000, ')')) << Fields{};
        QTest::newRow("lone backslash at the end") << QByteArray("1 FETCH (ENVELOPE (NIL \"\\") << Fields{};
        QTest::newRow("an envelope that is not a list") << QByteArray("1 FETCH (ENVELOPE NIL UID 3)") << Fields{};
        QTest::newRow("no FETCH response around the item") << QByteArray("ENVELOPE (NIL \"hi\" " + kAllNil + " NIL NIL)")
                                                           << Fields{};
        // The length of 10 is given because the constructor would otherwise stop at the NUL: NIL,
        // a blank, a quote, a, NUL, b, a quote and a blank make ten bytes.
        QTest::newRow("NUL inside a quoted string") << fetch(QByteArray("NIL \"a\0b\" ", 10) + kAllNil + " NIL NIL")
                                                    << [] {
                                                           // The expected subject needs its length of 3 as
                                                           // well, or it would be just "a" and the row would
                                                           // ask for a cut-off subject.
                                                           Fields f;
                                                           f.subject = QString::fromUtf8("a\0b", 3);
                                                           return f;
                                                       }();
    }

    void parsesEnvelopes()
    {
        QFETCH(QByteArray, text);
        QFETCH(Fields, fields);
        const Fields parsed = IMAPEnvelopeParser::parseEnvelopeFields(text);
        // Fields are compared one at a time first, so that a failure names the field that differs.
        // The sender and reply-to lists have no line of their own and rely on the comparison of
        // the whole struct at the end.
        QCOMPARE(parsed.date, fields.date);
        QCOMPARE(parsed.subject, fields.subject);
        QCOMPARE(parsed.inReplyTo, fields.inReplyTo);
        QCOMPARE(parsed.messageID, fields.messageID);
        QCOMPARE(parsed.addresses.from, fields.addresses.from);
        QCOMPARE(parsed.addresses.to, fields.addresses.to);
        QVERIFY(parsed == fields);
    }

    // What the store threads IMAP mail by: the References header of a
    // header-fields section and Gmail's X-GM-THRID.
    void conversationItems_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QStringList>("references");
        QTest::addColumn<std::optional<QString>>("gmailThread");
        const QByteArray header = "References: <a@x>\r\n <b@x>\t<c@x>\r\n\r\n";
        // The literal count is taken from the header itself, 35 bytes including the empty line
        // that ends it. The ids are separated by a fold, a CRLF followed by a blank, and by a tab;
        // both must split the list.
        QTest::newRow("a folded header as Dovecot sends it, no Gmail id")
            << "1 FETCH (UID 3 BODY[HEADER.FIELDS (REFERENCES)] {" + QByteArray::number(header.size()) + "}\r\n"
                   + header + " FLAGS ())"
            << QStringList{"<a@x>", "<b@x>", "<c@x>"} << std::optional<QString>();
        // The id is 2^64 - 1, which doesn't fit a signed 64-bit integer, so it is handed on as
        // text. The section name is in lower case and its content is a quoted string instead of a
        // literal; neither may matter.
        QTest::newRow("another spelling of the section, and a thread id above 2^63")
            << QByteArray("1 FETCH (X-GM-THRID 18446744073709551615 body[header.fields (references)] "
                          "\"references: <r@x>\")")
            << QStringList{"<r@x>"} << std::optional<QString>(u"18446744073709551615"_s);
        // The literal is just the CRLF of the empty line, so there are no references. A thread id
        // with letters in it is refused as a whole instead of being cut down to its digits.
        QTest::newRow("an empty section, a thread id that is no number")
            << QByteArray("1 FETCH (BODY[HEADER.FIELDS (REFERENCES)] {2}\r\n\r\n X-GM-THRID ab12)") << QStringList{}
            << std::optional<QString>();
        QTest::newRow("another header's section is not References")
            << QByteArray("1 FETCH (BODY[HEADER.FIELDS (IN-REPLY-TO)] \"In-Reply-To: <p@x>\")")
            << QStringList{} << std::optional<QString>();
        // The thread id behind the preview must still be found, so the preview is stepped over and
        // does not end the reading.
        QTest::newRow("a References line inside the preview is data")
            << QByteArray("1 FETCH (BODY[TEXT]<0> \"References: <no@x>\" X-GM-THRID 42)") << QStringList{}
            << std::optional<QString>(u"42"_s);
    }

    void conversationItems()
    {
        QFETCH(QByteArray, text);
        QFETCH(QStringList, references);
        QFETCH(std::optional<QString>, gmailThread);
        QCOMPARE(IMAPEnvelopeParser::parseReferences(text), references);
        QCOMPARE(IMAPEnvelopeParser::parseGmailThreadID(text), gmailThread);
    }

    void gmailLabels_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QStringList>("labels");
        // A leading backslash marks a system label, which is returned in upper case without it.
        // Within quotes that backslash is itself escaped, so unescaping must come before the label
        // is mapped.
        QTest::newRow("system, quoted and plain labels")
            << QByteArray("1 FETCH (X-GM-LABELS (\\Inbox \"\\\\Important\" Work \"Client A\") UID 3)")
            << QStringList{"INBOX", "IMPORTANT", "Work", "Client A"};
        // Several spellings share one result, such as \Junk and \Spam. A system label with no
        // mapping only loses its backslash, and a plain inbox stays as it is because it is a
        // user's label.
        QTest::newRow("aliases")
            << QByteArray("1 FETCH (X-GM-LABELS(\\Drafts \\Draft \\Junk \\Spam \\Flagged \\Muted inbox))")
            << QStringList{"DRAFT", "DRAFT", "SPAM", "SPAM", "STARRED", "Muted", "inbox"};
        QTest::newRow("duplicates stay") << QByteArray("1 FETCH (X-GM-LABELS (A A))") << QStringList{"A", "A"};
        QTest::newRow("no item") << QByteArray("1 FETCH (UID 3)") << QStringList{};
        // A and B are complete labels, yet neither is returned, because the list around them never
        // closes.
        QTest::newRow("no closing parenthesis") << QByteArray("1 FETCH (X-GM-LABELS (A B") << QStringList{};
        QTest::newRow("parentheses inside a quoted label")
            << QByteArray("1 FETCH (X-GM-LABELS (\"Work (old)\" \\Inbox Receipts))")
            << QStringList{"Work (old)", "INBOX", "Receipts"};
        QTest::newRow("a parenthesis and a quote inside quoted labels")
            << QByteArray("1 FETCH (X-GM-LABELS (\"a)b\" \"say \\\"hi\\\"\" c))")
            << QStringList{"a)b", "say \"hi\"", "c"};
        QTest::newRow("a label sent as a literal") << QByteArray("1 FETCH (X-GM-LABELS ({6}\r\nQ1 (x)\r\n \\Sent))")
                                                   << QStringList{"Q1 (x)", "SENT"};
        // The first 25 bytes after the count are preview text and hold a whole label list. Only
        // the item behind the literal may count, giving INBOX and no TRASH.
        QTest::newRow("labels named inside a preview literal are data")
            << QByteArray("1 FETCH (BODY[TEXT]<0> {25}\r\nX-GM-LABELS (\\Trash Evil)\r\n X-GM-LABELS (\\Inbox))")
            << QStringList{"INBOX"};
        QTest::newRow("empty list") << QByteArray("1 fetch (x-gm-labels () UID 1)") << QStringList{};
    }

    void gmailLabels()
    {
        QFETCH(QByteArray, text);
        QFETCH(QStringList, labels);
        QCOMPARE(IMAPEnvelopeParser::parseGmailLabels(text), labels);
    }

    // The server picks the order of FETCH items. Whatever it is, the
    // envelope and labels come from their own items, never from a preview
    // literal that imitates them.
    void everyItemOrderReadsTheSame()
    {
        const QByteArray fake = "envelope (\"x\" \"Fake subject\" ((NIL NIL \"mallory\" \"evil.example\")) NIL NIL "
                                "NIL NIL NIL NIL NIL) X-GM-LABELS (\\Trash)";
        QByteArrayList items = {
            "UID 7",
            "FLAGS (\\Seen)",
            "ENVELOPE (\"Mon, 1 Jan 2024 10:00:00 +0000\" \"Real (subject)\" ((\"Anna\" NIL \"anna\" "
            "\"example.org\")) NIL NIL NIL NIL NIL NIL \"<real@x>\")",
            "BODY[TEXT]<0> {" + QByteArray::number(fake.size()) + "}\r\n" + fake + "\r\n",
            "X-GM-LABELS (\"Work (old)\" \\Inbox Receipts)",
            "RFC822.SIZE 512",
        };
        // next_permutation steps upwards and stops after the last order, so starting from anything
        // but the sorted list would skip some orders.
        std::sort(items.begin(), items.end());
        int orders = 0;
        do {
            // The items are joined by one blank, so the CRLF that follows the preview text lies
            // outside the counted literal and must be passed over like other space between items.
            const QByteArray response = "3 FETCH (" + items.join(' ') + ")";
            const Fields fields = IMAPEnvelopeParser::parseEnvelopeFields(response);
            QCOMPARE(fields.subject, std::optional<QString>("Real (subject)"));
            QCOMPARE(fields.addresses.from, QList<EmailAddress>{address("anna@example.org", "Anna")});
            QCOMPARE(fields.messageID, std::optional<QString>("<real@x>"));
            QCOMPARE(IMAPEnvelopeParser::parseGmailLabels(response), (QStringList{"Work (old)", "INBOX", "Receipts"}));
            ++orders;
        } while (std::next_permutation(items.begin(), items.end()));
        // Six different items give 6! = 720 orders. The count proves that the loop went through
        // all of them; two equal items would lower it.
        QCOMPARE(orders, 720);
    }
};

ORVANE_TEST_CLASS(IMAPEnvelopeParserTests)
#include "IMAPEnvelopeParserTests.moc"
