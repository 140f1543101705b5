#pragma once

#include "OrvaneCore/Mail/EnumText.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonValue>
#include <QMap>
#include <QString>
#include <QStringList>

namespace orvane {

// The tones the persona engine tells apart.
enum class WritingTone { formal, casual, technical, clinical, friendly, terse };

template<>
struct EnumText<WritingTone> {
    static constexpr std::pair<WritingTone, std::string_view> cases[] = {
        {WritingTone::formal, "formal"},     {WritingTone::casual, "casual"},
        {WritingTone::technical, "technical"}, {WritingTone::clinical, "clinical"},
        {WritingTone::friendly, "friendly"}, {WritingTone::terse, "terse"},
    };
};

inline size_t qHash(WritingTone tone, size_t seed = 0) noexcept
{
    return enumHash(tone, seed);
}

// What one account's sent mail says about how the user writes. `id` (the
// account) and `email` are fixed once made.
//
// JSON: one object of the seventeen members, every one required;
// `toneDistribution` is an array of alternating tone names and shares (a
// later pair of the same tone wins), `lastUpdated` seconds since
// 2001-01-01T00:00:00Z.
class StyleProfile {
public:
    enum class PunctuationStyle { standard, minimal, heavy };
    enum class CapitalizationStyle { standard, allLowercase, sentenceCase };

    StyleProfile(QString id, QString email, qint64 sampleCount, WritingTone dominantTone,
                 QMap<WritingTone, float> toneDistribution, float averageSentenceLength, float averageMessageLength,
                 bool usesGreeting, QStringList commonGreetings, bool usesSignoff, QStringList commonSignoffs,
                 PunctuationStyle usesPunctuation, CapitalizationStyle capitalizationStyle,
                 QStringList frequentPhrases, QStringList avoidedWords, float formality, QDateTime lastUpdated);

    const QString &id() const { return m_id; }
    const QString &email() const { return m_email; }

    qint64 sampleCount;
    WritingTone dominantTone;
    QMap<WritingTone, float> toneDistribution;
    float averageSentenceLength;
    float averageMessageLength;
    bool usesGreeting;
    QStringList commonGreetings;
    bool usesSignoff;
    QStringList commonSignoffs;
    PunctuationStyle usesPunctuation;
    CapitalizationStyle capitalizationStyle;
    QStringList frequentPhrases;
    QStringList avoidedWords;
    float formality;
    QDateTime lastUpdated;

    QByteArray toJson() const;
    // Throws JsonDecodingError.
    static StyleProfile fromJson(const QJsonValue &value);
    static StyleProfile decode(const QByteArray &text);

private:
    QString m_id;
    QString m_email;
};

template<>
struct EnumText<StyleProfile::PunctuationStyle> {
    using P = StyleProfile::PunctuationStyle;
    static constexpr std::pair<P, std::string_view> cases[] = {
        {P::standard, "standard"}, {P::minimal, "minimal"}, {P::heavy, "heavy"}};
};

template<>
struct EnumText<StyleProfile::CapitalizationStyle> {
    using C = StyleProfile::CapitalizationStyle;
    static constexpr std::pair<C, std::string_view> cases[] = {
        {C::standard, "standard"}, {C::allLowercase, "allLowercase"}, {C::sentenceCase, "sentenceCase"}};
};

// One completion offered while the user writes; fixed once made.
class CompletionSuggestion {
public:
    enum class CompletionSource { greeting, signoff, phrase, aiGenerated };

    CompletionSuggestion(QString text, float confidence, CompletionSource source)
        : m_text(std::move(text)), m_confidence(confidence), m_source(source)
    {
    }

    const QString &text() const { return m_text; }
    // From 0 to 1.
    float confidence() const { return m_confidence; }
    CompletionSource source() const { return m_source; }

private:
    QString m_text;
    float m_confidence;
    CompletionSource m_source;
};

} // namespace orvane
