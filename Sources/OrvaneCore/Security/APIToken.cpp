/*
 * Supplies the bearer token of the local servers, reusing the stored one where possible.
 * loadOrCreate() reads the item named by keychainKey() and calls `make` only when that read fails;
 * the kind of failure decides whether the new token is also saved.
 */
#include "OrvaneCore/Security/APIToken.h"

#include "OrvaneCore/App/AppConstants.h"
#include "OrvaneCore/Foundation/OrvaneError.h"
#include "OrvaneCore/Security/KeychainError.h"
#include "OrvaneCore/Security/KeychainManager.h"

#include <QRandomGenerator>
#include <QUuid>

#include <array>
#include <optional>

namespace orvane::apitoken {

QString keychainKey()
{
    return AppConstants::keychainService() + QStringLiteral(".integration.api_bearer_token");
}

QString randomUUIDText()
{
    // Four 32-bit words from the system's generator give the 16 bytes of a UUID.
    std::array<quint32, 4> words;
    QRandomGenerator::system()->fillRange(words.data(), words.size());
    QByteArray bytes(reinterpret_cast<const char *>(words.data()), 16);
    // The upper half of byte 6 becomes the version, 4 (0xAB turns into 0x4B), and the top two bits
    // of byte 8 become the variant, binary 10 (0xFF turns into 0xBF).
    bytes[6] = char((bytes[6] & 0x0F) | 0x40);
    bytes[8] = char((bytes[8] & 0x3F) | 0x80);
    return QUuid::fromRfc4122(bytes).toString(QUuid::WithoutBraces).toUpper();
}

orvane::Task<QString> loadOrCreate(std::function<QString()> make, const QLoggingCategory &logger)
{
    KeychainManager &keychain = KeychainManager::shared();
    const QString key = keychainKey();
    bool storeNew = false;
    try {
        co_return co_await keychain.loadString(key);
    } catch (const KeychainError &error) {
        // Only these three cases show that no usable token is stored. Any other failure may hide a
        // good one, which a save would overwrite.
        const KeychainError::Case c = error.errorCase();
        storeNew = c == KeychainError::Case::itemNotFound || c == KeychainError::Case::dataConversionFailed ||
                   c == KeychainError::Case::unexpectedData;
        if (!storeNew)
            qCCritical(logger, "Cannot read the secret-store item %s (%s): this run uses a token of its own and "
                               "leaves the item unchanged",
                       qUtf8Printable(key), qUtf8Printable(error.description()));
    } catch (const std::exception &) {
        qCCritical(logger, "Cannot read the secret-store item %s: this run uses a token of its own and leaves the "
                           "item unchanged",
                   qUtf8Printable(key));
    }
    // The new token is made and saved out here because co_await is not allowed inside a catch
    // handler; storeNew carries the decision across.
    const QString token = make();
    if (!storeNew)
        co_return token;
    try {
        co_await keychain.save(key, token);
        qCInfo(logger, "Generated new API bearer token and stored in Keychain");
    } catch (const std::exception &) {
        qCCritical(logger, "Cannot store the new token under the secret-store item %s: it serves this run only",
                   qUtf8Printable(key));
    }
    co_return token;
}

} // namespace orvane::apitoken
