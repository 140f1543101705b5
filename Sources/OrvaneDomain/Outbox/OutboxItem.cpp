#include "OrvaneDomain/Outbox/OutboxItem.h"

#include "OrvaneCore/Text/IcuDates.h"
#include "OrvaneCore/Text/UserPerceivedText.h"

#include <QLocale>

#include <unicode/datefmt.h>
#include <unicode/locid.h>

#include <memory>

namespace orvane {

using namespace Qt::StringLiterals;

namespace {

// The abbreviated date ("Dec 17, 2026") and short time of the user's
// locale (ICU reads it from the environment), on the user's clock.
QString formatSendTime(const QDateTime &when)
{
    std::unique_ptr<icu::DateFormat> format(
        icu::DateFormat::createDateTimeInstance(icu::DateFormat::kMedium, icu::DateFormat::kShort, icu::Locale()));
    if (!format)
        return QLocale().toString(when.toLocalTime(), QLocale::ShortFormat);
    return formatOnLocalClock(*format, when);
}

} // namespace

OutboxItem OutboxItem::from(const Message &message)
{
    OutboxItem item;
    item.id = message.id;
    item.accountID = message.accountID;
    item.to = message.toAddresses;
    item.subject = message.subject.value_or(u"(No Subject)"_s);
    item.snippet = perceived::prefix(message.bodyText.value_or(QString()), snippetLength);
    item.date = message.date;
    item.status = message.outboxStatus.value_or(OutboxStatus::pending);
    item.scheduledSendAt = message.scheduledSendAt;
    item.failureReason = message.sendFailureReason;
    if (item.status == OutboxStatus::sending) {
        item.nextAttemptAt = message.nextSendAttemptAt;
        item.lastAttemptError = message.lastSendError;
    }
    return item;
}

bool OutboxItem::isWaitingToRetry(const QDateTime &now) const
{
    return status == OutboxStatus::sending && nextAttemptAt && *nextAttemptAt > now;
}

QString OutboxItem::statusLabel(const QDateTime &now) const
{
    return isWaitingToRetry(now) ? u"Will retry at "_s + formatSendTime(*nextAttemptAt) : statusLabel();
}

QString OutboxItem::statusLabel() const
{
    switch (status) {
    case OutboxStatus::pending:
        return u"Queued"_s;
    case OutboxStatus::sending:
        return u"Sending..."_s;
    case OutboxStatus::delivering:
        return u"Delivering..."_s;
    case OutboxStatus::sent:
        return u"Sent"_s;
    case OutboxStatus::failed:
        return u"Failed"_s;
    case OutboxStatus::scheduled:
        return scheduledSendAt ? u"Scheduled for "_s + formatSendTime(*scheduledSendAt) : u"Scheduled"_s;
    }
    return {};
}

QString OutboxItem::statusColor() const
{
    switch (status) {
    case OutboxStatus::pending:
        return u"gray"_s;
    case OutboxStatus::sending:
    case OutboxStatus::delivering:
        return u"blue"_s;
    case OutboxStatus::sent:
        return u"green"_s;
    case OutboxStatus::failed:
        return u"red"_s;
    case OutboxStatus::scheduled:
        return u"orange"_s;
    }
    return {};
}

} // namespace orvane
