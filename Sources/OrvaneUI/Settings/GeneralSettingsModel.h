#pragma once

#include "OrvaneCore/Mail/EnumText.h"
#include "OrvaneUI/Settings/SettingsTabModel.h"
#include "OrvaneUI/Support/ViewServices.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>
#include <QtQml/qqmlparserstatus.h>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace orvane {

class AccountRoster;
class UserDefaults;

// How often mail is fetched, in minutes: the rows of "Check for new mail:"
// and of each account's own interval.
enum class CheckFrequency { manual = 0, oneMinute = 1, fiveMinutes = 5, fifteenMinutes = 15, thirtyMinutes = 30, sixtyMinutes = 60 };
QList<CheckFrequency> allCheckFrequencies();
std::optional<CheckFrequency> checkFrequencyFromValue(qint64 minutes);
QString label(CheckFrequency frequency);

// What the dock badge counts, under "general.badgeCountSource".
enum class BadgeCountSource { allInboxes, primaryOnly, none };
template<>
struct EnumText<BadgeCountSource> {
    static constexpr std::pair<BadgeCountSource, std::string_view> cases[] = {
        {BadgeCountSource::allInboxes, "all"},
        {BadgeCountSource::primaryOnly, "primary"},
        {BadgeCountSource::none, "none"},
    };
};
QString label(BadgeCountSource source);

// The folder shown at launch, under "general.defaultFolderBehavior".
enum class DefaultFolderBehavior { allInboxes, lastSelected, primaryInbox };
template<>
struct EnumText<DefaultFolderBehavior> {
    static constexpr std::pair<DefaultFolderBehavior, std::string_view> cases[] = {
        {DefaultFolderBehavior::allInboxes, "all_inboxes"},
        {DefaultFolderBehavior::lastSelected, "last_selected"},
        {DefaultFolderBehavior::primaryInbox, "primary_inbox"},
    };
};
QString label(DefaultFolderBehavior behavior);

// The General tab. Its pickers are named choices ("checkFrequency",
// "textSize", ...): each offers rows of a label and a stored value, shows the
// row of the stored value (the tab's default while the key holds nothing, no
// row for a value no row carries) and writes only when the user picks a row.
// The two vacation dates are the page's own until a handler stores them.
//
// Of the program it uses the accounts only, the roster of the view services.
class GeneralSettingsModel : public SettingsTabModel, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    // Bumped at every change of a stored value, for bindings to invokables.
    Q_PROPERTY(int revision READ revision NOTIFY valuesChanged)
    // [{ id, email, label }] in the roster's order.
    Q_PROPERTY(QVariantList accounts READ accounts NOTIFY accountsChanged)
    // "None" alone without accounts, else one "Name (address)" per account.
    Q_PROPERTY(QStringList defaultAccountLabels READ defaultAccountLabels NOTIFY accountsChanged)
    Q_PROPERTY(int defaultAccountIndex READ defaultAccountIndex NOTIFY valuesChanged)
    Q_PROPERTY(QString launchAtLoginLabel READ launchAtLoginLabel CONSTANT)
    Q_PROPERTY(QString menuBarAgentDetail READ menuBarAgentDetail CONSTANT)
    Q_PROPERTY(bool showsSwipeActions READ showsSwipeActions NOTIFY valuesChanged)
    Q_PROPERTY(bool vacationEnabled READ vacationEnabled NOTIFY valuesChanged)
    Q_PROPERTY(QString vacationMessage READ vacationMessage NOTIFY valuesChanged)
    Q_PROPERTY(QDateTime vacationStartDate READ vacationStartDate NOTIFY vacationDatesChanged)
    Q_PROPERTY(QDateTime vacationEndDate READ vacationEndDate NOTIFY vacationDatesChanged)
    Q_PROPERTY(double markAsReadDelay READ markAsReadDelay NOTIFY valuesChanged)
    Q_PROPERTY(QString markAsReadText READ markAsReadText NOTIFY valuesChanged)

public:
    explicit GeneralSettingsModel(QObject *parent = nullptr);
    explicit GeneralSettingsModel(UserDefaults &defaults, QObject *parent = nullptr);
    // `createdAt` is the moment the page's state is made: the vacation
    // period's first start, ending seven calendar days later.
    GeneralSettingsModel(UserDefaults &defaults, const QDateTime &createdAt, QObject *parent = nullptr);
    ~GeneralSettingsModel() override;

    void classBegin() override { useServices(ViewServices::of(this)); }
    void componentComplete() override {}
    void useServices(const ViewServices &services);
    int revision() const { return m_revision; }

    QVariantList accounts() const;
    QStringList defaultAccountLabels() const;
    // The stored account when it is listed, else the first; nothing is written.
    int defaultAccountIndex() const;
    Q_INVOKABLE void chooseDefaultAccount(int index);

    // The labels of a named choice's rows, the row it shows (-1 for none) and
    // the user's pick. An unknown name has no rows.
    Q_INVOKABLE QStringList choiceLabels(const QString &choice) const;
    Q_INVOKABLE int choiceIndex(const QString &choice) const;
    Q_INVOKABLE void choose(const QString &choice, int index);

    // The named switches ("launchAtLogin", "playSounds", ...), read with the
    // tab's default and written as the user toggles them.
    Q_INVOKABLE bool isOn(const QString &toggle) const;
    Q_INVOKABLE void setOn(const QString &toggle, bool on);

    QString launchAtLoginLabel() const;
    QString menuBarAgentDetail() const;
    bool showsSwipeActions() const;

    // "general.syncInterval.<id>", 5 minutes while unset.
    static QString syncIntervalKey(const QString &accountID);
    Q_INVOKABLE int syncIntervalIndex(const QString &accountID) const;
    Q_INVOKABLE void chooseSyncInterval(const QString &accountID, int index);

    bool vacationEnabled() const;
    QString vacationMessage() const;
    QDateTime vacationStartDate() const { return m_vacationStart; }
    QDateTime vacationEndDate() const { return m_vacationEnd; }
    // The section is shown: stored dates replace the page's own.
    Q_INVOKABLE void loadVacationDates();
    // The user's toggle: switching on starts a new period with its own id
    // and stores the two dates; switching off keeps everything else.
    Q_INVOKABLE void setVacationEnabled(bool on);
    Q_INVOKABLE void setVacationMessage(const QString &text);
    // Only the calendar date of `picked` is taken; the time of day stays.
    Q_INVOKABLE void pickVacationStartDate(const QDateTime &picked);
    Q_INVOKABLE void pickVacationEndDate(const QDateTime &picked);

    // The reading pane waits 1.5 s while the key holds nothing, and so the
    // slider shows 1.5 until the user moves it.
    double markAsReadDelay() const;
    QString markAsReadText() const;
    static QString delayText(double seconds);
    // The slider's position, held to 0 ... 5 in steps of 0.5.
    Q_INVOKABLE void moveMarkAsReadDelay(double seconds);

Q_SIGNALS:
    void valuesChanged();
    void accountsChanged();
    void vacationDatesChanged();

protected:
    void storedValuesChanged() override;

private:
    QPointer<AccountRoster> m_roster;
    QDateTime m_vacationStart;
    QDateTime m_vacationEnd;
    int m_revision = 0;
};

} // namespace orvane
