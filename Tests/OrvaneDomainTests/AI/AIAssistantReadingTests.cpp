/*
 * Feeds fixed replies and mail fields to AIAssistant's static functions and compares what they
 * read out of them. Most tests come in pairs: the slot ending in _data fills a table, and the slot
 * of the same name runs once for each row, fetching columns by name. The rows pin down plain
 * substring matching and the order in which words are tried, including matches inside longer
 * words. Enum values are compared through their text, so a failure prints names rather than
 * numbers.
 */
#include "TestRegistry.h"

#include "OrvaneDomain/AI/AIAssistant.h"

#include <QTest>
#include "TestMetaTypes.h"

using namespace orvane;
using namespace Qt::StringLiterals;

// These macros specialise a Qt template, so they stay at global scope and spell out the full type
// name.
Q_DECLARE_METATYPE(orvane::EmailSentiment)
Q_DECLARE_METATYPE(orvane::InboxCategory)
Q_DECLARE_METATYPE(orvane::SnoozePreset)
Q_DECLARE_METATYPE(orvane::TriageScore::PriorityTier)

// How the assistant reads a model's free text (summaries, replies, snooze
// and priority answers) and sorts mail by its keyword tables, no model
// involved.
class AIAssistantReadingTests : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void valueTypes()
    {
        QVERIFY(ai::providerFromRawValue(u"on_device") == AIProvider::onDevice);
        QCOMPARE(ai::displayName(AIProvider::onDevice), u"On-Device"_s);
        // Vendor names are not provider names here, and a null string finds no provider either.
        for (const QString &raw : {u"Claude"_s, u"openai"_s, QString()})
            QVERIFY(!ai::providerFromRawValue(raw));
        QCOMPARE(toString(ai::allCategories().first()), u"primary"_s);
        QCOMPARE(toString(ai::allCategories().last()), u"newsletters"_s);
        QCOMPARE(ai::allCategories().size(), 6);
        QCOMPARE(toString(ai::allTones().last()), u"detailed"_s);
        // Each record is its own, whatever it holds.
        QVERIFY(AIQuickReply(u"Yes"_s, ReplyTone::concise, 0.85).id() != AIQuickReply(u"Yes"_s, ReplyTone::concise, 0.85).id());
    }

    // Values in a row must follow the order and the exact types of the columns declared first.
    void summaryReply_data()
    {
        QTest::addColumn<QString>("reply");
        QTest::addColumn<QString>("summary");
        QTest::addColumn<QStringList>("keyPoints");
        QTest::addColumn<QStringList>("actionItems");
        QTest::addColumn<EmailSentiment>("sentiment");
        // The summary is the first line, and each list runs from its heading to the next blank
        // line.
        QTest::newRow("the asked-for layout")
            << u"The launch moved to May.\n\nKey points:\n- Launch on May 4\n- Budget unchanged\n\nAction items:\n"
               "- Tell the press\n\nSentiment: positive"_s
            << u"The launch moved to May."_s << QStringList{u"Launch on May 4"_s, u"Budget unchanged"_s}
            << QStringList{u"Tell the press"_s} << EmailSentiment::positive;
        // The blank line ends the list before "- later" is reached, so no key point is found. With
        // no mood word in the text the sentiment falls back to neutral.
        QTest::newRow("a blank line right after the heading")
            << u"Short.\nKey points:\n\n- later\n"_s << u"Short."_s << QStringList() << QStringList()
            << EmailSentiment::neutral;
        // The heading is found despite the ## and the capital P, and being the first line it also
        // serves as the summary. Only the bullet "* " is removed, so the bold marks stay.
        QTest::newRow("a markdown heading, bold item, a # heading ends it")
            << u"## Key Points\n* **word**\n# Action items\n- x"_s << u"## Key Points"_s << QStringList{u"**word**"_s}
            << QStringList{u"x"_s} << EmailSentiment::neutral;
        // Empty lines before the summary are skipped, but its own leading spaces are kept.
        // "non-urgent" contains "urgent", which is tried before "positive".
        QTest::newRow("urgent inside a word wins")
            << u"\n\n  spaces count\nThis is non-urgent but positive."_s << u"  spaces count"_s << QStringList()
            << QStringList() << EmailSentiment::urgent;
        // The order of the checks decides, not the order in the text: NEGATIVE comes first here,
        // yet positive is returned. Case is ignored.
        QTest::newRow("positive before negative") << u"NEGATIVE and Positive"_s << u"NEGATIVE and Positive"_s
                                                  << QStringList() << QStringList() << EmailSentiment::positive;
        QTest::newRow("empty") << QString() << QString() << QStringList() << QStringList() << EmailSentiment::neutral;
        // With no line to pick, the whole reply is returned unchanged as the summary.
        QTest::newRow("only line feeds") << u"\n\n"_s << u"\n\n"_s << QStringList() << QStringList()
                                         << EmailSentiment::neutral;
        // White space around the line goes, then a single bullet sign: "**bold" loses one star and
        // becomes "*bold". The "1." is not treated as a bullet.
        QTest::newRow("numbers stay, tabs and no-break spaces go, one bullet only")
            << u"S\nAction items\n\t\u00a0\u2022 1. Call Bob \n**bold\n"_s << u"S"_s << QStringList()
            << QStringList{u"1. Call Bob"_s, u"*bold"_s} << EmailSentiment::neutral;
    }
    void summaryReply()
    {
        QFETCH(QString, reply);
        QFETCH(QString, summary);
        QFETCH(QStringList, keyPoints);
        QFETCH(QStringList, actionItems);
        QFETCH(EmailSentiment, sentiment);
        QCOMPARE(AIAssistant::extractSummary(reply), summary);
        QCOMPARE(AIAssistant::extractBulletPoints(reply, u"Key points"_s), keyPoints);
        QCOMPARE(AIAssistant::extractBulletPoints(reply, u"Action items"_s), actionItems);
        QCOMPARE(toString(AIAssistant::detectSentiment(reply)), toString(sentiment));
    }

    void quickReplies_data()
    {
        QTest::addColumn<QString>("reply");
        QTest::addColumn<QStringList>("texts");
        QTest::newRow("three paragraphs") << u"Sure.\n\nHappy to!\n\nOK."_s
                                          << QStringList{u"Sure."_s, u"Happy to!"_s, u"OK."_s};
        // At most three replies are kept, which matches the three tones checked below.
        QTest::newRow("five give the first three") << u"a\n\nb\n\nc\n\nd\n\ne"_s
                                                   << QStringList{u"a"_s, u"b"_s, u"c"_s};
        QTest::newRow("no empty line, one reply") << u"  Thanks,\nwill do.  "_s << QStringList{u"Thanks,\nwill do."_s};
        // Splitting at the double line feed leaves two pieces of white space; both trim to nothing
        // and are dropped.
        QTest::newRow("blank text, none") << u" \n \n\n\t"_s << QStringList();
        // The split leaves "one" and "\ntwo", and trimming removes the spare line feed.
        QTest::newRow("three line feeds still split") << u"one\n\n\ntwo"_s << QStringList{u"one"_s, u"two"_s};
        // Only two line feeds side by side split the text. A space or a carriage return between
        // them keeps it as one reply.
        QTest::newRow("a line of spaces or CR LF does not split")
            << u"one\n \ntwo\r\n\r\nthree"_s << QStringList{u"one\n \ntwo\r\n\r\nthree"_s};
    }
    void quickReplies()
    {
        QFETCH(QString, reply);
        QFETCH(QStringList, texts);
        const QList<AIQuickReply> replies = AIAssistant::readQuickReplies(reply);
        const ReplyTone tones[] = {ReplyTone::professional, ReplyTone::friendly, ReplyTone::concise};
        // Comes before the loop because a mismatch ends the test here, which keeps both indexes
        // below in range.
        QCOMPARE(replies.size(), texts.size());
        for (qsizetype i = 0; i < replies.size(); ++i) {
            QCOMPARE(replies.at(i).text, texts.at(i));
            // The tone follows from the position alone: first professional, second friendly, third
            // concise, whatever the text says.
            QCOMPARE(toString(replies.at(i).tone), toString(tones[i]));
            QCOMPARE(replies.at(i).confidence, 0.85);
        }
    }

    // Each row goes through two separate functions, one for the inbox category and one for the
    // bundle. Their answers need not agree, so both are listed.
    void classification_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<std::optional<QString>>("subject");
        QTest::addColumn<std::optional<QString>>("snippet");
        QTest::addColumn<InboxCategory>("category");
        QTest::addColumn<std::optional<QString>>("bundle");
        // Typed as optionals, like the columns; a bare string in a row would not match the
        // column's type.
        const std::optional<QString> none;
        const auto some = [](const QString &text) { return std::optional(text); };
        QTest::newRow("no-reply is not noreply") << u"no-reply@shop.example"_s << some(u"Hello"_s)
                                                 << some(u"See you"_s) << InboxCategory::primary << none;
        // "WHOLESALE" contains "sale" and case is ignored, so with the unsubscribe text it counts
        // as a promotion. Promotions have no bundle in this table.
        QTest::newRow("wholesale with unsubscribe") << u"a@b.example"_s << some(u"WHOLESALE prices"_s)
                                                    << some(u"Unsubscribe here"_s) << InboxCategory::promotions << none;
        // "Unpaid" contains "paid", which is enough for the receipts bundle while the category
        // stays primary.
        QTest::newRow("unpaid is paid") << u"a@b.example"_s << some(u"Unpaid balance"_s) << none
                                        << InboxCategory::primary << some(u"receipts"_s);
        // The unsubscribe text needs a second sign: alone it changes neither answer, while with
        // "weekly update" in the next row it gives newsletters twice.
        QTest::newRow("unsubscribe alone") << u"a@b.example"_s << some(u"Hi"_s) << some(u"unsubscribe"_s)
                                           << InboxCategory::primary << none;
        QTest::newRow("unsubscribe with weekly update") << u"a@b.example"_s << some(u"Our weekly update"_s)
                                                        << some(u"unsubscribe"_s) << InboxCategory::newsletters
                                                        << some(u"newsletters"_s);
        // The sender's domain outranks "sale", "newsletter" and "unsubscribe" in both functions.
        QTest::newRow("linkedin before everything") << u"news@linkedin.com"_s << some(u"Big sale newsletter"_s)
                                                    << some(u"unsubscribe"_s) << InboxCategory::social
                                                    << some(u"social"_s);
        // The two functions rank differently: the category goes by the sender, but the bundle puts
        // the payment word ahead of it.
        QTest::newRow("a facebook notice about a payment") << u"notify@facebook.com"_s << some(u"Payment sent"_s)
                                                           << none << InboxCategory::social << some(u"receipts"_s);
        QTest::newRow("a percent sign is a promotion") << u"a@b.example"_s << some(u"20% off"_s)
                                                       << some(u"unsubscribe"_s) << InboxCategory::promotions << none;
        // Both "deal" and "group" occur inside longer words here, and the forum match decides both
        // answers.
        QTest::newRow("ideal fires deal, groups fires group")
            << u"a@b.example"_s << some(u"The ideal groups"_s) << none << InboxCategory::forums << some(u"forums"_s);
        QTest::newRow("an alert is an update") << u"a@b.example"_s << some(u"Security alert"_s) << none
                                               << InboxCategory::updates << some(u"updates"_s);
        QTest::newRow("empty inputs") << QString() << none << none << InboxCategory::primary << none;
    }
    void classification()
    {
        QFETCH(QString, from);
        QFETCH(std::optional<QString>, subject);
        QFETCH(std::optional<QString>, snippet);
        QFETCH(InboxCategory, category);
        QFETCH(std::optional<QString>, bundle);
        // The category function takes a plain subject, so an absent one is passed as empty; the
        // bundle function accepts the optional itself.
        QCOMPARE(toString(AIAssistant::categorizeEmail(from, subject.value_or(QString()), snippet)), toString(category));
        QCOMPARE(AIAssistant::categorizeBundleID(from, subject, snippet), bundle);
        // An absent subject reads as an empty one.
        if (!subject)
            QCOMPARE(AIAssistant::categorizeBundleID(from, QString(), snippet), bundle);
    }

    void snooze_data()
    {
        QTest::addColumn<QString>("reply");
        QTest::addColumn<SnoozePreset>("preset");
        // The whole reply is searched, not just the preset field, so "tonight" in the reason
        // overrides the preset given.
        QTest::newRow("tonight in the reason wins over tomorrow")
            << u"{\"preset\": \"tomorrow\", \"reason\": \"reply tonight\"}"_s << SnoozePreset::tonight;
        QTest::newRow("capitals") << u"LATER_TODAY"_s << SnoozePreset::laterToday;
        // The underscore is required. Without it nothing matches and the fallback, tomorrow, is
        // returned, as it is for an empty reply.
        QTest::newRow("a blank for the underscore") << u"later today"_s << SnoozePreset::tomorrow;
        QTest::newRow("next week") << u"{\"preset\":\"next_week\"}"_s << SnoozePreset::nextWeek;
        QTest::newRow("next month") << u"next_month"_s << SnoozePreset::nextMonth;
        QTest::newRow("empty") << QString() << SnoozePreset::tomorrow;
    }
    void snooze()
    {
        QFETCH(QString, reply);
        QFETCH(SnoozePreset, preset);
        QCOMPARE(displayName(AIAssistant::readSnooze(reply)), displayName(preset));
    }

    // Sunday counts as 1, Saturday as 7, in the local time zone.
    void snoozeWeekday()
    {
        // Picks the weekday and hour lines by position, the sixth and seventh of the prompt, so
        // adding or removing a line above them breaks this test.
        const auto line = [](QDate day) {
            const QString prompt =
                AIAssistant::snoozePrompt(std::nullopt, QString(), u"a@b"_s, QDateTime(day, QTime(23, 30)));
            return prompt.split(u'\n').at(5) + u' ' + prompt.split(u'\n').at(6);
        };
        // Qt numbers Monday 1 to Sunday 7, while the prompt starts its week on Sunday. This Sunday
        // must come out as 1 (7 mod 7, plus 1) and the Monday after it as 2.
        QCOMPARE(line(QDate(2026, 12, 20)), u"Current day of week: 1 (1=Sun, 7=Sat) Current hour: 23"_s);
        QCOMPARE(line(QDate(2026, 12, 21)), u"Current day of week: 2 (1=Sun, 7=Sat) Current hour: 23"_s);
    }

    // Without a tier in the reply, the score picks it: from 0.8 urgent, from 0.6 important, from
    // 0.3 normal, below that low. Rows sit on and just under these limits. A reply without a
    // readable score gets 0.5, and one without reasoning gets the stock sentence.
    void priority_data()
    {
        using Tier = TriageScore::PriorityTier;
        QTest::addColumn<QString>("reply");
        QTest::addColumn<Tier>("tier");
        QTest::addColumn<float>("score");
        QTest::addColumn<QString>("reasoning");
        const QString done = u"AI analysis completed."_s;
        // The limit is applied before the result is returned, so 85 is neither divided by 100 nor
        // rejected.
        QTest::newRow("85 is limited to 1") << u"{\"score\": 85}"_s << Tier::urgent << 1.0f << done;
        QTest::newRow("0.8") << u"{\"score\":0.8}"_s << Tier::urgent << 0.8f << done;
        QTest::newRow("0.79") << u"{\"score\" : 0.79}"_s << Tier::important << 0.79f << done;
        QTest::newRow("0.6") << u"\"score\":0.6"_s << Tier::important << 0.6f << done;
        QTest::newRow("0.3") << u"\"score\":0.3"_s << Tier::normal << 0.3f << done;
        QTest::newRow("0.29") << u"\"score\":0.29"_s << Tier::low << 0.29f << done;
        // A quote or a minus sign before the digits stops the number from being read, so the
        // default 0.5 applies. The negative value is not raised to 0.
        QTest::newRow("quoted") << u"{\"score\": \"0.9\"}"_s << Tier::normal << 0.5f << done;
        QTest::newRow("negative") << u"{\"score\": -0.9}"_s << Tier::normal << 0.5f << done;
        // Reading stops at the "e", so the score is 1 and not 0.1, which makes the tier urgent
        // instead of low.
        QTest::newRow("an exponent is not read") << u"{\"score\": 1e-1}"_s << Tier::urgent << 1.0f << done;
        // The tier is overridden but the score is passed on as read, so the two can disagree.
        QTest::newRow("a tier given wins over the score")
            << u"{\"score\": 0.1, \"tier\": \"urgent\", \"reasoning\": \"Deadline today.\"}"_s << Tier::urgent << 0.1f
            << u"Deadline today."_s;
        // Tier words also match inside longer ones: "non_urgent" holds "urgent", "unimportant"
        // holds "important" and "below" holds "low".
        QTest::newRow("non_urgent") << u"\"tier\": \"non_urgent\""_s << Tier::urgent << 0.5f << done;
        QTest::newRow("unimportant") << u"\"tier\":\"unimportant\""_s << Tier::important << 0.5f << done;
        QTest::newRow("below") << u"\"score\": 0.9, \"tier\": \"below\""_s << Tier::low << 0.9f << done;
        // A tier that is read but not known gives normal; it does not fall back to the score,
        // which at 0.9 would give urgent.
        QTest::newRow("critical") << u"\"score\": 0.9, \"tier\": \"critical\""_s << Tier::normal << 0.9f << done;
        // The hyphen keeps the tier from being read at all, so the score decides: 0.2 is low.
        QTest::newRow("not-urgent does not match") << u"\"score\": 0.2, \"tier\": \"not-urgent\""_s << Tier::low
                                                   << 0.2f << done;
        // The key is case-sensitive. "Tier" is passed over and 0.65 gives important, not the low
        // that was written.
        QTest::newRow("Tier in capitals does not match") << u"\"score\": 0.65, \"Tier\": \"low\""_s << Tier::important
                                                         << 0.65f << done;
        // The text ends at the first quote even when a backslash precedes it, and that backslash
        // stays in the result.
        QTest::newRow("an escaped quote ends the reasoning")
            << u"\"reasoning\": \"He said \\\"now\\\" twice\""_s << Tier::normal << 0.5f << u"He said \\"_s;
        QTest::newRow("empty") << QString() << Tier::normal << 0.5f << done;
    }
    void priority()
    {
        QFETCH(QString, reply);
        QFETCH(TriageScore::PriorityTier, tier);
        QFETCH(float, score);
        QFETCH(QString, reasoning);
        const AIAssistant::PriorityResult result = AIAssistant::readPriority(reply);
        QCOMPARE(toString(result.tier), toString(tier));
        // QCOMPARE allows a tiny relative difference between floats, so parsed decimals need not
        // be bit-identical.
        QCOMPARE(result.score, score);
        QCOMPARE(result.reasoning, reasoning);
    }
};

ORVANE_TEST_CLASS(AIAssistantReadingTests)
#include "AIAssistantReadingTests.moc"
