#include "TestRegistry.h"

#include "OrvaneNetwork/IMAP/IMAPEnvelopeParser.h"

#include <QTest>

using namespace orvane;
using namespace orvane::imap;

namespace {
using Fields = IMAPEnvelopeParser::EnvelopeFields;
using Lists = IMAPEnvelopeParser::AddressLists;

EmailAddress address(const QString &text, std::optional<QString> name = std::nullopt)
{
    return EmailAddress{text, std::move(name)};
}

// A FETCH response around an envelope body.
QByteArray fetch(const QByteArray &envelope)
{
    return "12 FETCH (UID 4 FLAGS (\\Seen) ENVELOPE (" + envelope + ") RFC822.SIZE 512)";
}

const QByteArray kAllNil = "NIL NIL NIL NIL NIL NIL";
} // namespace

Q_DECLARE_METATYPE(IMAPEnvelopeParser::EnvelopeFields)

class IMAPEnvelopeParserTests : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void parsesEnvelopes_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<Fields>("fields");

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

        QTest::newRow("date NIL, subject empty, subject atom nil")
            << fetch("NIL \"\" " + kAllNil + " nil NIL") << Fields{};

        Fields literal;
        literal.subject = "a(b)c";
        literal.addresses.from = {address("m@h")};
        literal.messageID = "<id@x>";
        QTest::newRow("subject as a literal, then the lists behind it")
            << fetch("NIL {5}\r\na(b)c\r\n ((NIL NIL \"m\" \"h\")) NIL NIL NIL NIL NIL NIL \"<id@x>\"") << literal;

        Fields group;
        group.addresses.to = {address("undisclosed-recipients"), address("x@y")};
        QTest::newRow("a group: its name, its member, no end marker")
            << fetch("NIL NIL NIL NIL NIL ((NIL NIL \"undisclosed-recipients\" NIL)(NIL NIL \"x\" \"y\")"
                     "(NIL NIL NIL NIL)) NIL NIL NIL NIL")
            << group;

        Fields threeFields;
        threeFields.addresses.from = {address("m@")};
        QTest::newRow("address of three fields ends in @")
            << fetch("NIL NIL ((NIL NIL m)) NIL NIL NIL NIL NIL NIL NIL") << threeFields;

        Fields encodedMailbox;
        encodedMailbox.addresses.from = {address("=?UTF-8?B?w6k=?=@h", QStringLiteral("é"))};
        QTest::newRow("encoded words decoded in names only")
            << fetch("NIL NIL ((\"=?UTF-8?B?w6k=?=\" NIL \"=?UTF-8?B?w6k=?=\" \"h\")) NIL NIL NIL NIL NIL NIL NIL")
            << encodedMailbox;

        Fields nilText;
        nilText.addresses.from = {address("nil@h", "nil")};
        QTest::newRow("nil in an address is text") << fetch("NIL NIL ((nil NIL nil \"h\")) NIL NIL NIL NIL NIL NIL NIL")
                                                   << nilText;

        Fields order;
        order.inReplyTo = "<ninth@x>";
        order.messageID = "<tenth@x>";
        QTest::newRow("ninth field is in-reply-to, tenth message id")
            << fetch("NIL NIL " + kAllNil + " \"<ninth@x>\" \"<tenth@x>\"") << order;

        QTest::newRow("literal count that is not a number")
            << fetch("NIL {x5}\r\nabcde " + kAllNil + " NIL NIL") << Fields{};

        Fields raw8bit;
        raw8bit.subject = QStringLiteral("Caf\uFFFD");
        QTest::newRow("8-bit subject that is not UTF-8")
            << fetch("NIL \"Caf\xe9\" " + kAllNil + " NIL NIL") << raw8bit;

        // Hostile input: no failure, no hang, nothing read past the end.
        Fields cut;
        cut.date = "Mon";
        cut.subject = "unterminated";
        QTest::newRow("unterminated quote runs to the end") << QByteArray("ENVELOPE (\"Mon\" \"unterminated") << cut;
        QTest::newRow("huge literal count") << QByteArray("ENVELOPE (NIL {99999999999999999999}\r\nab") << Fields{};
        Fields shortLiteral;
        shortLiteral.subject = "ab";
        QTest::newRow("literal longer than the input") << QByteArray("ENVELOPE (NIL {1000}\r\nab") << shortLiteral;
        // Read loosely, without recursion: one odd address, then nothing.
        Fields nested;
        nested.addresses.from = {address("@", QString(9998, u'('))};
        QTest::newRow("10,000 nested parentheses")
            << ("ENVELOPE (NIL NIL " + QByteArray(10000, '(') + QByteArray(10000, ')')) << nested;
        QTest::newRow("lone backslash at the end") << QByteArray("ENVELOPE (NIL \"\\") << [] {
            Fields f;
            f.subject = "\\";
            return f;
        }();
        QTest::newRow("NUL inside a quoted string") << QByteArray("ENVELOPE (NIL \"a\0b\"", 20) << [] {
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
        QCOMPARE(parsed.date, fields.date);
        QCOMPARE(parsed.subject, fields.subject);
        QCOMPARE(parsed.inReplyTo, fields.inReplyTo);
        QCOMPARE(parsed.messageID, fields.messageID);
        QCOMPARE(parsed.addresses.from, fields.addresses.from);
        QCOMPARE(parsed.addresses.to, fields.addresses.to);
        QVERIFY(parsed == fields);
    }

    void gmailLabels_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QStringList>("labels");
        QTest::newRow("system, quoted and plain labels")
            << QByteArray("1 FETCH (X-GM-LABELS (\\Inbox \"\\\\Important\" Work \"Client A\") UID 3)")
            << QStringList{"INBOX", "IMPORTANT", "Work", "Client A"};
        QTest::newRow("aliases") << QByteArray("X-GM-LABELS(\\Drafts \\Draft \\Junk \\Spam \\Flagged \\Muted inbox)")
                                 << QStringList{"DRAFT", "DRAFT", "SPAM", "SPAM", "STARRED", "Muted", "inbox"};
        QTest::newRow("duplicates stay") << QByteArray("X-GM-LABELS (A A)") << QStringList{"A", "A"};
        QTest::newRow("no item") << QByteArray("1 FETCH (UID 3)") << QStringList{};
        QTest::newRow("no closing parenthesis") << QByteArray("X-GM-LABELS (A B") << QStringList{};
        QTest::newRow("a parenthesis inside a quoted label ends the list")
            << QByteArray("X-GM-LABELS (\"a)b\" c)") << QStringList{"a"};
        QTest::newRow("empty list") << QByteArray("x-gm-labels () UID 1") << QStringList{};
    }

    void gmailLabels()
    {
        QFETCH(QByteArray, text);
        QFETCH(QStringList, labels);
        QCOMPARE(IMAPEnvelopeParser::parseGmailLabels(text), labels);
    }

    void readersNeverMoveBackOrPastTheEnd()
    {
        const QByteArray text("{12}\r\nab");
        QCOMPARE(IMAPEnvelopeParser::extractLiteral(text, 0), std::make_pair(QByteArray("ab"), qsizetype(8)));
        QCOMPARE(IMAPEnvelopeParser::extractLiteral("{-3}\r\nab", 0), std::make_pair(QByteArray(), qsizetype(6)));
        QCOMPARE(IMAPEnvelopeParser::extractQuotedString("\"a\\\"b\" rest", 0),
                 std::make_pair(QByteArray("a\"b"), qsizetype(6)));
        QCOMPARE(IMAPEnvelopeParser::skipWhitespace(" \t\r\nx", 0), qsizetype(4));
        QCOMPARE(IMAPEnvelopeParser::skipWhitespace("  ", 0), qsizetype(2));
        const auto [addresses, end] = IMAPEnvelopeParser::extractAddressList("((NIL NIL \"a\" \"b\") junk", 0);
        QCOMPARE(addresses, (QList<EmailAddress>{address("a@b")}));
        QCOMPARE(end, qsizetype(23));
    }
};

ORVANE_TEST_CLASS(IMAPEnvelopeParserTests)
#include "IMAPEnvelopeParserTests.moc"
