/*
 * Checks how field values turn into column values and back, without opening a database. A record
 * is encoded into a row, or a row is put together by hand, and the table's decoder reads it; a
 * value it refuses must raise an error that names the column. The slots whose names end in `_data`
 * fill the tables of inputs for the tests of the same name. The time tests also switch the
 * process's time zone, so that a conversion that depends on the machine's setting shows up.
 */
#include "RecordTestSupport.h"
#include "TestRegistry.h"

#include "OrvaneData/Records/Account.h"
#include "OrvaneData/Records/Attachment.h"
#include "OrvaneData/Records/Label.h"
#include "OrvaneData/Records/LinkClick.h"
#include "OrvaneData/Records/Message.h"
#include "OrvaneData/Records/Team.h"
#include "OrvaneData/Records/TeamInbox.h"

#include <QRegularExpression>
#include <QTest>
#include <QTimeZone>

#include <ctime>

using namespace orvane;
using orvane::test::makeRow;
using orvane::test::rowOf;

namespace {

// Sets TZ for the life of the object, so local-time conversions follow it.
class ScopedTimeZone {
public:
    // The old state is read in the initialiser list, which runs before the body overwrites the
    // variable. The environment belongs to the whole process, so such objects must be nested and
    // not overlap.
    explicit ScopedTimeZone(const QByteArray &zone)
        : m_had(qEnvironmentVariableIsSet("TZ")), m_old(qgetenv("TZ"))
    {
        // Changing the variable alone isn't enough: `tzset` makes the C library read it again.
        qputenv("TZ", zone);
        ::tzset();
    }
    // Puts the old value back, or removes the variable if there was none, and has the C library
    // read it again so that later tests run in the original zone.
    ~ScopedTimeZone()
    {
        if (m_had)
            qputenv("TZ", m_old);
        else
            qunsetenv("TZ");
        ::tzset();
    }

private:
    // Kept apart from the value because `qgetenv` returns an empty array both for an unset and for
    // an empty variable.
    bool m_had;
    QByteArray m_old;
};

// Keeps the order of `allCases`, so comparing the result with a list checks the order of the cases
// as well as their texts.
template<TextEnum E>
QStringList textsOf()
{
    QStringList texts;
    for (E value : allCases<E>())
        texts.append(toString(value));
    return texts;
}

// For each case the exact text must read back to the same value, while its upper-case form and the
// text with a blank behind it must not read at all. With `in_progress`, both `IN_PROGRESS` and
// `in_progress ` have to be refused. This presumes that each text contains a lower-case letter, as
// it would otherwise equal its own upper-case form.
template<TextEnum E>
bool readsOnlyItsOwnTexts()
{
    for (E value : allCases<E>()) {
        const QString text = toString(value);
        if (fromString<E>(text) != value || fromString<E>(text.toUpper()).has_value()
            || fromString<E>(text + QLatin1Char(' ')).has_value())
            return false;
    }
    return !fromString<E>(QString()).has_value();
}

// The clickedAt column read from `value`, or none when the row fails.
std::optional<QDateTime> readTime(const DatabaseValue &value)
{
    // The other columns hold plain valid texts, so the time is the only part that varies between
    // calls.
    const Row row = makeRow({{QStringLiteral("id"), "A"},
                             {QStringLiteral("messageID"), "M"},
                             {QStringLiteral("url"), "https://x"},
                             {QStringLiteral("clickedAt"), value}});
    try {
        return LinkClick::table().decode(row).clickedAt;
    } catch (const RecordDecodingError &error) {
        // A failure in any other column is passed on, so that a mistake in the hand-built row
        // isn't counted as a refused time.
        if (error.column() != QLatin1String("clickedAt"))
            throw;
        return std::nullopt;
    }
}

QDateTime utc(int y, int mo, int d, int h, int mi, int s, int ms = 0)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), Qt::UTC);
}

} // namespace

class StoredFormTests : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void freshIdentifiersAreUpperCaseVersion4UUIDs()
    {
        // The pattern fixes the version digit to 4 and the first digit of the fourth group to 8,
        // 9, A or B, as version 4 UUIDs require. Lower-case letters don't match.
        static const QRegularExpression form(
            QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}$"));
        // Both accounts have the same address, so the ids can't be derived from it.
        const Account first{.email = QStringLiteral("a@example.com")};
        const Account second{.email = QStringLiteral("a@example.com")};
        QVERIFY2(form.match(first.id).hasMatch(), qPrintable(first.id));
        QVERIFY(form.match(newRecordID()).hasMatch());
        QVERIFY(first.id != second.id);
    }

    void timesAreStoredInUTCWhateverTheMachineZone_data()
    {
        QTest::addColumn<QByteArray>("zone");
        // The zones lie on both sides of UTC. The instant used is 14:07 on 4 March in UTC, but
        // 03:07 on 5 March in Auckland and 06:07 on 4 March in Los Angeles, so a local time stored
        // by mistake would differ in hour or even in date.
        QTest::newRow("UTC") << QByteArray("UTC");
        QTest::newRow("Pacific/Auckland") << QByteArray("Pacific/Auckland");
        QTest::newRow("America/Los_Angeles") << QByteArray("America/Los_Angeles");
    }

    void timesAreStoredInUTCWhateverTheMachineZone()
    {
        QFETCH(QByteArray, zone);
        // Must come before the local time is made, since that conversion follows the zone in
        // force.
        ScopedTimeZone scoped(zone);
        const qint64 instant = utc(2025, 3, 4, 14, 7, 9, 123).toMSecsSinceEpoch();
        // A local-time value and one in a fixed offset both store the UTC text.
        const LinkClick local{.messageID = "M", .url = "u", .clickedAt = QDateTime::fromMSecsSinceEpoch(instant)};
        // 13 * 3600 seconds is an offset of +13:00. The same instant is thus given with a
        // different clock reading.
        const LinkClick offset{.messageID = "M", .url = "u",
                               .clickedAt = QDateTime::fromMSecsSinceEpoch(instant, QTimeZone(13 * 3600))};
        QCOMPARE(rowOf(local).text(QStringLiteral("clickedAt")), QStringLiteral("2025-03-04 14:07:09.123"));
        QCOMPARE(rowOf(offset).text(QStringLiteral("clickedAt")), QStringLiteral("2025-03-04 14:07:09.123"));
        // The text carries no zone, so reading it as local time would miss the instant in the two
        // zones other than UTC.
        QCOMPARE(readTime(DatabaseValue("2025-03-04 14:07:09.123"))->toMSecsSinceEpoch(), instant);
    }

    void timesAreReadInTheLenientForms_data()
    {
        QTest::addColumn<DatabaseValue>("stored");
        QTest::addColumn<QDateTime>("expected"); // invalid: the row fails
        QTest::newRow("stored form") << DatabaseValue("2025-03-04 14:07:09.123") << utc(2025, 3, 4, 14, 7, 9, 123);
        // Digits past the milliseconds are cut off: .123987 reads as 123 ms, where rounding would
        // give 124.
        QTest::newRow("fraction truncated") << DatabaseValue("2025-03-04 14:07:09.123987") << utc(2025, 3, 4, 14, 7, 9, 123);
        // The digits are a decimal fraction, so .5 means 500 ms and not 5 ms.
        QTest::newRow("one fraction digit") << DatabaseValue("2025-03-04 14:07:09.5") << utc(2025, 3, 4, 14, 7, 9, 500);
        QTest::newRow("date alone is midnight UTC") << DatabaseValue("2025-03-04") << utc(2025, 3, 4, 0, 0, 0);
        QTest::newRow("T and minutes") << DatabaseValue("2025-03-04T14:07") << utc(2025, 3, 4, 14, 7, 0);
        QTest::newRow("Z") << DatabaseValue("2025-03-04T14:07:09Z") << utc(2025, 3, 4, 14, 7, 9);
        // The offset is subtracted: 16:07:09 at +02:00 is 14:07:09 in UTC.
        QTest::newRow("offset") << DatabaseValue("2025-03-04 16:07:09+02:00") << utc(2025, 3, 4, 14, 7, 9);
        QTest::newRow("integer epoch seconds") << DatabaseValue(0) << utc(1970, 1, 1, 0, 0, 0);
        // A real number keeps its fraction: 1.5 is one second and 500 ms after the epoch.
        QTest::newRow("real epoch seconds") << DatabaseValue(1.5) << utc(1970, 1, 1, 0, 0, 1, 500);
        QTest::newRow("time without a date") << DatabaseValue("14:07:09") << QDateTime();
        QTest::newRow("no such day") << DatabaseValue("2025-02-30") << QDateTime();
        QTest::newRow("words") << DatabaseValue("yesterday") << QDateTime();
        // The bytes spell a valid date, but a blob is refused whatever it contains.
        QTest::newRow("blob") << DatabaseValue(QByteArray("2025-03-04")) << QDateTime();
    }

    void timesAreReadInTheLenientForms()
    {
        QFETCH(DatabaseValue, stored);
        QFETCH(QDateTime, expected);
        const std::optional<QDateTime> read = readTime(stored);
        // An invalid expected time stands for a refused value, so the test ends here and doesn't
        // go on to read the empty optional.
        if (!expected.isValid()) {
            QVERIFY(!read);
            return;
        }
        QVERIFY(read);
        // Compares instants, so it doesn't matter in which time zone the result is expressed.
        QCOMPARE(read->toMSecsSinceEpoch(), expected.toMSecsSinceEpoch());
    }

    void textListsAreCompactJSON_data()
    {
        QTest::addColumn<QStringList>("list");
        QTest::addColumn<QString>("stored");
        QTest::newRow("empty") << QStringList() << QStringLiteral("[]");
        // Without the C++ escaping the stored text is `["INBOX","a\/b"]`: no blanks, and a
        // backslash before the slash.
        QTest::newRow("slash escaped") << QStringList{"INBOX", "a/b"} << QStringLiteral("[\"INBOX\",\"a\\/b\"]");
        QTest::newRow("non-ASCII raw") << QStringList{QStringLiteral("Café ✉ 😀")} << QStringLiteral("[\"Café ✉ 😀\"]");
        QTest::newRow("quote and backslash") << QStringList{"say \"hi\" \\o/"} << QStringLiteral("[\"say \\\"hi\\\" \\\\o\\/\"]");
        QTest::newRow("control characters") << QStringList{QStringLiteral("a\nb\tc") + QChar(1)}
                                            << QStringLiteral("[\"a\\nb\\tc\\u0001\"]");
        // Half of a surrogate pair isn't a valid character, so it is stored as the replacement
        // character U+FFFD.
        QTest::newRow("lone surrogate replaced") << QStringList{QStringLiteral("x") + QChar(0xD800)}
                                                 << (QStringLiteral("[\"x") + QChar(0xFFFD) + QStringLiteral("\"]"));
    }

    void textListsAreCompactJSON()
    {
        QFETCH(QStringList, list);
        QFETCH(QString, stored);
        Message message{.accountID = "A", .fromAddress = "f@example.com"};
        message.labels = list;
        const Row row = rowOf(message);
        QCOMPARE(row.text(QStringLiteral("labels")), stored);
        // The replacement loses the original character, so that one list can't come back equal and
        // is left out of the return trip.
        if (!stored.contains(QChar(0xFFFD)))
            QCOMPARE(Message::table().decode(row).labels, list);
    }

    void textListsReadOnlyArraysOfStrings_data()
    {
        QTest::addColumn<DatabaseValue>("stored");
        QTest::addColumn<bool>("reads");
        QTest::newRow("empty array") << DatabaseValue("[]") << true;
        QTest::newRow("spaces and escapes") << DatabaseValue("[ \"a\\/b\" , \"c\" ]") << true;
        QTest::newRow("number element") << DatabaseValue("[1]") << false;
        QTest::newRow("null element") << DatabaseValue("[\"a\",null]") << false;
        QTest::newRow("object") << DatabaseValue("{}") << false;
        QTest::newRow("not JSON") << DatabaseValue("INBOX") << false;
        // Neither an empty text nor NULL stands for an empty list; that has to be stored as `[]`.
        QTest::newRow("empty text") << DatabaseValue("") << false;
        QTest::newRow("NULL") << DatabaseValue() << false;
    }

    void textListsReadOnlyArraysOfStrings()
    {
        QFETCH(DatabaseValue, stored);
        QFETCH(bool, reads);
        // Starts from a row that decodes and changes one column, so a failure can only come from
        // the value under test.
        const Row row = orvane::test::rowWith(rowOf(Message{.accountID = "A", .fromAddress = "f"}),
                                              QStringLiteral("ccAddresses"), stored);
        bool decoded = true;
        try {
            Message::table().decode(row);
        } catch (const RecordDecodingError &error) {
            // Makes sure the error names the changed column before it is counted as a refusal.
            QCOMPARE(error.column(), QStringLiteral("ccAddresses"));
            decoded = false;
        }
        QCOMPARE(decoded, reads);
    }

    void booleansAreOneAndZeroAndAnyNonZeroNumberIsTrue()
    {
        MailLabel label{.accountID = "A", .name = "N"};
        label.isSystem = true;
        // Column 5, counted from zero, must be `isSystem`. The check goes by position, so a column
        // added before it would move it.
        QCOMPARE(rowOf(label).at(5), DatabaseValue(1));
        label.isSystem = false;
        QCOMPARE(rowOf(label).at(5), DatabaseValue(0));

        const Row stored = rowOf(label);
        // Puts the given value into a row stored with false, so a true result must come from that
        // value.
        const auto isSystem = [&](const DatabaseValue &value) {
            return MailLabel::table().decode(orvane::test::rowWith(stored, QStringLiteral("isSystem"), value)).isSystem;
        };
        QCOMPARE(isSystem(DatabaseValue(2)), true);
        QCOMPARE(isSystem(DatabaseValue(-1)), true);
        QCOMPARE(isSystem(DatabaseValue(0)), false);
        QCOMPARE(isSystem(DatabaseValue(0.0)), false);
        // A text isn't taken for a number, even when it reads `1`.
        QVERIFY_THROWS_EXCEPTION(RecordDecodingError, isSystem(DatabaseValue("1")));
    }

    void enumerationsUseTheirRawTextsExactly()
    {
        // The lists are complete and in order, so a case that is added, renamed or moved fails
        // here. Rows already stored hold these texts, and a changed one would no longer be read.
        QCOMPARE(textsOf<EmailProvider>(), (QStringList{"gmail", "outlook", "outlook_graph", "imap", "yahoo", "icloud"}));
        QCOMPARE(textsOf<AccountOwner>(), (QStringList{"personal", "clinic_kmr", "clinic_tjd", "corporate", "family"}));
        QCOMPARE(textsOf<AccountTier>(), (QStringList{"primary", "secondary", "monitoring"}));
        QCOMPARE(textsOf<SyncState>(), (QStringList{"idle", "syncing", "error", "disabled"}));
        QCOMPARE(textsOf<ScreenerStatus>(), (QStringList{"pending", "approved", "rejected"}));
        QCOMPARE(textsOf<OutboxStatus>(),
                 (QStringList{"pending", "sending", "delivering", "sent", "failed", "scheduled"}));
        QCOMPARE(textsOf<DownloadState>(), (QStringList{"not_downloaded", "downloading", "downloaded", "failed"}));
        QCOMPARE(textsOf<TeamRole>(), (QStringList{"owner", "admin", "member", "viewer"}));
        QCOMPARE(textsOf<AssignmentStatus>(), (QStringList{"open", "assigned", "in_progress", "resolved", "closed"}));

        QVERIFY(readsOnlyItsOwnTexts<EmailProvider>());
        QVERIFY(readsOnlyItsOwnTexts<AccountOwner>());
        QVERIFY(readsOnlyItsOwnTexts<AccountTier>());
        QVERIFY(readsOnlyItsOwnTexts<SyncState>());
        QVERIFY(readsOnlyItsOwnTexts<ScreenerStatus>());
        QVERIFY(readsOnlyItsOwnTexts<OutboxStatus>());
        QVERIFY(readsOnlyItsOwnTexts<DownloadState>());
        QVERIFY(readsOnlyItsOwnTexts<TeamRole>());
        QVERIFY(readsOnlyItsOwnTexts<AssignmentStatus>());
        // Case names are not stored texts.
        QVERIFY(!fromString<EmailProvider>(u"outlookGraph"));
        // `inProgress` is how the code names the case, but only `in_progress` is read.
        QVERIFY(!fromString<AssignmentStatus>(u"inProgress"));
        QVERIFY(!fromString<DownloadState>(u"notDownloaded"));
    }
};

ORVANE_TEST_CLASS(StoredFormTests)
#include "StoredFormTests.moc"
