#pragma once

#include "OrvaneCore/Async/Task.h"
#include "OrvaneCore/Mail/MailFolder.h"

#include <QString>

#include <memory>

namespace orvane {

class MailProvider;

// Which server path an account keeps the folder of a role under, for the
// moves the app mirrors to the server (archive, trash, junk, sent).
class FolderResolution {
public:
    // The name to use when the account's folders cannot be asked: "INBOX",
    // "Sent", "Drafts", "Trash", "Junk", "Archive", and "INBOX" for the roles
    // with no folder of their own.
    static QString defaultFolderName(MailFolder::FolderRole role);

    // The full path of the first folder the provider lists with `role`; the
    // default name without a provider, without such a folder, or when the
    // listing fails (logged). Never connects and never throws.
    static orvane::Task<QString> resolveFolder(std::shared_ptr<MailProvider> provider, MailFolder::FolderRole role,
                                               QString accountID);
};

} // namespace orvane
