#include "OrvaneDomain/Sync/FolderResolution.h"

#include "OrvaneDomain/Accounts/AccountManagerLog.h"

#include "OrvaneCore/Foundation/OrvaneError.h"
#include "OrvaneCore/Mail/MailProvider.h"

namespace orvane {

using namespace Qt::StringLiterals;

QString FolderResolution::defaultFolderName(MailFolder::FolderRole role)
{
    switch (role) {
    case MailFolder::FolderRole::sent:
        return u"Sent"_s;
    case MailFolder::FolderRole::drafts:
        return u"Drafts"_s;
    case MailFolder::FolderRole::trash:
        return u"Trash"_s;
    case MailFolder::FolderRole::junk:
        return u"Junk"_s;
    case MailFolder::FolderRole::archive:
        return u"Archive"_s;
    case MailFolder::FolderRole::inbox:
    case MailFolder::FolderRole::starred:
    case MailFolder::FolderRole::allMail:
    case MailFolder::FolderRole::custom:
        break;
    }
    return u"INBOX"_s;
}

orvane::Task<QString> FolderResolution::resolveFolder(std::shared_ptr<MailProvider> provider,
                                                      MailFolder::FolderRole role, QString accountID)
{
    const QString fallback = defaultFolderName(role);
    if (!provider)
        co_return fallback;
    QList<MailFolder> folders;
    try {
        folders = co_await provider->listFolders();
    } catch (...) {
        qCCritical(lcAccountManager, "Folder resolution failed for %s, using default '%s': %s",
                   qUtf8Printable(privateValue(accountID)), qUtf8Printable(privateValue(fallback)),
                   qUtf8Printable(privateValue(errorDescription(std::current_exception()))));
        co_return fallback;
    }
    for (const MailFolder &folder : folders) {
        if (folder.role == role)
            co_return folder.fullPath;
    }
    co_return fallback;
}

} // namespace orvane
