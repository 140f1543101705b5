#include "OrvaneUI/Compose/ComposeEncryptionModel.h"

#include "OrvaneUI/Compose/ComposeViewModel.h"

namespace orvane::ui {

ComposeEncryptionModel::ComposeEncryptionModel(ComposeViewModel &compose) : m_compose(compose)
{
    connect(&compose, &ComposeViewModel::stateChanged, this, &ComposeEncryptionModel::encryptionChanged);
}

QString ComposeEncryptionModel::selectedEncryption() const { return m_compose.m_selectedEncryption; }
void ComposeEncryptionModel::setSelectedEncryption(const QString &encryption)
{
    m_compose.changeOption(m_compose.m_selectedEncryption, encryption);
}
QString ComposeEncryptionModel::encryptionError() const { return m_compose.m_encryptionError; }
void ComposeEncryptionModel::setEncryptionError(const QString &text) { m_compose.changeOption(m_compose.m_encryptionError, text); }

} // namespace orvane::ui
