#include "OrvaneDomain/Repository/AttachmentDownloader.h"

#include "OrvaneDomain/Repository/MessageSources.h"

#include "OrvaneCore/Logging/Log.h"
#include "OrvaneCore/Mail/MailProvider.h"
#include "OrvaneData/Cache/AttachmentCache.h"
#include "OrvaneData/Store/DatabaseManager.h"
#include "OrvaneNetwork/IMAP/IMAPProvider.h"

#include <QHash>
#include <QSet>

namespace orvane {

using namespace Qt::StringLiterals;

ORVANE_LOG_CATEGORY(lcAttachmentDownload, "MessageRepository")
ORVANE_LOG_CATEGORY(lcAttachmentUnhandled, "MessageRepository+Attachments")

// --- AttachmentDownloadError ----------------------------------------------

AttachmentDownloadError AttachmentDownloadError::network(QString underlying)
{
    return AttachmentDownloadError(Case::network, std::move(underlying));
}

AttachmentDownloadError AttachmentDownloadError::oversized()
{
    return AttachmentDownloadError(Case::oversized, {});
}

AttachmentDownloadError AttachmentDownloadError::notFound()
{
    return AttachmentDownloadError(Case::notFound, {});
}

AttachmentDownloadError AttachmentDownloadError::malformed()
{
    return AttachmentDownloadError(Case::malformed, {});
}

QString AttachmentDownloadError::description() const
{
    switch (m_case) {
    case Case::network:
        return u"Attachment download failed: "_s + m_underlying;
    case Case::oversized:
        return u"The attachment is too large to download right now."_s;
    case Case::notFound:
        return u"This attachment is no longer available on the server."_s;
    case Case::malformed:
        return u"The server returned a malformed attachment payload."_s;
    }
    return {};
}

AttachmentDownloadError AttachmentDownloadError::fromProviderError(const MailProviderError &error)
{
    switch (error.kind()) {
    case MailProviderError::Kind::messageNotFound:
        return notFound();
    case MailProviderError::Kind::invalidResponse:
        if (error.detail().contains("malformed"_L1, Qt::CaseInsensitive))
            return malformed();
        return network(error.detail());
    case MailProviderError::Kind::quotaExceeded:
        return oversized();
    default:
        return network(error.description());
    }
}

// --- The download ---------------------------------------------------------

namespace {

// The one row the download needs, read only when the attachment belongs to a
// message of the account the caller names.
struct AttachmentFetchMetadata {
    QString id;
    QString messageID;
    QString filename;
    qint64 size = 0;
    std::optional<QString> remotePartID;
    std::optional<QString> transferEncoding;
    // Where the message lives on an IMAP server: the part is fetched by UID
    // inside this folder, never in whatever folder happens to be open.
    std::optional<QString> folderPath;
    std::optional<QString> providerUID;
};

void logUnhandled(const QString &description)
{
    qCCritical(lcAttachmentUnhandled).noquote()
        << u"Unhandled error in MessageRepository+Attachments: %1"_s.arg(privateValue(description));
}

QString describe(const std::exception_ptr &error)
{
    return errorDescription(error);
}

std::optional<AttachmentFetchMetadata> readMetadata(DatabaseConnection &db, const QString &attachmentID,
                                                    const QString &messageID, const QString &accountID)
{
    // Ids come from callers: the attachment must belong to that message
    // and the message to the account whose server we are about to ask.
    const auto row = db.fetchOne(u"SELECT a.id, a.messageID, a.filename, a.size, a.remotePartID, "
                                 "a.transferEncoding, m.folderPath, m.providerUID\n"
                                 "FROM attachments a JOIN messages m ON m.id = a.messageID\n"
                                 "WHERE a.id = ? AND a.messageID = ? AND m.accountID = ?"_s,
                                 {attachmentID, messageID, accountID});
    if (!row)
        return std::nullopt;
    return AttachmentFetchMetadata{row->text(u"id"_s),
                                   row->text(u"messageID"_s),
                                   row->text(u"filename"_s),
                                   row->integer(u"size"_s),
                                   row->optionalText(u"remotePartID"_s),
                                   row->optionalText(u"transferEncoding"_s),
                                   row->optionalText(u"folderPath"_s),
                                   row->optionalText(u"providerUID"_s)};
}

// How the account's engine names the part.
QString providerPartID(const Account &account, const AttachmentFetchMetadata &metadata)
{
    switch (account.provider) {
    case EmailProvider::outlookGraph:
    case EmailProvider::gmail:
        // Gmail accounts run on the IMAP engine, but its attachment rows carry
        // the part in remotePartID; use it when there is one.
        if (account.provider == EmailProvider::gmail && metadata.remotePartID)
            return *metadata.remotePartID + u'|' + metadata.transferEncoding.value_or(u"7bit"_s);
        return metadata.id;
    case EmailProvider::outlook:
    case EmailProvider::imap:
    case EmailProvider::yahoo:
    case EmailProvider::icloud:
        break;
    }
    if (!metadata.remotePartID)
        throw AttachmentDownloadError::notFound();
    return *metadata.remotePartID + u'|' + metadata.transferEncoding.value_or(u"7bit"_s);
}

// One part through a connected engine, checked against the size limits.
orvane::Task<QByteArray> downloadPart(std::shared_ptr<MailProvider> provider, AttachmentFetchMetadata metadata,
                                      QString partID)
{
    QByteArray data;
    if (const auto imapProvider = std::dynamic_pointer_cast<imap::IMAPProvider>(provider)) {
        if (!metadata.folderPath || !metadata.providerUID)
            throw AttachmentDownloadError::notFound();
        data = co_await imapProvider->fetchAttachmentData(*metadata.folderPath, *metadata.providerUID, partID);
    } else {
        data = co_await provider->fetchAttachmentData(metadata.messageID, partID);
    }
    // An empty file downloads as an empty file; nothing back for a
    // part the message holds bytes of is a malformed answer. (The
    // stored size counts the part as sent: a lone line end before the
    // next delimiter holds no content either.)
    if (data.isEmpty() && metadata.size > 2)
        throw AttachmentDownloadError::malformed();
    if (data.size() > AttachmentDownloader::attachmentWarningBytes) {
        qCCritical(lcAttachmentDownload).noquote()
            << u"Downloading oversized attachment %1 (%2 bytes)"_s.arg(privateValue(metadata.filename))
                   .arg(data.size());
    }
    if (data.size() > AttachmentDownloader::attachmentRejectBytes)
        throw AttachmentDownloadError::oversized();
    co_return data;
}

// Not cached, the caller still gets the bytes, and the next call downloads
// again.
orvane::Task<> storeQuietly(AttachmentCache &cache, QString attachmentID, QByteArray data)
{
    std::exception_ptr storeFailure;
    try {
        co_await cache.store(attachmentID, std::move(data));
    } catch (...) {
        storeFailure = std::current_exception();
    }
    if (storeFailure) {
        const QString description = describe(storeFailure);
        logUnhandled(description);
        qCCritical(lcAttachmentDownload).noquote()
            << u"Attachment cache store failed for %1: %2"_s.arg(attachmentID, privateValue(description));
    }
}

// A failing disconnect changes nothing for the caller: the download already
// succeeded or already failed for its own reason.
orvane::Task<> disconnectQuietly(std::shared_ptr<MailProvider> provider)
{
    try {
        co_await provider->disconnect();
    } catch (...) {
    }
}

QMutex &fallbackLock()
{
    static QMutex lock;
    return lock;
}

AttachmentProviderFactory &fallbackFactory()
{
    static AttachmentProviderFactory factory;
    return factory;
}

} // namespace

void AttachmentDownloader::setFallbackProviderFactory(AttachmentProviderFactory factory)
{
    QMutexLocker locker(&fallbackLock());
    fallbackFactory() = std::move(factory);
}

void AttachmentDownloader::setProviderFactory(AttachmentProviderFactory factory)
{
    QMutexLocker locker(&m_factoryLock);
    m_factory = std::move(factory);
}

AttachmentProviderFactory AttachmentDownloader::providerFactory()
{
    {
        QMutexLocker locker(&m_factoryLock);
        if (m_factory)
            return m_factory;
    }
    QMutexLocker locker(&fallbackLock());
    return fallbackFactory();
}

orvane::Task<QByteArray> AttachmentDownloader::fetchAttachmentData(QString messageID, QString attachmentID,
                                                              Account account)
{
    if (auto cached = co_await m_cache.retrieve(attachmentID))
        co_return *cached;

    auto metadataTask = m_database.read([=](DatabaseConnection &db) {
        return readMetadata(db, attachmentID, messageID, account.id);
    });
    const auto metadata = co_await std::move(metadataTask);
    if (!metadata)
        throw AttachmentDownloadError::notFound();

    // Mail that came in from a file has no server behind it: its parts are
    // read from the source the program keeps.
    if (const std::optional<QByteArray> source = MessageSources::load(messageID)) {
        std::optional<QByteArray> data = MessageSources::partContent(
            *source, metadata->remotePartID.value_or(u"1"_s), metadata->transferEncoding.value_or(u"7bit"_s));
        if (!data)
            throw AttachmentDownloadError::notFound();
        try {
            co_await m_cache.store(attachmentID, *data);
        } catch (...) {
            logUnhandled(describe(std::current_exception()));
        }
        co_return *data;
    }

    const QString partID = providerPartID(account, *metadata);

    // A copy, alive in this frame across the await (see AttachmentProviderFactory).
    // Without an injected factory the engine comes from the fallback: in the
    // programs the same recipes the account manager builds its own engines from.
    AttachmentProviderFactory factory = providerFactory();
    if (!factory)
        throw AttachmentDownloadError::network(u"No mail engine can be made for the account"_s);
    std::shared_ptr<MailProvider> provider = co_await factory(account);

    std::exception_ptr failure;
    try {
        co_await provider->connect();
    } catch (...) {
        failure = std::current_exception();
    }

    if (!failure) {
        QByteArray data;
        try {
            data = co_await downloadPart(provider, *metadata, partID);
        } catch (...) {
            failure = std::current_exception();
        }
        if (!failure) {
            co_await storeQuietly(m_cache, attachmentID, data);
            co_await disconnectQuietly(provider);
            co_return data;
        }
        logUnhandled(describe(failure));
        co_await disconnectQuietly(provider);
    }

    logUnhandled(describe(failure));
    try {
        std::rethrow_exception(failure);
    } catch (const AttachmentDownloadError &) {
        throw;
    } catch (const MailProviderError &error) {
        throw AttachmentDownloadError::fromProviderError(error);
    } catch (...) {
        throw AttachmentDownloadError::network(describe(failure));
    }
}

orvane::Task<> AttachmentDownloader::fetchIntoCache(QString messageID, QStringList attachmentIDs, Account account)
{
    QList<Part> parts;
    parts.reserve(attachmentIDs.size());
    for (QString &attachmentID : attachmentIDs)
        parts.append(Part{messageID, std::move(attachmentID)});
    co_await fetchIntoCache(std::move(parts), std::move(account));
}

orvane::Task<> AttachmentDownloader::fetchIntoCache(QList<Part> parts, Account account)
{
    try {
        co_await fetchAhead(std::move(parts), std::move(account));
    } catch (...) {
        qCWarning(lcAttachmentDownload).noquote()
            << u"Parts of a message were not fetched ahead: %1"_s.arg(privateValue(describe(std::current_exception())));
    }
}

orvane::Task<> AttachmentDownloader::fetchAhead(QList<Part> parts, Account account)
{
    QList<Part> missing;
    QSet<QString> seen;
    QHash<QString, bool> keptFromAFile;
    for (Part &part : parts) {
        if (seen.contains(part.attachmentID))
            continue;
        seen.insert(part.attachmentID);
        // Parts of mail kept from a file are read from it, without a server.
        auto kept = keptFromAFile.constFind(part.messageID);
        if (kept == keptFromAFile.constEnd())
            kept = keptFromAFile.insert(part.messageID, MessageSources::load(part.messageID).has_value());
        if (*kept || co_await m_cache.holds(part.attachmentID))
            continue;
        missing.append(std::move(part));
    }
    if (missing.isEmpty())
        co_return;
    auto metadataTask = m_database.read([=](DatabaseConnection &db) {
        QList<AttachmentFetchMetadata> found;
        for (const Part &part : missing) {
            if (std::optional<AttachmentFetchMetadata> metadata =
                    readMetadata(db, part.attachmentID, part.messageID, account.id))
                found.append(std::move(*metadata));
        }
        return found;
    });
    const QList<AttachmentFetchMetadata> wanted = co_await std::move(metadataTask);
    AttachmentProviderFactory factory = providerFactory();
    if (wanted.isEmpty() || !factory)
        co_return;
    std::shared_ptr<MailProvider> provider = co_await factory(account);
    // A refused connection ends it here (see fetchIntoCache).
    co_await provider->connect();
    for (const AttachmentFetchMetadata &part : wanted) {
        // A part that fails here is tried again, and its error reported,
        // when it is asked for itself.
        std::optional<QByteArray> data;
        try {
            data = co_await downloadPart(provider, part, providerPartID(account, part));
        } catch (...) {
            qCWarning(lcAttachmentDownload).noquote()
                << u"A part was not fetched ahead: %1"_s.arg(privateValue(describe(std::current_exception())));
        }
        if (data)
            co_await storeQuietly(m_cache, part.id, std::move(*data));
    }
    co_await disconnectQuietly(provider);
}

} // namespace orvane
