#include "LogRecorder.h"
#include "TestRegistry.h"

#include "OrvaneCore/Text/Trim.h"
#include "OrvaneNetwork/IMAP/IMAPProvider.h"
#include "OrvaneNetwork/IMAP/IMAPResponseParser.h"

#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTest>
#include <QTimeZone>

using namespace orvane;
using namespace orvane::imap;
using namespace orvane::test;
using namespace Qt::StringLiterals;

namespace {

std::shared_ptr<IMAPProvider> provider()
{
    return std::make_shared<IMAPProvider>(QStringLiteral("acct-1"), QStringLiteral("127.0.0.1"), 993, true,
                                          QStringLiteral("alice"), IMAPProvider::IMAPAuthMethod::withPassword("pw"),
                                          nullptr);
}

IMAPFetchResult fetch(const QByteArray &raw)
{
    return IMAPFetchResult{1, raw};
}

const QByteArray kEnvelope =
    "ENVELOPE (\"Tue, 14 Nov 2023 09:12:45 +0100\" \"Hello\" ((\"Anna\" NIL \"anna\" \"example.org\")) NIL NIL "
    "((NIL NIL \"alice\" \"example.org\")) NIL NIL NIL \"<m1@x>\")";

// The date of an envelope whose Date header is `header`, stored on
// 31 Dec 2026 23:00 UTC; none when no envelope is read.
std::optional<QDateTime> envelopeDate(QString header)
{
    header.replace(u"\\"_s, u"\\\\"_s);
    const QByteArray raw = "1 FETCH (UID 1 INTERNALDATE \"31-Dec-2026 23:00:00 +0000\" ENVELOPE (\"" +
                           header.toUtf8() + "\" NIL NIL NIL NIL NIL NIL NIL NIL NIL))";
    const auto envelope = provider()->parseIMAPEnvelope(fetch(raw), std::nullopt);
    return envelope ? std::optional(envelope->date) : std::nullopt;
}

} // namespace

// What the provider reads out of FETCH responses and how it maps IMAP words
// to the mail model.
class IMAPProviderParsingTests : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Every item is read by its name in the response's structure: text in a
    // subject, a label or a body preview that looks like an item is data.
    void readsEachItemByNameWhateverStringsHold_data()
    {
        QTest::addColumn<QByteArray>("raw");
        QTest::addColumn<QString>("uid");
        QTest::addColumn<QStringList>("flags");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<std::optional<QString>>("subject");

        const QByteArray subjectUID7 =
            "ENVELOPE (NIL \"Re: UID 7 FLAGS (\\\\Seen) RFC822.SIZE 5\" NIL NIL NIL NIL NIL NIL NIL NIL)";
        QTest::newRow("label with a blank before UID 4711")
            << QByteArray("1 FETCH (X-GM-LABELS (\\Inbox \"Liquid Assets\") UID 4711 FLAGS (\\Seen))")
            << "4711" << QStringList{"\\Seen"} << qint64(0) << std::optional<QString>();
        QTest::newRow("label with a blank before UID 4712")
            << QByteArray("2 FETCH (X-GM-LABELS (\\Inbox \"Liquid Assets\") UID 4712 FLAGS (\\Seen))")
            << "4712" << QStringList{"\\Seen"} << qint64(0) << std::optional<QString>();
        QTest::newRow("subject holding item names before the items")
            << QByteArray("3 FETCH (" + subjectUID7 + " UID 42 FLAGS (\\Flagged) RFC822.SIZE 1234)") << "42"
            << QStringList{"\\Flagged"} << qint64(1234) << std::optional<QString>("Re: UID 7 FLAGS (\\Seen) RFC822.SIZE 5");
        QTest::newRow("item names in lower case") << QByteArray("4 FETCH (uid 9 flags () rfc822.size 77)") << "9"
                                                  << QStringList() << qint64(77) << std::optional<QString>();
        QTest::newRow("preview literal holding UID 1 before the UID")
            << QByteArray("5 FETCH (BODY[TEXT]<0> {11}\r\nUID 1 FLAGS UID 300 FLAGS (\\Draft))") << "300"
            << QStringList{"\\Draft"} << qint64(0) << std::optional<QString>();
        QTest::newRow("size that is no number") << QByteArray("6 FETCH (UID 8 RFC822.SIZE \"12\")") << "8"
                                                << QStringList() << qint64(0) << std::optional<QString>();
    }

    void readsEachItemByNameWhateverStringsHold()
    {
        QFETCH(QByteArray, raw);
        QFETCH(QString, uid);
        QFETCH(QStringList, flags);
        QFETCH(qint64, size);
        QFETCH(std::optional<QString>, subject);
        const auto envelope = provider()->parseIMAPEnvelope(fetch(raw), QStringLiteral("INBOX"));
        QVERIFY(envelope);
        QCOMPARE(envelope->providerUID, uid);
        QCOMPARE(envelope->id, IMAPProvider::messageIdentity("acct-1", "INBOX", uid));
        QCOMPARE(envelope->isRead, flags.contains("\\Seen"));
        QCOMPARE(envelope->isStarred, flags.contains("\\Flagged"));
        QCOMPARE(envelope->isDraft, flags.contains("\\Draft"));
        QCOMPARE(envelope->size, size);
        QCOMPARE(envelope->subject, subject);

        const IMAPValue items = IMAPResponseParser::fetchItems(raw);
        QCOMPARE(IMAPProvider::fetchedUID(items), uid);
        QCOMPARE(IMAPProvider::fetchedList(items, "FLAGS"), flags);
    }

    // Two Gmail messages whose labels hold a blank stay two rows.
    void labelledMessagesKeepDistinctRowIds()
    {
        const QList<IMAPFetchResult> results{
            fetch("1 FETCH (X-GM-LABELS (\\Inbox \"Liquid Assets\") UID 4711)"),
            fetch("2 FETCH (X-GM-LABELS (\\Inbox \"Liquid Assets\") UID 4712)")};
        const QList<MessageEnvelope> envelopes = provider()->parseEnvelopes(results, QStringLiteral("[Gmail]/All Mail"));
        QCOMPARE(envelopes.size(), 2);
        QCOMPARE(envelopes[0].providerUID, QStringLiteral("4711"));
        QCOMPARE(envelopes[1].providerUID, QStringLiteral("4712"));
        QVERIFY(envelopes[0].id != envelopes[1].id);
        QCOMPARE(envelopes[0].labels, QStringList({"INBOX", "Liquid Assets"}));
    }

    // A UID that is not an atom of digits, or a response that does not read
    // as IMAP, gives no envelope rather than a row named by stray text.
    void refusesResponsesWithoutAPlainUID_data()
    {
        QTest::addColumn<QByteArray>("raw");
        QTest::newRow("quoted UID") << QByteArray("1 FETCH (UID \"7\")");
        QTest::newRow("UID of letters") << QByteArray("1 FETCH (UID abc)");
        QTest::newRow("UID only inside a subject")
            << QByteArray("1 FETCH (ENVELOPE (NIL \"UID 7\" NIL NIL NIL NIL NIL NIL NIL NIL))");
        QTest::newRow("truncated literal") << QByteArray("1 FETCH (UID 7 BODY[TEXT]<0> {50}\r\nshort)");
        QTest::newRow("unbalanced") << QByteArray("1 FETCH (UID 7 FLAGS (\\Seen)");
    }

    void refusesResponsesWithoutAPlainUID()
    {
        QFETCH(QByteArray, raw);
        QCOMPARE(provider()->parseIMAPEnvelope(fetch(raw), std::nullopt), std::nullopt);
    }

    // A sender can nest a message's parts as deep as they like; the
    // structure that describes them is no reason to hide the message.
    void aMessageNestedTenThousandDeepIsStillListed()
    {
        const QByteArray structure = QByteArray(10000, '(') + "\"text\" \"plain\"" + QByteArray(10000, ')');
        const QByteArray raw = "1 FETCH (UID 9 FLAGS (\\Seen) BODYSTRUCTURE " + structure + ' ' + kEnvelope + ')';
        const QList<MessageEnvelope> envelopes = provider()->parseEnvelopes({fetch(raw)}, QStringLiteral("INBOX"));
        QCOMPARE(envelopes.size(), 1);
        QCOMPARE(envelopes[0].providerUID, QStringLiteral("9"));
        QCOMPARE(envelopes[0].subject, std::optional<QString>(QStringLiteral("Hello")));
        QVERIFY(envelopes[0].isRead);
        QCOMPARE(IMAPProvider::internalDate(fetch("1 FETCH (BODYSTRUCTURE " + structure
                                                  + " INTERNALDATE \"31-Dec-2026 23:00:00 +0000\")")),
                 std::optional(QDateTime(QDate(2026, 12, 31), QTime(23, 0), QTimeZone::utc())));
    }

    // A BODYSTRUCTURE that does not read leaves the mark to the stored body;
    // one nested past what the MIME parser opens is marked as the parser
    // offers it, whole, as an attachment, and its depth costs no stack.
    void marksAttachmentsFromTheStructureAsSent_data()
    {
        QTest::addColumn<QByteArray>("structure");
        QTest::addColumn<bool>("hasAttachments");
        const QByteArray text = "(\"text\" \"plain\" (\"charset\" \"utf-8\") NIL NIL \"7bit\" 12 1 NIL NIL NIL NIL)";
        const QByteArray pdf = "(\"application\" \"pdf\" NIL NIL NIL \"base64\" 12 NIL (\"attachment\" "
                               "(\"filename\" \"r.pdf\")) NIL NIL)";
        QTest::newRow("text and a file") << "(" + text + pdf + " \"mixed\" (\"boundary\" \"b\") NIL NIL NIL)" << true;
        QTest::newRow("a file without extension data")
            << QByteArray("(" + text + "(\"application\" \"pdf\" NIL NIL NIL \"base64\" 12) \"mixed\")") << true;
        QTest::newRow("text alone") << text << false;
        QTest::newRow("no subtype") << "(" + text + pdf + ")" << false;
        QTest::newRow("an atom for a type") << QByteArray("(text plain NIL NIL NIL \"7bit\" 12 1)") << false;
        QTest::newRow("an empty list") << QByteArray("()") << false;
        QTest::newRow("NIL") << QByteArray("NIL") << false;
        QTest::newRow("a disposition that is no list")
            << QByteArray("(\"text\" \"plain\" NIL NIL NIL \"7bit\" 12 1 NIL \"attachment\" NIL NIL)") << false;
        QByteArray deep = text;
        for (int i = 0; i < 100000; ++i)
            deep = "(" + deep + " \"mixed\")";
        QTest::newRow("nested a hundred thousand deep") << deep << true;
        QByteArray wide = "(";
        for (int i = 0; i < 5000; ++i)
            wide += text;
        QTest::newRow("five thousand texts") << wide + " \"mixed\")" << true;
    }
    void marksAttachmentsFromTheStructureAsSent()
    {
        QFETCH(QByteArray, structure);
        QFETCH(bool, hasAttachments);
        const QByteArray raw = "1 FETCH (UID 9 BODYSTRUCTURE " + structure + ' ' + kEnvelope + ')';
        const auto envelope = provider()->parseIMAPEnvelope(fetch(raw), QStringLiteral("INBOX"));
        QVERIFY(envelope);
        QCOMPARE(envelope->subject, std::optional<QString>(QStringLiteral("Hello")));
        QCOMPARE(envelope->hasAttachments, hasAttachments);
    }

    void buildsEnvelopesWithDerivedIdsFlagsAndLabels()
    {
        auto imap = provider();
        const QByteArray raw = "7 FETCH (UID 0042 FLAGS (\\Seen \\Deleted) RFC822.SIZE 99 " + kEnvelope + ")";
        const auto envelope = imap->parseIMAPEnvelope(fetch(raw), QStringLiteral("Archive"));
        QVERIFY(envelope);
        QCOMPARE(envelope->providerUID, QStringLiteral("0042"));
        // The row id is unique per account, folder and UID, and stable.
        QCOMPARE(envelope->id, IMAPProvider::messageIdentity("acct-1", "Archive", "0042"));
        QVERIFY(envelope->id != IMAPProvider::messageIdentity("acct-1", "INBOX", "0042"));
        QVERIFY(envelope->id != IMAPProvider::messageIdentity("acct-2", "Archive", "0042"));
        // Under a UIDVALIDITY, the same UID after a renumbering is another id.
        const auto renumbered = imap->parseIMAPEnvelope(fetch(raw), QStringLiteral("Archive"), 1700000002);
        QCOMPARE(renumbered->uidValidity, 1700000002);
        QCOMPARE(renumbered->id, IMAPProvider::messageIdentity("acct-1", "Archive", "0042", 1700000002));
        QVERIFY(renumbered->id != envelope->id);
        QVERIFY(renumbered->id != IMAPProvider::messageIdentity("acct-1", "Archive", "0042", 1700000001));
        QCOMPARE(envelope->id, envelope->id.toUpper());
        QVERIFY(!envelope->id.contains(u'{'));
        QVERIFY(envelope->isRead && envelope->isTrashed && !envelope->isStarred);
        QCOMPARE(envelope->labels, QStringList({"Archive", "TRASH"}));
        QCOMPARE(envelope->fromAddress, QStringLiteral("anna@example.org"));
        QCOMPARE(envelope->fromName, QStringLiteral("Anna"));
        QCOMPARE(envelope->size, 99);
        QCOMPARE(envelope->date, QDateTime::fromString("2023-11-14T08:12:45Z", Qt::ISODate));
        QCOMPARE(envelope->messageIDHeader, QStringLiteral("<m1@x>"));

        // Gmail's all-mail folder adds no label of its own.
        const QByteArray gmail = "1 FETCH (UID 5 X-GM-LABELS (\\Inbox Work) FLAGS (\\Flagged))";
        QCOMPARE(imap->parseIMAPEnvelope(fetch(gmail), QStringLiteral("[Gmail]/All Mail"))->labels,
                 QStringList({"STARRED", "INBOX", "Work"}));

        // No from list: the placeholder; no size: 0.
        const auto bare = imap->parseIMAPEnvelope(fetch("1 FETCH (UID 9)"), std::nullopt);
        QCOMPARE(bare->fromAddress, QStringLiteral("unknown@unknown"));
        QCOMPARE(bare->fromName, std::nullopt);
        QCOMPARE(bare->size, 0);
        QCOMPARE(bare->date, QDateTime::fromSecsSinceEpoch(0, QTimeZone::utc()));
    }

    void datesFallBackToInternalDateThenTheEpoch_data()
    {
        QTest::addColumn<QByteArray>("raw");
        QTest::addColumn<QDateTime>("expected");
        const auto at = [](const char *iso) { return QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODate); };
        QTest::newRow("day name, two-digit day") << QByteArray("ENVELOPE (\"Tue, 14 Nov 2023 09:12:45 -0500\" NIL NIL NIL NIL NIL NIL NIL NIL NIL)")
                                                << at("2023-11-14T14:12:45Z");
        QTest::newRow("no day name") << QByteArray("ENVELOPE (\"14 Nov 2023 09:12:45 +0000\" NIL NIL NIL NIL NIL NIL NIL NIL NIL)")
                                     << at("2023-11-14T09:12:45Z");
        QTest::newRow("one-digit day") << QByteArray("ENVELOPE (\"Sun, 5 Nov 2023 09:12:45 +0000\" NIL NIL NIL NIL NIL NIL NIL NIL NIL)")
                                       << at("2023-11-05T09:12:45Z");
        QTest::newRow("no zone: internal date") << QByteArray("INTERNALDATE \"14-Nov-2023 10:00:00 +0100\" ENVELOPE (\"Tue, 14 Nov 2023 09:12:45\" NIL NIL NIL NIL NIL NIL NIL NIL NIL)")
                                                << at("2023-11-14T09:00:00Z");
        QTest::newRow("zone name: its own date") << QByteArray("INTERNALDATE \"14-Nov-2023 10:00:00 +0100\" ENVELOPE (\"Tue, 14 Nov 2023 09:12:45 GMT\" NIL NIL NIL NIL NIL NIL NIL NIL NIL)")
                                                 << at("2023-11-14T09:12:45Z");
        QTest::newRow("space-padded internal day") << QByteArray("INTERNALDATE \" 5-Mar-2024 10:00:00 +0000\"")
                                                   << at("2024-03-05T10:00:00Z");
        QTest::newRow("neither") << QByteArray("ENVELOPE (\"yesterday\" NIL NIL NIL NIL NIL NIL NIL NIL NIL)")
                                 << QDateTime::fromSecsSinceEpoch(0, QTimeZone::utc());
    }

    void datesFallBackToInternalDateThenTheEpoch()
    {
        QFETCH(QByteArray, raw);
        QFETCH(QDateTime, expected);
        const auto envelope = provider()->parseIMAPEnvelope(fetch("1 FETCH (UID 1 " + raw + ")"), std::nullopt);
        QCOMPARE(envelope->date, expected);
        QCOMPARE(envelope->receivedDate, expected);
    }

    // The forms a Date header may take besides the three common ones, read
    // as the header says rather than as the moment the server stored the
    // message; what still reads as no date takes INTERNALDATE.
    void readsEveryFormOfTheDateHeader_data()
    {
        QTest::addColumn<QString>("header");
        QTest::addColumn<QDateTime>("expected");
        const auto at = [](const char *iso) { return QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODate); };
        const QDateTime stored = at("2026-12-31T23:00:00Z");
        QTest::newRow("comment after the offset") << u"Tue, 14 Nov 2023 09:12:45 +0000 (UTC)"_s << at("2023-11-14T09:12:45Z");
        QTest::newRow("zone comment, west") << u"Tue, 14 Nov 2023 09:12:45 -0800 (PST)"_s << at("2023-11-14T17:12:45Z");
        QTest::newRow("GMT") << u"Tue, 14 Nov 2023 09:12:45 GMT"_s << at("2023-11-14T09:12:45Z");
        QTest::newRow("UT") << u"14 Nov 2023 09:12:45 UT"_s << at("2023-11-14T09:12:45Z");
        QTest::newRow("no day name, one-digit day") << u"1 Jan 2024 10:00:00 +0100"_s << at("2024-01-01T09:00:00Z");
        QTest::newRow("EST") << u"Tue, 14 Nov 2023 09:12:45 EST"_s << at("2023-11-14T14:12:45Z");
        QTest::newRow("EDT") << u"Sat, 1 Jul 2023 09:12:45 EDT"_s << at("2023-07-01T13:12:45Z");
        QTest::newRow("CST") << u"Tue, 14 Nov 2023 09:12:45 CST"_s << at("2023-11-14T15:12:45Z");
        QTest::newRow("MDT") << u"Sat, 1 Jul 2023 09:12:45 MDT"_s << at("2023-07-01T15:12:45Z");
        QTest::newRow("PDT, lower case") << u"sat, 1 jul 2023 09:12:45 pdt"_s << at("2023-07-01T16:12:45Z");
        QTest::newRow("military letter is UTC") << u"Tue, 14 Nov 2023 09:12:45 Q"_s << at("2023-11-14T09:12:45Z");
        QTest::newRow("Z") << u"Tue, 14 Nov 2023 09:12:45 Z"_s << at("2023-11-14T09:12:45Z");
        QTest::newRow("unknown zone name is UTC") << u"Tue, 14 Nov 2023 09:12:45 CEST"_s << at("2023-11-14T09:12:45Z");
        QTest::newRow("two-digit year, this century") << u"Tue, 14 Nov 23 09:12:45 +0000"_s << at("2023-11-14T09:12:45Z");
        QTest::newRow("two-digit year, last century") << u"Fri, 31 Dec 99 23:59:59 +0000"_s << at("1999-12-31T23:59:59Z");
        QTest::newRow("three-digit year") << u"Mon, 1 Jan 101 00:00:00 +0000"_s << at("2001-01-01T00:00:00Z");
        QTest::newRow("no seconds") << u"Tue, 14 Nov 2023 09:12 +0100"_s << at("2023-11-14T08:12:00Z");
        QTest::newRow("comments and blanks everywhere")
            << u"(sent) Tue , 14 (day (nested)) Nov  2023 09 : 12 : 45 +0100 (CET)"_s << at("2023-11-14T08:12:45Z");
        QTest::newRow("escaped parenthesis in a comment") << u"Tue, 14 Nov 2023 09:12:45 +0100 (a \\) b)"_s
                                                          << at("2023-11-14T08:12:45Z");
        QTest::newRow("leap second") << u"Sat, 31 Dec 2016 23:59:60 +0000"_s << at("2016-12-31T23:59:59Z");
        QTest::newRow("open comment: stored") << u"Tue, 14 Nov 2023 09:12:45 +0000 (UTC"_s << stored;
        QTest::newRow("no zone: stored") << u"Tue, 14 Nov 2023 09:12:45"_s << stored;
        QTest::newRow("no such day name: stored") << u"Tux, 14 Nov 2023 09:12:45 GMT"_s << stored;
        QTest::newRow("no such month: stored") << u"14 Nob 2023 09:12:45 GMT"_s << stored;
        QTest::newRow("no such day: stored") << u"31 Nov 2023 09:12:45 GMT"_s << stored;
        QTest::newRow("minutes of zone past 59: stored") << u"14 Nov 2023 09:12 +0175"_s << stored;
    }

    void readsEveryFormOfTheDateHeader()
    {
        QFETCH(QString, header);
        QFETCH(QDateTime, expected);
        LogRecorder log;
        QCOMPARE(envelopeDate(header), expected);
        // A date read from the header is no failure worth a line.
        QCOMPARE(log.count(u"Unparseable ENVELOPE date"_s) > 0, QByteArray(QTest::currentDataTag()).endsWith("stored"));
    }

    // Date headers, within the size a FETCH line or literal may have, on
    // which the date expression tried every split of a long run of blanks
    // between its first two "\s*": each took minutes.
    void readsHostileDateHeaders_data()
    {
        QTest::addColumn<QString>("header");
        QTest::addColumn<QDateTime>("expected");
        const QDateTime stored = QDateTime::fromString(u"2026-12-31T23:00:00Z"_s, Qt::ISODate);
        QTest::newRow("blanks, then no date") << QString(2000000, u' ') + u"x"_s << stored;
        QTest::newRow("comments, then no date") << u"()"_s.repeated(1000000) + u"x"_s << stored;
        QTest::newRow("blanks, then a date") << QString(2000000, u' ') + u"Tue, 14 Nov 2023 09:12:45 +0100"_s
                                             << QDateTime::fromString(u"2023-11-14T08:12:45Z"_s, Qt::ISODate);
    }
    void readsHostileDateHeaders()
    {
        QFETCH(QString, header);
        QFETCH(QDateTime, expected);
        LogRecorder log;
        QCOMPARE(envelopeDate(header), expected);
    }

    // The parser passes over the blanks before a date itself; the date
    // expression reads the same date, or none, either way. Checked on texts
    // made of the expression's own pieces.
    void leadingBlanksChangeNoDateMatch()
    {
        static const QRegularExpression pattern(u"^\\s*(?:(?<wd>[A-Za-z]{3})\\s*,)?\\s*(?<d>\\d{1,2})\\s+(?<mon>[A-Za-z]{3})\\s+(?<y>\\d{2,4})\\s+(?<h>\\d{2})\\s*:\\s*(?<mi>\\d{2})(?:\\s*:\\s*(?<s>\\d{2}))?\\s*(?:(?<z>[+-]\\d{4})|(?<zn>[A-Za-z]{1,5}))\\s*$"_s);
        const QStringList pieces{u" "_s,   u"\t"_s,  u"\r\n"_s, u"\u00A0"_s, u"\v"_s,  u"Tue"_s, u","_s,
                                 u"14"_s,  u"1"_s,    u"Nov"_s,   u"2023"_s,   u"99"_s,   u"09"_s,  u":"_s,
                                 u"12"_s,  u"45"_s,   u"+0100"_s, u"GMT"_s,    u"x"_s};
        const QStringList names{u"wd"_s, u"d"_s, u"mon"_s, u"y"_s, u"h"_s, u"mi"_s, u"s"_s, u"z"_s, u"zn"_s};
        QRandomGenerator random(20240611);
        QStringList texts{u"  Tue, 14 Nov 2023 09:12:45 +0100"_s, u" \t 1 Jan 2024 10:00 GMT "_s};
        for (int i = 0; i < 4000; ++i) {
            QString text;
            for (int n = int(random.bounded(1, 18)); n > 0; --n)
                text += pieces.at(random.bounded(pieces.size()));
            texts.append(text);
        }
        const auto described = [&](const QRegularExpressionMatch &m) {
            QStringList parts{m.hasMatch() ? u"match"_s : u"none"_s};
            for (const QString &name : names)
                parts.append(m.hasCaptured(name) ? m.captured(name) : u"-"_s);
            return parts;
        };
        for (const QString &text : std::as_const(texts)) {
            qsizetype lead = 0;
            while (lead < text.size() && text::isAsciiSpace(text.at(lead)))
                ++lead;
            QVERIFY2(described(pattern.match(text)) == described(pattern.match(QStringView(text).sliced(lead))),
                     qPrintable(text));
        }
    }

    void batchesDropResponsesWithoutUID()
    {
        auto imap = provider();
        const QList<IMAPFetchResult> results{fetch("1 FETCH (UID 1)"), fetch("2 FETCH (FLAGS ())"),
                                             fetch("3 FETCH (UID 3)")};
        QTest::ignoreMessage(QtCriticalMsg, "Dropped 1/3 unparseable envelope(s)");
        QCOMPARE(imap->parseEnvelopes(results, std::nullopt).size(), 2);
    }

    void snippetsKeepOnlyProse_data()
    {
        QTest::addColumn<QString>("body");
        QTest::addColumn<std::optional<QString>>("snippet");
        QTest::newRow("quoted-printable decoded first")
            << QStringLiteral("Caf=C3=A9 time for everyone a=3Db and some more wor=\r\nds here")
            << std::optional<QString>(QStringLiteral("Café time for everyone a=b and some more words here"));
        QTest::newRow("boundary, headers and base64 dropped")
            << QStringLiteral("--b1\r\nContent-Type: text/plain\r\n\r\nSGVsbG8gd29ybGQgdGhpcyBpcyBiYXNlNjQgZGF0YSBibG9i\r\n"
                              "Dear Anna, the minutes of the meeting follow.\r\n")
            << std::optional<QString>(QStringLiteral("Dear Anna, the minutes of the meeting follow."));
        QTest::newRow("too few letters") << QStringLiteral("12345 67890\r\nhttps://example.org/x\r\n-----\r\nok")
                                         << std::optional<QString>();
        QTest::newRow("markup, links and decorations")
            << QStringLiteral("<div>\r\n[image]\r\nView this email in your browser\r\n*~*~*\r\nThe quarterly figures are attached below.")
            << std::optional<QString>(QStringLiteral("The quarterly figures are attached below."));
    }

    void snippetsKeepOnlyProse()
    {
        QFETCH(QString, body);
        QFETCH(std::optional<QString>, snippet);
        QCOMPARE(IMAPProvider::extractSnippet(body), snippet);
    }

    void snippetComesFromTheBodyPreviewLiteral()
    {
        const QByteArray text = "Good morning Alice, the report is ready for review.";
        const QByteArray raw = "1 FETCH (UID 1 BODY[TEXT]<0> {" + QByteArray::number(text.size()) + "}\r\n" + text + ")";
        QCOMPARE(provider()->parseIMAPEnvelope(fetch(raw), std::nullopt)->snippet, QString::fromUtf8(text));
    }

    void mapsFlagsFoldersAttributesAndSearchText()
    {
        QCOMPARE(IMAPProvider::mapToIMAPFlag(MessageFlag::read), QStringLiteral("\\Seen"));
        QCOMPARE(IMAPProvider::mapToIMAPFlag(MessageFlag::forwarded), QStringLiteral("$Forwarded"));
        QCOMPARE(IMAPProvider::mapToIMAPFlag(MessageFlag::junk), QStringLiteral("Junk"));

        QCOMPARE(IMAPProvider::labelsFromIMAPFolder(QStringLiteral("sent items"), false, false, false),
                 QStringList({"SENT"}));
        QCOMPARE(IMAPProvider::labelsFromIMAPFolder(QStringLiteral("INBOX/Sent"), false, false, false),
                 QStringList({"INBOX/Sent"}));
        QCOMPARE(IMAPProvider::labelsFromIMAPFolder(QStringLiteral("Drafts"), true, false, false),
                 QStringList({"DRAFT"}));
        QCOMPARE(IMAPProvider::labelsFromIMAPFolder(std::nullopt, false, true, true), QStringList({"TRASH", "STARRED"}));

        QCOMPARE(IMAPProvider::buildSearchCriteria(QStringLiteral("a\"b\\c\r\nd")),
                 QStringLiteral("OR (SUBJECT \"a\\\"b\\\\cd\") (FROM \"a\\\"b\\\\cd\")"));

        QCOMPARE(IMAPProvider::extractParentPath("a/b/c", "/"), QStringLiteral("a/b"));
        QCOMPARE(IMAPProvider::extractParentPath("a", "/"), std::nullopt);
        QCOMPARE(IMAPProvider::extractParentPath("a/b/", "/"), QStringLiteral("a/b"));
        QCOMPARE(IMAPProvider::extractParentPath("a/b", ""), std::nullopt);

        const QSet<QString> attributes{"\\Noselect", "\\HasChildren", "\\hasnochildren", "\\Sent"};
        QCOMPARE(IMAPProvider::convertAttributes(attributes),
                 (QSet<MailFolder::FolderAttribute>{MailFolder::FolderAttribute::noSelect,
                                                    MailFolder::FolderAttribute::hasChildren}));
    }

    void acceptsOnlyPlainUIDsAndDottedPartNumbers_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("uid");
        QTest::addColumn<bool>("part");
        QTest::newRow("plain") << "42" << true << true;
        QTest::newRow("ten digits") << "4294967295" << true << true;
        QTest::newRow("eleven digits") << "42949672950" << false << true;
        QTest::newRow("dotted") << "1.2.3" << false << true;
        QTest::newRow("set") << "1:*" << false << false;
        QTest::newRow("injection") << "1 (BODY[])\r\nA1 LOGOUT" << false << false;
        QTest::newRow("arabic-indic digits") << QString::fromUtf8("\u0661\u0662") << false << false;
        QTest::newRow("empty") << "" << false << false;
        QTest::newRow("body of the message") << "TEXT" << false << true;
        QTest::newRow("text of a part") << "1.TEXT" << false << false;
        QTest::newRow("dot at end") << "1." << false << false;
        QTest::newRow("double dot") << "1..2" << false << false;
        QTest::newRow("trailing newline") << "1\n" << false << false;
    }

    void acceptsOnlyPlainUIDsAndDottedPartNumbers()
    {
        QFETCH(QString, text);
        QFETCH(bool, uid);
        QFETCH(bool, part);
        QCOMPARE(IMAPProvider::isValidUID(text), uid);
        QCOMPARE(IMAPProvider::isValidPartID(text), part);
    }
};

ORVANE_TEST_CLASS(IMAPProviderParsingTests)
#include "IMAPProviderParsingTests.moc"
