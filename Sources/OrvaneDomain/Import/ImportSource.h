#pragma once

#include "OrvaneCore/Async/Task.h"
#include "OrvaneData/Records/Account.h"

#include <QList>
#include <QString>

#include <optional>

namespace orvane {

// One account found in another mail program on this computer, offered for
// adding. Carries no password and no message: the count is for information.
struct ImportableAccount {
    // The source's prefix followed by the lower-cased address.
    QString id;
    // Trimmed and lower-cased.
    QString email;
    // The person's name, trimmed; the address (case kept) when none is given.
    QString displayName;
    // "Gmail", "iCloud" or "IMAP".
    QString provider;
    // The account's local mail folder, or the profile folder when none is known.
    QString mailboxPath;
    // Messages stored under mailboxPath; 0 when no folder was found.
    qint64 messageCount = 0;
    // The incoming server's host as the source wrote it, untrimmed.
    std::optional<QString> imapHost;

    bool operator==(const ImportableAccount &) const = default;

    // Placeholder servers of an "IMAP" account whose source names none; the
    // user corrects them in the account's settings.
    static QString placeholderIMAPHost() { return QStringLiteral("imap.example.com"); }
    static QString placeholderSMTPHost() { return QStringLiteral("smtp.example.com"); }

    // A new account record with the provider's default servers (the
    // catalogue's for Gmail and iCloud), ports 993 and 587, no token.
    Account makeAccount(qint64 sortOrder) const;
};

// A source of importable accounts: another mail program's settings.
class ImportSource {
public:
    virtual ~ImportSource() = default;
    // The accounts found, sorted by address. Does its file work on a pool
    // thread; throws the source's own error or the file system's.
    virtual orvane::Task<QList<ImportableAccount>> discover() const = 0;
};

// "Gmail", "iCloud" or "IMAP" from the address and the incoming host (absent
// counts as empty); the host tests are plain substring tests.
QString classifyImportProvider(const QString &email, const QString &host);

} // namespace orvane
