/*
 * Feeds sent messages into PersonaEngine and checks the writing profile that comes out. Ingested
 * text is cleaned and buffered per account; from the twentieth usable sample on a profile exists,
 * and the suggestions draw on it. The static steps (cleaning, tone, formality) are tested alone,
 * the other analyses through built(), and the suggestions on profiles made by loaded(), which skip
 * the ingesting.
 */
#include "LogRecorder.h"
#include "TestRegistry.h"

#include "OrvaneCore/Logging/Log.h"
#include "OrvaneDomain/Writing/PersonaEngine.h"

#include <QTest>

using namespace orvane;
using namespace Qt::StringLiterals;

namespace {

// Makes a finished profile without any samples. The two usage flags follow from the lists, so a
// profile with no greetings also says that it uses none.
StyleProfile loaded(const QString &id, WritingTone tone, QStringList greetings = {}, QStringList signoffs = {},
                    QStringList phrases = {})
{
    return StyleProfile(id, u"me@x"_s, 20, tone, {{tone, 1.0f}}, 10, 10, !greetings.isEmpty(), greetings,
                        !signoffs.isEmpty(), signoffs, StyleProfile::PunctuationStyle::standard,
                        StyleProfile::CapitalizationStyle::sentenceCase, phrases, {}, 0.5f,
                        QDateTime::currentDateTimeUtc());
}

// Needs at least 20 samples that still hold text after cleaning, since no profile is built below
// that; callers with fewer interesting samples pad the list.
StyleProfile built(const QStringList &samples)
{
    PersonaEngine engine;
    for (const QString &sample : samples)
        engine.ingestSentMessage(u"a"_s, u"me@x"_s, sample);
    const auto profile = engine.profile(u"a"_s);
    // Aborts the run, because a helper that returns a value cannot use QVERIFY, and reading the
    // empty optional would be undefined.
    if (!profile)
        qFatal("no profile built");
    return *profile;
}

QStringList times(int count, const QString &text)
{
    return QStringList(count, text);
}

} // namespace

// The persona engine: cleaning, the buffer and its rebuilds, the analyses
// and the three suggestions.
class PersonaEngineTests : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The switch is global to the process, so cleanupTestCase() turns it off again for test
    // classes that run later.
    void initTestCase() { logging::setDebugLoggingEnabled(true); }
    void cleanupTestCase() { logging::setDebugLoggingEnabled(false); }

    void cleaning_data()
    {
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("cleaned");
        // Markers are found in the middle of a line too, so the writer's own words after "To:" are
        // lost. The next row shows the same for "On ".
        QTest::newRow("cut at To:") << u"Thanks, that works. To: whoever asked, yes."_s << u"Thanks, that works."_s;
        QTest::newRow("a marker inside own words") << u"See you. On Friday we start."_s << u"See you."_s;
        // Blanks or a tab before the ">" do not hide a quoted line.
        QTest::newRow("quoted lines only") << u"> a\n  > b\n\t>c"_s << QString();
        QTest::newRow("reply header first") << u"On Tuesday, Anna wrote:\n> hi"_s << QString();
        // "Sent:" comes first in the text, so the cut is made there although "From:" is a marker
        // as well.
        QTest::newRow("earliest marker wins") << u"ok\nSent: x\nFrom: y"_s << u"ok"_s;
        // The quoted line is removed from the middle, the row of underscores cuts the rest, and
        // the white space left at both ends is trimmed.
        QTest::newRow("quotes dropped, lines kept")
            << u" \nFine by me.\n> old\nBest,\nMe\n\n________________________________\nold"_s
            << u"Fine by me.\nBest,\nMe"_s;
    }
    void cleaning()
    {
        QFETCH(QString, body);
        QFETCH(QString, cleaned);
        QCOMPARE(PersonaEngine::cleanBodyText(body), cleaned);
    }

    void bufferAndRebuilds()
    {
        test::LogRecorder log;
        PersonaEngine engine;
        // Nothing is left of this message after cleaning, so it is not buffered and the count in
        // the log line is 0.
        engine.ingestSentMessage(u"a"_s, u"me@x"_s, u"> quoted only"_s);
        engine.rebuildProfile(u"a"_s, u"me@x"_s);
        QCOMPARE(log.count(u"Not enough samples for a: 0 / 20"_s, QtInfoMsg), 1);

        // The first sample is the only one with a greeting, which makes it possible to tell later
        // whether it is still in the buffer.
        engine.ingestSentMessage(u"a"_s, u"me@x"_s, u"Hi Oldest, one"_s);
        for (int i = 2; i <= 19; ++i)
            engine.ingestSentMessage(u"a"_s, u"me@x"_s, u"sample %1"_s.arg(i));
        // 19 samples are one short of the minimum; the next one builds the profile without an
        // explicit rebuild.
        QVERIFY(!engine.profile(u"a"_s));
        engine.ingestSentMessage(u"a"_s, u"me@x"_s, u"sample 20"_s);
        QCOMPARE(engine.profile(u"a"_s)->sampleCount, 20);
        QCOMPARE(engine.profile(u"a"_s)->email(), u"me@x"_s);
        QCOMPARE(log.count(u"Rebuilt profile for a: terse, formality="_s, QtInfoMsg), 1);
        for (int i = 21; i <= 200; ++i)
            engine.ingestSentMessage(u"a"_s, u"me@x"_s, u"sample %1"_s.arg(i));
        // At 200 samples the oldest is still held, as its greeting shows.
        QCOMPARE(engine.profile(u"a"_s)->commonGreetings, QStringList{u"Hi Oldest"_s});
        // Sample 201 pushes out the first one: the count stays at 200 and the greeting disappears.
        // The profile reflects this at once, with no call to rebuildProfile().
        engine.ingestSentMessage(u"a"_s, u"me@x"_s, u"sample 201"_s);
        QCOMPARE(engine.profile(u"a"_s)->sampleCount, 200);
        QVERIFY(engine.profile(u"a"_s)->commonGreetings.isEmpty());
        QCOMPARE(engine.allProfiles().size(), 1);

        // Too few samples keep a loaded profile as it was.
        engine.loadProfiles({loaded(u"b"_s, WritingTone::clinical)});
        for (int i = 0; i < 5; ++i)
            engine.ingestSentMessage(u"b"_s, u"b@x"_s, u"text"_s);
        engine.rebuildProfile(u"b"_s, u"b@x"_s);
        QCOMPARE(log.count(u"Not enough samples for b: 5 / 20"_s, QtInfoMsg), 1);
        QVERIFY(engine.profile(u"b"_s)->dominantTone == WritingTone::clinical);
        // Still the address of the loaded profile, not the b@x passed in with the samples.
        QCOMPARE(engine.profile(u"b"_s)->email(), u"me@x"_s);
    }

    void tones_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<WritingTone>("tone");
        // 18 neutral words, to which the rows add two more. Length matters as well as hits: one
        // formal hit in three words is still terse, while one friendly hit in twenty words decides
        // the tone.
        const QString twenty = QStringList(18, u"w"_s).join(u' ');
        QTest::newRow("empty") << QString() << WritingTone::terse;
        QTest::newRow("three casual entries, 6 pieces") << u"Hey, sounds good, let me know"_s << WritingTone::casual;
        QTest::newRow("one formal entry, short") << u"Kindly see below"_s << WritingTone::terse;
        // Entries match inside words: "they" contains "hey" and "rapid" contains "api". The casual
        // hits outnumber the technical one.
        QTest::newRow("inside longer words") << u"they are cool and rapid, lol"_s << WritingTone::casual;
        QTest::newRow("two technical entries, 20 pieces")
            << twenty + u" deploy api"_s << WritingTone::technical;
        QTest::newRow("one friendly entry, 20 pieces") << twenty + u" wonderful x"_s << WritingTone::friendly;
        // Three formal and three casual hits; formal wins because it is considered first.
        QTest::newRow("a tie goes to the first tone")
            << u"regarding pursuant hereby hey yeah cool"_s << WritingTone::formal;
    }
    void tones()
    {
        QFETCH(QString, text);
        QFETCH(WritingTone, tone);
        QCOMPARE(toString(PersonaEngine::detectTone(text)), toString(tone));
    }

    void analyses()
    {
        // One mark in seven characters is heavy. The next two rows have no marks at all: with two
        // characters a message still counts as standard, with 120 it is minimal.
        QVERIFY(built(times(20, u"Thanks!"_s)).usesPunctuation == StyleProfile::PunctuationStyle::heavy);
        QVERIFY(built(times(20, u"Ok"_s)).usesPunctuation == StyleProfile::PunctuationStyle::standard);
        QVERIFY(built(times(20, QString(120, u'a'))).usesPunctuation == StyleProfile::PunctuationStyle::minimal);
        QVERIFY(built(times(20, u"all in lower case here"_s)).capitalizationStyle
                == StyleProfile::CapitalizationStyle::allLowercase);
        // Without any letters there is no case to judge, so the default is used.
        QVERIFY(built(times(20, u"1234 ???"_s)).capitalizationStyle == StyleProfile::CapitalizationStyle::sentenceCase);

        // Two sentences of five words, then a sample of one word and no stop.
        QStringList samples = times(19, u"One two three. Four five"_s);
        samples.append(u"Six"_s);
        const StyleProfile lengths = built(samples);
        // 19 samples of five words plus one word make 96 words. Over 39 sentences that is about
        // 2.46 words a sentence, and over 20 messages 4.8 words a message. The last sample counts
        // as a sentence although it has no stop.
        QCOMPARE(lengths.averageSentenceLength, float(19 * 5 + 1) / float(19 * 2 + 1));
        QCOMPARE(lengths.averageMessageLength, float(19 * 5 + 1) / 20.0f);
        QVERIFY(lengths.avoidedWords.isEmpty());

        // Casual, 25 words a sentence, one "!" in 124 characters.
        const StyleProfile casual = built(times(20, u"hey yeah cool "_s + QStringList(22, u"word"_s).join(u' ') + u'!'));
        QVERIFY(casual.dominantTone == WritingTone::casual);
        QVERIFY(casual.usesPunctuation == StyleProfile::PunctuationStyle::standard);
        // The same inputs as the first row of formality_data(), reached here through a whole
        // profile.
        QCOMPARE(casual.formality, 0.35f);
        QVERIFY(casual.toneDistribution == (QMap<WritingTone, float>{{WritingTone::casual, 1.0f}}));
    }

    void greetingsSignoffsAndPhrases()
    {
        QStringList samples;
        // Words are cut at spaces only: a line break stays inside a word.
        samples << u"Hi Anna, see you at noon then\nBest regards,\nMe"_s
                << u"Good morning team, see you at noon ok\nThanks again!"_s << u"Hi! see you at noon today"_s
                << u"Hello\nlooking forward to it\nCheers"_s << u"Hi Bo, ok\nlooking forward to it\nCheers"_s;
        // Padding up to the 20 samples a profile needs; a single letter adds no greeting, sign-off
        // or phrase.
        samples += times(15, u"x"_s);
        const StyleProfile profile = built(samples);
        // Equal counts keep the order of first appearance.
        QCOMPARE(profile.commonGreetings, (QStringList{u"Hi Anna"_s, u"Good morning team"_s, u"Hi Bo"_s}));
        // "Cheers" comes from two samples and so leads, although it appears last.
        QCOMPARE(profile.commonSignoffs, (QStringList{u"Cheers"_s, u"Best regards,"_s, u"Thanks again!"_s}));
        QVERIFY(profile.usesGreeting && profile.usesSignoff);
        // Three samples make a phrase, two do not.
        QCOMPARE(profile.frequentPhrases, (QStringList{u"see you at"_s, u"you at noon"_s, u"see you at noon"_s}));
        QVERIFY(profile.toneDistribution.contains(WritingTone::terse));
    }

    void formality_data()
    {
        QTest::addColumn<WritingTone>("tone");
        QTest::addColumn<float>("sentence");
        QTest::addColumn<StyleProfile::PunctuationStyle>("punctuation");
        QTest::addColumn<float>("formality");
        using P = StyleProfile::PunctuationStyle;
        QTest::newRow("casual, long, standard") << WritingTone::casual << 25.0f << P::standard << 0.35f;
        QTest::newRow("formal, short, heavy") << WritingTone::formal << 5.0f << P::heavy << 0.6f;
        // The upper limit is 0.95, not 1.
        QTest::newRow("formal, long, standard, clamped") << WritingTone::formal << 21.0f << P::standard << 0.95f;
        QTest::newRow("terse at the bounds") << WritingTone::terse << 20.0f << P::minimal << 0.3f;
    }
    void formality()
    {
        QFETCH(WritingTone, tone);
        QFETCH(float, sentence);
        QFETCH(StyleProfile::PunctuationStyle, punctuation);
        QFETCH(float, formality);
        // Compares with fixed numbers instead of repeating the formula, so a changed weight or
        // bound fails here.
        QCOMPARE(PersonaEngine::computeFormality(tone, sentence, punctuation), formality);
    }

    void suggestions()
    {
        using Source = CompletionSuggestion::CompletionSource;
        PersonaEngine engine;
        // An unknown account gives empty answers, not defaults.
        QVERIFY(!engine.suggestGreeting(u"none"_s));
        QVERIFY(!engine.suggestSignoff(u"none"_s));
        QVERIFY(engine.suggestCompletion(u"none"_s, QString()).isEmpty());
        // Six phrases, one more than suggestCompletion() returns, and two that share a first word
        // for the prefix checks.
        const QStringList phrases{u"looking forward to"_s, u"Let me know"_s, u"looking ahead now"_s, u"a b c"_s,
                                  u"d e f"_s, u"g h i"_s};
        engine.loadProfiles({loaded(u"terse"_s, WritingTone::terse), loaded(u"tech"_s, WritingTone::technical),
                             loaded(u"learned"_s, WritingTone::terse, {u"Hi Anna"_s}, {u"Ta,"_s}, phrases)});
        // With nothing learned, the fallback depends on the tone: a terse writer gets no
        // suggestion, a technical one gets a generic greeting at the lower confidence of 0.5.
        QVERIFY(!engine.suggestGreeting(u"terse"_s));
        QVERIFY(!engine.suggestSignoff(u"terse"_s));
        const auto hi = engine.suggestGreeting(u"tech"_s);
        QCOMPARE(hi->text(), u"Hi "_s);
        QCOMPARE(hi->confidence(), 0.5f);
        QVERIFY(hi->source() == Source::greeting);
        QCOMPARE(engine.suggestSignoff(u"tech"_s)->text(), u"Thanks,"_s);
        // A learned greeting is offered even to a terse writer, at 0.8 instead of 0.5.
        QCOMPARE(engine.suggestGreeting(u"learned"_s)->text(), u"Hi Anna"_s);
        QCOMPARE(engine.suggestGreeting(u"learned"_s)->confidence(), 0.8f);
        QVERIFY(engine.suggestSignoff(u"learned"_s)->source() == Source::signoff);

        // The texts; "?" marks a suggestion of another confidence or source.
        const auto texts = [&](const QString &partial) {
            QStringList result;
            for (const CompletionSuggestion &s : engine.suggestCompletion(u"learned"_s, partial))
                result.append(s.confidence() == 0.6f && s.source() == Source::phrase ? s.text() : u"?"_s);
            return result;
        };
        // An empty partial text matches each phrase, so this shows the limit of five and that the
        // stored order is kept.
        QCOMPARE(texts(QString()), phrases.mid(0, 5));
        // Case is ignored when matching, but the phrase is returned as it was stored.
        QCOMPARE(texts(u"Looking"_s), (QStringList{u"looking forward to"_s, u"looking ahead now"_s}));
        QCOMPARE(texts(u"LET "_s), QStringList{u"Let me know"_s});
        // The partial text is not trimmed: one trailing blank matched above because the phrase has
        // one there too, while two match nothing.
        QVERIFY(texts(u"looking  "_s).isEmpty());
    }
};

ORVANE_TEST_CLASS(PersonaEngineTests)
#include "PersonaEngineTests.moc"
