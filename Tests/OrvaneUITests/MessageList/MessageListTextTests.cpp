/*
 * Checks text and layout helpers of the message list by feeding them literal input and comparing
 * the result with literal expectations. Most checks come as a pair of slots: Qt Test calls the one
 * ending in _data first to fill a table, then runs its partner once per row, which reads its
 * columns by name through QFETCH. Column names and types must therefore match between the two.
 * Checks of search parsing and of list items use no table and run straight through their cases.
 * The stored-body check goes through an item and a model, since it reads what a row's roles hand
 * out. Two date checks also depend on the process time zone, and one of them on the default
 * locale.
 */
#include "TestRegistry.h"
#include "ZoneGuard.h"

#include "OrvaneUI/MessageList/HtmlEntities.h"
#include "OrvaneUI/MessageList/MessageListItem.h"
#include "OrvaneUI/MessageList/MessageListModel.h"
#include "OrvaneUI/MessageList/MessageRowMetrics.h"
#include "OrvaneUI/MessageList/PreviewText.h"
#include "OrvaneUI/MessageList/SearchQuery.h"

#include <QTest>
#include <QTimeZone>
#include "TestMetaTypes.h"

using namespace orvane;
using namespace Qt::StringLiterals;


// The pure parts of the list: row sizes, preview cleaning with entity
// decoding, the search syntax and the pane's title.
class MessageListTextTests : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Rows give text size, compact mode, preview lines and labels. Keys in the map must be exact
    // property names of MessageRowMetrics, because rowMetrics() looks them up by string; a
    // property left out of the map goes unchecked for that row.
    void rowMetrics_data()
    {
        QTest::addColumn<int>("textSize");
        QTest::addColumn<bool>("compact");
        QTest::addColumn<int>("previewLines");
        QTest::addColumn<bool>("labels");
        // name=value pairs of the sizes that matter for the case.
        QTest::addColumn<QVariantMap>("expected");
        // Text size 14 is the base at which the scale is 1; the scaled rows below can be worked
        // out from these numbers.
        QTest::newRow("default") << 14 << false << 2 << false
                                 << QVariantMap{{"rowVerticalPadding", 7},  {"rowTrailingPadding", 4},
                                                {"dotDiameter", 8},         {"dotCellSize", 14},
                                                {"avatarSize", 34},         {"hoverSpacerHeight", 15},
                                                {"snippetBlockHeight", 33.2}, {"sectionSpacing", 4},
                                                {"estimatedRowHeight", 86}, {"hoverButtonSize", 22},
                                                {"hoverIconPointSize", 13}, {"leadingColumnWidth", 22},
                                                {"senderInitialsPointSize", 14}, {"listRowMinHeight", 56},
                                                {"listRowVerticalInset", 4}, {"listRowTrailingInset", 8}};
        // Labels raise the section spacing from 4 to 8 and the estimated height from 86 to 106,
        // but leave the hover button at 22.
        QTest::newRow("chips") << 14 << false << 2 << true
                               << QVariantMap{{"sectionSpacing", 8}, {"estimatedRowHeight", 106}, {"hoverButtonSize", 22}};
        // Compact mode lowers the minimum row height from 56 to 42 while the vertical inset stays
        // at 4.
        QTest::newRow("compact") << 14 << true << 2 << false
                                 << QVariantMap{{"rowVerticalPadding", 2}, {"rowTrailingPadding", 2},
                                                {"leadingColumnWidth", 14}, {"listRowMinHeight", 42},
                                                {"listRowVerticalInset", 4}};
        // 10/14 is about 0.71, which the lower bound lifts to 0.75: the padding of 7 becomes 5.25
        // and the avatar of 34 becomes 25.5.
        QTest::newRow("small, no preview") << 10 << false << 0 << false
                                           << QVariantMap{{"textScale", 0.75},        {"rowVerticalPadding", 5.25},
                                                          {"rowTrailingPadding", 3},  {"dotDiameter", 6},
                                                          {"dotCellSize", 12},        {"avatarSize", 25.5},
                                                          {"estimatedRowHeight", 36.5}, {"hoverButtonSize", 14},
                                                          {"hoverIconPointSize", 9},  {"leadingColumnWidth", 18},
                                                          {"hoverSpacerHeight", 13},  {"senderInitialsPointSize", 10.5}};
        // 22/14 is about 1.57, held down to 1.45: the padding becomes 7 × 1.45 = 10.15. Some sizes
        // stop earlier: the avatar would be 49.3 but is expected at 48, and the hover button stays
        // at 22.
        QTest::newRow("large, chips") << 22 << false << 3 << true
                                      << QVariantMap{{"textScale", 1.45},          {"rowVerticalPadding", 10.15},
                                                     {"rowTrailingPadding", 5.8},  {"dotDiameter", 11},
                                                     {"dotCellSize", 18},          {"avatarSize", 48},
                                                     {"snippetBlockHeight", 77.6}, {"estimatedRowHeight", 174.3},
                                                     {"hoverButtonSize", 22},      {"hoverSpacerHeight", 19},
                                                     {"senderInitialsPointSize", 20}, {"listRowMinHeight", 81.2}};
        // 12/14 lies between the bounds, so the scale is exactly 6/7 and the minimum height is 56
        // × 6/7 = 48. The 22.0 keeps the division in floating point; with a plain 22 it would give
        // 18 instead of about 18.857.
        QTest::newRow("bound by scale") << 12 << false << 1 << false
                                        << QVariantMap{{"hoverButtonSize", 22.0 * 6 / 7}, {"listRowMinHeight", 48}};
        // Size 8 gives the same 0.75 as size 10 does, here on the compact base: 42 × 0.75 = 31.5.
        QTest::newRow("below the scale") << 8 << true << 2 << false
                                         << QVariantMap{{"textScale", 0.75}, {"listRowMinHeight", 31.5},
                                                        {"listRowTrailingInset", 6}};
        // Size 30 gives the same 1.45 as size 22 does: 42 × 1.45 = 60.9 for the height and 4 ×
        // 1.45 = 5.8 for the inset.
        QTest::newRow("above the scale") << 30 << true << 2 << false
                                         << QVariantMap{{"textScale", 1.45}, {"listRowMinHeight", 60.9},
                                                        {"listRowVerticalInset", 5.8}};
    }
    void rowMetrics()
    {
        QFETCH(int, textSize);
        QFETCH(bool, compact);
        QFETCH(int, previewLines);
        QFETCH(bool, labels);
        QFETCH(QVariantMap, expected);
        const MessageRowMetrics metrics = MessageRowMetrics::compute(textSize, compact, previewLines, labels);
        const QMetaObject &meta = MessageRowMetrics::staticMetaObject;
        // Going through the meta-object lets one loop check any choice of properties, whole or
        // fractional, as doubles.
        for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
            const int index = meta.indexOfProperty(it.key().toLatin1());
            // A misspelt key gives index -1 and fails here with its name, rather than reading an
            // invalid property as 0.
            QVERIFY2(index >= 0, qPrintable(it.key()));
            const double actual = meta.property(index).readOnGadget(&metrics).toDouble();
            // The tolerance absorbs rounding in products such as 22 × 6/7, yet is small enough to
            // tell the listed two-decimal sizes apart.
            QVERIFY2(qAbs(actual - it.value().toDouble()) < 0.005,
                     qPrintable(u"%1: %2, expected %3"_s.arg(it.key()).arg(actual).arg(it.value().toDouble())));
        }
    }

    void entities_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("expected");
        QTest::newRow("no ampersand") << u"plain <b>text</b>"_s << u"plain <b>text</b>"_s;
        QTest::newRow("amp") << u"Tom &amp; Jerry"_s << u"Tom & Jerry"_s;
        // Names match by exact case and need their semicolon; whatever does not match is left in
        // the text as typed.
        QTest::newRow("case and unknown names stay") << u"&AMP; &Amp; &bogus; &amp"_s << u"&AMP; &Amp; &bogus; &amp"_s;
        QTest::newRow("decimal") << u"it&#8217;s &#039;q&#39;"_s << u"it\u2019s 'q'"_s;
        QTest::newRow("hexadecimal") << u"&#x2019;"_s << u"\u2019"_s;
        // A surrogate (55357 is 0xD83D), the first number past the Unicode range (1114112 is
        // 0x110000) and 2^32, which would wrap to 0 in 32 bits, each become one replacement
        // character.
        QTest::newRow("not scalar values") << u"&#55357;&#1114112;&#4294967296;"_s << u"\uFFFD\uFFFD\uFFFD"_s;
        // The thin space, both joiners and the soft hyphen vanish, en and em spaces turn into
        // ordinary spaces, and the no-break space stays a no-break space.
        QTest::newRow("removed and spaces") << u"a&thinsp;&zwnj;&zwj;&shy;b&ensp;c&emsp;d&nbsp;e"_s
                                            << u"ab c d\u00A0e"_s;
        // One call undoes two levels of escaping: &amp;lt; becomes &lt; and then <.
        QTest::newRow("doubly escaped tag") << u"&amp;lt;div&amp;gt;"_s << u"<div>"_s;
        // Decoding stops after the second level: &amp;amp;amp; becomes &amp;amp; and then &amp;,
        // which stays. Decoding until nothing changes would break this row.
        QTest::newRow("triply escaped amp loses two levels") << u"&amp;amp;amp;"_s << u"&amp;"_s;
        QTest::newRow("escaped decimal") << u"&amp;#72;"_s << u"H"_s;
        // An ampersand that comes from a number is not read again as the start of a name, so &lt;
        // remains. This pins the order of the steps: in the row above, a named ampersand does lead
        // on to a number.
        QTest::newRow("decimal amp before name") << u"&#38;lt;"_s << u"&lt;"_s;
        QTest::newRow("adjacent") << u"&#72;&#105;"_s << u"Hi"_s;
        QTest::newRow("quotes and dashes") << u"&ldquo;x&rdquo; &ndash; &mdash; &lsquo;&rsquo;"_s
                                           << u"\u201Cx\u201D \u2013 \u2014 \u2018\u2019"_s;
        // Arabic-Indic digits do not count as digits of a reference, although Unicode classes them
        // as decimal digits.
        QTest::newRow("non-ascii digits") << u"&#\u0663\u0669;"_s << u"&#\u0663\u0669;"_s;
    }
    void entities()
    {
        QFETCH(QString, input);
        QFETCH(QString, expected);
        QCOMPARE(decodeHTMLEntities(input), expected);
    }

    // An empty expected text stands for the loading placeholder; cleaning() turns it into that
    // comparison.
    void cleaning_data()
    {
        QTest::addColumn<QString>("snippet");
        QTest::addColumn<QString>("expected");
        QTest::newRow("tags") << u"Hello <b>world</b> how are you?"_s << u"Hello world how are you?"_s;
        // Ten characters are the least a snippet needs to be shown: this one has nine, the next
        // has ten with its exclamation mark.
        QTest::newRow("nine characters") << u"Thank you"_s << QString();
        QTest::newRow("ten characters") << u"Thank you!"_s << u"Thank you!"_s;
        // Ten code units, nine characters.
        QTest::newRow("one accented letter counts once") << u"Cafe\u0301 latt"_s << QString();
        // The separator line and the header line are dropped whole, and the lines that remain are
        // joined with one space.
        QTest::newRow("separator and header lines")
            << u"See the plan below\n-- \nContent-Type: text/plain; charset=utf-8\nafter the separator"_s
            << u"See the plan below after the separator"_s;
        // A carriage return and U+2028 end a line just as a newline does. Were they not split
        // there, the boundary and header debris would stay glued to the wanted text.
        QTest::newRow("lines end at any newline")
            << u"See the plan below\r--b42\rContent-Type: text/plain\u2028charset=utf-8"_s << u"See the plan below"_s;
        // Each newline becomes a space of its own, so an empty line leaves two spaces; runs are
        // not collapsed.
        QTest::newRow("empty line stays") << u"Dear Ann,\n\nSee you soon"_s << u"Dear Ann,  See you soon"_s;
        // Tags have to be removed after entities are decoded, or the decoded <b> would show up in
        // the preview.
        QTest::newRow("decoded tags go") << u"&lt;b&gt;Hi there friend&lt;/b&gt;"_s << u"Hi there friend"_s;
    }
    void cleaning()
    {
        QFETCH(QString, snippet);
        QFETCH(QString, expected);
        const QDateTime now = QDateTime::currentDateTime();
        // Passing the same time twice makes the message's age zero, so a snippet that is too short
        // gives the loading text and not the unavailable one.
        const PreviewText preview = previewText(snippet, now, now, false);
        if (expected.isEmpty()) {
            QCOMPARE(preview, (PreviewText{previewLoadingText(), true}));
        } else {
            QCOMPARE(preview, (PreviewText{expected, false}));
        }
    }

    // The unavailable text needs both an old enough message and a failed sync. The rows place the
    // age limit somewhere between 5 and 30 seconds, without fixing it more closely.
    void placeholders_data()
    {
        QTest::addColumn<int>("ageSeconds");
        QTest::addColumn<bool>("syncFailed");
        QTest::addColumn<QString>("expected");
        QTest::newRow("fresh") << 5 << true << previewLoadingText();
        QTest::newRow("old, syncing fine") << 30 << false << previewLoadingText();
        QTest::newRow("old, sync failed") << 30 << true << previewUnavailableText();
        // A message dated ten minutes ahead has a negative age and counts as fresh.
        QTest::newRow("future") << -600 << true << previewLoadingText();
    }
    void placeholders()
    {
        QFETCH(int, ageSeconds);
        QFETCH(bool, syncFailed);
        QFETCH(QString, expected);
        const QDateTime now = QDateTime::currentDateTime();
        QCOMPARE(previewText(QString(), now.addSecs(-ageSeconds), now, syncFailed), (PreviewText{expected, true}));
    }

    // Once the body is stored nothing more comes for the row: what the
    // preview rule would drop as a fragment is the whole text, and a body
    // without text has no preview; neither waits as "Loading…".
    void previewOfAStoredBody_data()
    {
        // Optional columns keep "not stored" apart from "stored but empty", the difference on
        // which the rows below turn.
        QTest::addColumn<std::optional<QString>>("snippet");
        QTest::addColumn<std::optional<QString>>("bodyText");
        QTest::addColumn<std::optional<QString>>("bodyHTML");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<bool>("placeholder");
        const std::optional<QString> none;
        QTest::newRow("short text") << std::optional(u"Ok, thx"_s) << std::optional(u"Ok, thx"_s) << none
                                    << u"Ok, thx"_s << false;
        QTest::newRow("nine characters") << std::optional(u"Thank you"_s) << std::optional(u"Thank you"_s) << none
                                         << u"Thank you"_s << false;
        QTest::newRow("long text unchanged")
            << std::optional(u"See you at the station"_s) << std::optional(u"See you at the station"_s) << none
            << u"See you at the station"_s << false;
        // The body is present though it has no text, so the preview is empty and not a
        // placeholder.
        QTest::newRow("no text in the body") << none << std::optional(QString()) << none << QString() << false;
        // An HTML body alone is enough to count as stored; with its tag gone no text is left.
        QTest::newRow("only an image") << none << none << std::optional(u"<img src=\"cid:a\">"_s) << QString()
                                       << false;
        // The snippet cleans down to nothing, and the preview stays empty rather than falling back
        // to the body's "x".
        QTest::newRow("only debris lines") << std::optional(u"--b1\nContent-Type: text/plain"_s)
                                           << std::optional(u"x"_s) << none << QString() << false;
        // The same snippet as in the first row, but with neither body stored: its seven characters
        // fall under the limit of ten, so the row still waits.
        QTest::newRow("body not fetched yet") << std::optional(u"Ok, thx"_s) << none << none
                                              << previewLoadingText() << true;
    }
    void previewOfAStoredBody()
    {
        QFETCH(std::optional<QString>, snippet);
        QFETCH(std::optional<QString>, bodyText);
        QFETCH(std::optional<QString>, bodyHTML);
        QFETCH(QString, expected);
        QFETCH(bool, placeholder);
        Message message;
        message.accountID = u"acc"_s;
        message.fromAddress = u"ann@example.org"_s;
        message.snippet = snippet;
        message.bodyText = bodyText;
        message.bodyHTML = bodyHTML;
        MessageListModel model;
        // No accounts or priority senders are passed, as the preview does not depend on them.
        model.setItems({MessageListItem::make(message, {}, {})});
        QCOMPARE(model.index(0).data(MessageListModel::PreviewRole).toString(), expected);
        QCOMPARE(model.index(0).data(MessageListModel::PreviewIsPlaceholderRole).toBool(), placeholder);
    }

    void tokens_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("expected");
        // Quotes are taken out, and the space inside them does not split the token, even when they
        // open in the middle of a word.
        QTest::newRow("quoted name") << u"from:\"Ann Lee\" report"_s << QStringList{u"from:Ann Lee"_s, u"report"_s};
        QTest::newRow("runs of spaces and empty quotes") << u"a  \"\"  b"_s << QStringList{u"a"_s, u"b"_s};
        // Only the space character separates tokens; a tab stays inside one.
        QTest::newRow("tab keeps one token") << u"a\tb c"_s << QStringList{u"a\tb"_s, u"c"_s};
        // An unclosed quote runs to the end of the text.
        QTest::newRow("unclosed quote") << u"x \"a b c"_s << QStringList{u"x"_s, u"a b c"_s};
        QTest::newRow("typographic quotes are letters") << u"\u201Ca b\u201D"_s
                                                        << QStringList{u"\u201Ca"_s, u"b\u201D"_s};
    }
    void tokens()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, expected);
        QCOMPARE(tokenizeSearchQuery(text), expected);
    }

    void parsing()
    {
        const QDateTime filterFrom = QDate(2024, 1, 1).startOfDay();
        const QDateTime filterTo = QDate(2024, 6, 1).startOfDay();

        // The arguments after the text are the attachments toggle, the from date, the to date and
        // the label; empty ones set no filter.
        MessageListParsedSearch quoted = parseSearchQuery(u"from:\"Ann Lee\" report"_s, false, {}, {}, {});
        QCOMPARE(quoted.fromFilter, std::optional(u"Ann Lee"_s));
        QCOMPARE(quoted.ftsQuery, u"report"_s);
        MessageListParsedSearch subject = parseSearchQuery(u"Subject:\"Q3 plan\" from:ann budget"_s, false, {}, {}, {});
        QCOMPARE(subject.subjectFilter, std::optional(u"Q3 plan"_s));
        QCOMPARE(subject.fromFilter, std::optional(u"ann"_s));
        QCOMPARE(subject.ftsQuery, u"budget"_s);

        // Operator and value are matched without regard to case. The quoted phrase reaches the
        // full-text query without its quotes.
        MessageListParsedSearch caps = parseSearchQuery(u"\"quarterly plan\" IS:STARRED"_s, false, {}, {}, {});
        QCOMPARE(caps.ftsQuery, u"quarterly plan"_s);
        QCOMPARE(caps.isStarred, std::optional(true));

        // An operator without a value still sets its filter, to an empty string, and does not fall
        // through to the full-text query.
        MessageListParsedSearch bare = parseSearchQuery(u"from:"_s, false, {}, {}, {});
        QCOMPARE(bare.fromFilter, std::optional(QString()));
        QCOMPARE(bare.ftsQuery, QString());

        // Filters are start values; typed operators replace them, later ones win.
        MessageListParsedSearch filtered = parseSearchQuery(u"before:2024-13-01 is:unread is:read label:Work cc:x"_s,
                                                            false, filterFrom, filterTo, u"Home"_s);
        // Month 13 does not exist, so the typed operator clears the start value of 1 June instead
        // of leaving it in force. The from date has no typed rival and survives.
        QCOMPARE(filtered.beforeDate, std::nullopt);
        QCOMPARE(filtered.afterDate, std::optional(filterFrom));
        QCOMPARE(filtered.isUnread, std::optional(false));
        QCOMPARE(filtered.labelFilter, std::optional(u"Work"_s));
        // An unknown operator is kept whole as search text.
        QCOMPARE(filtered.ftsQuery, u"cc:x"_s);

        MessageListParsedSearch rest = parseSearchQuery(u"has:attachments to:Bob in:Inbox is:pinned is:maybe has:x"_s,
                                                        false, {}, {}, {});
        QVERIFY(rest.hasAttachments);
        QCOMPARE(rest.toFilter, std::optional(u"Bob"_s));
        QCOMPARE(rest.folderFilter, std::optional(u"Inbox"_s));
        QCOMPARE(rest.isPinned, std::optional(true));
        // Known operators with unknown values are also search text, in the order typed.
        QCOMPARE(rest.ftsQuery, u"is:maybe has:x"_s);

        MessageListParsedSearch toggle = parseSearchQuery(u"word"_s, true, {}, {}, {});
        QVERIFY(toggle.hasAttachments);

        // A month or a day typed with one digit is the same day; a day the
        // month does not have, or more after it, is none.
        const QList<std::pair<QString, QDate>> days = {
            {u"2024-3-5"_s, QDate(2024, 3, 5)},    {u"2024-03-5"_s, QDate(2024, 3, 5)},
            {u"2024-11-30"_s, QDate(2024, 11, 30)}, {u"2024-02-30"_s, QDate()},
            {u"2024-3-5x"_s, QDate()},              {u"2024-3"_s, QDate()},
        };
        for (const auto &[typed, day] : days) {
            const MessageListParsedSearch search = parseSearchQuery(u"after:"_s + typed, false, {}, {}, {});
            // A missing date is compared as a null QDate, the same value the table uses for days
            // that must be refused.
            QCOMPARE(search.afterDate ? search.afterDate->date() : QDate(), day);
        }
    }

    // A day reads as local midnight, whatever the zone.
    void afterDateIsLocalMidnight()
    {
        const QByteArray saved = qgetenv("TZ");
        // Tokyo is nine hours ahead of UTC, so local midnight on the 10th is 15:00 UTC on the 9th.
        // On a machine running in UTC, a date wrongly read as UTC would otherwise go unnoticed.
        qputenv("TZ", "Asia/Tokyo");
        const MessageListParsedSearch search = parseSearchQuery(u"after:2024-03-10"_s, false, {}, {}, {});
        QVERIFY(search.afterDate);
        QCOMPARE(search.afterDate->date(), QDate(2024, 3, 10));
        QCOMPARE(search.afterDate->time(), QTime(0, 0));
        QCOMPARE(search.afterDate->toUTC().date(), QDate(2024, 3, 9));
        if (saved.isEmpty())
            qunsetenv("TZ");
        else
            qputenv("TZ", saved);
    }

    // Rows read in the person's own zone, though times are stored in UTC:
    // in New York, 00:30 UTC on the 18th is half past seven on the 17th.
    void rowDatesAreLocal_data()
    {
        QTest::addColumn<QDateTime>("date");
        QTest::addColumn<QDateTime>("now");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<QString>("brief"); // a row too narrow for the whole
        // All times fall in December 2026, when New York is five hours behind UTC.
        const auto utc = [](int day, int hour, int minute) {
            return QDateTime(QDate(2026, 12, day), QTime(hour, minute), QTimeZone::utc());
        };
        QTest::newRow("evening, next UTC day") << utc(18, 0, 30) << utc(18, 1, 0) << u"Today, 19:30"_s << u"19:30"_s;
        // The message is later than now (20:30 against 18:00 local time), but both fall on the
        // 17th in New York, so it reads as today.
        QTest::newRow("after 20:00 is still today")
            << utc(18, 1, 30) << utc(17, 23, 0) << u"Today, 20:30"_s << u"20:30"_s;
        // 04:00 UTC on the 17th is 23:00 on the 16th in New York, and now is 23:00 on the 17th.
        // The brief form keeps the time for today and only the day for anything earlier.
        QTest::newRow("yesterday") << utc(17, 4, 0) << utc(18, 4, 0) << u"Yesterday, 23:00"_s << u"Yesterday"_s;
        QTest::newRow("older") << utc(10, 15, 5) << utc(18, 4, 0) << u"10/12/2026, 10:05"_s << u"10/12/2026"_s;
    }
    void rowDatesAreLocal()
    {
        QFETCH(QDateTime, date);
        QFETCH(QDateTime, now);
        QFETCH(QString, expected);
        QFETCH(QString, brief);
        const test::ZoneGuard zone("America/New_York");
        const QLocale saved;
        // The British locale fixes the order of day and month, so 10 December reads 10/12/2026 on
        // any machine.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedKingdom));
        const QString text = rowDateText(date, now);
        const QString briefText = rowDateText(date, now, true);
        // The locale goes back before the comparisons, because a failing QCOMPARE returns at once
        // and would leave the British one set for later tests.
        QLocale::setDefault(saved);
        QCOMPARE(text, expected);
        QCOMPARE(briefText, brief);
    }

    void titles_data()
    {
        QTest::addColumn<QString>("selection");
        QTest::addColumn<bool>("searching");
        QTest::addColumn<QString>("expected");
        // Searching overrides the selection, whatever folder is open.
        QTest::newRow("search") << u"acc1/INBOX"_s << true << u"Search Results"_s;
        QTest::newRow("unified") << u"ALL_FOLLOWUP"_s << false << u"Follow-Up"_s;
        QTest::newRow("pinned") << u"ALL_PINNED"_s << false << u"Pinned"_s;
        // An inbox keeps its title even with a further part after it, while the next row's folder
        // is titled by its last part.
        QTest::newRow("inbox with a third part") << u"acc1/INBOX/sub"_s << false << u"Inbox"_s;
        QTest::newRow("other folder") << u"acc1/Projects/2024"_s << false << u"2024"_s;
        // The id of a known account alone means its inbox; an unknown word, as in the last row, is
        // shown as it stands.
        QTest::newRow("bare account") << u"acc1"_s << false << u"Inbox"_s;
        QTest::newRow("bare standard") << u"Trash"_s << false << u"Trash"_s;
        // The folder is matched by exact case, so this one is titled by its raw name.
        QTest::newRow("case matters") << u"acc1/TRASH"_s << false << u"TRASH"_s;
        QTest::newRow("bundle") << u"BUNDLE/news"_s << false << u"news"_s;
        QTest::newRow("unknown single") << u"nobody"_s << false << u"nobody"_s;
    }
    void titles()
    {
        QFETCH(QString, selection);
        QFETCH(bool, searching);
        QFETCH(QString, expected);
        Account account;
        account.id = u"acc1"_s;
        QCOMPARE(listTitle(selection, searching, {account}), expected);
    }

    // The item's copied and derived fields, in folder and search form.
    void listItems()
    {
        Account account;
        account.id = u"acc1"_s;
        account.email = u"me@example.org"_s;
        account.color = u"#336699"_s;
        Message message;
        message.id = u"m1"_s;
        message.accountID = u"acc1"_s;
        message.fromAddress = u"Ann@Example.org"_s;
        message.isMuted = true;
        message.threadID = u"t1"_s;
        message.labels = {u"INBOX"_s, u"CATEGORY_SOCIAL"_s, u"Work"_s, u"CATEGORY_EVENT"_s};
        message.flagColor = u"teal"_s;

        // Without thread counts the item takes the folder form: muting is kept and the thread
        // counts as 1. The priority address is in lower case and the sender's is not, so they must
        // match regardless of case. With no sender name set, the address stands in.
        const MessageListItem folder = MessageListItem::make(message, {account}, {u"ann@example.org"_s});
        QCOMPARE(folder.senderName, u"Ann@Example.org"_s);
        QCOMPARE(folder.subject, u"(No Subject)"_s);
        QCOMPARE(folder.snippet, QString());
        QVERIFY(folder.isPrioritySender);
        QVERIFY(folder.isMuted);
        QCOMPARE(folder.threadCount, 1);
        QCOMPARE(folder.accountColor, u"#336699"_s);
        QVERIFY(folder.hasCalendarEvent);
        // The inbox and category labels are left out of the chips but remain in the item's own
        // labels, where hasCategoryLabel() finds them.
        QCOMPARE(folder.visibleLabels(), QStringList{u"Work"_s});
        QCOMPARE(folder.flagColorHex(), std::nullopt);
        QVERIFY(hasCategoryLabel(folder.labels));

        // An account id missing from the list leads to the fallback colour and an empty address.
        // The lower-case label shows that the event category is matched by exact case.
        message.accountID = u"gone"_s;
        message.labels = {u"category_event"_s};
        const MessageListItem search =
            MessageListItem::make(message, {account}, {}, QHash<QString, qint64>{{u"t1"_s, 4}});
        // Passing thread counts selects the search form, which drops the muted mark although the
        // message still carries it, and takes the count for t1 from the hash.
        QVERIFY(!search.isMuted);
        QCOMPARE(search.threadCount, 4);
        QCOMPARE(search.accountColor, u"#1a2332"_s);
        QCOMPARE(search.accountEmail, QString());
        QVERIFY(!search.hasCalendarEvent);

        MessageListItem described;
        described.senderName = u"Ann"_s;
        described.subject = u"Hi"_s;
        described.isStarred = true;
        described.isPinned = true;
        // A new item is unread by default, and that is spoken first; once read, the word is
        // dropped rather than replaced.
        QCOMPARE(described.accessibilityDescription(), u"Unread, Ann, Hi, Starred, Pinned"_s);
        described.isRead = true;
        described.screenerStatus = u"pending"_s;
        QCOMPARE(described.accessibilityDescription(), u"Ann, Hi, Starred, Pinned, Pending screener review"_s);
    }
};

// The class with Q_OBJECT is defined in a .cpp, so the .moc include has to follow it here; without
// it the meta-object by which Qt Test finds the slots would be undefined.
ORVANE_TEST_CLASS(MessageListTextTests)
#include "MessageListTextTests.moc"
