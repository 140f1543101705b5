#pragma once

#include "OrvaneCore/Async/AsyncResult.h"
#include "OrvaneCore/Foundation/OrvaneError.h"
#include "OrvaneCore/Mail/MailProvider.h"
#include "OrvaneCore/Mail/MailProviderError.h"

#include <QHash>
#include <QStringList>

#include <exception>
#include <functional>
#include <optional>

namespace orvane::test {

// A mail engine whose answers a test scripts: its folders, the pages and
// result of each delta request, and a body per fetch id. It records what it
// was asked, so a test can check what the caller requested.
class FakeMailProvider : public MailProvider {
public:
    explicit FakeMailProvider(QString accountID) : m_accountID(std::move(accountID)) {}

    // One scripted delta request: the pages handed to the page handler, then
    // the result or the error.
    struct DeltaScript {
        QList<SyncDelta> pages;
        std::optional<SyncDelta> result;
        std::exception_ptr error;
    };

    QList<MailFolder> folders;
    std::exception_ptr foldersError;
    QList<DeltaScript> deltas;
    QHash<QString, MessageBody> bodies;
    std::exception_ptr bodyError;
    bool healthy = true;
    bool throwOnDisconnect = false;

    // What was asked.
    QList<std::optional<SyncToken>> deltaTokens;
    QStringList fetchedIDs;
    QList<std::optional<QString>> fetchedFolders;
    QList<std::optional<QString>> fetchedHeaders;
    int disconnects = 0;
    // Holds a delta request open until the test sets it.
    std::optional<AsyncResult<void>> deltaGate;
    // Called when a body fetch begins, before it answers; a test can hold the
    // fetch there.
    std::function<orvane::Task<>(QString id)> onFetch;

    QString accountID() const override { return m_accountID; }
    bool isConnected() const override { return healthy; }
    orvane::Task<bool> isHealthy() override { co_return healthy; }
    orvane::Task<> connect() override { co_return; }
    orvane::Task<> disconnect() override
    {
        ++disconnects;
        if (throwOnDisconnect)
            throw MailProviderError::notConnected();
        co_return;
    }
    orvane::Task<QList<MailFolder>> listFolders() override
    {
        if (foldersError)
            std::rethrow_exception(foldersError);
        co_return folders;
    }
    orvane::Task<QList<MessageEnvelope>> fetchMessages(QString, std::optional<QDateTime>, int) override { co_return {}; }
    orvane::Task<MessageBody> fetchMessageBody(QString id, std::optional<QString> folder) override
    {
        co_return co_await fetchMessageBody(std::move(id), std::move(folder), std::nullopt);
    }
    orvane::Task<MessageBody> fetchMessageBody(QString id, std::optional<QString> folder,
                                              std::optional<QString> messageIDHeader) override
    {
        fetchedIDs.append(id);
        fetchedFolders.append(folder);
        fetchedHeaders.append(messageIDHeader);
        if (onFetch) {
            auto hook = onFetch;
            co_await hook(id);
        }
        if (bodyError)
            std::rethrow_exception(bodyError);
        if (!bodies.contains(id))
            throw MailProviderError::messageNotFound(id);
        co_return bodies.value(id);
    }
    orvane::Task<QByteArray> fetchAttachmentData(QString, QString) override { co_return {}; }
    orvane::Task<> moveMessage(QString, QString) override { co_return; }
    orvane::Task<> deleteMessage(QString) override { co_return; }
    orvane::Task<> flagMessage(QString, MessageFlag, bool) override { co_return; }
    orvane::Task<QString> sendMessage(ComposeDraft) override { co_return QString(); }
    orvane::Task<SyncDelta> syncDelta(std::optional<SyncToken> since, PageHandler onPage) override
    {
        deltaTokens.append(since);
        if (deltaGate) {
            const AsyncResult<void> gate = *deltaGate;
            co_await gate;
        }
        if (deltas.isEmpty())
            co_return SyncDelta(std::nullopt);
        const DeltaScript script = deltas.takeFirst();
        for (const SyncDelta &page : script.pages) {
            if (onPage)
                co_await onPage(page);
        }
        if (script.error)
            std::rethrow_exception(script.error);
        co_return script.result.value_or(SyncDelta(std::nullopt));
    }
    orvane::Task<QList<MessageEnvelope>> searchMessages(QString, std::optional<QString>) override { co_return {}; }
    using MailProvider::syncDelta;

private:
    QString m_accountID;
};

// A scripted engine that also empties folders, recording which.
class EmptyingProvider : public FakeMailProvider {
public:
    using FakeMailProvider::FakeMailProvider;
    QStringList emptied;
    orvane::Task<> emptyFolder(MailFolder folder) override
    {
        emptied.append(folder.fullPath);
        co_return;
    }
};

} // namespace orvane::test
