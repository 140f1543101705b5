/*
 * Drives the snooze popover: it works out the preset rows and their texts from the clock, takes a
 * preset or a custom date, and writes one snooze to the repository. choose() and snoozeCustom()
 * both end in startSnooze(), which raises the busy flag and detaches performSnooze(); that
 * coroutine does the write, signals the outcome and lowers the flag. While the flag is up, new
 * choices are ignored. The setters signal only on a real change, and begin() uses them to return
 * to the opening state.
 */
#include "OrvaneUI/Companions/SnoozePopoverModel.h"

#include "OrvaneCore/Async/Async.h"
#include "OrvaneCore/Foundation/DateProvider.h"
#include "OrvaneCore/Foundation/OrvaneError.h"
#include "OrvaneDomain/Scheduling/SnoozeWaker.h"
#include "OrvaneDomain/Repository/MessageRepository.h"
#include "OrvaneDomain/Scheduling/LocalCalendar.h"

#include <QLocale>
#include <QPointer>

using namespace Qt::StringLiterals;

namespace orvane::ui {

namespace {

// The three row patterns with the system locale as it was on first use,
// shared by every popover: no pattern is rebuilt while rows are drawn.
struct RowFormats {
    QLocale locale = QLocale::system();
    QString clock = u"h:mm AP"_s;
    QString weekdayClock = u"ddd, h:mm AP"_s;
    QString dayClock = u"MMM d, h:mm AP"_s;
};

const RowFormats &rowFormats()
{
    static const RowFormats formats;
    return formats;
}

// `custom` is also what an unknown id returns, so the caller has to check `found` before it uses
// the result.
SnoozePreset presetFromID(const QString &id, bool *found)
{
    for (SnoozePreset preset : allSnoozePresets()) {
        if (snoozePresetID(preset) == id) {
            *found = true;
            return preset;
        }
    }
    *found = false;
    return SnoozePreset::custom;
}

} // namespace

SnoozePopoverModel::SnoozePopoverModel(QObject *parent) : QObject(parent)
{
    begin();
}

SnoozePopoverModel::~SnoozePopoverModel() = default;

void SnoozePopoverModel::setDateProvider(std::shared_ptr<const DateProvider> dates)
{
    m_dates = std::move(dates);
    // The rows, the default date and the picker's minimum were counted from the previous clock, so
    // they are counted anew.
    begin();
}

QDateTime SnoozePopoverModel::now() const
{
    return m_dates ? m_dates->now() : QDateTime::currentDateTimeUtc();
}

void SnoozePopoverModel::setMessageID(const QString &messageID)
{
    if (messageID == m_messageID)
        return;
    m_messageID = messageID;
    emit messageIDChanged();
}

QList<SnoozePreset> SnoozePopoverModel::rowPresets(const QDateTime &reference)
{
    return snoozePresetsByTime(reference);
}

QString SnoozePopoverModel::timeText(SnoozePreset preset, const QDateTime &until)
{
    const RowFormats &formats = rowFormats();
    // Moments may come in UTC, as now() gives them without a provider; formatted unconverted they
    // would show UTC's hour, not the user's.
    const QDateTime local = until.toLocalTime();
    switch (preset) {
    case SnoozePreset::laterToday:
    case SnoozePreset::tonight:
        return formats.locale.toString(local, formats.clock);
    case SnoozePreset::tomorrow:
        return formats.locale.toString(local, formats.weekdayClock);
    case SnoozePreset::nextWeek:
    case SnoozePreset::nextMonth:
        return formats.locale.toString(local, formats.dayClock);
    case SnoozePreset::custom:
        break;
    }
    return {};
}

QString SnoozePopoverModel::titleWithTime(SnoozePreset preset, const QDateTime &until)
{
    return u"%1, %2"_s.arg(displayName(preset), timeText(preset, until));
}

QString SnoozePopoverModel::accessibleName(SnoozePreset preset, const QString &timeText)
{
    if (preset == SnoozePreset::custom)
        return u"Pick a custom date"_s;
    if (timeText.isEmpty())
        return displayName(preset);
    return u"Snooze: %1, %2"_s.arg(displayName(preset), timeText);
}

QDateTime SnoozePopoverModel::defaultCustomDate(const QDateTime &now)
{
    // The local date is taken before the day is added, because UTC may already be on another date:
    // at 23:30 local on 3 May the answer is 4 May, 09:00.
    const QDate tomorrow = now.toLocalTime().date().addDays(1);
    const QDate day = tomorrow.isValid() ? tomorrow : now.toLocalTime().date();
    if (const std::optional<QDateTime> nine = LocalCalendar::instant(day, QTime(9, 0)))
        return *nine;
    // Reached when the calendar gives no instant for nine o'clock; 24 hours from now still lies
    // ahead.
    return now.addSecs(86400);
}

QVariantMap SnoozePopoverModel::customRow() const
{
    const SnoozePreset custom = SnoozePreset::custom;
    return {{u"id"_s, snoozePresetID(custom)},
            {u"title"_s, displayName(custom)},
            {u"icon"_s, iconName(custom)},
            {u"accessibleName"_s, accessibleName(custom, {})}};
}

void SnoozePopoverModel::begin()
{
    setShowCustomPicker(false);
    setCustomDate(defaultCustomDate(now()));
    setSnoozing(false);
    // Needed besides setCustomDate(), which returns early and keeps the error when the date is
    // already the default.
    setCustomError({});
    refreshRows();
}

void SnoozePopoverModel::refreshRows()
{
    // One reading of the clock serves all rows and the picker's minimum, so they cannot straddle a
    // minute or midnight.
    const QDateTime reference = now();
    QVariantList rows;
    for (SnoozePreset preset : rowPresets(reference)) {
        const std::optional<QDateTime> until = targetDate(preset, reference);
        const QString time = until ? timeText(preset, *until) : QString();
        rows.append(QVariantMap{{u"id"_s, snoozePresetID(preset)},
                                {u"title"_s, displayName(preset)},
                                {u"icon"_s, iconName(preset)},
                                {u"timeText"_s, time},
                                {u"accessibleName"_s, accessibleName(preset, time)}});
    }
    m_rows = std::move(rows);
    // Set before the signal, since pickerMinimum has no signal of its own and is read again on
    // rowsChanged.
    m_pickerMinimum = reference;
    emit rowsChanged();
}

void SnoozePopoverModel::setShowCustomPicker(bool show)
{
    if (show == m_showCustomPicker)
        return;
    m_showCustomPicker = show;
    emit showCustomPickerChanged();
}

void SnoozePopoverModel::setCustomDate(const QDateTime &date)
{
    if (date == m_customDate)
        return;
    m_customDate = date;
    // A new choice answers the refusal of the one before.
    setCustomError({});
    emit customDateChanged();
}

void SnoozePopoverModel::setCustomError(const QString &error)
{
    if (error == m_customError)
        return;
    m_customError = error;
    emit customErrorChanged();
}

void SnoozePopoverModel::cancelCustomPicker()
{
    setCustomError({});
    setShowCustomPicker(false);
}

void SnoozePopoverModel::setSnoozing(bool snoozing)
{
    if (snoozing == m_isSnoozing)
        return;
    m_isSnoozing = snoozing;
    emit isSnoozingChanged();
}

void SnoozePopoverModel::choose(const QString &presetID)
{
    if (m_isSnoozing)
        return;
    bool found = false;
    const SnoozePreset preset = presetFromID(presetID, &found);
    if (!found)
        return;
    if (preset == SnoozePreset::custom) {
        setShowCustomPicker(true);
        return;
    }
    // Counted again now: a minute may have passed since the row was drawn,
    // and with it the preset's moment (the rows then show what is left).
    if (const std::optional<QDateTime> until = targetDate(preset, now()))
        startSnooze(*until);
    else
        refreshRows();
}

void SnoozePopoverModel::snoozeCustom()
{
    if (m_isSnoozing)
        return;
    // A moment that has come already would wake the message at once: the
    // user is told, and picks again.
    if (!m_customDate.isValid() || m_customDate <= now()) {
        const RowFormats &formats = rowFormats();
        const QString moment = m_customDate.isValid()
            ? formats.locale.toString(m_customDate.toLocalTime(), formats.dayClock)
            : u"That moment"_s;
        setCustomError(u"%1 has passed. Pick a later time."_s.arg(moment));
        return;
    }
    setCustomError({});
    startSnooze(m_customDate);
}

void SnoozePopoverModel::refuseTypedTime(const QString &box)
{
    if (m_isSnoozing)
        return;
    // Any box name other than "minute" gets the hour's text.
    setCustomError(box == "minute"_L1 ? u"Type the minute as a number from 0 to 59."_s
                                      : u"Type the hour as a number from 0 to 23."_s);
}

void SnoozePopoverModel::startSnooze(const QDateTime &until)
{
    // Left before the flag is raised: no coroutine would run to lower it again, and the popover
    // would ignore later choices.
    if (m_messageID.isEmpty() || !until.isValid())
        return;
    setSnoozing(true);
    // Not tied to the popover's life: a write under way completes.
    detach(performSnooze(m_messageID, until), u"snooze popover: snooze"_s);
}

// Both arguments are taken by value, because the coroutine can outlive the call and references
// could dangle once it is suspended.
orvane::Task<> SnoozePopoverModel::performSnooze(QString messageID, QDateTime until)
{
    // The write can outlast the model. `self` turns null when the model is destroyed, and the
    // repository pointer is copied out so that nothing is read from `this` after the wait.
    const QPointer<SnoozePopoverModel> self(this);
    MessageRepository *repository = m_repository;
    // Stays false without a repository as well as after an exception, so both end in
    // snoozeFailed().
    bool stored = false;
    try {
        if (repository) {
            co_await repository->state().snooze(messageID, until);
            stored = true;
        }
    } catch (const std::exception &failure) {
        qCCritical(lcSnoozePopover, "Unhandled error in SnoozePopover: %s",
                   qUtf8Printable(privateValue(errorDescription(failure))));
    }
    if (!self)
        co_return;
    if (stored) {
        SnoozeWaker::noteSnoozed();
        emit self->snoozed(messageID, until);
    }
    else
        emit self->snoozeFailed();
    // Lowered last, on success and failure alike, so a choice made directly from a handler of the
    // signals above is still ignored unless begin() has run.
    self->setSnoozing(false);
}

} // namespace orvane::ui
