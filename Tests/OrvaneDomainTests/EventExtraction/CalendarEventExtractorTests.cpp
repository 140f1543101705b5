/*
 * Feeds message texts to CalendarEventExtractor and checks the times, places, titles, notes, links
 * and attendees it returns. Most tests are tables: a _data function fills named columns and its
 * partner runs the extractor on each row. The two detail functions for addresses and named places
 * are also called directly, on very long texts and on random ones whose results must equal those
 * of plain ICU expressions. Expected times are local wall-clock texts, so a zone guard is held
 * from the first test to the last.
 */
#include "TestRegistry.h"
#include "ZoneGuard.h"

#include "OrvaneCore/Text/IcuRegex.h"
#include "OrvaneDomain/Detection/CalendarEventExtractor.h"

#include <QRandomGenerator>
#include <QTest>

using namespace orvane;
using namespace Qt::StringLiterals;

namespace {

// Local wall-clock text, minute precision.
QString local(const std::optional<QDateTime> &instant)
{
    // A missing instant becomes a dash, which no formatted time can equal, so it shows up as a
    // plain text difference.
    return instant ? instant->toLocalTime().toString(u"yyyy-MM-dd HH:mm"_s) : u"-"_s;
}

QDateTime localDate(const QString &text)
{
    QDateTime date = QDateTime::fromString(text, u"yyyy-MM-dd HH:mm"_s);
    date.setTimeSpec(Qt::LocalTime);
    return date;
}

// Subject, sender and empty lists stay fixed and there is no html, so a result can vary only with
// the body and the time sent.
ExtractedCalendarEvent fromBody(const QString &body, const QString &sent = u"2025-03-10 09:15"_s)
{
    return CalendarEventExtractor::extract(u"Plans"_s, body, std::nullopt, u"ann@example.com"_s, {}, {},
                                           localDate(sent));
}

// Every match of the plain expression, one find() after another, as
// "start:text"; only the first when `firstOnly`.
QStringList plainMatches(const icu::RegexPattern &pattern, const QString &text, int group, bool firstOnly)
{
    // Each entry is the text of the requested group alone: group 0 is the whole match, group 1 the
    // first bracketed part.
    QStringList found;
    UErrorCode status = U_ZERO_ERROR;
    // An ICU matcher refers to its input instead of copying it, so this string must live as long
    // as the matcher does.
    const icu::UnicodeString input = IcuRegex::toICU(text);
    std::unique_ptr<icu::RegexMatcher> matcher(pattern.matcher(input, status));
    // find() moves on from the end of the previous match, so matches do not overlap; an error in
    // the status ends the loop as well.
    while (matcher->find(status) && U_SUCCESS(status)) {
        found.append(IcuRegex::fromICU(matcher->group(group, status)));
        if (firstOnly)
            break;
    }
    return found;
}

// A short text of random pieces.
QString randomText(QRandomGenerator &random, const QStringList &pieces)
{
    QString text;
    // bounded(14) yields 0 to 13, so some texts are empty and none has more than 13 pieces.
    for (int count = int(random.bounded(14)); count > 0; --count)
        text += pieces.at(int(random.bounded(pieces.size())));
    return text;
}

} // namespace

// Under Berlin's clock, whose summer time began on 30 March 2025 at 02:00.
class CalendarEventExtractorTests : public QObject {
    Q_OBJECT

    std::unique_ptr<test::ZoneGuard> zone;

private Q_SLOTS:
    // The guard is made before any row is built or run, because both the sent times and the
    // expected texts are read on the local clock. Resetting it after the last test keeps it from
    // outlasting this class.
    void initTestCase() { zone = std::make_unique<test::ZoneGuard>("Europe/Berlin"); }
    void cleanupTestCase() { zone.reset(); }

    // With no date or time found, the event starts at the next whole hour, lasts one hour and is
    // still marked all day. One date gives midnight to 01:00, all day; two dates give the
    // midnights of the first and the last, not all day.
    void startsAndEnds_data()
    {
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("sent");
        QTest::addColumn<QString>("start");
        QTest::addColumn<QString>("end");
        QTest::addColumn<bool>("allDay");
        const QString sent = u"2025-03-10 09:15"_s;
        QTest::newRow("nothing found: the next whole hour")
            << u"See you soon."_s << sent << u"2025-03-10 10:00"_s << u"2025-03-10 11:00"_s << true;
        // The next hour is strictly later than the message: sent at 10:00 sharp, the event starts
        // at 11:00, not at 10:00.
        QTest::newRow("a whole hour moves on") << u""_s << u"2025-03-10 10:00"_s << u"2025-03-10 11:00"_s
                                               << u"2025-03-10 12:00"_s << true;
        QTest::newRow("23:30 starts the next day") << u"Lunch?"_s << u"2025-03-10 23:30"_s << u"2025-03-11 00:00"_s
                                                   << u"2025-03-11 01:00"_s << true;
        // On that night 02:00 to 03:00 does not exist in Berlin, so the hour after 01:30 reads
        // 03:00, and the one-hour event ends at 04:00.
        QTest::newRow("the next hour inside the summer-time gap")
            << u"Lunch?"_s << u"2025-03-30 01:30"_s << u"2025-03-30 03:00"_s << u"2025-03-30 04:00"_s << true;
        QTest::newRow("one date") << u"On March 14, 2025."_s << sent << u"2025-03-14 00:00"_s
                                  << u"2025-03-14 01:00"_s << true;
        QTest::newRow("two dates") << u"From March 14, 2025 until 2025-03-16."_s << sent << u"2025-03-14 00:00"_s
                                   << u"2025-03-16 00:00"_s << false;
        // Both forms name the same day and count as one date, so the row expects the one-hour,
        // all-day result and not a range between two dates.
        QTest::newRow("one day in two forms") << u"2025-03-14, that is 14 March 2025"_s << sent
                                              << u"2025-03-14 00:00"_s << u"2025-03-14 01:00"_s << true;
        QTest::newRow("dates sorted") << u"April 2, 2025 or else March 30, 2025"_s << sent << u"2025-03-30 00:00"_s
                                      << u"2025-04-02 00:00"_s << false;
        QTest::newRow("a date before the message counts")
            << u"Back on January 5, 2025"_s << sent << u"2025-01-05 00:00"_s << u"2025-01-05 01:00"_s << true;
        // 05/06 is read as 6 May, not 5 June.
        QTest::newRow("numeric dates are month first") << u"Due 05/06/2025"_s << sent << u"2025-05-06 00:00"_s
                                                       << u"2025-05-06 01:00"_s << true;
        QTest::newRow("Sept is no month") << u"Sept 5, 2025"_s << sent << u"2025-03-10 10:00"_s
                                          << u"2025-03-10 11:00"_s << true;
        // Month first makes 25 the month, which is refused. The order is not swapped to rescue it,
        // so the event falls back to the next whole hour.
        QTest::newRow("day 25 is no month") << u"25/12/2025"_s << sent << u"2025-03-10 10:00"_s
                                            << u"2025-03-10 11:00"_s << true;
        QTest::newRow("12-hour range") << u"March 14, 2025, 2:00 PM - 3:30 PM"_s << sent << u"2025-03-14 14:00"_s
                                       << u"2025-03-14 15:30"_s << false;
        QTest::newRow("24-hour range") << u"March 14, 2025 14:00 to 15:30"_s << sent << u"2025-03-14 14:00"_s
                                       << u"2025-03-14 15:30"_s << false;
        // The first time has no AM or PM, so this is no 12-hour range, and the trailing PM rules
        // out a 24-hour one. What remains is the single time 11:30 PM, with the usual hour after
        // it: 23:30 to 00:30.
        QTest::newRow("a trailing PM is no 24-hour range")
            << u"March 14, 2025 10:00 - 11:30 PM"_s << sent << u"2025-03-14 23:30"_s << u"2025-03-15 00:30"_s
            << false;
        // Read on the same day, 01:00 would come before 22:00; the end therefore moves to 15
        // March.
        QTest::newRow("a range past midnight ends the next day")
            << u"March 14, 2025 10:00 PM - 1:00 AM"_s << sent << u"2025-03-14 22:00"_s << u"2025-03-15 01:00"_s
            << false;
        // The message is sent at 23:30 on 10 March, so 3pm lands on the 11th, which is also the
        // day of the next whole hour. A time that was read makes the event no longer all day.
        QTest::newRow("a time without a date") << u"Call me at 3pm"_s << u"2025-03-10 23:30"_s
                                               << u"2025-03-11 15:00"_s << u"2025-03-11 16:00"_s << false;
        // Twelve is the odd hour of the 12-hour clock: 12:30 am is 00:30, while 12:15 pm in the
        // next row stays 12:15.
        QTest::newRow("half past midnight") << u"March 14, 2025 12:30 am"_s << sent << u"2025-03-14 00:30"_s
                                            << u"2025-03-14 01:30"_s << false;
        QTest::newRow("quarter past noon") << u"March 14, 2025 12:15 pm"_s << sent << u"2025-03-14 12:15"_s
                                           << u"2025-03-14 13:15"_s << false;
        // 24-hour times count only as a range. Alone, 14:00 is passed over and the date keeps its
        // midnight start and all-day mark.
        QTest::newRow("a single 24-hour time is no time")
            << u"March 14, 2025 at 14:00"_s << sent << u"2025-03-14 00:00"_s << u"2025-03-14 01:00"_s << true;
        // 75 is no minute, so the start stays at midnight and the event stays all day, yet the end
        // of the range is still taken: 00:00 to 10:00.
        QTest::newRow("a range whose start does not read")
            << u"March 14, 2025 9:75 am - 10:00 am"_s << sent << u"2025-03-14 00:00"_s << u"2025-03-14 10:00"_s
            << true;
    }
    void startsAndEnds()
    {
        QFETCH(QString, body);
        QFETCH(QString, sent);
        const ExtractedCalendarEvent event = fromBody(body, sent);
        // QTEST looks up the expected value by its column name, which is why only the inputs are
        // fetched above.
        QTEST(local(event.startDate), "start");
        QTEST(local(event.endDate), "end");
        QTEST(event.isAllDay, "allDay");
    }

    void places_data()
    {
        QTest::addColumn<std::optional<QString>>("text");
        QTest::addColumn<std::optional<QString>>("html");
        QTest::addColumn<std::optional<QString>>("place");
        using Text = std::optional<QString>;
        // An absent body, not an empty one. The last row depends on the difference: an empty text
        // that is present still wins over the html.
        const Text none;
        QTest::newRow("label") << Text(u"Location: Room 4B, 2nd floor\nBring slides"_s) << none
                               << Text(u"Room 4B, 2nd floor"_s);
        // The label may stand alone on its line; blank lines after it are skipped up to the next
        // text.
        QTest::newRow("label ending its line") << Text(u"Where:\n\nMain Hall\n"_s) << none << Text(u"Main Hall"_s);
        // A place without a label runs on through the words after its place word, so "tomorrow"
        // comes along, and the full stop ends it. The leading "the" is left out.
        QTest::newRow("named place") << Text(u"Let's meet in the Grand Ballroom Hall tomorrow. Thanks"_s) << none
                                     << Text(u"Grand Ballroom Hall tomorrow"_s);
        QTest::newRow("nothing") << Text(u"Just saying hello."_s) << none << none;
        // The title holds a label too, and comes first, but the head is not read. The line break
        // after the label is bridged and the entities are decoded: "Main&nbsp;Hall &amp; Annex"
        // becomes "Main Hall & Annex".
        QTest::newRow("html with a break after the label")
            << none << Text(u"<html><head><title>Where: head</title></head><body><p>Team sync</p>"
                            "<p><b>Where:</b><br>Main&nbsp;Hall &amp; Annex</p></body></html>"_s)
            << Text(u"Main Hall & Annex"_s);
        QTest::newRow("html style and script are not read")
            << none << Text(u"<style>.x{} Venue: css</style><script>var Room: 1</script><div>hi</div>"_s) << none;
        QTest::newRow("an empty text body hides the html") << Text(u""_s) << Text(u"<p>Where: Main Hall</p>"_s)
                                                           << none;
    }
    void places()
    {
        QFETCH(std::optional<QString>, text);
        QFETCH(std::optional<QString>, html);
        const ExtractedCalendarEvent event = CalendarEventExtractor::extract(
            u"Sync"_s, text, html, u"ann@example.com"_s, {}, {}, localDate(u"2025-03-10 09:15"_s));
        QTEST(event.location, "place");
    }

    // Each spelling of a prefix is taken off at most once and case matters: "Re: Fwd: Re: Lunch"
    // loses one Re: and one Fwd: and keeps "Re: Lunch", while "re: lunch" is left whole. A title
    // with nothing left gets the fixed text. The notes quote the subject as given, and have no
    // subject line when there is none.
    void titlesAndNotes_data()
    {
        QTest::addColumn<std::optional<QString>>("subject");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("notes");
        const QString sender = u"Source email from: ann@example.com"_s;
        QTest::newRow("prefixes once each") << std::optional<QString>(u"Re: Fwd: Re: Lunch"_s) << u"Re: Lunch"_s
                                            << sender + u"\nSubject: Re: Fwd: Re: Lunch"_s;
        QTest::newRow("capitals") << std::optional<QString>(u"RE: FW: Budget"_s) << u"Budget"_s
                                  << sender + u"\nSubject: RE: FW: Budget"_s;
        QTest::newRow("lower case stays") << std::optional<QString>(u"re: lunch"_s) << u"re: lunch"_s
                                          << sender + u"\nSubject: re: lunch"_s;
        QTest::newRow("only a prefix") << std::optional<QString>(u"Re:"_s) << u"Event from email"_s
                                       << sender + u"\nSubject: Re:"_s;
        QTest::newRow("no subject") << std::optional<QString>() << u"Event from email"_s << sender;
    }
    void titlesAndNotes()
    {
        QFETCH(std::optional<QString>, subject);
        const ExtractedCalendarEvent event = CalendarEventExtractor::extract(
            subject, u"hi"_s, std::nullopt, u"ann@example.com"_s, {}, {}, localDate(u"2025-03-10 09:15"_s));
        QTEST(event.title, "title");
        QTEST(event.notes.value_or(u"-"_s), "notes");
        // An absent subject is expected as an empty source text, not as a missing value.
        QCOMPARE(event.sourceSubject, subject.value_or(QString()));
        QCOMPARE(event.sourceEmail, u"ann@example.com"_s);
    }

    // The first web link wins and loses the punctuation that closes the sentence. A closing
    // bracket stays only if the link itself opened one: in the last row the first ")" pairs with
    // "(b", and the 749,999 marks after it go.
    void links_data()
    {
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("url");
        QTest::newRow("first web link, punctuation off")
            << u"Write to bob@www.example.com, agenda at https://example.com/agenda. Join https://meet.example/x"_s
            << u"https://example.com/agenda"_s;
        QTest::newRow("www host as http") << u"See www.example.org/path, then"_s << u"http://www.example.org/path"_s;
        QTest::newRow("a bracket the link opened stays")
            << u"(see https://en.example/wiki/A_(b))"_s << u"https://en.example/wiki/A_(b)"_s;
        // The expected text is in lower case because QUrl lower-cases scheme and host when it
        // parses.
        QTest::newRow("other schemes skipped") << u"ftp://files.example/a or HTTP://Y.example/"_s
                                               << u"http://y.example/"_s;
        QTest::newRow("none") << u"mailto:ann@example.com"_s << u"-"_s;
        // Each closing mark taken off once counted the brackets of the
        // whole link again: minutes for a long run of them.
        QTest::newRow("a long run of closing marks after a link")
            << u"https://x.example/a_(b"_s + u")]."_s.repeated(250000) << u"https://x.example/a_(b)"_s;
    }
    void links()
    {
        QFETCH(QString, body);
        const std::optional<QUrl> url = fromBody(body).url;
        QTEST(url ? url->toString() : u"-"_s, "url");
    }

    // These texts are meant to make a search that starts over at each character take quadratic
    // time. For 200,000 letters with no @ behind them, that is about 200,000 x 200,000 / 2, or 20
    // billion, characters read.
    void hostileBodies_data()
    {
        QTest::addColumn<QString>("body");
        QTest::addColumn<QStringList>("addresses");
        QTest::addColumn<QString>("place");
        QTest::newRow("a long word before an address")
            << u"a"_s.repeated(200000) + u" bob@example.com"_s << QStringList{u"bob@example.com"_s} << u"-"_s;
        // "@x" has no dot and ending after it, so the whole run yields no address.
        QTest::newRow("a long dotted word, then an @ with no domain")
            << u"a."_s.repeated(100000) + u"@x"_s << QStringList{} << u"-"_s;
        // Each "at" and "in" opens a possible place, but the full stop ends the run before any
        // place word. The search has to give up on all of them and still find "Town Hall" behind
        // it.
        QTest::newRow("many at and in with no place word after them")
            << u"at Xin Y"_s.repeated(25000) + u". We meet at the Town Hall"_s << QStringList{} << u"Town Hall"_s;
        // The digit cannot be part of the words leading up to a place word, so "Room" is out of
        // reach for each "at" before it.
        QTest::newRow("a place word only past the end of the run")
            << u"at the X "_s.repeated(20000) + u"5 Room"_s << QStringList{} << u"-"_s;
    }
    void hostileBodies()
    {
        QFETCH(QString, body);
        QTEST(CalendarEventExtractor::detail::addressesIn(body), "addresses");
        QTEST(CalendarEventExtractor::detail::namedPlaceIn(body).value_or(u"-"_s), "place");
    }

    // The addresses and named places found are those of the plain
    // expressions, on short texts of the pieces they read, letters that fold
    // to theirs and characters outside the basic plane among them.
    void addressesAndNamedPlacesAreThoseOfThePlainExpressions()
    {
        const std::unique_ptr<icu::RegexPattern> address =
            IcuRegex::compile(u"[\\w.+-]+@[\\w.-]+\\.[a-zA-Z]{2,}"_s);
        // Group 1 leaves out "at" or "in" and "the". Ignoring case makes [A-Z] accept small
        // letters too, so a place need not begin with a capital.
        const std::unique_ptr<icu::RegexPattern> place = IcuRegex::compile(
            u"(?:at|in)\\s+(?:the\\s+)?([A-Z][A-Za-z'\\s]+(?:Room|Hall|Center|Centre|Office|Building|Suite|Floor|"
            "Conference)[\\w\\s]*)"_s,
            UREGEX_CASE_INSENSITIVE | UREGEX_MULTILINE);
        // "@" is listed twice and so is drawn 2 times in 17, which makes texts with something like
        // an address more frequent.
        const QStringList addressPieces{u"a"_s, u"Zo"_s, u"9"_s, u"_"_s, u"."_s, u"+"_s, u"-"_s, u"@"_s, u"@"_s,
                                        u"co"_s, u"x.io"_s, u" "_s, u"\u00E9"_s, u"\u0301"_s, u"\U0001D400"_s,
                                        u"\U0001F600"_s, u","_s};
        // U+017F folds to s, U+FB02 to fl and U+212A to k, so with case ignored these pieces can
        // act as the letters of "Suite", "Floor" or a plain word.
        const QStringList placePieces{u"at"_s, u"in"_s, u"AT"_s, u" "_s, u"  "_s, u"the "_s, u"The"_s, u"X"_s,
                                      u"y"_s, u"'"_s, u"Room"_s, u"hall"_s, u"Centre"_s, u"Office"_s, u"\u017Fuite"_s,
                                      u"\uFB02oor"_s, u"."_s, u"5"_s, u"_"_s, u"\u00E9"_s, u"\n"_s, u"\u212A"_s};
        // A fixed seed draws the same 4000 pairs of texts in each run, so a difference can be
        // reproduced.
        QRandomGenerator random(20250310);
        for (int round = 0; round < 4000; ++round) {
            const QString addresses = randomText(random, addressPieces);
            QCOMPARE(CalendarEventExtractor::detail::addressesIn(addresses), plainMatches(*address, addresses, 0, false));
            const QString places = randomText(random, placePieces);
            // namedPlaceIn returns at most one place, so only the first match is compared, and no
            // match stands for an absent value.
            const QStringList first = plainMatches(*place, places, 1, true);
            QCOMPARE(CalendarEventExtractor::detail::namedPlaceIn(places),
                     first.isEmpty() ? std::nullopt : std::optional<QString>(first.first()));
        }
    }

    void attendeesKeepListedAddressesAsGivenAndAddTheBodysLowerCased()
    {
        const ExtractedCalendarEvent event = CalendarEventExtractor::extract(
            u"Sync"_s,
            u"Ping ann@example.com, NoReply@Example.com and Dora@Example.org; bounces to mailer-daemon@x.example"_s,
            std::nullopt, u"boss@example.com"_s, {u"Ann@Example.com"_s, u"carl@example.com"_s},
            {u"carl@example.com"_s, u"no-reply@example.com"_s}, localDate(u"2025-03-10 09:15"_s));
        QCOMPARE(event.attendees, (QStringList{u"Ann@Example.com"_s, u"ann@example.com"_s, u"boss@example.com"_s,
                                               u"carl@example.com"_s, u"dora@example.org"_s}));
    }
};

ORVANE_TEST_CLASS(CalendarEventExtractorTests)
#include "CalendarEventExtractorTests.moc"
