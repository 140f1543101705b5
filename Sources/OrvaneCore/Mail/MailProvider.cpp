/*
 * Supplies what an engine inherits for operations it does not override. Folder changes and
 * labelling fail with a providerSpecific error, some others answer a neutral result, and the
 * longer or shorter overloads forward to the pure virtual one the engine implements. All but
 * submissionCalledOff are coroutines, so their errors reach the caller through the returned task.
 */
#include "OrvaneCore/Mail/MailProvider.h"
#include "OrvaneCore/Mail/MailProviderError.h"

namespace orvane {

namespace {
const QString providerName = QStringLiteral("MailProvider");

[[noreturn]] void failUnsupported(const char *code, const char *message)
{
    throw MailProviderError::providerSpecific(providerName, QString::fromLatin1(code), QString::fromLatin1(message));
}
} // namespace

orvane::Task<bool> MailProvider::isHealthy()
{
    co_return isConnected();
}

orvane::Task<MailFolder> MailProvider::createFolder(QString, std::optional<QString>)
{
    failUnsupported("folder_create_unsupported", "Folder creation is not supported by this provider.");
    // Never reached, but a co_return makes this a coroutine; without it the error would leave the
    // call itself instead of travelling through the task.
    co_return MailFolder{};
}

orvane::Task<MailFolder> MailProvider::renameFolder(MailFolder, QString)
{
    failUnsupported("folder_rename_unsupported", "Folder renaming is not supported by this provider.");
    co_return MailFolder{};
}

orvane::Task<> MailProvider::deleteFolder(MailFolder)
{
    failUnsupported("folder_delete_unsupported", "Folder deletion is not supported by this provider.");
    co_return;
}

orvane::Task<> MailProvider::emptyFolder(MailFolder)
{
    failUnsupported("folder_empty_unsupported", "Emptying folders is not supported by this provider.");
    co_return;
}

orvane::Task<MessageBody> MailProvider::fetchMessageBody(QString id, std::optional<QString> folder,
                                                         std::optional<QString>)
{
    // Two arguments select the engine's own overload.
    co_return co_await fetchMessageBody(std::move(id), std::move(folder));
}

orvane::Task<QString> MailProvider::sendMessage(ComposeDraft draft, HandOver handOver)
{
    // An empty handOver skips the question and sends at once. A false answer throws while the
    // draft is still untouched, so the engine's sendMessage never starts.
    if (handOver && !co_await handOver())
        throw submissionCalledOff();
    co_return co_await sendMessage(std::move(draft));
}

MailProviderError MailProvider::submissionCalledOff()
{
    return MailProviderError::sendFailed(QStringLiteral("The message was withdrawn before it was handed over"));
}

orvane::Task<SentLookupResult> MailProvider::findSentMessage(QString)
{
    co_return SentLookupResult::inconclusive;
}

orvane::Task<> MailProvider::prepareMessageAction(QString, qint64)
{
    co_return;
}

orvane::Task<> MailProvider::labelMessage(QString, QString, bool)
{
    throw MailProviderError::providerSpecific(QString(), QStringLiteral("no_labels"),
                                              QStringLiteral("This account's server keeps no labels"));
    co_return;
}

orvane::Task<std::optional<MailProvider::SentCopy>> MailProvider::storeSentCopy(ComposeDraft)
{
    co_return std::nullopt;
}

orvane::Task<SyncDelta> MailProvider::syncDelta(std::optional<SyncToken> since)
{
    // The empty handler selects the two-argument virtual; with `since` alone this would call
    // itself without end.
    co_return co_await syncDelta(std::move(since), PageHandler());
}

} // namespace orvane
