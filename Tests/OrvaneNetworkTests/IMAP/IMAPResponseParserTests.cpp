/*
 * Checks the parsing of untagged IMAP lines into capabilities, statuses, numbers, folders, fetch
 * results and UIDs, along with mailbox name encoding, string escaping and connection states. Lines
 * are passed in without the leading asterisk of the protocol, most often as a list that mixes
 * relevant lines with others that must be ignored. Tables in slots ending in _data feed the slot
 * of the same name, one run per row. Sets are sorted before they are compared, because their order
 * is not fixed.
 */
#include "TestRegistry.h"

#include "OrvaneNetwork/IMAP/IMAPConnection.h"
#include "OrvaneNetwork/IMAP/IMAPMailboxName.h"
#include "OrvaneNetwork/IMAP/IMAPResponseParser.h"

#include <QTest>

using namespace orvane;
using namespace orvane::imap;

namespace {
using Role = MailFolder::FolderRole;

// A QSet iterates in no defined order, so comparing its list directly could pass on one run and
// fail on the next. The sort is case-sensitive, and expected lists must be written in that order:
// IDLE comes before IMAP4rev1 because D sorts before M.
QStringList sorted(const QSet<QString> &set)
{
    QStringList list(set.begin(), set.end());
    list.sort();
    return list;
}
} // namespace

// Both types are used as data columns. The macro must stand outside any namespace and before the
// first addColumn that uses the type.
Q_DECLARE_METATYPE(FolderStatus)
Q_DECLARE_METATYPE(MailFolder::FolderRole)

class IMAPResponseParserTests : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void capabilityQuestionsMatchWholeTokensCaseSensitively()
    {
        // THREAD=ORDEREDSUBJECT alone must not count as thread support, so looking for the prefix
        // THREAD= would be too loose. A bare AUTH= yields a mechanism with an empty name, which
        // sorts first in the expected list.
        const IMAPCapabilities mixed{{QStringLiteral("IDLE"), QStringLiteral("AUTH=PLAIN"),
                                      QStringLiteral("AUTH=XOAUTH2"), QStringLiteral("AUTH="),
                                      QStringLiteral("THREAD=ORDEREDSUBJECT"), QStringLiteral("COMPRESS=DEFLATE")}};
        QVERIFY(mixed.supportsIdle());
        QVERIFY(!mixed.supportsMove());
        QVERIFY(!mixed.supportsThread());
        QVERIFY(mixed.supportsCompression());
        QStringList mechanisms = mixed.authMechanisms();
        mechanisms.sort();
        QCOMPARE(mechanisms, (QStringList{QString(), QStringLiteral("PLAIN"), QStringLiteral("XOAUTH2")}));

        // Tokens are matched exactly as sent, so the lower-case ones count for nothing. COMPRESS
        // without =DEFLATE is no compression support either.
        const IMAPCapabilities lower{{QStringLiteral("idle"), QStringLiteral("auth=plain"), QStringLiteral("COMPRESS"),
                                      QStringLiteral("starttls")}};
        QVERIFY(!lower.supportsIdle());
        QVERIFY(!lower.supportsCompression());
        QVERIFY(!lower.supportsStartTLS());
        QVERIFY(lower.authMechanisms().isEmpty());
        QVERIFY(!IMAPCapabilities().supportsGmailExtensions());
    }

    void capabilitiesAreReadFromLinesAndFromTheLoginCompletion()
    {
        // Tokens of all CAPABILITY lines are merged into one set: IDLE appears twice and is kept
        // once. The double blank must not add an empty token, and the OK line adds nothing.
        const IMAPCapabilities parsed = IMAPResponseParser::parseCapabilities(
            {"CAPABILITY IMAP4rev1 STARTTLS IDLE", "OK still here", "CAPABILITY  IDLE X-GM-EXT-1"});
        QCOMPARE(sorted(parsed.raw), (QStringList{"IDLE", "IMAP4rev1", "STARTTLS", "X-GM-EXT-1"}));
        QVERIFY(IMAPResponseParser::parseCapabilities({}).raw.isEmpty());

        // Reading stops at the closing bracket, so Logged and in don't become capabilities.
        const auto code = IMAPResponseParser::parseCapabilityCode(
            u"OK [CAPABILITY IMAP4rev1 CONDSTORE MOVE UIDPLUS] Logged in");
        QVERIFY(code);
        QCOMPARE(sorted(code->raw), (QStringList{"CONDSTORE", "IMAP4rev1", "MOVE", "UIDPLUS"}));
        // No code gives an empty optional and not an empty set, which lets a caller tell that the
        // server sent no capabilities. In the second line the word stands behind the brackets and
        // is plain text.
        QVERIFY(!IMAPResponseParser::parseCapabilityCode(u"OK Logged in"));
        QVERIFY(!IMAPResponseParser::parseCapabilityCode(u"OK [ALERT] CAPABILITY soon"));
    }

    void completionStatusGoesByTheFirstWord_data()
    {
        QTest::addColumn<QString>("text");
        // The enum travels as an int, so a mismatch is printed as two numbers.
        QTest::addColumn<int>("status");
        using S = IMAPResponse::Status;
        QTest::newRow("OK") << "OK done" << int(S::ok);
        QTest::newRow("NO") << "NO [TRYCREATE] no such mailbox" << int(S::no);
        QTest::newRow("BAD") << "BAD Error in IMAP command" << int(S::bad);
        QTest::newRow("BYE") << "BYE shutting down" << int(S::bye);
        // The comparison is case-sensitive, and whatever is not one of the four words, even an
        // empty text, falls back to untagged.
        QTest::newRow("lower case") << "ok done" << int(S::untagged);
        QTest::newRow("empty") << "" << int(S::untagged);
    }

    void completionStatusGoesByTheFirstWord()
    {
        QFETCH(QString, text);
        QFETCH(int, status);
        QCOMPARE(int(IMAPResponseParser::parseResponseStatus(text)), status);
    }

    void extractNumber_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<qint64>("number");
        QTest::newRow("EXISTS") << QByteArray("172 EXISTS") << qint64(172);
        // The number is above 2^31, so a signed 32-bit integer could not hold it. The closing
        // bracket attached to the digits has to be removed before the conversion.
        QTest::newRow("response code") << QByteArray("OK [UIDVALIDITY 3857529045] UIDs valid") << qint64(3857529045);
        QTest::newRow("HIGHESTMODSEQ beyond 32 bits")
            << QByteArray("OK [HIGHESTMODSEQ 90060128194045007] Highest") << qint64(90060128194045007);
        // Zero stands for "no number found", so the result alone doesn't tell it from a zero that
        // the server sent.
        QTest::newRow("no number") << QByteArray("FLAGS (\\Answered \\Recent)") << qint64(0);
        QTest::newRow("tab separated") << QByteArray("OK\t7\tRECENT") << qint64(7);
        // The value exceeds the range of qint64. It must give 0, not a wrapped or clamped number.
        QTest::newRow("overflowing digits are no number") << QByteArray("99999999999999999999 EXISTS") << qint64(0);
        QTest::newRow("a bare word after an unclosed bracket") << QByteArray("OK [UIDNEXT 4") << qint64(4);
    }

    void extractNumber()
    {
        QFETCH(QByteArray, line);
        QFETCH(qint64, number);
        QCOMPARE(IMAPResponseParser::extractNumber(line), number);
    }

    void parseFolderStatus_data()
    {
        QTest::addColumn<QList<QByteArray>>("lines");
        QTest::addColumn<FolderStatus>("status");
        // Each of the six expected values is different, so a number stored in the wrong field
        // shows up. In order they come from EXISTS, RECENT, UNSEEN, UIDVALIDITY, UIDNEXT and
        // HIGHESTMODSEQ. UNSEEN is the sequence number of the first unseen message, not a count of
        // unseen ones.
        QTest::newRow("Dovecot SELECT with CONDSTORE")
            << QList<QByteArray>{"FLAGS (\\Answered \\Flagged \\Deleted \\Seen \\Draft)",
                                 "OK [PERMANENTFLAGS (\\Answered \\Flagged \\Deleted \\Seen \\Draft \\*)] Flags "
                                 "permitted.",
                                 "3 EXISTS",
                                 "1 RECENT",
                                 "OK [UNSEEN 2] First unseen.",
                                 "OK [UIDVALIDITY 1700000000] UIDs valid",
                                 "OK [UIDNEXT 4] Predicted next UID",
                                 "OK [HIGHESTMODSEQ 12] Highest"}
            << FolderStatus{3, 1, 2, 1700000000, 4, 12};
        // The flag \Recent contains the word but no number. It must not be taken for the RECENT
        // line and hide the 5 that follows.
        QTest::newRow("FLAGS with \\Recent before the RECENT line")
            << QList<QByteArray>{"FLAGS (\\Seen \\Recent)", "5 RECENT"} << FolderStatus{0, 5, 0, 0, 0, 0};
        // A server may report a new size at any time, so a later line replaces an earlier one: 2,
        // then 9, gives 9.
        QTest::newRow("the last EXISTS wins") << QList<QByteArray>{"2 EXISTS", "9 EXISTS"}
                                              << FolderStatus{9, 0, 0, 0, 0, 0};
        QTest::newRow("nothing reported") << QList<QByteArray>{} << FolderStatus{};
    }

    void parseFolderStatus()
    {
        QFETCH(QList<QByteArray>, lines);
        QFETCH(FolderStatus, status);
        QCOMPARE(IMAPResponseParser::parseFolderStatus(lines), status);
    }

    void parseListResponse_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<bool>("listed");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("delimiter");
        QTest::addColumn<QStringList>("attributes");
        QTest::newRow("Dovecot INBOX") << QByteArray("LIST (\\HasNoChildren) \"/\" \"INBOX\"") << true << "INBOX" << "/"
                                       << QStringList{"\\HasNoChildren"};
        QTest::newRow("atom name after a quoted delimiter")
            << QByteArray("LIST (\\HasNoChildren \\Sent) \".\" Sent") << true << "Sent" << "."
            << QStringList{"\\HasNoChildren", "\\Sent"};
        QTest::newRow("quoted name with blanks") << QByteArray("LIST () \"/\" \"Old Mail/2019 Q1\"") << true
                                                 << "Old Mail/2019 Q1" << "/" << QStringList{};
        // A folder without hierarchy reports the text NIL as its delimiter, not an empty string.
        // Code that splits names by the delimiter has to check for it.
        QTest::newRow("NIL delimiter") << QByteArray("LIST (\\Noselect) NIL Public") << true << "Public" << "NIL"
                                       << QStringList{"\\Noselect"};
        QTest::newRow("escaped quote and backslash in the name")
            << QByteArray("LIST () \"/\" \"say \\\"hi\\\" \\\\ bye\"") << true << "say \"hi\" \\ bye" << "/"
            << QStringList{};
        // On the wire the delimiter is two backslashes within quotes, the escaped form of one. The
        // result must be a single character.
        QTest::newRow("escaped backslash delimiter") << QByteArray("LIST () \"\\\\\" Work") << true << "Work" << "\\"
                                                     << QStringList{};
        // Between & and - stands base64 of UTF-16 text: APw holds the bytes 00 FC, which is ü.
        QTest::newRow("modified UTF-7 name") << QByteArray("LIST (\\HasNoChildren) \".\" \"Entw&APw-rfe\"") << true
                                             << QStringLiteral("Entwürfe") << "." << QStringList{"\\HasNoChildren"};
        // The pair &- is the escape for a single ampersand.
        QTest::newRow("ampersand") << QByteArray("LIST () \".\" \"R&-D\"") << true << "R&D" << "." << QStringList{};
        // The count covers the 11 bytes of Two "words". Quotes in a literal are ordinary
        // characters and need no backslash.
        QTest::newRow("name sent as a literal")
            << QByteArray("LIST () \"/\" {11}\r\nTwo \"words\"") << true << "Two \"words\"" << "/" << QStringList{};
        // The ampersand opens an encoded run that no hyphen closes, so decoding fails. The folder
        // is still listed, under its raw name.
        QTest::newRow("invalid modified UTF-7 is kept as sent") << QByteArray("LIST () \".\" \"A&Bad\"") << true
                                                                << "A&Bad" << "." << QStringList{};
        QTest::newRow("8-bit name read as UTF-8") << QByteArray("LIST () \".\" \"Entw\xc3\xbcrfe\"") << true
                                                  << QStringLiteral("Entwürfe") << "." << QStringList{};
        // The name ends at the blank after INBOX. The list behind it must neither join the name
        // nor make the line fail.
        QTest::newRow("extended data after the name")
            << QByteArray("LIST (\\HasChildren) \"/\" INBOX (\"CHILDINFO\" (\"SUBSCRIBED\"))") << true << "INBOX"
            << "/" << QStringList{"\\HasChildren"};
        QTest::newRow("parentheses and a quote inside a quoted name")
            << QByteArray("LIST () \"/\" \"Projects (old) \\\"A\\\"\"") << true << "Projects (old) \"A\"" << "/"
            << QStringList{};
        // From here on the rows expect no folder at all: a malformed line is skipped whole instead
        // of giving a half-filled entry. Their empty names and delimiters are placeholders that
        // are not compared.
        QTest::newRow("unterminated name") << QByteArray("LIST () \"/\" \"INBOX") << false << "" << ""
                                           << QStringList{};
        QTest::newRow("LSUB is not LIST") << QByteArray("LSUB () \"/\" INBOX") << false << "" << "" << QStringList{};
        QTest::newRow("no attribute list") << QByteArray("LIST \"/\" INBOX") << false << "" << "" << QStringList{};
        QTest::newRow("closing before opening") << QByteArray("LIST ) ( \"/\" INBOX") << false << "" << ""
                                                << QStringList{};
    }

    void parseListResponse()
    {
        QFETCH(QByteArray, line);
        QFETCH(bool, listed);
        QFETCH(QString, name);
        QFETCH(QString, delimiter);
        QFETCH(QStringList, attributes);
        const QList<IMAPFolderInfo> folders = IMAPResponseParser::parseListResponse({line});
        // QCOMPARE leaves the function when it fails, so the first entry is only accessed below
        // when there is exactly one. The early return covers rows with none.
        QCOMPARE(folders.size(), listed ? 1 : 0);
        if (!listed)
            return;
        QCOMPARE(folders[0].name, name);
        QCOMPARE(folders[0].delimiter, delimiter);
        QCOMPARE(sorted(folders[0].attributes), attributes);
    }

    void folderRoles_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("attributes");
        QTest::addColumn<MailFolder::FolderRole>("role");
        // Without attributes only some names decide the role: INBOX, Deleted Items and Junk E-mail
        // do, while Sent Items, Drafts and Archive stay custom. The whole name has to match, so
        // Archive/Trash is custom as well.
        QTest::newRow("INBOX by name") << "INBOX" << QStringList{} << Role::inbox;
        QTest::newRow("Sent Items without attribute") << "Sent Items" << QStringList{} << Role::custom;
        QTest::newRow("\\Sent") << "Gesendet" << QStringList{"\\Sent"} << Role::sent;
        QTest::newRow("Drafts by name only") << "Drafts" << QStringList{} << Role::custom;
        QTest::newRow("Deleted Items") << "Deleted Items" << QStringList{} << Role::trash;
        QTest::newRow("Trash under a parent") << "Archive/Trash" << QStringList{} << Role::custom;
        QTest::newRow("Junk E-mail") << "Junk E-mail" << QStringList{} << Role::junk;
        QTest::newRow("Archive by name only") << "Archive" << QStringList{} << Role::custom;
        QTest::newRow("\\All is archive") << "[Gmail]/All Mail" << QStringList{"\\All"} << Role::archive;
        QTest::newRow("\\Flagged") << "[Gmail]/Starred" << QStringList{"\\Flagged"} << Role::starred;
        QTest::newRow("\\Important") << "[Gmail]/Important" << QStringList{"\\Important"} << Role::custom;
        // An attribute outweighs the name: a folder called Spam that carries \Trash is trash, not
        // junk.
        QTest::newRow("Spam carrying \\Trash") << "Spam" << QStringList{"\\Trash"} << Role::trash;
        // The attributes end up in a set, so their written order can't decide. \Sent has to win by
        // the order in which the roles are checked.
        QTest::newRow("\\Sent and \\Trash") << "X" << QStringList{"\\Sent", "\\Trash"} << Role::sent;
        QTest::newRow("attribute in other case") << "Papierkorb" << QStringList{"\\TRASH"} << Role::trash;
    }

    void folderRoles()
    {
        QFETCH(QString, name);
        QFETCH(QStringList, attributes);
        QFETCH(MailFolder::FolderRole, role);
        const IMAPFolderInfo folder{name, QStringLiteral("/"), QSet<QString>(attributes.begin(), attributes.end())};
        QCOMPARE(int(folder.folderRole()), int(role));
    }

    // Mailbox attributes are case-insensitive (RFC 3501 section 7.2.2), and
    // \NonExistent implies \Noselect (RFC 9051 section 7.3.1).
    void selectabilityIgnoresCaseAndNonExistentIsNotSelectable()
    {
        QVERIFY(!IMAPFolderInfo({"A", "/", {"\\Noselect", "\\HasChildren"}}).isSelectable());
        // Not being selectable doesn't mean having no children. Such a folder may exist only as a
        // parent, so both answers are needed.
        QVERIFY(IMAPFolderInfo({"A", "/", {"\\Noselect", "\\HasChildren"}}).hasChildren());
        QVERIFY(!IMAPFolderInfo({"A", "/", {"\\NoSelect"}}).isSelectable());
        QVERIFY(!IMAPFolderInfo({"A", "/", {"\\NONEXISTENT"}}).isSelectable());
        QVERIFY(IMAPFolderInfo({"A", "/", {"\\HasNoChildren"}}).isSelectable());
        // Without a \HasChildren attribute the answer is no, even though the server has said
        // nothing either way.
        QVERIFY(!IMAPFolderInfo({"INBOX", "/", {}}).hasChildren());
    }

    void parseFetchResponse()
    {
        // A FETCH line opens a result, and lines that are not FETCH are joined to the open one by
        // a newline, as 4 EXISTS is to the second. 3 EXISTS comes before any result and is
        // dropped. The sequence number of twenty nines overflows, so that line gives no result,
        // and neither it nor the two lines behind it are added to the third. 12FETCH lacks the
        // blank and opens nothing.
        const QList<IMAPFetchResult> results = IMAPResponseParser::parseFetchResponse(
            {"3 EXISTS", "1 FETCH (UID 10 FLAGS (\\Seen))", "2 FETCH (UID 11 BODY[] {3}\r\nabc\r\n)", "4 EXISTS",
             "3 FETCH (UID 12 FLAGS ())", "99999999999999999999 FETCH (UID 13)", "orphan", "12FETCH (UID 14)"});
        QCOMPARE(results.size(), 3);
        QCOMPARE(results[0], (IMAPFetchResult{1, "1 FETCH (UID 10 FLAGS (\\Seen))"}));
        QCOMPARE(results[1], (IMAPFetchResult{2, "2 FETCH (UID 11 BODY[] {3}\r\nabc\r\n)\n4 EXISTS"}));
        QCOMPARE(results[2], (IMAPFetchResult{3, "3 FETCH (UID 12 FLAGS ())"}));
        QVERIFY(IMAPResponseParser::parseFetchResponse({"OK done"}).isEmpty());
    }

    void parseSearchResponse_data()
    {
        QTest::addColumn<QList<QByteArray>>("lines");
        QTest::addColumn<QStringList>("uids");
        QTest::newRow("plain") << QList<QByteArray>{"SEARCH 2 84 882"} << QStringList{"2", "84", "882"};
        QTest::newRow("no match") << QList<QByteArray>{"SEARCH"} << QStringList{};
        // The line is split at blanks only, so the MODSEQ group comes back as two tokens that are
        // not UIDs. Callers can't assume that each entry is a number.
        QTest::newRow("MODSEQ group") << QList<QByteArray>{"SEARCH 5 7 (MODSEQ 917162500)"}
                                      << QStringList{"5", "7", "(MODSEQ", "917162500)"};
        QTest::newRow("two lines and noise") << QList<QByteArray>{"SEARCH 1", "3 EXISTS", "SEARCH  4"}
                                             << QStringList{"1", "4"};
        // UIDs are handed on as text. Expanding this range would create more than four billion
        // entries from one short line.
        QTest::newRow("a range is never expanded") << QList<QByteArray>{"SEARCH 1:4294967295"}
                                                   << QStringList{"1:4294967295"};
    }

    void parseSearchResponse()
    {
        QFETCH(QList<QByteArray>, lines);
        QFETCH(QStringList, uids);
        QCOMPARE(IMAPResponseParser::parseSearchResponse(lines), uids);
    }

    void mailboxNamesTravelAsModifiedUtf7_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("wire");
        QTest::newRow("ASCII") << "INBOX" << QByteArray("INBOX");
        QTest::newRow("umlaut") << QStringLiteral("Entwürfe") << QByteArray("Entw&APw-rfe");
        QTest::newRow("ampersand") << "R&D" << QByteArray("R&-D");
        // Three characters of two bytes each make six bytes, 65E5 672C 8A9E, which fill eight
        // base64 characters exactly. No padding is ever written in this encoding.
        QTest::newRow("Japanese") << QStringLiteral("日本語") << QByteArray("&ZeVnLIqe-");
        // Modified base64 uses a comma where ordinary base64 has a slash, as in U,BTFw. The
        // slashes left in the wire name are therefore plain characters, and each one ends an
        // encoded run.
        QTest::newRow("mixed with hierarchy")
            << QStringLiteral("~peter/mail/台北/日本語") << QByteArray("~peter/mail/&U,BTFw-/&ZeVnLIqe-");
        // The emoji lies beyond 16 bits and is encoded as its surrogate pair, D83D DCEC. The blank
        // before it is printable ASCII and stays outside the run.
        QTest::newRow("emoji") << QStringLiteral("Mail 📬") << QByteArray("Mail &2D3c7A-");
    }

    void mailboxNamesTravelAsModifiedUtf7()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, wire);
        // Each row is checked both ways, so the wire form must be the exact one the encoder writes
        // and not merely one that decodes to the same name.
        QCOMPARE(IMAPMailboxName::encode(name), wire);
        QCOMPARE(IMAPMailboxName::decode(wire), std::optional<QString>(name));
    }

    void invalidModifiedUtf7IsRefused()
    {
        // The four cases fail for different reasons: a run that is never closed, a single base64
        // character that holds 6 bits and not a full 16-bit unit, characters outside the base64
        // alphabet, and a raw control character. The wire text is passed as the message so that a
        // failure in the loop shows which one it was.
        for (const QByteArray &wire : {QByteArray("A&B"), QByteArray("&A-"), QByteArray("&$$$-"), QByteArray("x\x01")})
            QVERIFY2(!IMAPMailboxName::decode(wire), wire.constData());
    }

    void quotedValuesAreEscaped()
    {
        // Quotes and backslashes get a backslash in front, while CR and LF are removed, because a
        // quoted string can't contain them and a line end would finish the command early.
        QCOMPARE(IMAPConnection::escapeIMAPString(QStringLiteral("pa\"ss\\word\r\n")),
                 QStringLiteral("pa\\\"ss\\\\word"));
        QCOMPARE(IMAPConnection::escapeIMAPString(QString()), QString());
        // Here the function adds the outer quotes itself, and the name is both put into modified
        // UTF-7 and escaped. Passing its result through the escaping again would double the
        // backslashes.
        QCOMPARE(IMAPConnection::quotedMailbox(QStringLiteral("Entwürfe \"alt\"")),
                 QStringLiteral("\"Entw&APw-rfe \\\"alt\\\"\""));
    }

    void statesCompareAndDescribeThemselves()
    {
        // Two selected states are equal only if the folder names match exactly, including case.
        // The state kind alone is not enough, and the description shows the folder only for this
        // kind.
        QCOMPARE(IMAPConnectionState::selected("INBOX"), IMAPConnectionState::selected("INBOX"));
        QVERIFY(IMAPConnectionState::selected("INBOX") != IMAPConnectionState::selected("Inbox"));
        QVERIFY(IMAPConnectionState::selected("INBOX") != IMAPConnectionState::authenticated());
        QCOMPARE(IMAPConnectionState::selected("INBOX").description(), QStringLiteral("selected(folder: \"INBOX\")"));
        QCOMPARE(IMAPConnectionState::notAuthenticated().description(), QStringLiteral("notAuthenticated"));
        // A default-constructed state equals disconnected, so a new value never claims a
        // connection.
        QCOMPARE(IMAPConnectionState(), IMAPConnectionState::disconnected());
    }
};

ORVANE_TEST_CLASS(IMAPResponseParserTests)
#include "IMAPResponseParserTests.moc"
