#pragma once

#include "OrvaneCore/Async/Task.h"
#include "OrvaneCore/Foundation/DateProvider.h"
#include "OrvaneCore/Mail/MessageEnvelope.h"

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QPair>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace orvane {

class UserDefaults;
class WorkflowStore;

// Turns one account's newly synchronised messages into user notifications,
// at once (grouped) or collected into a digest shown at scheduled times.
// Every setting is read from the standard user defaults when it is needed, so
// a change applies to the next batch; the digest's running totals live there
// too. Notifications go to NotificationDispatchRegistry::current(), which a
// process without a desktop leaves at the no-op dispatcher.
//
// Main thread only.
class EmailNotificationDispatcher {
public:
    enum class DigestSchedule { off, hourly, everyFourHours, morning, morningEvening };
    enum class Grouping { byAccount, bySender, byThread, none };

    // How important a message looks, 0 to 1; the smart mode notifies those
    // at or above the user's threshold.
    using PriorityScorer = std::function<orvane::Task<double>(MessageEnvelope)>;

    // `prioritySenders` is the store of the senders whose mail always
    // notifies; it outlives the dispatcher.
    explicit EmailNotificationDispatcher(WorkflowStore &prioritySenders,
                                         const DateProvider &clock = SystemDateProvider::shared());
    EmailNotificationDispatcher(const EmailNotificationDispatcher &) = delete;
    EmailNotificationDispatcher &operator=(const EmailNotificationDispatcher &) = delete;

    // The scorer of the smart mode. Until one is installed the smart mode has
    // nothing to score with and the ordinary rules (quiet hours, the
    // account's switch) decide.
    void setPriorityScorer(PriorityScorer scorer) { m_scorer = std::move(scorer); }

    // One batch of new mail of an account. Never fails.
    orvane::Task<> handleNewMessages(QString accountID, std::optional<QString> accountEmail,
                                     QList<MessageEnvelope> messages);

    // Clears the running digest (not its last fire date): called when the
    // digest notification has been shown or answered. The digest lives in
    // the standard settings, so no dispatcher is needed for it.
    static void resetDigestAccumulatorsAfterDelivery();

    // The rules below are public so their tables can be checked on their own.
    static QString accountEnabledKey(const QString &accountID);
    static QString accountSoundKey(const QString &accountID);
    bool isQuietHoursActive(const QDateTime &now) const;
    static QList<QPair<QString, QList<MessageEnvelope>>> grouped(const QList<MessageEnvelope> &messages,
                                                                 Grouping grouping,
                                                                 const std::optional<QString> &accountEmail);
    static QString body(const QList<MessageEnvelope> &messages);
    static std::optional<QDateTime> nextDigestDate(DigestSchedule schedule, const QDateTime &now);
    static QString digestBodyLine(qint64 totalCount, const QMap<QString, qint64> &countsByAccount,
                                  const QMap<QString, QString> &emailsByAccount, const QStringList &sampleSubjects);

    static DigestSchedule digestScheduleFromString(const QString &text);
    static Grouping groupingFromString(const QString &text);

    static const QString digestPendingCountKey;
    static const QString digestPendingSubjectsKey;
    static const QString digestCountsByAccountKey;
    static const QString digestEmailsByAccountKey;
    static const QString digestNextFireDateKey;
    static const QString digestExpectedDeliveryAtKey;

private:
    orvane::Task<bool> shouldNotify(MessageEnvelope message, QString accountID);
    void deliverImmediate(const QString &accountID, const std::optional<QString> &accountEmail,
                          const QList<MessageEnvelope> &messages);
    void scheduleDigest(DigestSchedule schedule, const QString &accountID, const std::optional<QString> &accountEmail,
                        const QList<MessageEnvelope> &messages);

    static UserDefaults &defaults();

    WorkflowStore &m_prioritySenders;
    const DateProvider &m_clock;
    PriorityScorer m_scorer;
};

} // namespace orvane
