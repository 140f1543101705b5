/*
 * Reads and writes the Privacy tab's settings, with the settings store as the source of truth. The
 * switches and the expiry choice keep no copy here: a getter asks the store at the moment of the
 * call, and a setter passes the new value on to it. The masked addresses work differently: they
 * are edited in a list held by the model, which has to be loaded before it is changed, because
 * saving replaces the stored list whole. The text being typed and the advanced switch live in
 * members alone.
 */
#include "OrvaneUI/Settings/PrivacySettingsModel.h"

#include "OrvaneCore/Settings/PreferenceKeys.h"
#include "OrvaneCore/Settings/UserDefaults.h"
#include "OrvaneData/Preferences/PreferencesManager.h"
#include "OrvaneDomain/Security/RemoteImagePolicy.h"

using namespace Qt::StringLiterals;

namespace orvane {

// The text shown for a case, apart from its stored form: thirtyDays shows as "30 Days" but is
// stored as "30d". The switch has no default label, so a compiler that warns about unhandled
// enumerators can point here when a case is added.
QString displayName(ExpiringEmailTTL ttl)
{
    switch (ttl) {
    case ExpiringEmailTTL::oneDay:
        return u"1 Day"_s;
    case ExpiringEmailTTL::oneWeek:
        return u"1 Week"_s;
    case ExpiringEmailTTL::thirtyDays:
        return u"30 Days"_s;
    case ExpiringEmailTTL::ninetyDays:
        return u"90 Days"_s;
    case ExpiringEmailTTL::never:
        return u"Never"_s;
    }
    return {};
}

PrivacySettingsModel::PrivacySettingsModel(QObject *parent) : PrivacySettingsModel(UserDefaults::standard(), parent) {}

PrivacySettingsModel::PrivacySettingsModel(UserDefaults &defaults, QObject *parent) : SettingsTabModel(defaults, parent)
{
}

QString PrivacySettingsModel::maskedAddressesKey()
{
    return prefkeys::privacyMaskedAddresses;
}

// The fallback is returned without being stored, so an explicit choice stays distinct from an
// unset key: with fallback true, a stored false gives false and a missing value gives true.
bool PrivacySettingsModel::boolSetting(const QString &key, bool fallback) const
{
    return defaults().boolValue(key).value_or(fallback);
}

bool PrivacySettingsModel::blockTrackingPixels() const
{
    return boolSetting(prefkeys::blockTrackingPixels, true);
}

bool PrivacySettingsModel::blockRemoteImages() const
{
    // Asks the policy and not boolSetting, so no fallback is chosen here.
    return RemoteImagePolicy(defaults()).blockByDefault();
}

bool PrivacySettingsModel::senderLogos() const
{
    return boolSetting(prefkeys::privacySenderLogosEnabled, true);
}

bool PrivacySettingsModel::gravatarLookup() const
{
    return boolSetting(prefkeys::privacyGravatarLookupEnabled, false);
}

bool PrivacySettingsModel::phipaScanOutgoing() const
{
    return boolSetting(prefkeys::phipaScanOutgoing, true);
}

bool PrivacySettingsModel::linkSafetyChecking() const
{
    return boolSetting(prefkeys::linkSafetyChecking, true);
}

bool PrivacySettingsModel::maskedEmailEnabled() const
{
    return boolSetting(prefkeys::maskedEmailEnabled, false);
}

ExpiringEmailTTL PrivacySettingsModel::expiringEmailTTL() const
{
    const std::optional<QString> stored = defaults().stringValue(prefkeys::expiringEmailTTL);
    return stored ? fromString<ExpiringEmailTTL>(*stored).value_or(ExpiringEmailTTL::never) : ExpiringEmailTTL::never;
}

// chooseTTL indexes the same allCases order. ttlIndex() is instead the enum's own integer, so the
// two orders must agree: thirtyDays is 2, and "30 Days" must be entry 2.
QStringList PrivacySettingsModel::ttlLabels()
{
    QStringList labels;
    for (ExpiringEmailTTL ttl : allCases<ExpiringEmailTTL>())
        labels.append(displayName(ttl));
    return labels;
}

QString PrivacySettingsModel::protectionStatus() const
{
    // Read once, as it serves both the test and the wording. The outgoing scan, link checks and
    // masked email do not count towards the status.
    const bool gravatar = gravatarLookup();
    if (!blockTrackingPixels() && !blockRemoteImages() && !senderLogos() && !gravatar)
        return {};
    return gravatar ? u"Privacy protection is active with Gravatar lookup enabled"_s
                    : u"Privacy protection is active"_s;
}

void PrivacySettingsModel::setNewMaskedAddress(const QString &text)
{
    if (text == m_newMaskedAddress)
        return;
    m_newMaskedAddress = text;
    Q_EMIT newMaskedAddressChanged();
}

void PrivacySettingsModel::setShowAdvanced(bool shown)
{
    if (shown == m_showAdvanced)
        return;
    m_showAdvanced = shown;
    Q_EMIT showAdvancedChanged();
}

void PrivacySettingsModel::setBlockTrackingPixels(bool on)
{
    write(prefkeys::blockTrackingPixels, on);
}

void PrivacySettingsModel::setBlockRemoteImages(bool block)
{
    // The policy's key first, then the preference the older readers follow,
    // so after every change here the two hold opposite values.
    if (m_remoteImages && &defaults() == &UserDefaults::standard())
        m_remoteImages->setBlockByDefault(block);
    else
        RemoteImagePolicy(defaults()).setBlockByDefault(block);
    // Inverted, since this preference says load and not block: block true stores false.
    PreferencesManager(defaults()).setLoadRemoteImages(!block);
    // Neither writes through the views' Preferences; say so to them here.
    write(PreferencesManager::keyString(PreferencesManager::Key::loadRemoteImages), !block);
}

void PrivacySettingsModel::setSenderLogos(bool on)
{
    write(prefkeys::privacySenderLogosEnabled, on);
}

void PrivacySettingsModel::setGravatarLookup(bool on)
{
    write(prefkeys::privacyGravatarLookupEnabled, on);
}

void PrivacySettingsModel::setPhipaScanOutgoing(bool on)
{
    write(prefkeys::phipaScanOutgoing, on);
}

void PrivacySettingsModel::setLinkSafetyChecking(bool on)
{
    write(prefkeys::linkSafetyChecking, on);
}

void PrivacySettingsModel::setMaskedEmailEnabled(bool on)
{
    write(prefkeys::maskedEmailEnabled, on);
}

// Stores the case's text and not the index, so index 2 writes "30d". An index outside the list,
// such as the -1 of a combo box with no selection, changes nothing.
void PrivacySettingsModel::chooseTTL(int index)
{
    const auto cases = allCases<ExpiringEmailTTL>();
    if (index >= 0 && index < int(cases.size()))
        write(prefkeys::expiringEmailTTL, toString(cases[std::size_t(index)]));
}

void PrivacySettingsModel::loadMaskedAddresses()
{
    m_maskedAddresses = defaults().stringArrayValue(maskedAddressesKey()).value_or(QStringList{});
    Q_EMIT maskedAddressesChanged();
}

// Checks and extends the working copy, so loadMaskedAddresses has to run first; otherwise the save
// would write a list without the addresses already stored. Text that is turned down stays in the
// field.
void PrivacySettingsModel::addMaskedAddress()
{
    const QString address = m_newMaskedAddress.trimmed();
    if (address.isEmpty() || m_maskedAddresses.contains(address, Qt::CaseSensitive))
        return;
    m_maskedAddresses.append(address);
    saveMaskedAddresses();
    setNewMaskedAddress(QString());
}

void PrivacySettingsModel::removeMaskedAddress(const QString &address)
{
    // Drops every entry equal to the address; the list is written and announced even if none was.
    m_maskedAddresses.removeAll(address);
    saveMaskedAddresses();
}

void PrivacySettingsModel::saveMaskedAddresses()
{
    // The whole list each time: the last one removed leaves an empty list.
    write(maskedAddressesKey(), m_maskedAddresses);
    Q_EMIT maskedAddressesChanged();
}

} // namespace orvane
