#pragma once

#include "OrvaneCore/Mail/EnumText.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonValue>
#include <QString>

#include <optional>

namespace orvane {

// One unknown sender waiting in the rules engine's screener, keyed by its
// lower-cased address. A further message from the sender puts a new value
// with the same `id` in its place.
struct ScreenerEntry {
    // The user's verdict on a sender held by the screener.
    enum class ScreenerDecision { approve, reject, block };

    QString id;
    QString senderEmail;
    std::optional<QString> senderName;
    QString senderDomain;
    QDateTime firstMessageDate;
    qint64 messageCount = 0;
    std::optional<QString> sampleSubject;
    // Absent while the sender waits.
    std::optional<ScreenerDecision> decision;
    std::optional<QDateTime> decidedAt;

    // Optional members are written only when present.
    QByteArray toJson() const;
    // Throws JsonDecodingError.
    static ScreenerEntry fromJson(const QJsonValue &value);
};

template<>
struct EnumText<ScreenerEntry::ScreenerDecision> {
    using D = ScreenerEntry::ScreenerDecision;
    static constexpr std::pair<D, std::string_view> cases[] = {
        {D::approve, "approve"}, {D::reject, "reject"}, {D::block, "block"}};
};

} // namespace orvane
