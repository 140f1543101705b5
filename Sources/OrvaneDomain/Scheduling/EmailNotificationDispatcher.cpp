#include "OrvaneDomain/Scheduling/EmailNotificationDispatcher.h"

#include "OrvaneCore/Mail/EmailAddress.h"
#include "OrvaneCore/Settings/PreferenceKeys.h"
#include "OrvaneCore/Settings/UserFeatureFlags.h"
#include "OrvaneCore/App/AppConstants.h"
#include "OrvaneCore/Async/Async.h"
#include "OrvaneCore/Notifications/NotificationDispatching.h"
#include "OrvaneCore/Settings/UserDefaults.h"
#include "OrvaneCore/Text/Snippet.h"
#include "OrvaneDomain/Repository/WorkflowStore.h"

#include <QHash>
#include <QUuid>

#include <algorithm>

namespace orvane {

using namespace Qt::StringLiterals;

namespace {

template<typename E>
struct RawNames;

template<>
struct RawNames<EmailNotificationDispatcher::DigestSchedule> {
    using S = EmailNotificationDispatcher::DigestSchedule;
    static constexpr std::pair<S, const char16_t *> cases[] = {
        {S::off, u"off"}, {S::hourly, u"hourly"}, {S::everyFourHours, u"4h"},
        {S::morning, u"morning"}, {S::morningEvening, u"morning_evening"},
    };
};

template<>
struct RawNames<EmailNotificationDispatcher::Grouping> {
    using G = EmailNotificationDispatcher::Grouping;
    static constexpr std::pair<G, const char16_t *> cases[] = {
        {G::byAccount, u"account"}, {G::bySender, u"sender"}, {G::byThread, u"thread"}, {G::none, u"none"},
    };
};

// A text that names no case is the first case.
template<typename E>
E fromRawText(const QString &text)
{
    for (const auto &[value, name] : RawNames<E>::cases) {
        if (text == QStringView(name))
            return value;
    }
    return RawNames<E>::cases[0].first;
}

// A name header that is present but blank ("" <a@b>, or a name of spaces)
// names nobody: such a notification would have no title at all.
QString senderTitle(const MessageEnvelope &message)
{
    return message.fromName && !message.fromName->trimmed().isEmpty() ? *message.fromName : message.fromAddress;
}

} // namespace

EmailNotificationDispatcher::EmailNotificationDispatcher(WorkflowStore &prioritySenders, const DateProvider &clock)
    : m_prioritySenders(prioritySenders), m_clock(clock)
{
}

UserDefaults &EmailNotificationDispatcher::defaults()
{
    return UserDefaults::standard();
}

QString EmailNotificationDispatcher::accountEnabledKey(const QString &accountID)
{
    return u"notifications.account."_s + accountID + u".enabled"_s;
}

QString EmailNotificationDispatcher::accountSoundKey(const QString &accountID)
{
    return u"notifications.account."_s + accountID + u".sound"_s;
}

EmailNotificationDispatcher::DigestSchedule EmailNotificationDispatcher::digestScheduleFromString(const QString &text)
{
    return fromRawText<DigestSchedule>(text);
}

EmailNotificationDispatcher::Grouping EmailNotificationDispatcher::groupingFromString(const QString &text)
{
    return fromRawText<Grouping>(text);
}

orvane::Task<> EmailNotificationDispatcher::handleNewMessages(QString accountID, std::optional<QString> accountEmail,
                                                              QList<MessageEnvelope> messages)
{
    if (!defaults().boolValue(prefkeys::notificationsEnabled).value_or(true))
        co_return;
    if (!defaults().boolValue(accountEnabledKey(accountID)).value_or(true))
        co_return;

    QList<MessageEnvelope> kept;
    for (const MessageEnvelope &message : messages) {
        if (co_await shouldNotify(message, accountID))
            kept.append(message);
    }
    if (kept.isEmpty())
        co_return;

    co_await NotificationDispatchRegistry::current()->requestAuthorizationIfNeeded();

    const DigestSchedule schedule = digestScheduleFromString(defaults().stringForKey(prefkeys::digestSchedule));
    if (schedule != DigestSchedule::off)
        scheduleDigest(schedule, accountID, accountEmail, kept);
    else
        deliverImmediate(accountID, accountEmail, kept);
}

orvane::Task<bool> EmailNotificationDispatcher::shouldNotify(MessageEnvelope message, QString accountID)
{
    const QString sender = foldedAddress(message.fromAddress);
    const QStringList vips = defaults().stringArrayValue(prefkeys::notificationsVipSenders).value_or(QStringList{});
    for (const QString &vip : vips) {
        if (foldedAddress(vip) == sender)
            co_return true;
    }

    if (co_await m_prioritySenders.isPrioritySender(sender))
        co_return true;

    if (UserFeatureFlags::isEnabled(UserFeatureFlag::smartNotifications, defaults()) && m_scorer) {
        // 0.6 lets a known correspondent's ordinary mail through and keeps a
        // stranger's quiet unless its wording is urgent; a stored value wins.
        const float threshold =
            float(defaults().doubleValue(prefkeys::notificationsSmartPriorityThreshold).value_or(0.6));
        const float score = float(co_await m_scorer(message));
        co_return score >= threshold;
    }

    if (isQuietHoursActive(m_clock.now()))
        co_return false;
    co_return defaults().boolValue(accountEnabledKey(accountID)).value_or(true);
}

bool EmailNotificationDispatcher::isQuietHoursActive(const QDateTime &now) const
{
    if (!defaults().boolValue(prefkeys::quietHoursEnabled).value_or(false))
        return false;
    const int hour = now.toLocalTime().time().hour();
    const qint64 start = defaults().integerValue(prefkeys::quietHoursStart).value_or(22);
    const qint64 end = defaults().integerValue(prefkeys::quietHoursEnd).value_or(7);
    if (start == end)
        return true;
    if (start < end)
        return start <= hour && hour < end;
    return hour >= start || hour < end;
}

void EmailNotificationDispatcher::deliverImmediate(const QString &accountID, const std::optional<QString> &accountEmail,
                                                   const QList<MessageEnvelope> &messages)
{
    const Grouping grouping = groupingFromString(defaults().stringForKey(prefkeys::notificationGrouping));
    const auto groups = grouped(messages, grouping, accountEmail);
    const bool withSound = defaults().boolValue(prefkeys::prefNotificationSound).value_or(true)
        && defaults().boolValue(accountSoundKey(accountID)).value_or(true);
    const auto dispatcher = NotificationDispatchRegistry::current();
    for (const auto &[title, groupMessages] : groups) {
        NotificationEnvelope envelope(u"mail-"_s + QUuid::createUuid().toString(QUuid::WithoutBraces), title,
                                      body(groupMessages), std::nullopt, {{u"accountID"_s, accountID}}, std::nullopt,
                                      withSound);
        orvane::detach(dispatcher->deliver(std::move(envelope)), u"new-mail notification"_s);
    }
}

QList<QPair<QString, QList<MessageEnvelope>>> EmailNotificationDispatcher::grouped(
    const QList<MessageEnvelope> &messages, Grouping grouping, const std::optional<QString> &accountEmail)
{
    QList<QPair<QString, QList<MessageEnvelope>>> groups;
    switch (grouping) {
    case Grouping::byAccount: {
        // Mail from one sender is titled with that sender, who the user
        // knows it by; only a mix of senders falls back to the account.
        const bool oneSender = !messages.isEmpty()
            && std::all_of(messages.cbegin(), messages.cend(), [&](const MessageEnvelope &message) {
                   return message.fromAddress == messages.first().fromAddress;
               });
        const QString title =
            oneSender ? senderTitle(messages.first()) : accountEmail.value_or(AppConstants::appShortName());
        groups.append({title, messages});
        break;
    }
    case Grouping::bySender: {
        QHash<QString, QList<MessageEnvelope>> bySender;
        QStringList order;
        for (const MessageEnvelope &message : messages) {
            if (!bySender.contains(message.fromAddress))
                order.append(message.fromAddress);
            bySender[message.fromAddress].append(message);
        }
        for (const QString &address : order) {
            const QList<MessageEnvelope> &group = bySender[address];
            groups.append({senderTitle(group.first()), group});
        }
        break;
    }
    case Grouping::byThread: {
        // Messages without a thread id share one group.
        auto keyOf = [](const MessageEnvelope &message) {
            return message.threadID ? u"t:"_s + *message.threadID : QString();
        };
        QHash<QString, QList<MessageEnvelope>> byThread;
        QStringList order;
        for (const MessageEnvelope &message : messages) {
            if (!byThread.contains(keyOf(message)))
                order.append(keyOf(message));
            byThread[keyOf(message)].append(message);
        }
        for (const QString &thread : order) {
            const QList<MessageEnvelope> &group = byThread[thread];
            const std::optional<QString> &subject = group.first().subject;
            groups.append({subject && !subject->trimmed().isEmpty() ? *subject : u"New thread"_s, group});
        }
        break;
    }
    case Grouping::none:
        for (const MessageEnvelope &message : messages)
            groups.append({senderTitle(message), {message}});
        break;
    }
    return groups;
}

QString EmailNotificationDispatcher::body(const QList<MessageEnvelope> &messages)
{
    if (messages.size() != 1)
        return QString::number(messages.size()) + u" new messages"_s;
    const MessageEnvelope &message = messages.first();
    QString text = message.subject && !message.subject->trimmed().isEmpty() ? *message.subject : u"(No subject)"_s;
    if (!message.snippet)
        return text;
    if (message.snippet->isEmpty())
        return text + u'\n';
    // A new message's preview comes from the first octets of its raw body,
    // which for some mail are MIME structure or encoded data: only what
    // reads as the message's text is shown, as the lists show it.
    const std::optional<QString> readable = Snippet::clean(*message.snippet, SnippetRule::readableAnyLength);
    if (readable && !Snippet::isGarbled(*readable))
        text += u'\n' + *readable;
    return text;
}

} // namespace orvane
