#pragma once

#include "OrvaneCore/Async/AsyncResult.h"
#include "OrvaneCore/Foundation/OrvaneError.h"
#include "OrvaneUI/MessageDetail/MessageDetailServices.h"

#include "OrvaneCore/Foundation/OrvaneError.h"
#include "OrvaneCore/Mail/EnumText.h"
#include "OrvaneIntegration/System/CalendarManager.h"
#include "OrvaneNetwork/HTTP/EphemeralHTTPSession.h"

#include <QCoro/QCoroTimer>
#include <QHash>
#include <QSet>
#include <QStringList>

#include <functional>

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
    // Picture lookups wait while this holds: the selection's later steps
    // (the stored image permission among them) wait behind them.
    bool holdPictures = false;
    QStringList persistedImages;
    QStringList markedRead;
    QStringList fetchRequests;
    // By message id: the body text to store, "HTML:" and the HTML body, or "ERR:" and an error.
    QHash<QString, std::optional<QString>> fetchOutcome;
    QSet<int> released;  // fetch calls (by their index in fetchRequests) that may answer
    QHash<QString, QList<StoredAttachment>> attachments; // by message id
    QHash<QString, QByteArray> attachmentData;           // by attachment id
    QList<QStringList> fetchedAhead;                     // the ids of each fetch into the cache
    // Pins and label removals asked for; a call fails while its flag says so.
    QStringList pinToggles;
    QList<QPair<QString, QString>> labelRemovals;
    bool failPin = false;
    bool failLabelRemoval = false;
    // Assignment rows by message id, the writes asked for ("claim:<id>:<who>",
    // "status:<id>:<raw>", "release:<id>"), and the writes that fail.
    QHash<QString, MessageAssignment> assignments;
    QStringList assignmentWrites;
    bool failAssignmentWrite = false;
    bool failAssignmentReload = false;
    // Writes wait while this holds, so a test can show another message first.
    bool holdAssignmentWrites = false;
    QList<ExternalCalendarApp> openedCalendarApps;
    // One-click answers in place of the network while either is set (else
    // the real request goes out), and the addresses asked for.
    std::optional<OneClickUnsubscribeAnswer> oneClickAnswer;
    bool oneClickFails = false;
    bool holdOneClick = false;
    QList<QUrl> oneClickRequests;

    // Set, every later fetchMessage throws it.
    std::optional<QString> fetchMessageError;
    // Whole sources by message id; "ERR:" and an error throws it.
    QHash<QString, QByteArray> sources;

    orvane::Task<std::optional<QByteArray>> fetchMessageSource(QString id, QString) override
    {
        if (!sources.contains(id))
            co_return std::nullopt;
        const QByteArray source = sources.value(id);
        if (source.startsWith("ERR:"))
            throw GenericError(QString::fromUtf8(source.sliced(4)));
        co_return source;
    }

    // Held open, the next message read waits on it.
    std::optional<AsyncResult<void>> messageGate;
    int messageReads = 0;

    orvane::Task<std::optional<Message>> fetchMessage(QString id) override
    {
        ++messageReads;
        if (messageGate)
            co_await *std::exchange(messageGate, std::nullopt);
        if (fetchMessageError)
            throw GenericError(*fetchMessageError);
        co_return messages.contains(id) ? std::optional<Message>(messages.value(id)) : std::nullopt;
    }
    // Held open, the next account read waits on it.
    std::optional<AsyncResult<void>> accountGate;
    int accountReads = 0;

    orvane::Task<std::optional<Account>> fetchAccount(QString id) override
    {
        ++accountReads;
        if (accountGate)
            co_await *std::exchange(accountGate, std::nullopt);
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
    orvane::Task<> fetchAttachmentsIntoCache(QString, QStringList attachmentIDs, Account) override
    {
        fetchedAhead.append(attachmentIDs);
        co_return;
    }
    orvane::Task<QByteArray> fetchAttachmentData(QString, QString attachmentID, Account) override
    {
        co_return attachmentData.value(attachmentID);
    }
    orvane::Task<bool> remoteImagesLoaded(QString id) override { co_return imagesAllowed.contains(id); }
    orvane::Task<std::optional<QByteArray>> senderPicture(QString email) override
    {
        pictureRequests.append(email);
        while (holdPictures)
            co_await QCoro::sleepFor(std::chrono::milliseconds(2));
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
        if (outcome && outcome->startsWith(QStringLiteral("HTML:")))
            messages[messageID].bodyHTML = outcome->mid(5);
        else
            messages[messageID].bodyText = outcome;
        co_return std::nullopt;
    }
    orvane::Task<> markRead(QString id) override
    {
        markedRead.append(id);
        co_return;
    }
    orvane::Task<> togglePinned(QString id) override
    {
        pinToggles.append(id);
        if (failPin)
            throw GenericError(QStringLiteral("database is locked"));
        messages[id].isPinned = !messages[id].isPinned;
        co_return;
    }
    orvane::Task<> removeLabel(QString id, QString label) override
    {
        labelRemovals.append({id, label});
        if (failLabelRemoval)
            throw GenericError(QStringLiteral("disk full"));
        messages[id].labels.removeAll(label);
        co_return;
    }
    orvane::Task<std::optional<MessageAssignment>> fetchAssignment(QString messageID) override
    {
        if (failAssignmentReload && !assignmentWrites.isEmpty())
            throw GenericError(QStringLiteral("reload failed"));
        if (!assignments.contains(messageID))
            co_return std::nullopt;
        co_return assignments.value(messageID);
    }
    orvane::Task<> claimAssignment(QString id, QString assigneeID) override
    {
        co_await write(QStringLiteral("claim:%1:%2").arg(id, assigneeID), id, [&](MessageAssignment &row) {
            row.assigneeID = assigneeID;
            row.status = AssignmentStatus::assigned;
        });
    }
    orvane::Task<> releaseAssignment(QString id) override
    {
        co_await write(QStringLiteral("release:%1").arg(id), id, [](MessageAssignment &row) {
            row.assigneeID.reset();
            row.status = AssignmentStatus::open;
        });
    }
    orvane::Task<> updateAssignmentStatus(QString id, QString status) override
    {
        co_await write(QStringLiteral("status:%1:%2").arg(id, status), id, [&](MessageAssignment &row) {
            row.status = fromString<AssignmentStatus>(status).value_or(AssignmentStatus::open);
        });
    }
    void openCalendarApp(ExternalCalendarApp app) override { openedCalendarApps.append(app); }
    orvane::Task<OneClickUnsubscribeAnswer> postOneClickUnsubscribe(QUrl url) override
    {
        if (!oneClickAnswer && !oneClickFails)
            co_return co_await MessageDetailServices::postOneClickUnsubscribe(url);
        oneClickRequests.append(url);
        while (holdOneClick)
            co_await QCoro::sleepFor(std::chrono::milliseconds(2));
        if (oneClickFails)
            throw net::HTTPTransportError(net::HTTPTransportError::Kind::timedOut, QStringLiteral("timed out"));
        co_return *oneClickAnswer;
    }
    void release(int call) { released.insert(call); }

private:
    orvane::Task<> write(QString entry, QString id, std::function<void(MessageAssignment &)> change)
    {
        assignmentWrites.append(entry);
        while (holdAssignmentWrites)
            co_await QCoro::sleepFor(std::chrono::milliseconds(2));
        if (failAssignmentWrite)
            throw GenericError(QStringLiteral("constraint failed"));
        for (MessageAssignment &row : assignments) {
            if (row.id == id)
                change(row);
        }
    }
};

} // namespace orvane::test
