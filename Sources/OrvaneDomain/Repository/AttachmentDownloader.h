#pragma once

#include "OrvaneDomain/Repository/AttachmentDownload.h"

#include "OrvaneData/Records/Account.h"

#include <QByteArray>
#include "OrvaneCore/Async/Task.h"
#include <QMutex>
#include <QString>
#include <QStringList>

namespace orvane {

class AttachmentCache;
class DatabaseManager;

// Attachment bytes on demand: from the attachment cache, else from the mail
// server through an engine built by the injected provider factory (else by
// the process's fallback, which the roots set to MailProviderFactory), checked
// against the size limits and cached. The only part of the repository that
// talks to a mail server.
class AttachmentDownloader {
public:
    static constexpr qint64 attachmentWarningBytes = 52'428'800; // 50 MiB: logged
    static constexpr qint64 attachmentRejectBytes = 104'857'600; // 100 MiB: refused

    AttachmentDownloader(DatabaseManager &database, AttachmentCache &cache) : m_database(database), m_cache(cache) {}

    // `account` must own the message. Download failures arrive as
    // AttachmentDownloadError.
    orvane::Task<QByteArray> fetchAttachmentData(QString messageID, QString attachmentID, Account account);
    // Those of the message's parts named that the cache does not hold yet,
    // fetched over one connection into the cache (for a page that shows
    // many of them: a connection each would ask the server for as many
    // logins at once). Never throws: a part missed here is fetched, and its
    // failure told, by its own fetchAttachmentData.
    orvane::Task<> fetchIntoCache(QString messageID, QStringList attachmentIDs, Account account);
    // One part of one message.
    struct Part {
        QString messageID;
        QString attachmentID;
    };
    // The same for parts of several messages of the account (an export).
    orvane::Task<> fetchIntoCache(QList<Part> parts, Account account);
    // Installs the factory the download builds its providers with; an empty
    // function removes it (engines then come from the fallback). Any
    // thread may call it.
    void setProviderFactory(AttachmentProviderFactory factory);
    // The factory of every downloader that has none of its own: each
    // program's root installs the account engines' recipes here. Without
    // either, a download from a server fails. Any thread.
    static void setFallbackProviderFactory(AttachmentProviderFactory factory);

private:
    AttachmentProviderFactory providerFactory();
    orvane::Task<> fetchAhead(QList<Part> parts, Account account);

    DatabaseManager &m_database;
    AttachmentCache &m_cache;
    QMutex m_factoryLock;
    AttachmentProviderFactory m_factory;
};

} // namespace orvane
