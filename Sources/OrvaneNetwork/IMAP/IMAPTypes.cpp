/*
 * Derives readable text and folder meaning from parsed IMAP state. The methods are const and work
 * only on their own object's fields, so they can be called in any order. Folder attributes are
 * compared without regard to case, capability tokens exactly.
 */
#include "OrvaneNetwork/IMAP/IMAPTypes.h"

namespace orvane::imap {

QString IMAPConnectionState::description() const
{
    switch (m_kind) {
    case Kind::disconnected:
        return QStringLiteral("disconnected");
    case Kind::connecting:
        return QStringLiteral("connecting");
    case Kind::greeting:
        return QStringLiteral("greeting");
    case Kind::notAuthenticated:
        return QStringLiteral("notAuthenticated");
    case Kind::authenticated:
        return QStringLiteral("authenticated");
    case Kind::selected:
        return QStringLiteral("selected(folder: \"%1\")").arg(m_folder);
    case Kind::logout:
        return QStringLiteral("logout");
    }
    // Reached only if the kind holds a value outside the enumerators.
    return {};
}

QStringList IMAPCapabilities::authMechanisms() const
{
    QStringList mechanisms;
    for (const QString &token : raw) {
        // "AUTH=PLAIN" gives "PLAIN"; the prefix is five characters long.
        if (token.startsWith(QLatin1String("AUTH=")))
            mechanisms.append(token.mid(5));
    }
    return mechanisms;
}

bool IMAPFolderInfo::isSelectable() const
{
    for (const QString &attribute : attributes) {
        if (attribute.compare(QLatin1String("\\Noselect"), Qt::CaseInsensitive) == 0 ||
            attribute.compare(QLatin1String("\\NonExistent"), Qt::CaseInsensitive) == 0)
            return false;
    }
    return true;
}

MailFolder::FolderRole IMAPFolderInfo::folderRole() const
{
    using Role = MailFolder::FolderRole;
    // Attributes and name are lowered once here, so the texts compared below must be lower case.
    QSet<QString> lowered;
    for (const QString &attribute : attributes)
        lowered.insert(attribute.toLower());
    const QString lowerName = name.toLower();
    auto has = [&lowered](const char *attribute) { return lowered.contains(QLatin1String(attribute)); };
    auto named = [&lowerName](std::initializer_list<const char *> names) {
        for (const char *candidate : names) {
            if (lowerName == QLatin1String(candidate))
                return true;
        }
        return false;
    };

    // The first match wins, so the order decides mixed cases: a folder named "Trash" with the
    // \Junk attribute becomes trash. Sent, drafts, archive and starred need an attribute; a folder
    // merely named "Sent" ends up custom.
    if (has("\\inbox") || named({"inbox"}))
        return Role::inbox;
    if (has("\\sent"))
        return Role::sent;
    if (has("\\drafts"))
        return Role::drafts;
    if (has("\\trash") || named({"trash", "deleted messages", "deleted items"}))
        return Role::trash;
    if (has("\\junk") || named({"junk", "junk e-mail", "junk email", "spam"}))
        return Role::junk;
    if (has("\\archive") || has("\\all"))
        return Role::archive;
    if (has("\\flagged"))
        return Role::starred;
    return Role::custom;
}

} // namespace orvane::imap
