#include "TestRegistry.h"

#include "OrvaneNetwork/IMAP/IMAPProvider.h"

#include <QTest>

using namespace orvane;
using namespace orvane::imap;

namespace {
using Cursors = UIDCursorMap;
using Backfill = BackfillMap;
} // namespace

Q_DECLARE_METATYPE(Cursors)
Q_DECLARE_METATYPE(Backfill)

// The IMAP sync token, byte for byte, and reading it back.
class IMAPSyncTokenTests : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void encodesByteForByte_data()
    {
        QTest::addColumn<Cursors>("cursors");
        QTest::addColumn<Backfill>("backfill");
        QTest::addColumn<QString>("token");
        QTest::newRow("cursors and backfill")
            << Cursors{{"Sent", 88}, {"INBOX", 1205}} << Backfill{{"INBOX", {205, false}}}
            << R"(uid:{"INBOX":1205,"Sent":88}|bf:{"INBOX":{"done":false,"low":205}})";
        QTest::newRow("no backfill section") << Cursors{{"INBOX", 1205}, {"Sent", 88}} << Backfill{}
                                             << R"(uid:{"INBOX":1205,"Sent":88})";
        QTest::newRow("empty") << Cursors{} << Backfill{} << "uid:{}";
        QTest::newRow("slash, quote, backslash, control, non-ASCII")
            << Cursors{{QString::fromUtf8("[Gmail]/All \"Mail\"\\\x01Ü"), 1}} << Backfill{}
            << QString::fromUtf8("uid:{\"[Gmail]\\/All \\\"Mail\\\"\\\\\\u0001\xc3\x9c\":1}");
        QTest::newRow("64-bit integers stay exact")
            << Cursors{{"A", std::numeric_limits<qint64>::max()}, {"B", std::numeric_limits<qint64>::min()}}
            << Backfill{{"A", {9007199254740993LL, true}}}
            << R"(uid:{"A":9223372036854775807,"B":-9223372036854775808}|bf:{"A":{"done":true,"low":9007199254740993}})";
        QTest::newRow("unencodable key falls back to {}")
            << Cursors{{QString(QChar(0xD800)), 1}} << Backfill{{QString(QChar(0xDC00)), {1, true}}} << "uid:{}|bf:{}";
    }
    void encodesByteForByte()
    {
        QFETCH(Cursors, cursors);
        QFETCH(Backfill, backfill);
        QFETCH(QString, token);
        QCOMPARE(IMAPProvider::encodeToken(cursors, backfill), token);
        if (token.contains(QLatin1String("{}")))
            return;
        const DecodedSyncToken decoded = IMAPProvider::decodeToken(token);
        QCOMPARE(decoded.uidCursors, std::optional<Cursors>(cursors));
        QCOMPARE(decoded.backfill, backfill.isEmpty() ? std::nullopt : std::optional<Backfill>(backfill));
    }

    void foldersWithBarsRoundTrip()
    {
        const Cursors cursors{{"a|b", 3}, {"c\"|\\", 4}, {"|", 5}};
        const Backfill backfill{{"a|b", {2, false}}};
        const UIDCursorMap validity{{"a|b", 77}};
        const DecodedSyncToken decoded =
            IMAPProvider::decodeToken(IMAPProvider::encodeToken(cursors, backfill, validity));
        QCOMPARE(decoded.uidCursors, std::optional<Cursors>(cursors));
        QCOMPARE(decoded.backfill, std::optional<Backfill>(backfill));
        QCOMPARE(decoded.uidValidity, std::optional<UIDCursorMap>(validity));
        QCOMPARE(IMAPProvider::encodeToken({{"INBOX", 2}}, {}, {{"INBOX", 9}}),
                 QStringLiteral(R"(uid:{"INBOX":2}|uv:{"INBOX":9})"));
    }

    void decodesEachSectionOnItsOwn_data()
    {
        QTest::addColumn<QString>("token");
        QTest::addColumn<bool>("hasCursors");
        QTest::addColumn<bool>("hasBackfill");
        QTest::newRow("cursor not an integer") << R"(uid:{"A":1.5}|bf:{"A":{"done":true,"low":1}})" << false << true;
        QTest::newRow("cursor out of range") << R"(uid:{"A":9223372036854775808})" << false << false;
        QTest::newRow("state without done") << R"(uid:{"A":1}|bf:{"A":{"low":1}})" << true << false;
        QTest::newRow("extra members ignored")
            << R"(uid:{"A":1}|bf:{"A":{"x":[1,{"y":null}],"done":false,"low":1}})" << true << true;
        QTest::newRow("only bf") << R"(bf:{"A":{"done":true,"low":1}})" << false << true;
        QTest::newRow("condstore") << "cs:12345" << false << false;
        QTest::newRow("empty") << "" << false << false;
        QTest::newRow("not an object") << "uid:[1]" << false << false;
        QTest::newRow("trailing text") << R"(uid:{"A":1}x)" << false << false;
        QTest::newRow("later section wins") << R"(uid:{"A":x}|uid:{"A":2})" << true << false;
    }
    void decodesEachSectionOnItsOwn()
    {
        QFETCH(QString, token);
        QFETCH(bool, hasCursors);
        QFETCH(bool, hasBackfill);
        const DecodedSyncToken decoded = IMAPProvider::decodeToken(token);
        QCOMPARE(decoded.uidCursors.has_value(), hasCursors);
        QCOMPARE(decoded.backfill.has_value(), hasBackfill);
    }

    void readsCondstoreTokens()
    {
        QCOMPARE(synctoken::condstoreModSeq(QStringLiteral("cs:12345")), std::optional<qint64>(12345));
        QCOMPARE(synctoken::condstoreModSeq(QStringLiteral("cs:+42")), std::optional<qint64>(42));
        QCOMPARE(synctoken::condstoreModSeq(QStringLiteral("cs:-7")), std::optional<qint64>(-7));
        for (const char *bad : {"cs:", "cs:12a", "cs: 1", "cs:+-1", "cs:9223372036854775808", "uid:{}", "cs:1 "})
            QVERIFY2(!synctoken::condstoreModSeq(QString::fromLatin1(bad)), bad);
    }

    void modSequencesRoundTrip()
    {
        const DecodedSyncToken token{Cursors{{"INBOX", 12}, {"a|b", 3}}, Backfill{{"INBOX", {2, false}}},
                                     UIDCursorMap{{"INBOX", 77}}, UIDCursorMap{{"INBOX", 9007199254740993LL}, {"a|b", 0}}};
        const QString text = synctoken::encode(token);
        QCOMPARE(text, QStringLiteral(R"(uid:{"INBOX":12,"a|b":3}|bf:{"INBOX":{"done":false,"low":2}}|uv:{"INBOX":77})"
                                      R"(|ms:{"INBOX":9007199254740993,"a|b":0})"));
        const DecodedSyncToken back = IMAPProvider::decodeToken(text);
        QCOMPARE(back.uidCursors, token.uidCursors);
        QCOMPARE(back.backfill, token.backfill);
        QCOMPARE(back.uidValidity, token.uidValidity);
        QCOMPARE(back.modSeq, token.modSeq);
        // Absent and empty maps write no section.
        QCOMPARE(synctoken::encode(DecodedSyncToken{Cursors{{"INBOX", 2}}, Backfill{}, std::nullopt, UIDCursorMap{}}),
                 QStringLiteral(R"(uid:{"INBOX":2})"));
    }

    // Tokens of the older "cs:" form read as the cursors they hold, with
    // each folder's mod-sequence and nothing left to page.
    void olderCondstoreTokensReadAsCursors()
    {
        const DecodedSyncToken perFolder = IMAPProvider::decodeToken(
            QStringLiteral(R"(cs:4711|ms:{"Sent":12,"a|b":9007199254740993}|un:{"Sent":89,"a|b":4})"));
        QCOMPARE(perFolder.uidCursors, std::optional<Cursors>(Cursors{{"Sent", 89}, {"a|b", 4}}));
        QCOMPARE(perFolder.modSeq, std::optional<UIDCursorMap>(UIDCursorMap{{"Sent", 12}, {"a|b", 9007199254740993LL}}));
        QCOMPARE(perFolder.backfill, std::optional<Backfill>(Backfill{{"Sent", {1, true}}, {"a|b", {1, true}}}));
        QVERIFY(!perFolder.uidValidity);

        const DecodedSyncToken accountWide = IMAPProvider::decodeToken(QStringLiteral(R"(cs:4711|un:{"INBOX":5})"));
        QCOMPARE(accountWide.modSeq, std::optional<UIDCursorMap>(UIDCursorMap{{"INBOX", 4711}}));
        // Without UIDNEXTs there is nothing to go on from: the next pass
        // starts afresh.
        QVERIFY(!IMAPProvider::decodeToken(QStringLiteral("cs:5")).uidCursors);
        QVERIFY(!IMAPProvider::decodeToken(QStringLiteral(R"(cs:x|un:{"INBOX":5})")).uidCursors);
    }
};

ORVANE_TEST_CLASS(IMAPSyncTokenTests)
#include "IMAPSyncTokenTests.moc"
