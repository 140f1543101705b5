#pragma once

#include "OrvaneCore/Foundation/OrvaneError.h"
#include "OrvaneUI/MessageDetail/MessageDetailServices.h"

#include <QCoro/QCoroTimer>
#include <QHash>
#include <QSet>
#include <QStringList>

namespace orvane::test {

// Stored messages in memory; each on-demand fetch waits until the test
// releases it, so a test decides the order in which answers arrive.
class FakeMessageDetailServices : public MessageDetailServices {
public:
    QHash<QString, Message> messages;
    QSet<QString> imagesAllowed;
    // Sender pictures by address, and the addresses asked for.
    QHash<QString, QByteArray> pictures;
    QStringList pictureRequests;
    QStringList persistedImages;
    QStringList markedRead;
    QStringList fetchRequests;
    QHash<QString, std::optional<QString>> fetchOutcome; // by message id; the body to store or an error
    QSet<int> released;  // fetch calls (by their index in fetchRequests) that may answer
    QHash<QString, QList<StoredAttachment>> attachments; // by message id
    QHash<QString, QByteArray> attachmentData;           // by attachment id

    // Set, every later fetchMessage throws it.
    std::optional<QString> fetchMessageError;

    orvane::Task<std::optional<Message>> fetchMessage(QString id) override
    {
        if (fetchMessageError)
            throw GenericError(*fetchMessageError);
        co_return messages.contains(id) ? std::optional<Message>(messages.value(id)) : std::nullopt;
    }
    orvane::Task<std::optional<Account>> fetchAccount(QString id) override
    {
        Account account;
        account.id = id;
        co_return account;
    }
    orvane::Task<QList<StoredAttachment>> fetchAttachments(QString messageID) override
    {
        co_return attachments.value(messageID);
    }
    orvane::Task<QList<Message>> fetchThread(QString threadID) override
    {
        QList<Message> thread;
        for (const Message &m : std::as_const(messages)) {
            if (m.threadID == threadID)
                thread.append(m);
        }
        std::stable_sort(thread.begin(), thread.end(),
                         [](const Message &a, const Message &b) { return a.date < b.date; });
        co_return thread;
    }
    orvane::Task<QByteArray> fetchAttachmentData(QString, QString attachmentID, Account) override
    {
        co_return attachmentData.value(attachmentID);
    }
    orvane::Task<bool> remoteImagesLoaded(QString id) override { co_return imagesAllowed.contains(id); }
    orvane::Task<std::optional<QByteArray>> senderPicture(QString email) override
    {
        pictureRequests.append(email);
        if (!pictures.contains(email))
            co_return std::nullopt;
        co_return pictures.value(email);
    }
    orvane::Task<> setRemoteImagesLoaded(QString id) override
    {
        persistedImages.append(id);
        co_return;
    }
    orvane::Task<std::optional<QString>> fetchBodyOnDemand(QString messageID, QString) override
    {
        const int call = int(fetchRequests.size());
        fetchRequests.append(messageID);
        while (!released.contains(call))
            co_await QCoro::sleepFor(std::chrono::milliseconds(2));
        const std::optional<QString> outcome = fetchOutcome.value(messageID);
        if (outcome && outcome->startsWith(QStringLiteral("ERR:")))
            co_return outcome->mid(4);
        messages[messageID].bodyText = outcome;
        co_return std::nullopt;
    }
    orvane::Task<> markRead(QString id) override
    {
        markedRead.append(id);
        co_return;
    }
    void release(int call) { released.insert(call); }
};

} // namespace orvane::test
