#pragma once

#include "OrvaneCore/Mail/EnumText.h"
#include "OrvaneCore/Mail/JsonCodec.h"

#include <QByteArray>
#include <QDateTime>

namespace orvane {

// A message's priority from 0 to 1, the six factor values it was added up
// from and when it was computed. The pipeline stores `score` as the
// message's priority score; the notifier compares it with the user's
// threshold. Plain value.
struct TriageScore {
    // Each factor from 0 to 1; `score` weighs them 0.25, 0.2, 0.15, 0.15,
    // 0.15 and 0.1 in this order.
    struct Factors {
        float senderImportance = 0;
        float contentUrgency = 0;
        float threadActivity = 0;
        float timeSensitivity = 0;
        float recipientRelevance = 0;
        float historicalPattern = 0;

        bool operator==(const Factors &) const = default;
    };

    enum class PriorityTier { urgent, important, normal, low };

    float score = 0;
    Factors factors;
    QDateTime timestamp;

    // urgent from 0.8 to 1.0 (both included), important from 0.6, normal
    // from 0.3; anything else, above 1 and NaN included, is low.
    PriorityTier tier() const;

    // A JSON object with the keys "score", "factors" (the six factors under
    // their own names) and "timestamp" (seconds since 2001-01-01 UTC), each
    // float in its shortest form.
    QByteArray toJson() const;
    // Every key is required and every value a number; throws
    // JsonDecodingError otherwise.
    static TriageScore fromJson(const QByteArray &text);

    bool operator==(const TriageScore &) const = default;
};

template<>
struct EnumText<TriageScore::PriorityTier> {
    using E = TriageScore::PriorityTier;
    static constexpr std::pair<E, std::string_view> cases[] = {
        {E::urgent, "urgent"}, {E::important, "important"}, {E::normal, "normal"}, {E::low, "low"}};
};

} // namespace orvane
