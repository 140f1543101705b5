#include "OrvaneDomain/Security/EncryptionTypes.h"

using namespace Qt::StringLiterals;

namespace orvane {

QString displayName(EncryptionType type)
{
    switch (type) {
    case EncryptionType::none:
        return u"None"_s;
    case EncryptionType::pgp:
        return u"PGP / GPG"_s;
    case EncryptionType::smime:
        return u"S/MIME"_s;
    }
    return {};
}

QString iconName(EncryptionType type)
{
    switch (type) {
    case EncryptionType::none:
        return u"lock.open"_s;
    case EncryptionType::pgp:
        return u"lock.shield.fill"_s;
    case EncryptionType::smime:
        return u"lock.fill"_s;
    }
    return {};
}

QString EncryptionError::description() const
{
    switch (m_kind) {
    case Kind::encryptionFailed:
        return u"Encryption failed: "_s + m_message;
    case Kind::decryptionFailed:
        return u"Decryption failed: "_s + m_message;
    case Kind::signingFailed:
        return u"Signing failed: "_s + m_message;
    case Kind::gpgNotInstalled:
        return u"GPG is not installed. Install via 'sudo apt install gnupg'."_s;
    case Kind::certificateNotFound:
        return u"S/MIME certificate not found in the keyring."_s;
    }
    return {};
}

} // namespace orvane
