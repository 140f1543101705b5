#pragma once

#include "OrvaneCore/Mail/EnumText.h"
#include "OrvaneUI/Settings/SettingsTabModel.h"
#include "OrvaneUI/Support/ViewServices.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QtQml/qqmlparserstatus.h>
#include <QtQml/qqmlregistration.h>

namespace orvane {

class AccountRoster;
class UserDefaults;

// How banners of several new messages are grouped; the new-mail dispatcher
// reads the same raw values under "notificationGrouping".
enum class NotificationGrouping { byAccount, bySender, byThread, none };
template<>
struct EnumText<NotificationGrouping> {
    static constexpr std::pair<NotificationGrouping, std::string_view> cases[] = {
        {NotificationGrouping::byAccount, "account"},
        {NotificationGrouping::bySender, "sender"},
        {NotificationGrouping::byThread, "thread"},
        {NotificationGrouping::none, "none"},
    };
};
QString label(NotificationGrouping grouping);

// When notified mail is collected into digests, under "digestSchedule".
enum class DigestSchedule { off, hourly, everyFourHours, morning, morningEvening };
template<>
struct EnumText<DigestSchedule> {
    static constexpr std::pair<DigestSchedule, std::string_view> cases[] = {
        {DigestSchedule::off, "off"},
        {DigestSchedule::hourly, "hourly"},
        {DigestSchedule::everyFourHours, "4h"},
        {DigestSchedule::morning, "morning"},
        {DigestSchedule::morningEvening, "morning_evening"},
    };
};
QString label(DigestSchedule schedule);

// The Notifications tab: the settings the new-mail dispatcher reads, each
// written the moment the user changes its control and read back with the
// tab's own default when absent or of another type. Values are read from
// the settings at every question, so a change made elsewhere shows at once.
// The VIP list and the per-account switches also refresh the settings
// backup after each change. Of the program it uses the accounts only, the
// roster of the view services.
class NotificationsSettingsModel : public SettingsTabModel, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    Q_PROPERTY(bool notificationsEnabled READ notificationsEnabled NOTIFY valuesChanged)
    Q_PROPERTY(bool smartNotifications READ smartNotifications NOTIFY valuesChanged)
    Q_PROPERTY(double smartPriorityThreshold READ smartPriorityThreshold NOTIFY valuesChanged)
    // Two fraction digits in the system's locale ("0.75").
    Q_PROPERTY(QString thresholdText READ thresholdText NOTIFY valuesChanged)
    Q_PROPERTY(bool soundEnabled READ soundEnabled NOTIFY valuesChanged)
    Q_PROPERTY(bool badgeCountEnabled READ badgeCountEnabled NOTIFY valuesChanged)
    Q_PROPERTY(int groupingIndex READ groupingIndex NOTIFY valuesChanged)
    Q_PROPERTY(QStringList groupingLabels READ groupingLabels CONSTANT)
    Q_PROPERTY(int digestIndex READ digestIndex NOTIFY valuesChanged)
    Q_PROPERTY(QStringList digestLabels READ digestLabels CONSTANT)
    Q_PROPERTY(bool quietHoursEnabled READ quietHoursEnabled NOTIFY valuesChanged)
    Q_PROPERTY(int quietHoursStart READ quietHoursStart NOTIFY valuesChanged)
    Q_PROPERTY(int quietHoursEnd READ quietHoursEnd NOTIFY valuesChanged)
    // hourLabel of 0 to 23.
    Q_PROPERTY(QStringList hourLabels READ hourLabels CONSTANT)
    Q_PROPERTY(QStringList vipSenders READ vipSenders NOTIFY vipSendersChanged)
    Q_PROPERTY(QString newVIPSender READ newVIPSender WRITE setNewVIPSender NOTIFY newVIPSenderChanged)
    // [{ id, email, enabled, sound, badge }] in the state's account order.
    Q_PROPERTY(QVariantList accounts READ accounts NOTIFY accountsChanged)
    // The tab's own switch for its advanced sections; never stored.
    Q_PROPERTY(bool showAdvanced READ showAdvanced WRITE setShowAdvanced NOTIFY showAdvancedChanged)

public:
    explicit NotificationsSettingsModel(QObject *parent = nullptr);
    explicit NotificationsSettingsModel(UserDefaults &defaults, QObject *parent = nullptr);
    ~NotificationsSettingsModel() override;

    void classBegin() override { useServices(ViewServices::of(this)); }
    void componentComplete() override {}
    void useServices(const ViewServices &services);

    bool notificationsEnabled() const;
    bool smartNotifications() const;
    double smartPriorityThreshold() const;
    QString thresholdText() const;
    bool soundEnabled() const;
    bool badgeCountEnabled() const;
    NotificationGrouping grouping() const;
    int groupingIndex() const { return int(grouping()); }
    static QStringList groupingLabels();
    DigestSchedule digestSchedule() const;
    int digestIndex() const { return int(digestSchedule()); }
    static QStringList digestLabels();
    bool quietHoursEnabled() const;
    int quietHoursStart() const;
    int quietHoursEnd() const;
    static QStringList hourLabels();
    // "10 PM" in an English locale: the hour in the system locale's own
    // AM and PM words.
    Q_INVOKABLE static QString hourLabel(int hour);

    QStringList vipSenders() const { return m_vipSenders; }
    QString newVIPSender() const { return m_newVIPSender; }
    void setNewVIPSender(const QString &text);
    QVariantList accounts() const;
    bool showAdvanced() const { return m_showAdvanced; }
    void setShowAdvanced(bool shown);
    Q_INVOKABLE void toggleAdvanced() { setShowAdvanced(!m_showAdvanced); }

    // The user's changes, one per control.
    Q_INVOKABLE void setNotificationsEnabled(bool on);
    Q_INVOKABLE void setSmartNotifications(bool on);
    // The slider's position, held to 0.50 ... 0.95 in steps of 0.05.
    Q_INVOKABLE void moveThreshold(double value);
    Q_INVOKABLE void setSoundEnabled(bool on);
    Q_INVOKABLE void setBadgeCountEnabled(bool on);
    Q_INVOKABLE void chooseGrouping(int index);
    Q_INVOKABLE void chooseDigest(int index);
    Q_INVOKABLE void setQuietHoursEnabled(bool on);
    Q_INVOKABLE void chooseQuietHoursStart(int hour);
    Q_INVOKABLE void chooseQuietHoursEnd(int hour);

    // The working copy of "notifications.vipSenders", read each time the tab
    // is shown; anything but a list of texts reads as none.
    Q_INVOKABLE void loadVIPSenders();
    // The field's text without its surrounding blanks, when not blank and not
    // already listed in exactly that spelling; the field is then cleared.
    Q_INVOKABLE void addVIPSender();
    Q_INVOKABLE void removeVIPSender(const QString &address);

    // "notifications.account.<id><suffix>"; absent or not a bool reads true.
    Q_INVOKABLE bool accountFlag(const QString &accountID, const QString &suffix) const;
    Q_INVOKABLE void setAccountFlag(const QString &accountID, const QString &suffix, bool on);
    static QString accountFlagKey(const QString &accountID, const QString &suffix);

Q_SIGNALS:
    void valuesChanged();
    void vipSendersChanged();
    void newVIPSenderChanged();
    void accountsChanged();
    void showAdvancedChanged();

protected:
    void storedValuesChanged() override;

private:
    bool boolSetting(const QString &key, bool fallback) const;
    void saveVIPSenders();

    QPointer<AccountRoster> m_roster;
    QStringList m_vipSenders;
    QString m_newVIPSender;
    bool m_showAdvanced = false;
};

} // namespace orvane
