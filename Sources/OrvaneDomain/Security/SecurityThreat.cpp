#include "OrvaneDomain/Security/SecurityThreat.h"

#include "OrvaneCore/Mail/JsonCodec.h"

namespace orvane {

namespace {

// The threat as it travels: the same members, the time as text.
struct ThreatWire {
    QString id;
    QString messageID;
    SecurityThreat::ThreatType type = SecurityThreat::ThreatType::phishing;
    SecurityThreat::Severity severity = SecurityThreat::Severity::info;
    QString description;
    std::optional<QString> detail;
    QString detectedAt;
};

} // namespace

template<>
struct json::Record<ThreatWire> {
    static constexpr auto fields = std::tuple{
        json::field("id", &ThreatWire::id),
        json::field("messageID", &ThreatWire::messageID),
        json::field("type", &ThreatWire::type),
        json::field("severity", &ThreatWire::severity),
        json::field("description", &ThreatWire::description),
        json::field("detail", &ThreatWire::detail),
        json::field("detectedAt", &ThreatWire::detectedAt),
    };
};

QByteArray SecurityThreat::toJson() const
{
    return json::encode(ThreatWire{id, messageID, type, severity, description, detail,
                                   detectedAt.toUTC().toString(Qt::ISODateWithMs)});
}

SecurityThreat SecurityThreat::fromJson(const QByteArray &text)
{
    const ThreatWire wire = json::decode<ThreatWire>(text);
    const QDateTime detectedAt = QDateTime::fromString(wire.detectedAt, Qt::ISODateWithMs);
    if (!detectedAt.isValid())
        throw JsonDecodingError(QStringLiteral("detectedAt"), QStringLiteral("not an ISO 8601 time"));
    return {wire.id, wire.messageID, wire.type, wire.severity, wire.description, wire.detail, detectedAt.toUTC()};
}

} // namespace orvane
