#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace orvane {
class UserDefaults;
}

namespace orvane::ui {

// The signature image of an account under "signature.image.<id>": the
// chosen file's bytes, unchanged. The settings file is JSON, which has no
// byte type, so the bytes are kept there as Base64 text. The "Signature
// Images" switch ("orvane.feature.signature_images") is read as the key
// itself: only a stored Boolean false keeps images out.
namespace SignatureImageHelper {

constexpr qsizetype maxImageBytes = 200 * 1024;

struct ValidationResult {
    bool isValid = false;
    std::optional<QString> error;
};

QString imageKey(const QString &accountID);
bool imagesEnabled(const UserDefaults &defaults);

// None while images are off or nothing is stored.
std::optional<QByteArray> loadImageData(const QString &accountID, const UserDefaults &defaults);
std::optional<QByteArray> loadImageData(const QString &accountID);
// Stores nothing while images are off.
void saveImageData(const QByteArray &data, const QString &accountID, UserDefaults &defaults);
void saveImageData(const QByteArray &data, const QString &accountID);
void removeImageData(const QString &accountID, UserDefaults &defaults);
void removeImageData(const QString &accountID);

// From the first four bytes: JPEG, PNG or GIF, else (and for fewer than
// four bytes) PNG.
QString mimeType(const QByteArray &data);
// At most 200 KB and decodable as an image.
ValidationResult validate(const QByteArray &data);
// The <img> element embedding the bytes as a data URL, on one line.
QString imageTag(const QByteArray &data, const QString &mimeType);
// The text form of an image signature.
QString plainTextFallback();

} // namespace SignatureImageHelper

} // namespace orvane::ui
