#include "OrvaneUI/Compose/ComposeEncryptionModel.h"

#include "OrvaneUI/Compose/ComposeViewModel.h"

namespace orvane::ui {

ComposeEncryptionModel::ComposeEncryptionModel(ComposeViewModel &compose) : m_compose(compose)
{
    connect(&compose, &ComposeViewModel::stateChanged, this, &ComposeEncryptionModel::encryptionChanged);
}

QString ComposeEncryptionModel::selectedEncryption() const { return m_selectedEncryption; }
QString ComposeEncryptionModel::encryptionError() const { return m_encryptionError; }

void ComposeEncryptionModel::setSelectedEncryption(const QString &encryption)
{
    if (encryption == m_selectedEncryption)
        return;
    m_selectedEncryption = encryption;
    emit m_compose.stateChanged();
}

void ComposeEncryptionModel::setEncryptionError(const QString &text)
{
    if (text == m_encryptionError)
        return;
    m_encryptionError = text;
    emit m_compose.stateChanged();
}

} // namespace orvane::ui
