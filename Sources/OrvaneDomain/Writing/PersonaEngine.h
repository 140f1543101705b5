#pragma once

#include "OrvaneDomain/Writing/StyleProfile.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace orvane {

// Learns per account how the user writes, from the bodies of sent mail, by
// local word counting only: a buffer of the 200 newest cleaned samples, and
// from 20 samples on a style profile rebuilt after every sample. Offers a
// greeting, a sign-off and phrase completions from the profile. Calls no
// service and stores nothing; an owner persists profiles through
// allProfiles() and loadProfiles().
//
// Entries with equal counts (greetings, sign-offs, phrases) and tones with
// equal shares keep the order in which they first appear among the samples.
//
// Lives on the main thread; no operation suspends or fails.
class PersonaEngine {
public:
    static constexpr qsizetype maxSamplesInMemory = 200;

    PersonaEngine() = default;

    void loadProfiles(const QList<StyleProfile> &profiles);
    std::optional<StyleProfile> profile(const QString &accountID) const;
    QList<StyleProfile> allProfiles() const;

    // Adds the cleaned body to the account's buffer (an empty one adds
    // nothing) and rebuilds from 20 samples on.
    void ingestSentMessage(const QString &accountID, const QString &email, const QString &bodyText);
    // Logs "Not enough samples …" and keeps the profile below 20 samples.
    void rebuildProfile(const QString &accountID, const QString &email);

    std::optional<CompletionSuggestion> suggestGreeting(const QString &accountID) const;
    std::optional<CompletionSuggestion> suggestSignoff(const QString &accountID) const;
    // At most five learned phrases that begin with the typed text.
    QList<CompletionSuggestion> suggestCompletion(const QString &accountID, const QString &partial) const;

    // The tone with the highest score; the first in declaration order on a tie.
    static WritingTone detectTone(const QString &text);

    // The user's own words: quoted lines dropped, cut before the first reply
    // or forward marker, trimmed.
    static QString cleanBodyText(const QString &body);
    static QHash<WritingTone, float> scoreTones(const QString &text);
    static float computeFormality(WritingTone tone, float avgSentenceLen, StyleProfile::PunctuationStyle punctuation);

private:
    QHash<QString, StyleProfile> m_profiles;
    QHash<QString, QStringList> m_sampleBuffer;
};

} // namespace orvane
