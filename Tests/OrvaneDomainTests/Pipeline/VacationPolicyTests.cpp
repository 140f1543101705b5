/*
 * Pins down when a vacation reply is sent, to whom and under which subject, and how the pipeline
 * writes and reads timestamps. Qt Test runs each slot once per row of the slot with the same name
 * plus "_data", so the column names and types there must match the QFETCH lines. The policy is
 * called through static functions with all input passed in, including the current time. The cases
 * therefore share no state and depend on neither the clock nor each other.
 */
#include "TestRegistry.h"

#include "OrvaneDomain/Pipeline/NewMessagePipeline.h"
#include "OrvaneDomain/Pipeline/VacationResponderPolicy.h"

#include <QTest>

using namespace orvane;
using namespace Qt::StringLiterals;

using HeaderFields = QMap<QString, QString>;

class VacationPolicyTests : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void automatedSenders_data()
    {
        QTest::addColumn<QString>("sender");
        QTest::addColumn<std::optional<QString>>("header");
        QTest::addColumn<bool>("automated");
        // A typed empty optional, because a row's values must have exactly the type of their
        // column; a bare std::nullopt would not match it.
        const std::optional<QString> none;
        QTest::newRow("noreply") << u"noreply@shop.test"_s << none << true;
        QTest::newRow("mixed case no-reply") << u"No-Reply@Shop.test"_s << none << true;
        QTest::newRow("capital mailer-daemon") << u"MAILER-DAEMON@mx.test"_s << none << true;
        QTest::newRow("postmaster") << u"PostMaster@mx.test"_s << none << true;
        // The part before the @ is compared as a whole, so "alerts-noreply" is not "noreply".
        QTest::newRow("noreply only at the end") << u"alerts-noreply@shop.test"_s << none << false;
        // Without an @ there is no local part to compare, and the next row shows that blanks are
        // not trimmed away.
        QTest::newRow("bare word") << u"noreply"_s << none << false;
        QTest::newRow("leading space") << u" noreply@shop.test"_s << none << false;
        QTest::newRow("person") << u"bob@example.test"_s << none << false;
        QTest::newRow("person with list header") << u"bob@example.test"_s << std::optional(u"<mailto:u@x.test>"_s)
                                                  << true;
        // Presence decides, not content: an empty header marks the sender as automated, an absent
        // one does not.
        QTest::newRow("empty header counts") << u"bob@example.test"_s << std::optional(QString()) << true;
    }
    void automatedSenders()
    {
        QFETCH(QString, sender);
        QFETCH(std::optional<QString>, header);
        QFETCH(bool, automated);
        QCOMPARE(VacationResponderPolicy::isAutomatedSender(sender, header), automated);
    }

    // The header fields that mark a message no automatic reply may answer
    // (RFC 3834), by name in any case and by the value's first word.
    void automaticMessages_data()
    {
        QTest::addColumn<HeaderFields>("headers");
        QTest::addColumn<bool>("automatic");
        using Headers = HeaderFields;
        const Headers personal{{u"From"_s, u"Bob <bob@example.test>"_s}, {u"Subject"_s, u"Lunch?"_s}};
        // Works on a copy of `personal`, so each row differs from an ordinary message by a single
        // field and the answer can be due to that field only.
        const auto with = [&](const QString &name, const QString &value) {
            Headers headers = personal;
            headers.insert(name, value);
            return headers;
        };
        QTest::newRow("personal") << personal << false;
        // Also what FakeHeaderSource gives for a message it does not know, which therefore counts
        // as personal.
        QTest::newRow("no fields") << Headers() << false;
        QTest::newRow("auto-replied") << with(u"Auto-Submitted"_s, u"auto-replied"_s) << true;
        QTest::newRow("auto-generated, lower-case name") << with(u"auto-submitted"_s, u"auto-generated"_s) << true;
        // The leading blank, the capitals and the comment in brackets all drop out, leaving
        // "auto-notified".
        QTest::newRow("auto-notified with a comment") << with(u"Auto-Submitted"_s, u" Auto-Notified (daily)"_s) << true;
        QTest::newRow("auto-submitted no") << with(u"Auto-Submitted"_s, u"no"_s) << false;
        // The first word is "No", the one Auto-Submitted value in this table that still allows a
        // reply.
        QTest::newRow("auto-submitted no, comment") << with(u"Auto-Submitted"_s, u"No (a person wrote this)"_s) << false;
        QTest::newRow("precedence bulk") << with(u"Precedence"_s, u"bulk"_s) << true;
        QTest::newRow("precedence list") << with(u"precedence"_s, u"LIST"_s) << true;
        QTest::newRow("precedence junk") << with(u"Precedence"_s, u" junk"_s) << true;
        // Precedence blocks by value, unlike the list fields below, whose values differ but whose
        // presence is enough.
        QTest::newRow("precedence first-class") << with(u"Precedence"_s, u"first-class"_s) << false;
        QTest::newRow("list-id") << with(u"List-Id"_s, u"<news.example.test>"_s) << true;
        QTest::newRow("list-post") << with(u"list-post"_s, u"<mailto:all@example.test>"_s) << true;
        // A null return path, as bounces carry; the blank between the brackets does not make it an
        // address.
        QTest::newRow("empty return-path") << with(u"Return-Path"_s, u"< >"_s) << true;
        QTest::newRow("return-path") << with(u"Return-Path"_s, u"<bob@example.test>"_s) << false;
        // Guards against a search for "list" anywhere in the field name.
        QTest::newRow("listing is no list field") << with(u"X-Listing"_s, u"yes"_s) << false;
    }
    void automaticMessages()
    {
        // QFETCH is a macro, so the comma in QMap<QString, QString> would split its arguments; the
        // HeaderFields alias avoids that.
        QFETCH(HeaderFields, headers);
        QFETCH(bool, automatic);
        QCOMPARE(VacationResponderPolicy::isAutomaticMessage(headers), automatic);
    }

    // The decision table, with the contacts flag tried both ways in every
    // row: it never changes the answer.
    void decisionTable_data()
    {
        QTest::addColumn<QString>("sender");
        QTest::addColumn<std::optional<QString>>("own");
        QTest::addColumn<std::optional<QString>>("header");
        QTest::addColumn<std::optional<double>>("secondsSinceReply"); // none: never replied
        QTest::addColumn<bool>("reply");
        const std::optional<QString> noOwn, noHeader;
        const std::optional<QString> own(u"me@home.test"_s);
        const std::optional<double> never;
        QTest::newRow("own address, other case") << u"ME@Home.test"_s << own << noHeader << never << false;
        // With no own address known there is nothing to compare, so this sender is treated like
        // any other.
        QTest::newRow("own address absent") << u"me@home.test"_s << noOwn << noHeader << never << true;
        QTest::newRow("automated") << u"noreply@shop.test"_s << own << noHeader << never << false;
        // The empty header blocks the reply although this person was never answered before.
        QTest::newRow("list mail") << u"bob@example.test"_s << own << std::optional(QString()) << never << false;
        QTest::newRow("never replied") << u"bob@example.test"_s << own << noHeader << never << true;
        // The pause is 7 x 86400 = 604800 seconds. A tenth of a second less still withholds the
        // reply, while the next row, exactly at the limit, already sends one.
        QTest::newRow("just under a week") << u"bob@example.test"_s << own << noHeader
                                           << std::optional(604799.9) << false;
        QTest::newRow("exactly a week") << u"bob@example.test"_s << own << noHeader << std::optional(604800.0)
                                        << true;
        QTest::newRow("longer ago") << u"bob@example.test"_s << own << noHeader << std::optional(9e6) << true;
        // A last reply one second after `now`, as after a clock change, counts as recent and not
        // as long ago.
        QTest::newRow("reply in the future") << u"bob@example.test"_s << own << noHeader << std::optional(-1.0)
                                             << false;
    }
    void decisionTable()
    {
        QFETCH(QString, sender);
        QFETCH(std::optional<QString>, own);
        QFETCH(std::optional<QString>, header);
        QFETCH(std::optional<double>, secondsSinceReply);
        QFETCH(bool, reply);
        const QDateTime now = QDateTime(QDate(2026, 7, 1), QTime(12, 0), Qt::UTC);
        // Stays empty for "never replied". Otherwise it lies that many seconds before `now`:
        // 604800.0 gives 24 June 12:00, and -1.0 moves it one second ahead.
        std::optional<QDateTime> last;
        if (secondsSinceReply)
            last = now.addMSecs(-qint64(*secondsSinceReply * 1000));
        for (const bool inContacts : {false, true})
            QCOMPARE(VacationResponderPolicy::shouldAutoReply(sender, own, inContacts, header, last, now), reply);
    }

    // Only one bare address passes. Whatever could name a second recipient or begin a new header
    // line is refused whole, not cut down to a usable part.
    void onlyOneAddressIsAnswered_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("single");
        QTest::newRow("plain") << u"Bob@Example.test"_s << true;
        QTest::newRow("dots and plus") << u"bob.smith+tag@mail.example.test"_s << true;
        // Letters outside ASCII are valid on both sides of the @, so the check cannot be narrowed
        // to ASCII.
        QTest::newRow("non-ASCII") << u"jürgen@bücher.test"_s << true;
        QTest::newRow("two addresses") << u"a@x.test, b@y.test"_s << false;
        QTest::newRow("comma without space") << u"a@x.test,b@y.test"_s << false;
        QTest::newRow("group") << u"team: a@x.test;"_s << false;
        QTest::newRow("line break") << u"a@x.test\r\nBcc: c@z.test"_s << false;
        QTest::newRow("angle brackets") << u"<a@x.test>"_s << false;
        // Mail syntax allows a quoted local part, but the policy is stricter and refuses it.
        QTest::newRow("quoted local part") << u"\"a b\"@x.test"_s << false;
        QTest::newRow("two at-signs") << u"a@b@x.test"_s << false;
        QTest::newRow("no at-sign") << u"postmaster"_s << false;
        QTest::newRow("empty local part") << u"@x.test"_s << false;
        // Two dots in a row, like the final dot in the next row, leave an empty part between or
        // after dots.
        QTest::newRow("double dot") << u"a..b@x.test"_s << false;
        QTest::newRow("trailing dot in domain") << u"a@x.test."_s << false;
        QTest::newRow("space") << u"a b@x.test"_s << false;
        QTest::newRow("empty") << QString() << false;
    }
    void onlyOneAddressIsAnswered()
    {
        QFETCH(QString, address);
        QFETCH(bool, single);
        QCOMPARE(VacationResponderPolicy::isSingleAddress(address), single);
    }

    void replySubjects_data()
    {
        QTest::addColumn<std::optional<QString>>("subject");
        QTest::addColumn<QString>("reply");
        QTest::newRow("plain") << std::optional(u"Hi"_s) << u"Re: Hi"_s;
        // The prefix is added even when one is there, so replies to replies pile it up.
        QTest::newRow("already a reply") << std::optional(u"Re: Hi"_s) << u"Re: Re: Hi"_s;
        // Absent and empty differ: only an absent subject gets the placeholder, an empty one
        // leaves the bare prefix.
        QTest::newRow("absent") << std::optional<QString>() << u"Re: (no subject)"_s;
        QTest::newRow("empty") << std::optional(QString()) << u"Re: "_s;
        // Control characters are removed, not replaced, so "Hi" and "Bcc" run together on one line
        // and no second header can start. The _s literal knows its length, so the NUL really
        // reaches the function.
        QTest::newRow("header injection") << std::optional(u"Hi\r\nBcc: all@x.test\u0000\u0007"_s)
                                          << u"Re: HiBcc: all@x.test"_s;
        // Only the line break goes; the blank that began the folded line stays as the word gap.
        QTest::newRow("folded") << std::optional(u"Long\r\n subject"_s) << u"Re: Long subject"_s;
    }
    void replySubjects()
    {
        QFETCH(std::optional<QString>, subject);
        QFETCH(QString, reply);
        QCOMPARE(VacationResponderPolicy::replySubject(subject), reply);
    }

    void timestampsAreWholeUtcSeconds()
    {
        // 03:30:15.999 at two hours ahead is 01:30:15.999 UTC, and the fraction is cut: rounding
        // would give second 16. The fixed offset keeps the machine's time zone out of it.
        const QDateTime local(QDate(2026, 3, 29), QTime(3, 30, 15, 999), Qt::OffsetFromUTC, 7200);
        QCOMPARE(NewMessagePipeline::timestampText(local), u"2026-03-29T01:30:15Z"_s);
        QCOMPARE(NewMessagePipeline::parseTimestamp(u"2026-03-29T01:30:15Z"_s),
                 std::optional(QDateTime(QDate(2026, 3, 29), QTime(1, 30, 15), Qt::UTC)));
        // QDateTime compares moments, so this checks that the offset was applied, not which zone
        // the result carries.
        QCOMPARE(NewMessagePipeline::parseTimestamp(u"2026-03-29T03:30:15+02:00"_s),
                 std::optional(QDateTime(QDate(2026, 3, 29), QTime(1, 30, 15), Qt::UTC)));
        // Refused are a missing time, a missing zone, a fraction of a second, an impossible date,
        // plain words and an empty text.
        for (const QString &unreadable : {u"2026-03-29"_s, u"2026-03-29T01:30:15"_s, u"2026-03-29T01:30:15.5Z"_s,
                                          u"2026-13-40T01:30:15Z"_s, u"yesterday"_s, QString()})
            QVERIFY2(!NewMessagePipeline::parseTimestamp(unreadable), qPrintable(unreadable));
    }
};

// The .moc include below must come after the class, as the generated code needs its full
// declaration.
ORVANE_TEST_CLASS(VacationPolicyTests)
#include "VacationPolicyTests.moc"
