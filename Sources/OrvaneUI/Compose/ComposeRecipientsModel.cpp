#include "OrvaneUI/Compose/ComposeRecipientsModel.h"

#include "OrvaneUI/Compose/ComposeViewModel.h"

namespace orvane::ui {

ComposeRecipientsModel::ComposeRecipientsModel(ComposeViewModel &compose) : m_compose(compose)
{
    connect(&compose, &ComposeViewModel::stateChanged, this, &ComposeRecipientsModel::recipientsChanged);
}

QString ComposeRecipientsModel::selectedAccountID() const { return m_compose.selectedAccountIDText(); }
void ComposeRecipientsModel::setSelectedAccountID(const QString &id) { m_compose.setSelectedAccountIDText(id); }
QVariantList ComposeRecipientsModel::accountOptions() const { return m_compose.accountOptions(); }
bool ComposeRecipientsModel::accountPickerEnabled() const { return m_compose.accountPickerEnabled(); }
SendIdentityListModel *ComposeRecipientsModel::sendIdentities() const { return m_compose.sendIdentityModel(); }
bool ComposeRecipientsModel::showsIdentityPicker() const { return m_compose.showsIdentityPicker(); }
QString ComposeRecipientsModel::selectedIdentityID() const { return m_compose.selectedIdentityIDText(); }
void ComposeRecipientsModel::setSelectedIdentityID(const QString &id) { m_compose.setSelectedIdentityIDText(id); }
RecipientTokenListModel *ComposeRecipientsModel::toTokens() const { return m_compose.toTokenModel(); }
RecipientTokenListModel *ComposeRecipientsModel::ccTokens() const { return m_compose.ccTokenModel(); }
RecipientTokenListModel *ComposeRecipientsModel::bccTokens() const { return m_compose.bccTokenModel(); }
bool ComposeRecipientsModel::showCC() const { return m_compose.m_showCC; }
bool ComposeRecipientsModel::showBCC() const { return m_compose.m_showBCC; }
QString ComposeRecipientsModel::selectedMaskedFrom() const { return m_compose.selectedMaskedFromText(); }
void ComposeRecipientsModel::setSelectedMaskedFrom(const QString &address) { m_compose.setSelectedMaskedFromText(address); }
QStringList ComposeRecipientsModel::maskedAddresses() const { return m_compose.maskedAddresses(); }

void ComposeRecipientsModel::setShowCC(bool shown)
{
    m_compose.changeOption(m_compose.m_showCC, shown);
}

void ComposeRecipientsModel::setShowBCC(bool shown)
{
    m_compose.changeOption(m_compose.m_showBCC, shown);
}

} // namespace orvane::ui
