/*
 * Turns a style profile into JSON text and back. Writing streams the members in turn; reading
 * parses the bytes, checks the members by name and type, and hands the values to the constructor
 * together, so bad input ends in an exception and not a half-filled profile. The two directions
 * share no table of names: a renamed member has to change in both, or text written here can no
 * longer be read.
 */
#include "OrvaneDomain/Writing/StyleProfile.h"

#include "OrvaneCore/Foundation/JsonMember.h"
#include "OrvaneCore/Mail/JsonCodec.h"

#include <QJsonArray>
#include <QJsonObject>

namespace orvane {

using namespace Qt::StringLiterals;

// Inside the initializers the bracketed name is the parameter, not the member, so each move takes
// from the argument. m_id and m_email stand last because the class declares them last, and that
// order decides initialisation.
StyleProfile::StyleProfile(QString id, QString email, qint64 sampleCount, WritingTone dominantTone,
                           QMap<WritingTone, float> toneDistribution, float averageSentenceLength,
                           float averageMessageLength, bool usesGreeting, QStringList commonGreetings,
                           bool usesSignoff, QStringList commonSignoffs, PunctuationStyle usesPunctuation,
                           CapitalizationStyle capitalizationStyle, QStringList frequentPhrases,
                           QStringList avoidedWords, float formality, QDateTime lastUpdated)
    : sampleCount(sampleCount), dominantTone(dominantTone), toneDistribution(std::move(toneDistribution)),
      averageSentenceLength(averageSentenceLength), averageMessageLength(averageMessageLength),
      usesGreeting(usesGreeting), commonGreetings(std::move(commonGreetings)), usesSignoff(usesSignoff),
      commonSignoffs(std::move(commonSignoffs)), usesPunctuation(usesPunctuation),
      capitalizationStyle(capitalizationStyle), frequentPhrases(std::move(frequentPhrases)),
      avoidedWords(std::move(avoidedWords)), formality(formality), lastUpdated(std::move(lastUpdated)),
      m_id(std::move(id)), m_email(std::move(email))
{
}

QByteArray StyleProfile::toJson() const
{
    json::Writer writer;
    writer.beginObject();
    writer.key(u"id");
    json::write(writer, m_id);
    writer.key(u"email");
    json::write(writer, m_email);
    writer.key(u"sampleCount");
    json::write(writer, sampleCount);
    writer.key(u"dominantTone");
    json::write(writer, dominantTone);
    writer.key(u"toneDistribution");
    writer.beginArray();
    // QMap iterates in key order, so tones come out in enum order however they were inserted:
    // casual 0.25 and formal 0.75 give "formal", 0.75, "casual", 0.25.
    for (auto it = toneDistribution.cbegin(); it != toneDistribution.cend(); ++it) {
        json::write(writer, it.key());
        writer.number(double(it.value()));
    }
    writer.endArray();
    writer.key(u"averageSentenceLength");
    writer.number(double(averageSentenceLength));
    writer.key(u"averageMessageLength");
    writer.number(double(averageMessageLength));
    writer.key(u"usesGreeting");
    json::write(writer, usesGreeting);
    writer.key(u"commonGreetings");
    json::write(writer, commonGreetings);
    writer.key(u"usesSignoff");
    json::write(writer, usesSignoff);
    writer.key(u"commonSignoffs");
    json::write(writer, commonSignoffs);
    writer.key(u"usesPunctuation");
    json::write(writer, usesPunctuation);
    writer.key(u"capitalizationStyle");
    json::write(writer, capitalizationStyle);
    writer.key(u"frequentPhrases");
    json::write(writer, frequentPhrases);
    writer.key(u"avoidedWords");
    json::write(writer, avoidedWords);
    writer.key(u"formality");
    writer.number(double(formality));
    writer.key(u"lastUpdated");
    json::write(writer, lastUpdated);
    writer.endObject();
    return writer.result();
}

namespace {

// A required member, its failure named after it.
template<typename T>
T member(const QJsonObject &object, const char *name)
{
    const QString key = QString::fromLatin1(name);
    const jsonmember::Member<QJsonValue> member = jsonmember::read<QJsonValue>(object, key);
    try {
        // Thrown inside the try so that an absent member also passes through inMember below and
        // carries its name.
        if (member.state == jsonmember::State::missing)
            throw JsonDecodingError(QString(), u"missing"_s, JsonDecodingError::Kind::missing);
        // Floats are read as double, the type toJson writes them as, and then narrowed.
        if constexpr (std::is_same_v<T, float>)
            return float(json::read<double>(member.found));
        else
            return json::read<T>(member.found);
    } catch (const JsonDecodingError &error) {
        throw error.inMember(key);
    }
}

QMap<WritingTone, float> readToneDistribution(const QJsonValue &value)
{
    // QJsonValue::toArray gives an empty array for other types, so without this check a wrong
    // value would pass as an empty distribution.
    if (!value.isArray())
        throw JsonDecodingError(QString(), u"expected an array"_s, JsonDecodingError::Kind::typeMismatch);
    const QJsonArray pairs = value.toArray();
    // Keeps at(i + 1) in range: with three elements the second round would ask for index 3. An
    // empty array passes and gives an empty map.
    if (pairs.size() % 2 != 0)
        throw JsonDecodingError(QString(), u"an odd number of elements"_s, JsonDecodingError::Kind::malformed);
    QMap<WritingTone, float> shares;
    for (qsizetype i = 0; i < pairs.size(); i += 2) {
        try {
            const WritingTone tone = json::read<WritingTone>(pairs.at(i));
            shares.insert(tone, float(json::read<double>(pairs.at(i + 1))));
        } catch (const JsonDecodingError &error) {
            // The index is that of the pair's tone, for a failed share too: a bad value at index 3
            // is reported under index 2.
            throw error.atIndex(i);
        }
    }
    return shares;
}

} // namespace

StyleProfile StyleProfile::fromJson(const QJsonValue &value)
{
    if (!value.isObject())
        throw JsonDecodingError(QString(), u"expected an object"_s, JsonDecodingError::Kind::typeMismatch);
    const QJsonObject o = value.toObject();
    QMap<WritingTone, float> distribution;
    try {
        // An absent key would reach readToneDistribution as an undefined value and be reported as
        // a type mismatch; testing first keeps the two kinds apart.
        if (!o.contains(u"toneDistribution"_s))
            throw JsonDecodingError(QString(), u"missing"_s, JsonDecodingError::Kind::missing);
        distribution = readToneDistribution(o.value(u"toneDistribution"_s));
    } catch (const JsonDecodingError &error) {
        throw error.inMember(u"toneDistribution"_s);
    }
    // Arguments match the constructor by position, and neighbours of the same type, such as the
    // two averages, would swap without a compile error. C++ leaves their evaluation order open, so
    // with two bad members either may be the one reported.
    return StyleProfile(member<QString>(o, "id"), member<QString>(o, "email"), member<qint64>(o, "sampleCount"),
                        member<WritingTone>(o, "dominantTone"), std::move(distribution),
                        member<float>(o, "averageSentenceLength"), member<float>(o, "averageMessageLength"),
                        member<bool>(o, "usesGreeting"), member<QStringList>(o, "commonGreetings"),
                        member<bool>(o, "usesSignoff"), member<QStringList>(o, "commonSignoffs"),
                        member<PunctuationStyle>(o, "usesPunctuation"),
                        member<CapitalizationStyle>(o, "capitalizationStyle"),
                        member<QStringList>(o, "frequentPhrases"), member<QStringList>(o, "avoidedWords"),
                        member<float>(o, "formality"), member<QDateTime>(o, "lastUpdated"));
}

StyleProfile StyleProfile::decode(const QByteArray &text)
{
    return fromJson(json::parse(text));
}

} // namespace orvane
