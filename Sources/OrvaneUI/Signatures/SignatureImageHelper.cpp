/*
 * Stores, loads and checks the image used as an account's signature, and builds the HTML that
 * embeds it. Loading and saving first consult the feature switch; removal does not. The overloads
 * without a settings argument work on the standard settings.
 */
#include "OrvaneUI/Signatures/SignatureImageHelper.h"

#include "OrvaneCore/Settings/UserDefaults.h"
#include "OrvaneCore/Settings/UserFeatureFlags.h"

#include <QImage>

namespace orvane::ui::SignatureImageHelper {

using namespace Qt::StringLiterals;

QString imageKey(const QString &accountID)
{
    return u"signature.image."_s + accountID;
}

bool imagesEnabled(const UserDefaults &defaults)
{
    const std::optional<QVariant> stored = defaults.object(key(UserFeatureFlag::signatureImages));
    // A missing switch, or one stored as another type such as the text "false", counts as on.
    return !(stored && stored->typeId() == QMetaType::Bool && !stored->toBool());
}

std::optional<QByteArray> loadImageData(const QString &accountID, const UserDefaults &defaults)
{
    if (!imagesEnabled(defaults))
        return std::nullopt;
    const std::optional<QVariant> stored = defaults.object(imageKey(accountID));
    if (!stored)
        return std::nullopt;
    // A value held as bytes is returned as it is; anything else is read as the Base64 text that
    // saveImageData writes.
    if (stored->typeId() == QMetaType::QByteArray)
        return stored->toByteArray();
    return QByteArray::fromBase64(stored->toString().toLatin1());
}

std::optional<QByteArray> loadImageData(const QString &accountID)
{
    return loadImageData(accountID, UserDefaults::standard());
}

void saveImageData(const QByteArray &data, const QString &accountID, UserDefaults &defaults)
{
    if (!imagesEnabled(defaults))
        return;
    defaults.set(imageKey(accountID), QString::fromLatin1(data.toBase64()));
}

void saveImageData(const QByteArray &data, const QString &accountID)
{
    saveImageData(data, accountID, UserDefaults::standard());
}

void removeImageData(const QString &accountID, UserDefaults &defaults)
{
    // Works while images are off too, so a stored image can still be cleared.
    defaults.remove(imageKey(accountID));
}

void removeImageData(const QString &accountID)
{
    removeImageData(accountID, UserDefaults::standard());
}

QString mimeType(const QByteArray &data)
{
    if (data.size() < 4)
        return u"image/png"_s;
    if (data.startsWith("\xFF\xD8"))
        return u"image/jpeg"_s;
    if (data.startsWith("\x89PNG"))
        return u"image/png"_s;
    if (data.startsWith("GIF"))
        return u"image/gif"_s;
    return u"image/png"_s;
}

ValidationResult validate(const QByteArray &data)
{
    // The size is checked first, so oversized data is never decoded. Exactly 204800 bytes still
    // pass; 300000 bytes are refused and reported as 292 KB, since the division drops the
    // remainder.
    if (data.size() > maxImageBytes)
        return {false, u"Image is too large (%1 KB). Maximum is 200 KB."_s.arg(data.size() / 1024)};
    if (QImage::fromData(data).isNull())
        return {false, u"File is not a valid image."_s};
    return {true, std::nullopt};
}

QString imageTag(const QByteArray &data, const QString &mimeType)
{
    // Both values go into one arg call, which fills %1 and %2 together and does not search the
    // inserted text for further markers.
    return u"<img src=\"data:%1;base64,%2\" style=\"max-width:400px;max-height:150px;\" alt=\"Signature\" />"_s.arg(
        mimeType, QString::fromLatin1(data.toBase64()));
}

QString plainTextFallback()
{
    return u"[Signature image — view in an HTML-capable email client]"_s;
}

} // namespace orvane::ui::SignatureImageHelper
