#include "OrvaneDomain/Triage/TriageScore.h"

#include "OrvaneCore/Foundation/JsonMember.h"

#include <QJsonObject>

#include <charconv>
#include <cmath>

using namespace Qt::StringLiterals;

namespace orvane {

namespace {

using Factors = TriageScore::Factors;

struct FactorKey {
    const char *name;
    float Factors::*member;
};

constexpr FactorKey factorKeys[] = {
    {"senderImportance", &Factors::senderImportance},     {"contentUrgency", &Factors::contentUrgency},
    {"threadActivity", &Factors::threadActivity},         {"timeSensitivity", &Factors::timeSensitivity},
    {"recipientRelevance", &Factors::recipientRelevance}, {"historicalPattern", &Factors::historicalPattern},
};

// The double of a float's shortest decimal text, so 0.565f is written
// "0.565" and reads back as the same float. Neither conversion looks at the
// C locale, which may use a decimal comma.
double shortestDouble(float value)
{
    if (!std::isfinite(value))
        return double(value);
    char text[32];
    const auto written = std::to_chars(text, text + sizeof text, value);
    double result = value;
    std::from_chars(text, written.ptr, result);
    return result;
}

enum class Kind { number, object };

QJsonValue member(const QJsonObject &object, const QString &path, const QString &name, Kind kind)
{
    const bool isObject = kind == Kind::object;
    const jsonmember::State state =
        isObject ? jsonmember::read<QJsonObject>(object, name).state : jsonmember::read<double>(object, name).state;
    if (state == jsonmember::State::missing)
        throw JsonDecodingError(path + name, u"missing"_s);
    if (state != jsonmember::State::present)
        throw JsonDecodingError(path + name, isObject ? u"expected an object"_s : u"expected a number"_s);
    return object.value(name);
}

} // namespace

TriageScore::PriorityTier TriageScore::tier() const
{
    // Written as ranges rather than falling through from the top, so that
    // a score above 1 or NaN (which fails every comparison) ends up low.
    if (score >= 0.8f && score <= 1.0f)
        return PriorityTier::urgent;
    if (score >= 0.6f && score < 0.8f)
        return PriorityTier::important;
    if (score >= 0.3f && score < 0.6f)
        return PriorityTier::normal;
    return PriorityTier::low;
}

QByteArray TriageScore::toJson() const
{
    json::Writer writer;
    writer.beginObject();
    writer.key(u"score");
    writer.number(shortestDouble(score));
    writer.key(u"factors");
    writer.beginObject();
    for (const FactorKey &key : factorKeys) {
        writer.key(QString::fromLatin1(key.name));
        writer.number(shortestDouble(factors.*key.member));
    }
    writer.endObject();
    writer.key(u"timestamp");
    writer.number(json::secondsSinceReferenceDate(timestamp));
    writer.endObject();
    return writer.result();
}

TriageScore TriageScore::fromJson(const QByteArray &text)
{
    const QJsonValue root = json::parse(text);
    if (!root.isObject())
        throw JsonDecodingError(QString(), u"expected an object"_s);
    const QJsonObject object = root.toObject();
    TriageScore result;
    result.score = float(member(object, {}, u"score"_s, Kind::number).toDouble());
    const QJsonObject factors = member(object, {}, u"factors"_s, Kind::object).toObject();
    for (const FactorKey &key : factorKeys)
        result.factors.*key.member =
            float(member(factors, u"factors."_s, QString::fromLatin1(key.name), Kind::number).toDouble());
    result.timestamp = json::dateFromSecondsSinceReferenceDate(member(object, {}, u"timestamp"_s, Kind::number).toDouble());
    return result;
}

} // namespace orvane
