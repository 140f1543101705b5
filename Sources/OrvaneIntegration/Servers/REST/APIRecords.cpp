/*
 * Turns stored message and contact rows into the records the REST API sends, copying values across
 * and writing dates as text through one shared function.
 */
#include "OrvaneIntegration/Servers/REST/APIRecords.h"

#include "OrvaneData/Records/Contact.h"
#include "OrvaneData/Records/Message.h"

namespace orvane {

QString apiDateText(const QDateTime &date)
{
    // The shift to UTC comes first, so 15:05:09.250 at +01:00 is written as 14:05:09.250Z. An
    // invalid date gives an empty text.
    return date.toUTC().toString(Qt::ISODateWithMs);
}

APIMessageSummary messageSummary(const Message &m)
{
    // Values are matched to members by position; swapping isRead and isStarred here would still
    // compile.
    return {m.id,     m.accountID, m.fromAddress,    m.fromName,   m.subject, m.snippet, apiDateText(m.date),
            m.isRead, m.isStarred, m.hasAttachments, m.folderPath, m.labels};
}

APIMessageDetail messageDetail(const Message &m)
{
    // Stays unset when the row has no received date, so the reply omits the key.
    std::optional<QString> received;
    if (m.receivedDate)
        received = apiDateText(*m.receivedDate);
    return {m.id,
            m.accountID,
            m.threadID,
            m.fromAddress,
            m.fromName,
            m.toAddresses,
            m.ccAddresses,
            m.bccAddresses,
            m.subject,
            m.bodyText,
            m.bodyHTML,
            m.snippet,
            apiDateText(m.date),
            received,
            m.isRead,
            m.isStarred,
            m.isDraft,
            m.isArchived,
            m.hasAttachments,
            m.attachmentCount,
            m.size,
            m.folderPath,
            m.labels};
}

APIContactSummary contactSummary(const Contact &c)
{
    return {c.id, c.email, c.name, c.companyName, c.messageCount, apiDateText(c.lastSeenDate)};
}

} // namespace orvane
