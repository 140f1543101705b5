#include "OrvaneNetwork/IMAP/IMAPFolderListing.h"

namespace orvane::imap {

namespace {

using Role = MailFolder::FolderRole;

bool isSpecialRole(Role role)
{
    return role == Role::inbox || role == Role::sent || role == Role::drafts || role == Role::trash
           || role == Role::archive || role == Role::junk;
}

// The names servers and other clients give these folders when they mark
// none of them with a SPECIAL-USE attribute.
bool isSpecialName(QStringView name)
{
    static const QStringList names{
        QStringLiteral("sent"),         QStringLiteral("sent items"),       QStringLiteral("sent messages"),
        QStringLiteral("sent mail"),    QStringLiteral("drafts"),           QStringLiteral("draft"),
        QStringLiteral("trash"),        QStringLiteral("deleted items"),    QStringLiteral("deleted messages"),
        QStringLiteral("archive"),      QStringLiteral("archives"),         QStringLiteral("junk"),
        QStringLiteral("junk e-mail"),  QStringLiteral("junk email"),       QStringLiteral("spam"),
    };
    for (const QString &candidate : names) {
        if (name.compare(candidate, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

} // namespace

bool isKeptAhead(const IMAPFolderInfo &folder)
{
    if (isSpecialRole(folder.folderRole()))
        return true;
    QStringView name(folder.name);
    // "Sent" and, on servers whose personal folders live under it, "INBOX.Sent".
    const bool plainDelimiter = folder.delimiter.size() == 1 && folder.delimiter != QStringLiteral("NIL");
    if (plainDelimiter) {
        const QString underInbox = QStringLiteral("INBOX") + folder.delimiter;
        if (name.startsWith(underInbox, Qt::CaseInsensitive))
            name = name.sliced(underInbox.size());
        if (name.contains(folder.delimiter))
            return false;
    }
    return isSpecialName(name);
}

void FolderListCollector::add(IMAPFolderInfo folder)
{
    ++m_listing.listed;
    const bool selectable = folder.isSelectable();
    if (selectable) {
        ++m_listing.selectable;
        if (m_cut.known.contains(folder.name))
            m_listing.found.insert(folder.name);
    }
    if (selectable && isKeptAhead(folder) && m_keptAhead < maxKeptAhead) {
        ++m_keptAhead;
    } else if (selectable && m_keptOthers < m_cut.limit) {
        ++m_keptOthers;
    } else if (!selectable && m_keptUnselectable < m_cut.limit) {
        ++m_keptUnselectable;
    } else {
        return;
    }
    m_kept.append(std::move(folder));
}

FolderListing FolderListCollector::take()
{
    FolderListing listing = std::exchange(m_listing, {});
    listing.folders = std::exchange(m_kept, {});
    m_keptAhead = m_keptOthers = m_keptUnselectable = 0;
    return listing;
}

} // namespace orvane::imap
