#pragma once

#include "OrvaneCore/Mail/EnumText.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace orvane {

// A spam score from 0 to 1 out of fixed heuristics: spam phrases, a
// shouting subject, exclamation marks, a numeric sender, an address in the
// display name, no recipients, a flood of links. No state, no learning: the
// same message always scores the same. Virtual so that a stand-in can take
// its place in the new-message pipeline.
class SpamScorer {
public:
    enum class SpamLevel { clean, suspicious, likelySpam };

    virtual ~SpamScorer() = default;

    // Never fails; sums in 32-bit floating point, limited to [0, 1].
    virtual float score(const QString &fromAddress, const std::optional<QString> &fromName,
                        const std::optional<QString> &subject, const std::optional<QString> &bodyText,
                        const QStringList &toAddresses) const;

    // likelySpam from 0.6 to 1.0, suspicious from 0.3 to under 0.6, clean
    // for everything else (NaN and scores above 1 included).
    static SpamLevel level(float score);

    // The phrases looked for, lower case, in order.
    static const QStringList &spamPhrases();
};

template<>
struct EnumText<SpamScorer::SpamLevel> {
    using L = SpamScorer::SpamLevel;
    static constexpr std::pair<L, std::string_view> cases[] = {
        {L::clean, "clean"}, {L::suspicious, "suspicious"}, {L::likelySpam, "likelySpam"}};
};

} // namespace orvane
