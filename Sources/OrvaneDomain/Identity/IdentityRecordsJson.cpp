// The JSON forms of the identity graph's two records. They share the rule
// values' strict member readers, whose dates are the same ISO 8601 form.
#include "OrvaneDomain/Identity/IdentityCluster.h"
#include "OrvaneDomain/Identity/IdentityContact.h"

#include "OrvaneCore/Mail/JsonCodec.h"
#include "OrvaneDomain/Rules/RuleJsonMembers.h"

#include <QJsonObject>

namespace orvane {

namespace {

void writeText(json::Writer &writer, QStringView key, const QString &value)
{
    writer.key(key);
    writer.string(value);
}

// Nothing is written for an absent value, not even the key. A present but empty string is still
// written, which keeps "empty" apart from "none".
void writeOptional(json::Writer &writer, QStringView key, const std::optional<QString> &value)
{
    if (value)
        writeText(writer, key, *value);
}

void writeDate(json::Writer &writer, QStringView key, const QDateTime &date)
{
    // Converted to UTC first, so the text does not depend on the zone the date carried:
    // 14:30:00.250 at +02:00 is written as 12:30:00.250 with a Z.
    writeText(writer, key, date.toUTC().toString(Qt::ISODateWithMs));
}

void writeInteger(json::Writer &writer, QStringView key, qint64 value)
{
    // The key has to go out before its value; the same pairing holds wherever the writer is used
    // directly below.
    writer.key(key);
    writer.integer(value);
}

void writeFloat(json::Writer &writer, QStringView key, float value)
{
    // Every float is exactly a double, so it reads back unchanged.
    writer.key(key);
    writer.number(double(value));
}

float readFloat(const QJsonObject &object, const char *name)
{
    // Narrowing gives back exactly what writeFloat wrote. A number from elsewhere is rounded to
    // the nearest float.
    return float(rulejson::required<double>(object, name));
}

// All four parts are required. The initialisers follow the declaration order of the fields, which
// C++ demands, and are evaluated in that order, so the first bad member is the one reported.
IdentityCluster::RelationshipStrength readStrength(const QJsonValue &value)
{
    const QJsonObject object = rulejson::object(value);
    return {.score = readFloat(object, "score"),
            .messageFrequency = readFloat(object, "messageFrequency"),
            .recency = readFloat(object, "recency"),
            .mutuality = readFloat(object, "mutuality")};
}

} // namespace

// The member names here and in fromJson must stay in step: a required one renamed on one side only
// makes stored contacts unreadable.
void IdentityContact::writeJson(json::Writer &writer) const
{
    writer.beginObject();
    writeText(writer, u"email", email);
    writeText(writer, u"accountID", accountID);
    writeOptional(writer, u"name", name);
    writeOptional(writer, u"companyName", companyName);
    writeOptional(writer, u"title", title);
    writeOptional(writer, u"avatarURL", avatarURL);
    writeDate(writer, u"firstSeen", firstSeen);
    writeDate(writer, u"lastSeen", lastSeen);
    writeInteger(writer, u"messagesSent", messagesSent);
    writeInteger(writer, u"messagesReceived", messagesReceived);
    writeInteger(writer, u"repliesReceived", repliesReceived);
    // Left out until a reply time has been recorded, so that "unknown" is not mistaken for an
    // average of 0 seconds.
    if (averageResponseTimeSeconds) {
        writer.key(u"averageResponseTimeSeconds");
        writer.number(*averageResponseTimeSeconds);
    }
    writer.endObject();
}

QByteArray IdentityContact::toJson() const
{
    // Each call has its own writer and gives one complete document; writeJson is the form to use
    // when the contact is part of a larger one.
    json::Writer writer;
    writeJson(writer);
    return writer.result();
}

// Fills a local contact, so a member that fails to decode throws before the caller has any
// half-read record.
IdentityContact IdentityContact::fromJson(const QJsonValue &value)
{
    const QJsonObject object = rulejson::object(value);
    IdentityContact contact;
    // The address is taken as stored. Lower-casing happens in loadContacts, and there only for the
    // map key.
    contact.email = rulejson::required<QString>(object, "email");
    contact.accountID = rulejson::required<QString>(object, "accountID");
    contact.name = rulejson::optional<QString>(object, "name");
    contact.companyName = rulejson::optional<QString>(object, "companyName");
    contact.title = rulejson::optional<QString>(object, "title");
    contact.avatarURL = rulejson::optional<QString>(object, "avatarURL");
    contact.firstSeen = rulejson::required<QDateTime>(object, "firstSeen");
    contact.lastSeen = rulejson::required<QDateTime>(object, "lastSeen");
    contact.messagesSent = rulejson::required<qint64>(object, "messagesSent");
    contact.messagesReceived = rulejson::required<qint64>(object, "messagesReceived");
    contact.repliesReceived = rulejson::required<qint64>(object, "repliesReceived");
    // Must be read as optional, matching the writer, which omits it for a contact without reply
    // times.
    contact.averageResponseTimeSeconds = rulejson::optional<double>(object, "averageResponseTimeSeconds");
    return contact;
}

IdentityContact IdentityContact::fromJson(const QByteArray &text)
{
    // Goes through the other overload, so a contact read from text and one nested in a larger
    // document follow the same rules.
    return fromJson(json::parse(text));
}

void IdentityCluster::writeJson(json::Writer &writer) const
{
    writer.beginObject();
    writeText(writer, u"id", id);
    writeText(writer, u"primaryEmail", primaryEmail);
    writer.key(u"emails");
    json::write(writer, emails);
    writeOptional(writer, u"displayName", displayName);
    writeOptional(writer, u"companyName", companyName);
    writeOptional(writer, u"title", title);
    writeOptional(writer, u"avatarURL", avatarURL);
    // The strength is a nested object with no writer of its own; the four names inside it are the
    // ones readStrength asks for.
    writer.key(u"strength");
    writer.beginObject();
    writeFloat(writer, u"score", strength.score);
    writeFloat(writer, u"messageFrequency", strength.messageFrequency);
    writeFloat(writer, u"recency", strength.recency);
    writeFloat(writer, u"mutuality", strength.mutuality);
    writer.endObject();
    writeDate(writer, u"lastSeenDate", lastSeenDate);
    writeInteger(writer, u"totalMessageCount", totalMessageCount);
    writer.endObject();
}

QByteArray IdentityCluster::toJson() const
{
    json::Writer writer;
    writeJson(writer);
    return writer.result();
}

IdentityCluster IdentityCluster::fromJson(const QJsonValue &value)
{
    const QJsonObject object = rulejson::object(value);
    IdentityCluster cluster;
    cluster.id = rulejson::required<QString>(object, "id");
    cluster.primaryEmail = rulejson::required<QString>(object, "primaryEmail");
    cluster.emails = rulejson::required<QSet<QString>>(object, "emails");
    cluster.displayName = rulejson::optional<QString>(object, "displayName");
    cluster.companyName = rulejson::optional<QString>(object, "companyName");
    cluster.title = rulejson::optional<QString>(object, "title");
    cluster.avatarURL = rulejson::optional<QString>(object, "avatarURL");
    // The strength is read by hand instead of through a member reader, so this block has to supply
    // what those readers would: the check for a missing member and the member's name on an error.
    try {
        // value() gives undefined for an absent key, which differs from a JSON null, so the two
        // cases can be told apart: only an absent one is reported as missing.
        const QJsonValue strength = object.value(QStringLiteral("strength"));
        if (strength.isUndefined())
            json::detail::fail(QStringLiteral("missing"));
        cluster.strength = readStrength(strength);
    } catch (const JsonDecodingError &error) {
        // Puts the outer member's name on the error, so a failure over "score" can be traced to
        // the strength object.
        throw error.inMember(QStringLiteral("strength"));
    }
    // Required even for a cluster without contacts, which holds the distantPast date and not an
    // empty one.
    cluster.lastSeenDate = rulejson::required<QDateTime>(object, "lastSeenDate");
    cluster.totalMessageCount = rulejson::required<qint64>(object, "totalMessageCount");
    return cluster;
}

IdentityCluster IdentityCluster::fromJson(const QByteArray &text)
{
    return fromJson(json::parse(text));
}

} // namespace orvane
