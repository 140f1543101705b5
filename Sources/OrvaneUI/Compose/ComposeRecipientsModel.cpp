#include "OrvaneUI/Compose/ComposeRecipientsModel.h"

#include "OrvaneCore/Settings/PreferenceKeys.h"
#include "OrvaneCore/Settings/UserDefaults.h"
#include "OrvaneCore/Settings/UserFeatureFlags.h"
#include "OrvaneDomain/App/AppState.h"
#include "OrvaneUI/Compose/ComposeViewModel.h"

namespace orvane::ui {

ComposeRecipientsModel::ComposeRecipientsModel(ComposeViewModel &compose) : m_compose(compose)
{
    connect(&compose, &ComposeViewModel::stateChanged, this, &ComposeRecipientsModel::recipientsChanged);
}

QString ComposeRecipientsModel::selectedAccountID() const { return m_compose.selectedAccountIDText(); }
void ComposeRecipientsModel::setSelectedAccountID(const QString &id) { m_compose.setSelectedAccountIDText(id); }
SendIdentityListModel *ComposeRecipientsModel::sendIdentities() const { return m_compose.sendIdentityModel(); }
QString ComposeRecipientsModel::selectedIdentityID() const { return m_compose.selectedIdentityIDText(); }
void ComposeRecipientsModel::setSelectedIdentityID(const QString &id) { m_compose.setSelectedIdentityIDText(id); }
RecipientTokenListModel *ComposeRecipientsModel::toTokens() const { return m_compose.toTokenModel(); }
RecipientTokenListModel *ComposeRecipientsModel::ccTokens() const { return m_compose.ccTokenModel(); }
RecipientTokenListModel *ComposeRecipientsModel::bccTokens() const { return m_compose.bccTokenModel(); }
bool ComposeRecipientsModel::showCC() const { return m_showCC; }
bool ComposeRecipientsModel::showBCC() const { return m_showBCC; }

void ComposeRecipientsModel::setShowCC(bool shown)
{
    if (shown == m_showCC)
        return;
    m_showCC = shown;
    emit m_compose.stateChanged();
}

void ComposeRecipientsModel::setShowBCC(bool shown)
{
    if (shown == m_showBCC)
        return;
    m_showBCC = shown;
    emit m_compose.stateChanged();
}

QVariantList ComposeRecipientsModel::accountOptions() const
{
    QVariantList options;
    for (const Account &account : m_compose.m_appState.accounts()) {
        if (account.isEnabled)
            options.append(QVariantMap{{QStringLiteral("value"), account.id},
                                       {QStringLiteral("text"), account.displayName + QStringLiteral(" <")
                                                                    + account.email + QLatin1Char('>')}});
    }
    return options;
}

bool ComposeRecipientsModel::accountPickerEnabled() const
{
    qsizetype enabled = 0;
    for (const Account &account : m_compose.m_appState.accounts())
        enabled += account.isEnabled ? 1 : 0;
    return enabled != 1;
}

bool ComposeRecipientsModel::showsIdentityPicker() const
{
    return UserFeatureFlags::standard().isEnabled(UserFeatureFlag::sendAsIdentities)
        && m_compose.m_sendIdentities.count() > 0;
}

QString ComposeRecipientsModel::selectedMaskedFrom() const
{
    return m_compose.m_selectedMaskedFrom.value_or(QString());
}

void ComposeRecipientsModel::setSelectedMaskedFrom(const QString &address)
{
    m_compose.m_selectedMaskedFrom = address.isEmpty() ? std::nullopt : std::optional(address);
    emit m_compose.stateChanged();
}

QStringList ComposeRecipientsModel::maskedAddresses() const
{
    UserDefaults &defaults = UserDefaults::standard();
    if (!defaults.boolForKey(prefkeys::maskedEmailEnabled, false))
        return {};
    return defaults.stringArrayValue(prefkeys::privacyMaskedAddresses).value_or(QStringList());
}

} // namespace orvane::ui
