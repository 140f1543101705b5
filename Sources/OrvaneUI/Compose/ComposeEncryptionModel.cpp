/*
 * Holds the encryption choice and the error text, and raises their one shared signal only when a
 * setter really changes its value.
 */
#include "OrvaneUI/Compose/ComposeEncryptionModel.h"

namespace orvane::ui {

void ComposeEncryptionModel::setSelectedEncryption(const QString &encryption)
{
    if (encryption == m_selectedEncryption)
        return;
    m_selectedEncryption = encryption;
    emit encryptionChanged();
}

void ComposeEncryptionModel::setEncryptionError(const QString &text)
{
    if (text == m_encryptionError)
        return;
    m_encryptionError = text;
    emit encryptionChanged();
}

} // namespace orvane::ui
