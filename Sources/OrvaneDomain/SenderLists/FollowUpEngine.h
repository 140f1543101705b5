#pragma once

#include "OrvaneCore/Async/Task.h"
#include "OrvaneCore/Foundation/DateProvider.h"

#include <QDateTime>
#include <QList>
#include <QLoggingCategory>
#include <QObject>
#include <QString>

#include <memory>

namespace orvane {

class DatabaseManager;
class UserDefaults;

// Sent mail that has gone unanswered for a number of days: a scan after
// every sync of all accounts lists, newest first, at most 50 sent messages
// older than the reminder age and younger than 90 days that no other
// message answers. The list is rebuilt by each scan and kept nowhere;
// dismissing hides an item until the next scan.
//
// Main thread only. A scan never throws; a failed one is logged and leaves
// the list as it was. Every assignment of the list announces itself.
class FollowUpEngine final : public QObject {
    Q_OBJECT

public:
    struct FollowUpItem {
        QString id;
        QString subject;
        // The To addresses as stored: their JSON array text.
        QString recipient;
        QDateTime sentDate;
        qint64 daysSincesSent = 0;
    };

    static const QLoggingCategory &logger();
    static QString enabledKey() { return QStringLiteral("followUp.enabled"); }
    static QString reminderDaysKey() { return QStringLiteral("followUp.reminderDays"); }
    // How far back a scan looks, in calendar days.
    static constexpr qint64 windowDays = 90;
    static constexpr int maximumItems = 50;
    // A stored reminder age is held to this many days either way.
    static constexpr qint64 reminderDaysBound = 100000;
    // The scan's statement; binds the cutoff, the 90-day bound and the
    // number of items.
    static QString scanStatement();

    // `dates` none: the system clock; `settings` none: the standard user
    // defaults.
    explicit FollowUpEngine(DatabaseManager &database, std::shared_ptr<const DateProvider> dates = {},
                            UserDefaults *settings = nullptr, QObject *parent = nullptr);

    // Read from the settings at every use. Default on.
    bool isEnabled() const;
    void setEnabled(bool enabled);
    // Default 3; a negative age puts the cutoff in the future.
    qint64 reminderDays() const;
    void setReminderDays(qint64 days);

    const QList<FollowUpItem> &pendingFollowUps() const { return m_pendingFollowUps; }

    orvane::Task<> scanForFollowUps();
    void dismiss(const QString &messageID);

Q_SIGNALS:
    void pendingFollowUpsChanged();

private:
    UserDefaults &settings() const;
    QDateTime now() const;
    void setPendingFollowUps(QList<FollowUpItem> items);

    DatabaseManager &m_database;
    std::shared_ptr<const DateProvider> m_dates;
    UserDefaults *m_settings;
    QList<FollowUpItem> m_pendingFollowUps;
};

} // namespace orvane
