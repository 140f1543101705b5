/*
 * Builds one prompt from sent mail, has the AI client answer it, and turns the JSON in the reply
 * into a profile kept in the settings. Loading reads that settings entry back without asking the
 * service. The overloads without a settings argument pass on to the others with the standard
 * settings.
 */
#include "OrvaneDomain/Writing/WritingStyleAnalyzer.h"

#include "OrvaneCore/Settings/UserDefaults.h"
#include "OrvaneCore/Text/UserPerceivedText.h"
#include "OrvaneDomain/AI/AIServiceClient.h"

#include <QJsonObject>

namespace orvane {

using namespace Qt::StringLiterals;

// Changing this text makes profiles stored under the old key unreachable.
const QString WritingStyleAnalyzer::profileDefaultsKey = u"orvane.ai.writingStyleProfile"_s;

namespace {

// 238 bytes, ending with its blank line.
constexpr auto styleInstruction =
    u"Analyze these sent emails and infer the user's writing style.\n"
    "Return only JSON with keys: tone, greetings, signOffs, vocabulary, systemPromptAddition.\n"
    "systemPromptAddition must be a concise instruction suitable for an AI email composer.\n\n";

} // namespace

// The parameters are taken by value so that the coroutine owns them while it is suspended.
orvane::Task<WritingStyleProfile> WritingStyleAnalyzer::analyze(std::shared_ptr<AIServiceClient> client,
                                                                QStringList sentEmailBodies, AIService service)
{
    const QString text = prompt(sentEmailBodies.mid(0, maxSamples));
    const QString reply = co_await client->complete(text, service, std::nullopt, 1200, 0.1);
    // Decoding comes before storing: if it throws, store is not reached and the earlier profile
    // stays.
    WritingStyleProfile profile = decodeProfile(reply);
    store(profile);
    co_return profile;
}

QString WritingStyleAnalyzer::prompt(const QStringList &bodies)
{
    QStringList blocks;
    blocks.reserve(bodies.size());
    for (qsizetype i = 0; i < bodies.size(); ++i)
        blocks.append(u"Email "_s + QString::number(i + 1) + u":\n"_s
                      + perceived::prefix(bodies.at(i), maxSampleCharacters));
    // join puts the separator only between blocks, so one body has none and an empty list gives
    // the instruction alone.
    return QString::fromUtf16(styleInstruction) + blocks.join(u"\n\n---\n\n"_s);
}

WritingStyleProfile WritingStyleAnalyzer::decodeProfile(const QString &reply)
{
    const QString object = AIServiceClient::extractJSONObjectString(reply);
    return json::decode<WritingStyleProfile>(object.toUtf8());
}

void WritingStyleAnalyzer::store(const WritingStyleProfile &profile, UserDefaults &defaults)
{
    // Encoding and parsing again yields a QJsonObject, which converts to the variant map the
    // settings take.
    const QJsonObject object = json::parse(json::encode(profile)).toObject();
    defaults.set(profileDefaultsKey, object.toVariantMap());
}

void WritingStyleAnalyzer::store(const WritingStyleProfile &profile)
{
    store(profile, UserDefaults::standard());
}

std::optional<WritingStyleProfile> WritingStyleAnalyzer::load(const UserDefaults &defaults)
{
    const std::optional<QVariantMap> stored = defaults.dictionaryValue(profileDefaultsKey);
    if (!stored)
        return std::nullopt;
    try {
        return json::read<WritingStyleProfile>(QJsonObject::fromVariantMap(*stored));
    } catch (const JsonDecodingError &) {
        // An entry that does not decode counts as no profile, so callers cannot tell it from an
        // absent one.
        return std::nullopt;
    }
}

std::optional<WritingStyleProfile> WritingStyleAnalyzer::load()
{
    return load(UserDefaults::standard());
}

} // namespace orvane
