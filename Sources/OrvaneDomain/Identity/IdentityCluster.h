#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QJsonValue>
#include <QSet>
#include <QString>

#include <optional>

namespace orvane {

namespace json {
class Writer;
}

// One person: the addresses the identity graph holds to be theirs, with a
// summary of them. Plain value, identified by `id`, which never changes.
struct IdentityCluster {
    // How close the user is to the person, each value from 0 to about 1.
    struct RelationshipStrength {
        // 0.35 × messageFrequency + 0.35 × recency + 0.3 × mutuality, at most 1.
        float score = 0;
        float messageFrequency = 0;
        float recency = 0;
        float mutuality = 0;

        // A relationship without any messages.
        static const RelationshipStrength zero;

        bool operator==(const RelationshipStrength &) const = default;
    };

    // An upper-case UUID without braces.
    QString id;
    QString primaryEmail;
    QSet<QString> emails;
    std::optional<QString> displayName;
    std::optional<QString> companyName;
    std::optional<QString> title;
    std::optional<QString> avatarURL;
    RelationshipStrength strength;
    // The latest lastSeen and the sum of the contacts' messages when the
    // clustering last set them; not kept up to date by recording.
    QDateTime lastSeenDate;
    qint64 totalMessageCount = 0;

    // One object under the field names, `strength` nested, `emails` an array
    // in no order; absent optionals are left out and dates are ISO 8601 in
    // UTC with milliseconds.
    void writeJson(json::Writer &writer) const;
    QByteArray toJson() const;
    // Only the optionals may be missing; an address listed twice is held
    // once. Throws JsonDecodingError.
    static IdentityCluster fromJson(const QJsonValue &value);
    static IdentityCluster fromJson(const QByteArray &text);

    bool operator==(const IdentityCluster &) const = default;
};

inline const IdentityCluster::RelationshipStrength IdentityCluster::RelationshipStrength::zero{};

} // namespace orvane
