/*
 * Translates between the General tab's pickers, switches and sliders and the preference values
 * behind them. Two static tables map the names used by the page to a key, a fallback and, for
 * pickers, the rows; lookups by name go through them in both directions. A change of stored values
 * bumps a revision and emits valuesChanged, which makes bindings to invokables run again. The
 * default account also depends on the roster that useServices hands over. The two vacation dates
 * live in members until a pick, or switching the responder on, stores them.
 */
#include "OrvaneUI/Settings/GeneralSettingsModel.h"

#include "OrvaneCore/App/AppConstants.h"
#include "OrvaneCore/Mail/AfterActionBehavior.h"
#include "OrvaneCore/Settings/MailActionChoices.h"
#include "OrvaneCore/Settings/PreferenceKeys.h"
#include "OrvaneCore/Settings/UserDefaults.h"
#include "OrvaneCore/Settings/UserFeatureFlags.h"
#include "OrvaneCore/Settings/VacationResponder.h"
#include "OrvaneDomain/App/AccountRoster.h"

#include <QUuid>
#include <QVariantMap>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace orvane {

namespace {

const QString vacationEnabledKey = u"orvane.vacation.enabled"_s;
const QString vacationMessageKey = u"orvane.vacation.message"_s;
const QString vacationStartKey = u"orvane.vacation.startDate"_s;
const QString vacationEndKey = u"orvane.vacation.endDate"_s;
const QString vacationPeriodKey = u"orvane.vacation.periodID"_s;

// What the reading pane waits while "general.markAsReadDelay" is unset.
constexpr double markAsReadUnset = 1.5;
// In minutes, and it has to be the number of a listed CheckFrequency: rowIndex compares it with
// the rows, so 7 would show no row for an account without a stored interval.
constexpr int defaultSyncInterval = 5;

struct ChoiceRow {
    QString label;
    QVariant value; // an integer or a text, as stored
};

struct Choice {
    QString key;
    QList<ChoiceRow> rows;
    // Its type decides how rowIndex reads the store: a qint64 asks for an integer, a QString for a
    // text. The rows must carry the same type.
    QVariant fallback;
};

QList<ChoiceRow> frequencyRows()
{
    QList<ChoiceRow> rows;
    for (CheckFrequency frequency : allCheckFrequencies())
        rows.append({label(frequency), QVariant(qint64(frequency))});
    return rows;
}

// The stored value is the enum's text, not its position, so reordering the enumerators leaves
// earlier picks valid. BadgeCountSource::primaryOnly, for example, is shown as "Primary Accounts
// Only" and stored as "primary".
template<typename E>
QList<ChoiceRow> enumRows()
{
    QList<ChoiceRow> rows;
    for (E value : allCases<E>())
        rows.append({label(value), toString(value)});
    return rows;
}

QList<ChoiceRow> swipeRows()
{
    QList<ChoiceRow> rows;
    for (SwipeAction action : allSwipeActions())
        rows.append({title(action), toString(action)});
    return rows;
}

QList<ChoiceRow> afterActionRows()
{
    QList<ChoiceRow> rows;
    for (AfterActionBehavior behavior : allCases<AfterActionBehavior>())
        rows.append({displayName(behavior), toString(behavior)});
    return rows;
}

// Built on the first call, so the keys it copies need not be initialised before this file's own
// statics. Callers hold iterators into the table, which is never changed afterwards.
const QHash<QString, Choice> &choices()
{
    static const QHash<QString, Choice> table{
        {u"checkFrequency"_s, {prefkeys::generalCheckFrequency, frequencyRows(), qint64(5)}},
        {u"textSize"_s,
         {prefkeys::generalTextSize,
          {{u"Small (12px)"_s, qint64(12)},
           {u"Default (14px)"_s, qint64(14)},
           {u"Medium (16px)"_s, qint64(16)},
           {u"Large (18px)"_s, qint64(18)},
           {u"Extra Large (20px)"_s, qint64(20)}},
          qint64(14)}},
        {u"previewLines"_s,
         {prefkeys::prefShowPreviewLines,
          {{u"None"_s, qint64(0)}, {u"1 line"_s, qint64(1)}, {u"2 lines"_s, qint64(2)}, {u"3 lines"_s, qint64(3)}},
          qint64(2)}},
        {u"inboxStyle"_s,
         {prefkeys::generalInboxStyle,
          {{u"Split (Primary / Other)"_s, u"split"_s}, {u"All messages together"_s, u"unified"_s}},
          u"split"_s}},
        {u"afterAction"_s, {prefkeys::generalAfterActionBehavior, afterActionRows(), u"return"_s}},
        {u"swipeLeading"_s, {SwipePreferences::leadingKey(), swipeRows(), u"archive"_s}},
        {u"swipeTrailing"_s, {SwipePreferences::trailingKey(), swipeRows(), u"delete"_s}},
        {u"folderBehavior"_s,
         {prefkeys::generalDefaultFolderBehavior, enumRows<DefaultFolderBehavior>(), u"all_inboxes"_s}},
        {u"badgeCountSource"_s, {prefkeys::generalBadgeCountSource, enumRows<BadgeCountSource>(), u"all"_s}},
        {u"soundName"_s,
         {prefkeys::generalSoundName,
          {{u"Default"_s, u"default"_s},
           {u"Subtle"_s, u"subtle"_s},
           {u"Classic"_s, u"classic"_s},
           {u"None"_s, u"none"_s}},
          u"default"_s}},
    };
    return table;
}

struct GeneralToggle {
    QString key;
    bool fallback;
};

const QHash<QString, GeneralToggle> &generalToggles()
{
    static const QHash<QString, GeneralToggle> table{
        {u"launchAtLogin"_s, {prefkeys::generalLaunchAtLogin, true}},
        {u"showMenuBarAgent"_s, {UserFeatureFlags::showMenuBarAgentKey(), true}},
        {u"showDockBadge"_s, {prefkeys::prefShowUnreadBadge, true}},
        {u"playSounds"_s, {prefkeys::generalPlaySounds, true}},
        {u"emptyTrashOnQuit"_s, {u"general.emptyTrashOnQuit"_s, false}},
    };
    return table;
}

// The row carrying the value under `key`: the fallback's row while nothing
// is stored, none for a value of another type or that no row carries.
int rowIndex(const UserDefaults &defaults, const QString &key, const QList<ChoiceRow> &rows, const QVariant &fallback)
{
    // qint64 is long long in Qt, so its QVariant reports LongLong. A fallback written as a plain
    // int would be taken for a text here.
    const bool integers = fallback.typeId() == QMetaType::LongLong;
    QVariant shown = fallback;
    // Presence is tested apart from the typed read: an absent key shows the fallback, while a
    // stored value that cannot be read as the wanted type gives -1 and not the fallback.
    if (defaults.object(key)) {
        if (integers) {
            const std::optional<qint64> stored = defaults.integerValue(key);
            if (!stored)
                return -1;
            shown = *stored;
        } else {
            const std::optional<QString> stored = defaults.stringValue(key);
            if (!stored)
                return -1;
            shown = *stored;
        }
    }
    // Exact match, no rounding: for "textSize" a stored 16 gives row 2, and a stored 15 gives -1.
    for (qsizetype i = 0; i < rows.size(); ++i) {
        if (rows.at(i).value == shown)
            return int(i);
    }
    return -1;
}

} // namespace

QList<CheckFrequency> allCheckFrequencies()
{
    // This order is the row order of both frequency pickers, and a picked index is turned back
    // into minutes through it. An enumerator left out here is neither offered nor recognised by
    // checkFrequencyFromValue.
    return {CheckFrequency::manual, CheckFrequency::oneMinute, CheckFrequency::fiveMinutes,
            CheckFrequency::fifteenMinutes, CheckFrequency::thirtyMinutes, CheckFrequency::sixtyMinutes};
}

std::optional<CheckFrequency> checkFrequencyFromValue(qint64 minutes)
{
    // Looked up rather than cast, so a number without an enumerator is refused: 15 gives
    // fifteenMinutes, 10 gives nothing.
    for (CheckFrequency frequency : allCheckFrequencies()) {
        if (qint64(frequency) == minutes)
            return frequency;
    }
    return std::nullopt;
}

QString label(CheckFrequency frequency)
{
    switch (frequency) {
    case CheckFrequency::manual:
        return u"Manually"_s;
    case CheckFrequency::oneMinute:
        return u"Every minute"_s;
    case CheckFrequency::fiveMinutes:
        return u"Every 5 minutes"_s;
    case CheckFrequency::fifteenMinutes:
        return u"Every 15 minutes"_s;
    case CheckFrequency::thirtyMinutes:
        return u"Every 30 minutes"_s;
    case CheckFrequency::sixtyMinutes:
        return u"Every hour"_s;
    }
    return {};
}

QString label(BadgeCountSource source)
{
    switch (source) {
    case BadgeCountSource::allInboxes:
        return u"All Inboxes"_s;
    case BadgeCountSource::primaryOnly:
        return u"Primary Accounts Only"_s;
    case BadgeCountSource::none:
        return u"None"_s;
    }
    return {};
}

QString label(DefaultFolderBehavior behavior)
{
    switch (behavior) {
    case DefaultFolderBehavior::allInboxes:
        return u"All Inboxes"_s;
    case DefaultFolderBehavior::lastSelected:
        return u"Last Selected Folder"_s;
    case DefaultFolderBehavior::primaryInbox:
        return u"Primary Account Inbox"_s;
    }
    return {};
}

GeneralSettingsModel::GeneralSettingsModel(QObject *parent) : GeneralSettingsModel(UserDefaults::standard(), parent) {}

GeneralSettingsModel::GeneralSettingsModel(UserDefaults &defaults, QObject *parent)
    : GeneralSettingsModel(defaults, QDateTime::currentDateTime(), parent)
{
}

// Start and end derive from the same moment, so the period's length does not hang on two readings
// of the clock. Nothing is stored yet.
GeneralSettingsModel::GeneralSettingsModel(UserDefaults &defaults, const QDateTime &createdAt, QObject *parent)
    : SettingsTabModel(defaults, parent), m_vacationStart(createdAt),
      m_vacationEnd(VacationResponder::defaultEndDate(createdAt))
{
}

GeneralSettingsModel::~GeneralSettingsModel() = default;

void GeneralSettingsModel::storedValuesChanged()
{
    // Raised before the signal, so a binding that runs during it already reads the new number.
    ++m_revision;
    Q_EMIT valuesChanged();
}

void GeneralSettingsModel::useServices(const ViewServices &services)
{
    // A roster change also has to count as a stored change, because defaultAccountIndex depends on
    // the roster but notifies through valuesChanged. The labels are announced first, then the
    // index into them.
    services.followAccounts(this, m_roster, [this] {
        Q_EMIT accountsChanged();
        storedValuesChanged();
    });
}

QVariantList GeneralSettingsModel::accounts() const
{
    QVariantList list;
    if (!m_roster)
        return list;
    for (const Account &account : m_roster->accounts()) {
        list.append(QVariantMap{{u"id"_s, account.id},
                                {u"email"_s, account.email},
                                {u"label"_s, account.displayName + u" ("_s + account.email + u')'}});
    }
    return list;
}

QStringList GeneralSettingsModel::defaultAccountLabels() const
{
    QStringList labels;
    for (const QVariant &account : accounts())
        labels.append(account.toMap().value(u"label"_s).toString());
    // The single "None" row gives index 0, which defaultAccountIndex returns without accounts, a
    // row to point at.
    return labels.isEmpty() ? QStringList{u"None"_s} : labels;
}

int GeneralSettingsModel::defaultAccountIndex() const
{
    if (!m_roster || m_roster->accounts().isEmpty())
        return 0;
    const QString stored = defaults().stringForKey(prefkeys::prefDefaultAccountID);
    const QList<Account> &list = m_roster->accounts();
    if (!stored.isEmpty()) {
        for (qsizetype i = 0; i < list.size(); ++i) {
            if (list.at(i).id == stored)
                return int(i);
        }
    }
    // An id that is no longer listed stays in the store, so the earlier pick shows again once that
    // account is back in the roster.
    return 0;
}

void GeneralSettingsModel::chooseDefaultAccount(int index)
{
    if (!m_roster || m_roster->accounts().isEmpty()) {
        if (index == 0)
            write(prefkeys::prefDefaultAccountID, QString());
        return;
    }
    const QList<Account> &list = m_roster->accounts();
    // An index outside the current list, such as -1 for no selection, is dropped and the stored id
    // stays.
    if (index >= 0 && index < list.size())
        write(prefkeys::prefDefaultAccountID, list.at(index).id);
}

QStringList GeneralSettingsModel::choiceLabels(const QString &choice) const
{
    QStringList labels;
    const auto found = choices().constFind(choice);
    if (found != choices().cend()) {
        for (const ChoiceRow &row : found->rows)
            labels.append(row.label);
    }
    return labels;
}

int GeneralSettingsModel::choiceIndex(const QString &choice) const
{
    const auto found = choices().constFind(choice);
    return found == choices().cend() ? -1 : rowIndex(defaults(), found->key, found->rows, found->fallback);
}

void GeneralSettingsModel::choose(const QString &choice, int index)
{
    const auto found = choices().constFind(choice);
    // What is stored is the row's value, not its index: row 2 of "textSize" writes 16. An unknown
    // name or an index out of range writes nothing.
    if (found != choices().cend() && index >= 0 && index < found->rows.size())
        write(found->key, found->rows.at(index).value);
}

bool GeneralSettingsModel::isOn(const QString &toggle) const
{
    const auto found = generalToggles().constFind(toggle);
    // An unknown name reads as off. For a known one the table's fallback applies until a value is
    // stored, so "playSounds" is on until someone stores false.
    return found != generalToggles().cend() && defaults().boolValue(found->key).value_or(found->fallback);
}

void GeneralSettingsModel::setOn(const QString &toggle, bool on)
{
    // The menu-bar switch writes its one key only: the status-bar item reads
    // it, and the feature switch of the same name reads it first.
    const auto found = generalToggles().constFind(toggle);
    if (found != generalToggles().cend())
        write(found->key, on);
}

QString GeneralSettingsModel::launchAtLoginLabel() const
{
    return u"Open "_s + AppConstants::appName() + u" at login"_s;
}

QString GeneralSettingsModel::menuBarAgentDetail() const
{
    return u"Keep "_s + AppConstants::appName() + u" visible in the menu bar while running in the background."_s;
}

bool GeneralSettingsModel::showsSwipeActions() const
{
    return UserFeatureFlags::isEnabled(UserFeatureFlag::swipeConfig, defaults());
}

QString GeneralSettingsModel::syncIntervalKey(const QString &accountID)
{
    return u"general.syncInterval."_s + accountID;
}

int GeneralSettingsModel::syncIntervalIndex(const QString &accountID) const
{
    // The fallback does not follow the "checkFrequency" choice: with that set to 15, an account
    // without its own interval still shows "Every 5 minutes".
    return rowIndex(defaults(), syncIntervalKey(accountID), frequencyRows(), qint64(defaultSyncInterval));
}

void GeneralSettingsModel::chooseSyncInterval(const QString &accountID, int index)
{
    const QList<ChoiceRow> rows = frequencyRows();
    // An empty id would write to the bare prefix, a key that belongs to no account.
    if (!accountID.isEmpty() && index >= 0 && index < rows.size())
        write(syncIntervalKey(accountID), rows.at(index).value);
}

bool GeneralSettingsModel::vacationEnabled() const
{
    return defaults().boolForKey(vacationEnabledKey, false);
}

QString GeneralSettingsModel::vacationMessage() const
{
    return defaults().stringForKey(vacationMessageKey);
}

void GeneralSettingsModel::loadVacationDates()
{
    // Each date is replaced only when its own key holds one, so a stored start alone leaves the
    // page's end as it was. Converting to local time keeps the moment and changes how it is
    // expressed.
    if (const std::optional<QDateTime> start = defaults().dateValue(vacationStartKey))
        m_vacationStart = start->toLocalTime();
    if (const std::optional<QDateTime> end = defaults().dateValue(vacationEndKey))
        m_vacationEnd = end->toLocalTime();
    Q_EMIT vacationDatesChanged();
}

void GeneralSettingsModel::setVacationEnabled(bool on)
{
    // Read before the write below, which would otherwise make the switch look as if it had been on
    // already.
    const bool wasOn = vacationEnabled();
    write(vacationEnabledKey, on);
    // Setting an already enabled switch again must not start a new period, since a new id would
    // let senders be answered a second time.
    if (!on || wasOn)
        return;
    // A new period: the pipeline answers each sender once per period id.
    write(vacationPeriodKey, QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());
    // The dates shown on the page are stored even when the user picked neither, so the new period
    // does not keep those of an earlier one.
    write(vacationStartKey, m_vacationStart);
    write(vacationEndKey, m_vacationEnd);
}

void GeneralSettingsModel::setVacationMessage(const QString &text)
{
    if (text != vacationMessage())
        write(vacationMessageKey, text);
}

namespace {
// `date`'s calendar day at `kept`'s local time of day.
QDateTime onDay(const QDateTime &kept, const QDateTime &date)
{
    if (!date.isValid())
        return kept;
    // With 09:30 kept and midnight of another day picked, the result is that day at 09:30. The
    // pick is made local before its date is taken, as a UTC moment near midnight can fall on a
    // different local day.
    return QDateTime(date.toLocalTime().date(), kept.toLocalTime().time());
}
} // namespace

void GeneralSettingsModel::pickVacationStartDate(const QDateTime &picked)
{
    // An invalid pick leaves the member as it was, and the write below then stores that kept
    // start. Picks are stored whether or not the responder is on.
    m_vacationStart = onDay(m_vacationStart, picked);
    Q_EMIT vacationDatesChanged();
    write(vacationStartKey, m_vacationStart);
}

void GeneralSettingsModel::pickVacationEndDate(const QDateTime &picked)
{
    m_vacationEnd = onDay(m_vacationEnd, picked);
    Q_EMIT vacationDatesChanged();
    write(vacationEndKey, m_vacationEnd);
}

double GeneralSettingsModel::markAsReadDelay() const
{
    return defaults().doubleValue(prefkeys::generalMarkAsReadDelay).value_or(markAsReadUnset);
}

QString GeneralSettingsModel::delayText(double seconds)
{
    // Comparing with exactly 0 works because moveMarkAsReadDelay stores multiples of 0.5, which a
    // double holds exactly. A delay of 2 reads "2.0s".
    return seconds == 0 ? u"Immediately"_s : QString::number(seconds, 'f', 1) + u's';
}

QString GeneralSettingsModel::markAsReadText() const
{
    return delayText(markAsReadDelay());
}

void GeneralSettingsModel::moveMarkAsReadDelay(double seconds)
{
    // NaN has to be stopped here, because it would pass through round and clamp unchanged and be
    // stored.
    if (!std::isfinite(seconds))
        return;
    // Doubling, rounding and halving snaps to half seconds: 2.3 becomes 4.6, then 5, then 2.5. The
    // clamp follows, so 7 ends as 5 and -1 as 0.
    write(prefkeys::generalMarkAsReadDelay, std::clamp(std::round(seconds * 2) / 2, 0.0, 5.0));
}

} // namespace orvane
