#pragma once

#include "OrvaneCore/Mail/EnumText.h"
#include "OrvaneUI/Settings/SettingsTabModel.h"
#include "OrvaneUI/Support/ViewServices.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QtQml/qqmlparserstatus.h>
#include <QtQml/qqmlregistration.h>

namespace orvane {

class UserDefaults;

// The default life of outgoing mail, under "expiringEmailTTL"; the outbox
// reads the same raw values.
enum class ExpiringEmailTTL { oneDay, oneWeek, thirtyDays, ninetyDays, never };
template<>
struct EnumText<ExpiringEmailTTL> {
    static constexpr std::pair<ExpiringEmailTTL, std::string_view> cases[] = {
        {ExpiringEmailTTL::oneDay, "1d"},         {ExpiringEmailTTL::oneWeek, "1w"},
        {ExpiringEmailTTL::thirtyDays, "30d"},    {ExpiringEmailTTL::ninetyDays, "90d"},
        {ExpiringEmailTTL::never, "never"},
    };
};
QString displayName(ExpiringEmailTTL ttl);

// The Privacy tab: how much a message may reveal about its reader, the
// outgoing health-information scan and link checks, the default expiry of
// outgoing mail and the masked From addresses. Every switch reads its key
// with the tab's own default at each question and writes it on the user's
// change only. "Block Remote Images" goes through the remote-image policy
// and writes the inverse "orvane.pref.loadRemoteImages" beside it.
class PrivacySettingsModel : public SettingsTabModel, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    Q_PROPERTY(bool blockTrackingPixels READ blockTrackingPixels NOTIFY valuesChanged)
    Q_PROPERTY(bool blockRemoteImages READ blockRemoteImages NOTIFY valuesChanged)
    Q_PROPERTY(bool senderLogos READ senderLogos NOTIFY valuesChanged)
    Q_PROPERTY(bool gravatarLookup READ gravatarLookup NOTIFY valuesChanged)
    Q_PROPERTY(bool phipaScanOutgoing READ phipaScanOutgoing NOTIFY valuesChanged)
    Q_PROPERTY(bool linkSafetyChecking READ linkSafetyChecking NOTIFY valuesChanged)
    Q_PROPERTY(bool maskedEmailEnabled READ maskedEmailEnabled NOTIFY valuesChanged)
    Q_PROPERTY(int ttlIndex READ ttlIndex NOTIFY valuesChanged)
    Q_PROPERTY(QStringList ttlLabels READ ttlLabels CONSTANT)
    // Empty while none of the four protections is on: the row is absent.
    Q_PROPERTY(QString protectionStatus READ protectionStatus NOTIFY valuesChanged)
    Q_PROPERTY(QStringList maskedAddresses READ maskedAddresses NOTIFY maskedAddressesChanged)
    Q_PROPERTY(QString newMaskedAddress READ newMaskedAddress WRITE setNewMaskedAddress NOTIFY newMaskedAddressChanged)
    // The tab's own switch for its advanced sections; never stored.
    Q_PROPERTY(bool showAdvanced READ showAdvanced WRITE setShowAdvanced NOTIFY showAdvancedChanged)

public:
    explicit PrivacySettingsModel(QObject *parent = nullptr);
    explicit PrivacySettingsModel(UserDefaults &defaults, QObject *parent = nullptr);

    // The program's remote-image policy, which the switch goes through over
    // the standard settings.
    void classBegin() override { useServices(ViewServices::of(this)); }
    void componentComplete() override {}
    void useServices(const ViewServices &services) { m_remoteImages = services.remoteImages; }

    static QString maskedAddressesKey();

    bool blockTrackingPixels() const;
    bool blockRemoteImages() const;
    bool senderLogos() const;
    bool gravatarLookup() const;
    bool phipaScanOutgoing() const;
    bool linkSafetyChecking() const;
    bool maskedEmailEnabled() const;
    // A stored text that names no case reads as never.
    ExpiringEmailTTL expiringEmailTTL() const;
    int ttlIndex() const { return int(expiringEmailTTL()); }
    static QStringList ttlLabels();
    QString protectionStatus() const;

    QStringList maskedAddresses() const { return m_maskedAddresses; }
    QString newMaskedAddress() const { return m_newMaskedAddress; }
    void setNewMaskedAddress(const QString &text);
    bool showAdvanced() const { return m_showAdvanced; }
    void setShowAdvanced(bool shown);
    Q_INVOKABLE void toggleAdvanced() { setShowAdvanced(!m_showAdvanced); }

    // The user's changes, one per control.
    Q_INVOKABLE void setBlockTrackingPixels(bool on);
    Q_INVOKABLE void setBlockRemoteImages(bool block);
    Q_INVOKABLE void setSenderLogos(bool on);
    Q_INVOKABLE void setGravatarLookup(bool on);
    Q_INVOKABLE void setPhipaScanOutgoing(bool on);
    Q_INVOKABLE void setLinkSafetyChecking(bool on);
    Q_INVOKABLE void setMaskedEmailEnabled(bool on);
    Q_INVOKABLE void chooseTTL(int index);

    // The working copy of "privacy.maskedAddresses", read each time the tab
    // shows; anything but a list of texts reads as none.
    Q_INVOKABLE void loadMaskedAddresses();
    // The field's text without its surrounding white space and line breaks,
    // unless blank or already listed in exactly that spelling; the field is
    // then cleared.
    Q_INVOKABLE void addMaskedAddress();
    Q_INVOKABLE void removeMaskedAddress(const QString &address);

Q_SIGNALS:
    void valuesChanged();
    void maskedAddressesChanged();
    void newMaskedAddressChanged();
    void showAdvancedChanged();

protected:
    void storedValuesChanged() override { Q_EMIT valuesChanged(); }

private:
    RemoteImagePolicy *m_remoteImages = nullptr;
    bool boolSetting(const QString &key, bool fallback) const;
    void saveMaskedAddresses();

    QStringList m_maskedAddresses;
    QString m_newMaskedAddress;
    bool m_showAdvanced = false;
};

} // namespace orvane
