#include "OrvaneCore/Files/FolderBookmark.h"

namespace orvane {

QString FolderBookmarkError::description() const
{
    switch (m_kind) {
    case Kind::notAFolder:
        return QStringLiteral("The bookmarked folder no longer exists.");
    case Kind::unreadable:
        return QStringLiteral("The folder bookmark is damaged.");
    }
    return {};
}

std::optional<QByteArray> FolderBookmarks::decodeBase64(const QString &text)
{
    if (text.isEmpty())
        return std::nullopt;
    const QByteArray::FromBase64Result decoded =
        QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    // toLatin1 maps anything outside Latin-1 to '?', which the strict decoder refuses.
    if (!decoded || decoded.decoded.isEmpty())
        return std::nullopt;
    // The strict decoder still accepts a missing final padding; the stored
    // form always carries it.
    if (text.size() % 4 != 0)
        return std::nullopt;
    return decoded.decoded;
}

} // namespace orvane
