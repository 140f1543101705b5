/*
 * Turns notification preferences into values, labels and list positions for a settings view, and
 * writes the user's choices back. Most values are not cached: getters read the settings with a
 * fallback, and storedValuesChanged() tells the view to ask again. The VIP senders are the
 * exception, held as a working list that is loaded first, edited in memory and then saved whole.
 * Account rows join the roster's accounts with switches kept in the settings, so a change on
 * either side announces them again.
 */
#include "OrvaneUI/Settings/NotificationsSettingsModel.h"

#include "OrvaneCore/Settings/PreferenceKeys.h"
#include "OrvaneCore/Settings/UserDefaults.h"
#include "OrvaneCore/Settings/UserDefaultsBackup.h"
#include "OrvaneCore/Settings/UserFeatureFlags.h"
#include "OrvaneDomain/App/AccountRoster.h"

#include <QLocale>
#include <QTime>
#include <QVariantMap>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace orvane {

namespace {

// The default lies on the slider's grid, two steps above the lowest value. The range has ten
// positions, from 0.5 to 0.95.
constexpr double thresholdDefault = 0.6;
constexpr double thresholdLowest = 0.5;
constexpr double thresholdHighest = 0.95;
constexpr double thresholdStep = 0.05;

// Labels come in allCases() order, and the choose methods index that same order. groupingIndex()
// and digestIndex() cast the enumerator instead, so the enum declarations and their case tables
// must keep the same order.
template<typename E>
QStringList labels()
{
    QStringList out;
    for (E value : allCases<E>())
        out.append(label(value));
    return out;
}

} // namespace

QString label(NotificationGrouping grouping)
{
    switch (grouping) {
    case NotificationGrouping::byAccount:
        return u"By Account"_s;
    case NotificationGrouping::bySender:
        return u"By Sender"_s;
    case NotificationGrouping::byThread:
        return u"By Thread"_s;
    case NotificationGrouping::none:
        return u"No Grouping"_s;
    }
    // Reached only by a value that is none of the enumerators; leaving out a default lets the
    // compiler warn when a new one has no label.
    return {};
}

// The times in these texts are fixed, unlike those of hourLabel(), which follow the system locale.
QString label(DigestSchedule schedule)
{
    switch (schedule) {
    case DigestSchedule::off:
        return u"Off"_s;
    case DigestSchedule::hourly:
        return u"Every Hour"_s;
    case DigestSchedule::everyFourHours:
        return u"Every 4 Hours"_s;
    case DigestSchedule::morning:
        return u"Morning (9 AM)"_s;
    case DigestSchedule::morningEvening:
        return u"Morning & Evening (9 AM / 6 PM)"_s;
    }
    return {};
}

NotificationsSettingsModel::NotificationsSettingsModel(QObject *parent)
    : NotificationsSettingsModel(UserDefaults::standard(), parent)
{
}

NotificationsSettingsModel::NotificationsSettingsModel(UserDefaults &defaults, QObject *parent)
    : SettingsTabModel(defaults, parent)
{
}

NotificationsSettingsModel::~NotificationsSettingsModel() = default;

// Every value is read at each question: a change only has to be announced.
void NotificationsSettingsModel::storedValuesChanged()
{
    Q_EMIT valuesChanged();
    // The account rows carry switches stored in the settings, so they may have changed too. The
    // VIP list is not announced, since its working copy changes only through loading, adding or
    // removing.
    Q_EMIT accountsChanged();
}

void NotificationsSettingsModel::useServices(const ViewServices &services)
{
    // classBegin() leads here, before QML assigns the object's properties. m_roster is a QPointer
    // and turns null if the roster is destroyed, which accounts() checks for.
    services.followAccounts(this, m_roster, [this] { Q_EMIT accountsChanged(); });
}

bool NotificationsSettingsModel::boolSetting(const QString &key, bool fallback) const
{
    // The fallback applies only when no bool can be read; a stored false stays false.
    return defaults().boolValue(key).value_or(fallback);
}

bool NotificationsSettingsModel::notificationsEnabled() const
{
    return boolSetting(prefkeys::notificationsEnabled, true);
}

bool NotificationsSettingsModel::smartNotifications() const
{
    // Read through the feature flag rather than boolSetting(), so the flag's own rule decides the
    // unset case. setSmartNotifications() writes the key of the same flag.
    return UserFeatureFlags::isEnabled(UserFeatureFlag::smartNotifications, defaults());
}

double NotificationsSettingsModel::smartPriorityThreshold() const
{
    // Shown as stored, even outside the slider's range: only moving the
    // slider writes a value of its own.
    return defaults().doubleValue(prefkeys::notificationsSmartPriorityThreshold).value_or(thresholdDefault);
}

QString NotificationsSettingsModel::thresholdText() const
{
    // Only the text is rounded: a stored 0.625 still comes unrounded from
    // smartPriorityThreshold().
    return QLocale::system().toString(smartPriorityThreshold(), 'f', 2);
}

bool NotificationsSettingsModel::soundEnabled() const
{
    return boolSetting(prefkeys::prefNotificationSound, true);
}

bool NotificationsSettingsModel::badgeCountEnabled() const
{
    return boolSetting(prefkeys::badgeCountEnabled, true);
}

NotificationGrouping NotificationsSettingsModel::grouping() const
{
    // A stored "thread" gives byThread and so position 2 in the picker; text that matches no case
    // gives byAccount, position 0.
    return fromString<NotificationGrouping>(defaults().stringForKey(prefkeys::notificationGrouping))
        .value_or(NotificationGrouping::byAccount);
}

QStringList NotificationsSettingsModel::groupingLabels()
{
    return labels<NotificationGrouping>();
}

DigestSchedule NotificationsSettingsModel::digestSchedule() const
{
    // The stored text is the short form from the case table: "4h" reads as everyFourHours,
    // position 2.
    return fromString<DigestSchedule>(defaults().stringForKey(prefkeys::digestSchedule)).value_or(DigestSchedule::off);
}

QStringList NotificationsSettingsModel::digestLabels()
{
    return labels<DigestSchedule>();
}

bool NotificationsSettingsModel::quietHoursEnabled() const
{
    return boolSetting(prefkeys::quietHoursEnabled, false);
}

namespace {
// An hour the picker lists; anything else reads as the default.
int storedHour(const UserDefaults &defaults, const QString &key, int fallback)
{
    const std::optional<qint64> hour = defaults.integerValue(key);
    // The optional is tested before it is dereferenced, and the range is checked on the 64-bit
    // value, before the cast to int could cut it. A stored 24 therefore gives the fallback, and
    // the setting itself is left as it is.
    return hour && *hour >= 0 && *hour <= 23 ? int(*hour) : fallback;
}
} // namespace

// Start and end are independent and are not compared. The defaults, 22 and 7, already have the
// start above the end, a span across midnight.
int NotificationsSettingsModel::quietHoursStart() const
{
    return storedHour(defaults(), prefkeys::quietHoursStart, 22);
}

int NotificationsSettingsModel::quietHoursEnd() const
{
    return storedHour(defaults(), prefkeys::quietHoursEnd, 7);
}

QString NotificationsSettingsModel::hourLabel(int hour)
{
    const QTime time(hour, 0);
    // QTime accepts hours 0 to 23. Other numbers skip the locale and become plain text, so 24
    // gives "24:00"; a valid 0 gives "12 AM" in an English locale.
    if (!time.isValid())
        return QString::number(hour) + u":00"_s;
    return QLocale::system().toString(time, u"h AP"_s);
}

QStringList NotificationsSettingsModel::hourLabels()
{
    QStringList out;
    // Each label's position is its hour, so a picker index can go straight to
    // chooseQuietHoursStart() or chooseQuietHoursEnd().
    for (int hour = 0; hour < 24; ++hour)
        out.append(hourLabel(hour));
    return out;
}

void NotificationsSettingsModel::setNewVIPSender(const QString &text)
{
    // Setting the same text again sends no signal, which keeps a two-way binding with the input
    // field from going round in circles.
    if (text == m_newVIPSender)
        return;
    m_newVIPSender = text;
    Q_EMIT newVIPSenderChanged();
}

QVariantList NotificationsSettingsModel::accounts() const
{
    QVariantList out;
    // Without a roster, before the services are set or after it is gone, the list is empty.
    if (!m_roster)
        return out;
    for (const Account &account : m_roster->accounts()) {
        out.append(QVariantMap{{u"id"_s, account.id},
                               {u"email"_s, account.email},
                               {u"enabled"_s, accountFlag(account.id, u".enabled"_s)},
                               {u"sound"_s, accountFlag(account.id, u".sound"_s)},
                               {u"badge"_s, accountFlag(account.id, u".badge"_s)}});
    }
    return out;
}

void NotificationsSettingsModel::setShowAdvanced(bool shown)
{
    if (shown == m_showAdvanced)
        return;
    m_showAdvanced = shown;
    Q_EMIT showAdvancedChanged();
}

void NotificationsSettingsModel::setNotificationsEnabled(bool on)
{
    write(prefkeys::notificationsEnabled, on);
}

void NotificationsSettingsModel::setSmartNotifications(bool on)
{
    write(key(UserFeatureFlag::smartNotifications), on);
}

void NotificationsSettingsModel::moveThreshold(double value)
{
    // NaN would pass through rounding and clamping unchanged and be stored, so it is dropped here
    // together with the infinities.
    if (!std::isfinite(value))
        return;
    // Snaps to the nearest step counted from the lowest value: 0.78 is 5.6 steps up, rounds to 6
    // and gives 0.8. A position outside the range is caught by the clamp, so 2.0 ends at 0.95 and
    // 0.1 at 0.5.
    const double steps = std::round((value - thresholdLowest) / thresholdStep);
    const double snapped = std::clamp(thresholdLowest + steps * thresholdStep, thresholdLowest, thresholdHighest);
    // Two decimals exactly, so 0.8 is stored as 0.8 and not 0.8000000000000002.
    write(prefkeys::notificationsSmartPriorityThreshold, std::round(snapped * 100) / 100);
}

void NotificationsSettingsModel::setSoundEnabled(bool on)
{
    write(prefkeys::prefNotificationSound, on);
}

void NotificationsSettingsModel::setBadgeCountEnabled(bool on)
{
    write(prefkeys::badgeCountEnabled, on);
}

void NotificationsSettingsModel::chooseGrouping(int index)
{
    const auto cases = allCases<NotificationGrouping>();
    // The sign is checked before the cast to size_t, where a negative index would become a huge
    // one.
    if (index >= 0 && index < int(cases.size()))
        write(prefkeys::notificationGrouping, toString(cases[std::size_t(index)]));
}

void NotificationsSettingsModel::chooseDigest(int index)
{
    const auto cases = allCases<DigestSchedule>();
    // The case's text is stored, not the index: position 4 writes "morning_evening".
    if (index >= 0 && index < int(cases.size()))
        write(prefkeys::digestSchedule, toString(cases[std::size_t(index)]));
}

void NotificationsSettingsModel::setQuietHoursEnabled(bool on)
{
    write(prefkeys::quietHoursEnabled, on);
}

void NotificationsSettingsModel::chooseQuietHoursStart(int hour)
{
    // The same bounds as storedHour(), so an hour accepted here is also read back as chosen.
    // Others leave the stored hour unchanged.
    if (hour >= 0 && hour <= 23)
        write(prefkeys::quietHoursStart, hour);
}

void NotificationsSettingsModel::chooseQuietHoursEnd(int hour)
{
    if (hour >= 0 && hour <= 23)
        write(prefkeys::quietHoursEnd, hour);
}

void NotificationsSettingsModel::loadVIPSenders()
{
    // Must run before the first add or remove: both save the whole working copy, so a copy that
    // was never loaded would replace the stored list. Calling it again discards the copy in favour
    // of what is stored.
    m_vipSenders = defaults().stringArrayValue(prefkeys::notificationsVipSenders).value_or(QStringList{});
    Q_EMIT vipSendersChanged();
}

void NotificationsSettingsModel::addVIPSender()
{
    const QString address = m_newVIPSender.trimmed();
    // A blank or already listed entry returns before the field is cleared, so the typed text
    // stays. Spellings that differ only in capitals count as two entries.
    if (address.isEmpty() || m_vipSenders.contains(address, Qt::CaseSensitive))
        return;
    m_vipSenders.append(address);
    saveVIPSenders();
    // Goes through the setter so that the input field hears of the cleared text.
    setNewVIPSender(QString());
}

void NotificationsSettingsModel::removeVIPSender(const QString &address)
{
    // Removes every exact match. The list is saved, backed up and announced even when nothing
    // matched.
    m_vipSenders.removeAll(address);
    saveVIPSenders();
}

void NotificationsSettingsModel::saveVIPSenders()
{
    // An empty list stays an empty array: the key is never removed.
    write(prefkeys::notificationsVipSenders, m_vipSenders);
    // Comes after the write, so the backup is taken from settings that already have the new list.
    UserDefaultsBackup::backupNow(defaults(), UserDefaultsBackup::defaultBackupPath());
    Q_EMIT vipSendersChanged();
}

QString NotificationsSettingsModel::accountFlagKey(const QString &accountID, const QString &suffix)
{
    // The suffix brings its own dot: id "7" with ".sound" gives "notifications.account.7.sound".
    return u"notifications.account."_s + accountID + suffix;
}

bool NotificationsSettingsModel::accountFlag(const QString &accountID, const QString &suffix) const
{
    return boolSetting(accountFlagKey(accountID, suffix), true);
}

void NotificationsSettingsModel::setAccountFlag(const QString &accountID, const QString &suffix, bool on)
{
    static const QStringList suffixes{u".enabled"_s, u".sound"_s, u".badge"_s};
    // Only the three suffixes that accounts() reads can be written, and an empty id is refused, so
    // a wrong call from QML creates no stray key.
    if (accountID.isEmpty() || !suffixes.contains(suffix))
        return;
    write(accountFlagKey(accountID, suffix), on);
    // As with the VIP list, the backup follows the write so that it includes the new switch.
    UserDefaultsBackup::backupNow(defaults(), UserDefaultsBackup::defaultBackupPath());
}

} // namespace orvane
