#include "OrvaneDomain/Rules/ScreenerEntry.h"

#include "OrvaneDomain/Rules/AutomationRule.h"
#include "OrvaneDomain/Rules/RuleJsonMembers.h"

namespace orvane {

QByteArray ScreenerEntry::toJson() const
{
    json::Writer writer;
    writer.beginObject();
    writer.key(u"id");
    writer.string(id);
    writer.key(u"senderEmail");
    writer.string(senderEmail);
    if (senderName) {
        writer.key(u"senderName");
        writer.string(*senderName);
    }
    writer.key(u"senderDomain");
    writer.string(senderDomain);
    writer.key(u"firstMessageDate");
    writer.string(ruleDateText(firstMessageDate));
    writer.key(u"messageCount");
    writer.integer(messageCount);
    if (sampleSubject) {
        writer.key(u"sampleSubject");
        writer.string(*sampleSubject);
    }
    if (decision) {
        writer.key(u"decision");
        writer.string(toString(*decision));
    }
    if (decidedAt) {
        writer.key(u"decidedAt");
        writer.string(ruleDateText(*decidedAt));
    }
    writer.endObject();
    return writer.result();
}

ScreenerEntry ScreenerEntry::fromJson(const QJsonValue &value)
{
    const QJsonObject object = rulejson::object(value);
    ScreenerEntry entry;
    entry.id = rulejson::required<QString>(object, "id");
    entry.senderEmail = rulejson::required<QString>(object, "senderEmail");
    entry.senderName = rulejson::optional<QString>(object, "senderName");
    entry.senderDomain = rulejson::required<QString>(object, "senderDomain");
    entry.firstMessageDate = rulejson::required<QDateTime>(object, "firstMessageDate");
    entry.messageCount = rulejson::required<qint64>(object, "messageCount");
    entry.sampleSubject = rulejson::optional<QString>(object, "sampleSubject");
    entry.decision = rulejson::optional<ScreenerDecision>(object, "decision");
    entry.decidedAt = rulejson::optional<QDateTime>(object, "decidedAt");
    return entry;
}

} // namespace orvane
