#pragma once

#include "OrvaneCore/Async/Task.h"
#include "OrvaneCore/Logging/Log.h"
#include "OrvaneUI/Support/ViewServices.h"
#include "OrvaneDomain/Scheduling/SnoozePreset.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlparserstatus.h>
#include <QtQml/qqmlregistration.h>

#include <memory>

namespace orvane {
class DateProvider;
}

namespace orvane::ui {

ORVANE_LOG_CATEGORY(lcSnoozePopover, "SnoozePopover")

// The state of the reading pane's snooze popover for one message: the five
// preset rows with the moment each stands for now, the custom picker's date,
// and the one repository write a choice makes. Each opening starts afresh
// (begin()); the moment shown in a row and the one stored on its click are
// both counted from "now" of the injected clock, each at its own time.
class SnoozePopoverModel : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT

    // The message snoozed; empty when not exactly one message is selected,
    // and then a choice writes nothing.
    Q_PROPERTY(QString messageID READ messageID WRITE setMessageID NOTIFY messageIDChanged)
    // Each preset row as {id, title, icon, timeText, accessibleName}, in menu order.
    Q_PROPERTY(QVariantList rows READ rows NOTIFY rowsChanged)
    // The custom row, drawn below a divider: {id, title, icon, accessibleName}.
    Q_PROPERTY(QVariantMap customRow READ customRow CONSTANT)
    Q_PROPERTY(bool showCustomPicker READ showCustomPicker WRITE setShowCustomPicker NOTIFY showCustomPickerChanged)
    Q_PROPERTY(QDateTime customDate READ customDate WRITE setCustomDate NOTIFY customDateChanged)
    // The earliest moment the picker offers: "now" when the popover opened.
    Q_PROPERTY(QDateTime pickerMinimum READ pickerMinimum NOTIFY rowsChanged)
    Q_PROPERTY(bool isSnoozing READ isSnoozing NOTIFY isSnoozingChanged)
    // Why the picker's Snooze stored nothing (a moment that has passed, a
    // box that holds no number in range); empty otherwise.
    Q_PROPERTY(QString customError READ customError NOTIFY customErrorChanged)

public:
    explicit SnoozePopoverModel(QObject *parent = nullptr);
    ~SnoozePopoverModel() override;

    // The repository the snooze is written to; without one nothing is.
    void classBegin() override { useServices(ViewServices::of(this)); }
    void componentComplete() override {}
    void useServices(const ViewServices &services) { m_repository = services.repository; }

    // Tests freeze time; the popover itself reads the system's clock.
    void setDateProvider(std::shared_ptr<const DateProvider> dates);
    QDateTime now() const;

    QString messageID() const { return m_messageID; }
    void setMessageID(const QString &messageID);
    QVariantList rows() const { return m_rows; }
    QVariantMap customRow() const;
    bool showCustomPicker() const { return m_showCustomPicker; }
    void setShowCustomPicker(bool show);
    QDateTime customDate() const { return m_customDate; }
    void setCustomDate(const QDateTime &date);
    QDateTime pickerMinimum() const { return m_pickerMinimum; }
    bool isSnoozing() const { return m_isSnoozing; }
    QString customError() const { return m_customError; }

    // The presets with a row of their own, every one but `custom`, in the
    // order they come back from `reference`.
    static QList<SnoozePreset> rowPresets(const QDateTime &reference);
    // How a row shows its moment: "h:mm AP" for today's presets, "ddd, h:mm AP"
    // for tomorrow, "MMM d, h:mm AP" for next week and month, in the system
    // locale; empty for `custom`.
    static QString timeText(SnoozePreset preset, const QDateTime &until);
    // The preset's name with its moment, as a choice offered elsewhere (the
    // list's row menu, the triage panel) reads: "Tonight, 8:00 PM".
    static QString titleWithTime(SnoozePreset preset, const QDateTime &until);
    // "Snooze: Tonight, 8:00 PM"; the title alone without a time; the custom
    // row's own sentence.
    static QString accessibleName(SnoozePreset preset, const QString &timeText);
    // Tomorrow 09:00 on the local clock, counted from `now`.
    static QDateTime defaultCustomDate(const QDateTime &now);

    // A new presentation: picker hidden, its date at the default, nothing
    // being written, and the rows counted from now.
    Q_INVOKABLE void begin();
    // The rows' times again from now.
    Q_INVOKABLE void refreshRows();
    // A row's click, by the preset's id: the custom row opens the picker,
    // another stores its moment counted from now. Ignored while a write runs;
    // a preset that has no moment left by now (Tonight drawn before 20:00,
    // clicked after) stores nothing and leaves the rows.
    Q_INVOKABLE void choose(const QString &presetID);
    // The picker's Cancel: the presets again, the chosen date kept.
    Q_INVOKABLE void cancelCustomPicker();
    // The picker's Snooze: stores the chosen date, unless it is not after
    // now, which is refused with the reason in customError.
    Q_INVOKABLE void snoozeCustom();
    // The picker's Snooze while its hour ("hour") or minute ("minute") box
    // holds text that is no number in range: refused with the reason.
    Q_INVOKABLE void refuseTypedTime(const QString &box);

Q_SIGNALS:
    void messageIDChanged();
    void rowsChanged();
    void showCustomPickerChanged();
    void customDateChanged();
    void isSnoozingChanged();
    void customErrorChanged();
    // The write ended well: the popover closes.
    void snoozed(const QString &messageID, const QDateTime &until);
    // The write was refused (logged); the popover stays open for another choice.
    void snoozeFailed();

private:
    void startSnooze(const QDateTime &until);
    orvane::Task<> performSnooze(QString messageID, QDateTime until);
    void setSnoozing(bool snoozing);
    void setCustomError(const QString &error);

    std::shared_ptr<const DateProvider> m_dates;
    MessageRepository *m_repository = nullptr;
    QString m_messageID;
    QVariantList m_rows;
    bool m_showCustomPicker = false;
    QDateTime m_customDate;
    QDateTime m_pickerMinimum;
    bool m_isSnoozing = false;
    QString m_customError;
};

} // namespace orvane::ui
