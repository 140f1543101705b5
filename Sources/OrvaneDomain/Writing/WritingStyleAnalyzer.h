#pragma once

#include "OrvaneCore/Async/Task.h"
#include "OrvaneCore/Mail/JsonCodec.h"
#include "OrvaneDomain/AI/AIService.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace orvane {

class AIServiceClient;
class UserDefaults;

// The user's writing style as a language model read it from their sent
// mail. Every member is required in the JSON form; unknown keys are dropped.
struct WritingStyleProfile {
    QString tone;
    QStringList greetings;
    QStringList signOffs;
    QStringList vocabulary;
    // One instruction for an AI mail composer that reproduces the style.
    QString systemPromptAddition;

    bool operator==(const WritingStyleProfile &) const = default;
};

template<>
struct json::Record<WritingStyleProfile> {
    using P = WritingStyleProfile;
    static constexpr auto fields = std::tuple{
        json::field("tone", &P::tone),
        json::field("greetings", &P::greetings),
        json::field("signOffs", &P::signOffs),
        json::field("vocabulary", &P::vocabulary),
        json::field("systemPromptAddition", &P::systemPromptAddition),
    };
};

// Asks a language model for the style of a sample of sent mail and keeps the
// one profile in the settings, where the compose window reads it. Holds no
// state: the stored profile is the only state, and a failed analysis leaves
// it as it was. Nothing is retried or logged; errors reach the caller as the
// AI client or the JSON reader raised them.
class WritingStyleAnalyzer {
public:
    // The settings key of the stored profile: the profile's JSON object
    // itself (the settings file has no bytes type).
    static const QString profileDefaultsKey;
    // Bodies beyond this many are not sent.
    static constexpr qsizetype maxSamples = 50;
    // User-perceived characters sent of each body.
    static constexpr qsizetype maxSampleCharacters = 1600;

    // The first 50 bodies, in the order given, analysed by `service`
    // through `client` and stored in the standard settings before the
    // profile is returned. An empty list still asks the service: callers
    // guard against it. Keeps nothing between calls, so there is no
    // instance to share.
    static orvane::Task<WritingStyleProfile> analyze(std::shared_ptr<AIServiceClient> client,
                                                     QStringList sentEmailBodies, AIService service = AIService::claude);

    // The instruction followed by "Email N:\n" blocks joined by
    // "\n\n---\n\n", each body cut to 1600 user-perceived characters. Sets
    // no limit on the number of bodies.
    static QString prompt(const QStringList &bodies);
    // The profile in a reply: AIServiceError::invalidResponse without a JSON
    // object, JsonDecodingError when the object is not a profile.
    static WritingStyleProfile decodeProfile(const QString &reply);
    // Replaces the stored profile.
    static void store(const WritingStyleProfile &profile, UserDefaults &defaults);
    static void store(const WritingStyleProfile &profile);
    // The stored profile; none when nothing readable is stored (a string
    // under the key included). Never throws, logs nothing, changes nothing.
    static std::optional<WritingStyleProfile> load(const UserDefaults &defaults);
    static std::optional<WritingStyleProfile> load();

private:
    WritingStyleAnalyzer() = default;
};

} // namespace orvane
