/*
 * Checks how a writing-style profile turns into JSON and back, and how tone names are spelled. One
 * fixture builds the profile, and the tests either send it through the writer and the reader or
 * change one member of its JSON before reading it. Expected values for a good profile come from
 * the fixture itself, so a field is compared with what went in. Broken input must end in a
 * JsonDecodingError whose path leads to the member at fault.
 */
#include "TestRegistry.h"

#include "OrvaneCore/Mail/JsonCodec.h"
#include "OrvaneDomain/Writing/StyleProfile.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using namespace orvane;
using namespace Qt::StringLiterals;

namespace {

// The tone shares vary per test and the other fields are fixed. The enum fields are set to named
// values that the round trip later looks up by name in the JSON, as "heavy" and "allLowercase".
StyleProfile sample(QMap<WritingTone, float> shares)
{
    return StyleProfile(u"acct"_s, u"me@x"_s, 42, WritingTone::formal, std::move(shares), 12.5f, 80.0f, true,
                        {u"Hi Anna"_s}, false, {}, StyleProfile::PunctuationStyle::heavy,
                        StyleProfile::CapitalizationStyle::allLowercase, {u"let me know"_s}, {}, 0.6f,
                        QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC));
}

// Goes through the written bytes, so the checks look at what a parser sees in the output.
QJsonObject encoded(const StyleProfile &profile)
{
    return QJsonDocument::fromJson(profile.toJson()).object();
}

} // namespace

// The tone names and the profile's JSON form.
class StyleProfileTests : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void toneNames()
    {
        // Names match by exact case: "friendly" is a tone, "Friendly" is not, and an unknown name
        // gives an empty optional, not a default tone.
        QVERIFY(fromString<WritingTone>(u"friendly") == std::optional(WritingTone::friendly));
        QVERIFY(!fromString<WritingTone>(u"Friendly"));
        QVERIFY(!fromString<WritingTone>(u"neutral"));
        const auto all = allCases<WritingTone>();
        QStringList names;
        for (const WritingTone tone : all)
            names.append(toString(tone));
        // Fixes the order of the cases as well as their spelling, so adding, renaming or moving a
        // tone fails here.
        QCOMPARE(names.join(u' '), u"formal casual technical clinical friendly terse"_s);
    }

    void roundTrip()
    {
        const StyleProfile profile = sample({{WritingTone::formal, 0.75f}, {WritingTone::casual, 0.25f}});
        const QJsonObject object = encoded(profile);
        // Counts the members of the object, so a field that is added to or dropped from the JSON
        // shows up even when no check below names it.
        QCOMPARE(object.size(), 17);
        // Pairs, not an object: formal 0.75, casual 0.25 in some order.
        const QJsonArray pairs = object.value(u"toneDistribution"_s).toArray();
        // Two tones give four elements, since name and share alternate in one flat array.
        QCOMPARE(pairs.size(), 4);
        // Collecting into a map makes the comparison independent of the order in which the pairs
        // were written.
        QMap<QString, double> seen;
        for (qsizetype i = 0; i < pairs.size(); i += 2)
            seen.insert(pairs.at(i).toString(), pairs.at(i + 1).toDouble());
        // 0.75 and 0.25 are exact in binary, so the float shares compare equal as doubles without
        // a tolerance.
        QVERIFY(seen == (QMap<QString, double>{{u"formal"_s, 0.75}, {u"casual"_s, 0.25}}));
        // The date is written as a number with a shifted origin: 1,700,000,000 Unix seconds come
        // out as 721,692,800.
        QCOMPARE(object.value(u"lastUpdated"_s).toDouble(), 1'700'000'000.0 - 978'307'200.0);
        QCOMPARE(object.value(u"usesPunctuation"_s).toString(), u"heavy"_s);
        QCOMPARE(object.value(u"capitalizationStyle"_s).toString(), u"allLowercase"_s);

        const StyleProfile back = StyleProfile::decode(profile.toJson());
        QCOMPARE(back.id(), profile.id());
        QCOMPARE(back.email(), profile.email());
        QCOMPARE(back.sampleCount, profile.sampleCount);
        QVERIFY(back.toneDistribution == profile.toneDistribution);
        QCOMPARE(back.averageSentenceLength, profile.averageSentenceLength);
        QCOMPARE(back.commonGreetings, profile.commonGreetings);
        QCOMPARE(back.frequentPhrases, profile.frequentPhrases);
        QVERIFY(back.usesPunctuation == profile.usesPunctuation);
        QVERIFY(back.capitalizationStyle == profile.capitalizationStyle);
        QCOMPARE(back.formality, profile.formality);
        QCOMPARE(back.lastUpdated, profile.lastUpdated);

        const StyleProfile none = sample({});
        // No shares still writes the key, with an empty array; a missing key or null would fail
        // this comparison.
        QCOMPARE(encoded(none).value(u"toneDistribution"_s), QJsonValue(QJsonArray()));
        QVERIFY(StyleProfile::decode(none.toJson()).toneDistribution.isEmpty());
    }

    void decodingFailures_data()
    {
        QTest::addColumn<QString>("member");
        QTest::addColumn<QJsonValue>("value"); // undefined: the key is left out
        QTest::addColumn<QString>("path");
        QTest::newRow("distribution as an object")
            << u"toneDistribution"_s << QJsonValue(QJsonObject{{u"formal"_s, 1.0}}) << u"toneDistribution"_s;
        // Three elements leave "casual" without a share, and the whole array is refused instead of
        // keeping the complete first pair.
        QTest::newRow("odd array") << u"toneDistribution"_s << QJsonValue(QJsonArray{u"formal"_s, 0.5, u"casual"_s})
                                   << u"toneDistribution"_s;
        QTest::newRow("unknown tone") << u"toneDistribution"_s << QJsonValue(QJsonArray{u"neutral"_s, 0.5})
                                      << u"toneDistribution[0]"_s;
        // The bad value sits at array index 1, yet the expected path begins with index 0, where
        // its pair starts.
        QTest::newRow("share not a number") << u"toneDistribution"_s << QJsonValue(QJsonArray{u"formal"_s, u"x"_s})
                                            << u"toneDistribution[0]"_s;
        QTest::newRow("avoidedWords missing") << u"avoidedWords"_s << QJsonValue(QJsonValue::Undefined)
                                              << u"avoidedWords"_s;
        QTest::newRow("unknown punctuation") << u"usesPunctuation"_s << QJsonValue(u"lots"_s) << u"usesPunctuation"_s;
    }
    void decodingFailures()
    {
        QFETCH(QString, member);
        QFETCH(QJsonValue, value);
        QFETCH(QString, path);
        // Starts from a profile that decodes, so the one member changed below is the sole cause of
        // the failure.
        QJsonObject object = encoded(sample({{WritingTone::casual, 1.0f}}));
        if (value.isUndefined())
            object.remove(member);
        else
            object.insert(member, value);
        try {
            StyleProfile::fromJson(object);
            QFAIL("decoded");
        } catch (const JsonDecodingError &error) {
            // Compares the beginning of the path, so a reader that names a deeper spot inside the
            // member passes too.
            QVERIFY2(error.path().startsWith(path), qPrintable(error.path()));
        }
    }

    // A tone given twice: the later pair holds; unknown keys are dropped.
    void laterPairWins()
    {
        QJsonObject object = encoded(sample({}));
        object.insert(u"toneDistribution"_s, QJsonArray{u"terse"_s, 0.2, u"terse"_s, 0.9});
        object.insert(u"extra"_s, true);
        // The share is read as a double and held as a float, hence the comparison with 0.9f and
        // not 0.9.
        QVERIFY(StyleProfile::fromJson(object).toneDistribution == (QMap<WritingTone, float>{{WritingTone::terse, 0.9f}}));
    }
};

ORVANE_TEST_CLASS(StyleProfileTests)
#include "StyleProfileTests.moc"
