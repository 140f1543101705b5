#pragma once

#include "RepositoryFixture.h"
#include "ProcessStores.h"

#include "OrvaneCore/Foundation/OrvaneError.h"
#include "OrvaneDomain/Repository/MessageRepository.h"
#include "OrvaneNetwork/Timing/ManualContinuousClock.h"
#include "OrvaneUI/MessageList/MessageListData.h"

#include <QObject>
#include <QPointer>
#include <QStringList>

#include <chrono>
#include <memory>
#include <optional>
#include <utility>

namespace orvane::test {

struct FakeListError : OrvaneError {
    QString description() const override { return QStringLiteral("The list could not be read."); }
};

// The real repository, with hooks to record what reaches it, hold single
// calls back on a manual clock (so runs can finish out of order) and fail.
class RecordingListData final : public MessageListDataSource {
public:
    std::shared_ptr<net::ManualContinuousClock> clock = std::make_shared<net::ManualContinuousClock>();
    // Each call of these folders (search: the text "search") waits this long.
    QHash<QString, std::chrono::milliseconds> delays;
    // Each page of these folders, and each read of moved rows placed in
    // them, is handed back this long after it began: what it hands back is
    // what the store held before the wait. The wait ends at a time on the
    // manual clock, so advancing the clock releases every read begun before
    // it, even one whose read from the store ends after the advance.
    QHash<QString, std::chrono::milliseconds> delaysAfterRead;
    bool failPages = false;
    QStringList pageCalls; // "<folder>|<limit>|<first|after>"
    QList<MessageListParsedSearch> searches;
    QList<std::optional<QString>> searchScopes;
    QStringList searchPages; // "first" or "after|<id of the last row held>"

    orvane::Task<MessageListPage> fetchPage(ViewSelection selection, QList<Account> accounts, int limit,
                                            std::optional<MessageListCursor> after, bool prioritySendersFirst) override
    {
        const QString folderPath = selection.toString();
        pageCalls.append(folderPath + u'|' + QString::number(limit) + u'|' + (after ? QStringLiteral("after") : QStringLiteral("first")));
        if (const auto delay = delays.value(folderPath); delay.count() > 0)
            co_await clock->sleep(delay);
        if (failPages)
            throw FakeListError();
        // Taken before the read: a list that goes meanwhile may take this
        // source with it.
        const std::shared_ptr<net::ManualContinuousClock> holdOn = clock;
        const std::optional<net::ContinuousClock::Instant> handBackAt = handBackTime(folderPath);
        MessageListPage page = co_await m_real.fetchPage(selection, accounts, limit, after, prioritySendersFirst);
        co_await holdUntil(holdOn, handBackAt);
        co_return page;
    }
    orvane::Task<QList<Message>> fetchFollowUpMessages(QList<Account> accounts) override
    {
        return m_real.fetchFollowUpMessages(std::move(accounts));
    }
    orvane::Task<QList<Message>> search(MessageListParsedSearch query, std::optional<QString> accountID,
                                        int limit, std::optional<MessageListCursor> after) override
    {
        searchPages.append(after ? QStringLiteral("after|") + after->id : QStringLiteral("first"));
        searches.append(query);
        searchScopes.append(accountID);
        if (const auto delay = delays.value(QStringLiteral("search")); delay.count() > 0)
            co_await clock->sleep(delay);
        co_return co_await m_real.search(query, accountID, limit, after);
    }
    orvane::Task<QHash<QString, qint64>> fetchThreadCounts(QSet<QString> threadIDs) override
    {
        return m_real.fetchThreadCounts(std::move(threadIDs));
    }
    orvane::Task<qint64> countMessages(ViewSelection selection, QList<Account> accounts) override
    {
        return m_real.countMessages(std::move(selection), std::move(accounts));
    }
    // Cleared: label reads fail, as they do before start-up opens the database.
    bool databaseOpen = true;
    int labelCalls = 0;
    orvane::Task<QStringList> fetchAllLabels() override
    {
        ++labelCalls;
        if (!databaseOpen)
            throw FakeListError();
        return m_real.fetchAllLabels();
    }
    orvane::Task<std::optional<Message>> fetchOpenRequestMessage(QString providerUID, QString subject,
                                                                QString sender) override
    {
        return m_real.fetchOpenRequestMessage(std::move(providerUID), std::move(subject), std::move(sender));
    }
    orvane::Task<std::optional<Message>> fetchMessage(QString id) override { return m_real.fetchMessage(std::move(id)); }
    // The next read of changed rows alone is handed back this long after it
    // began, with what the store held before the wait.
    // Each such read counts once it has read the store, and again once it
    // has handed back what it read.
    std::chrono::milliseconds holdNextChangedRowRead{0};
    int changedRowReads = 0;
    int changedRowReadsHandedBack = 0;
    orvane::Task<QList<ListedMessage>> fetchListedMessages(QStringList ids) override
    {
        const std::shared_ptr<net::ManualContinuousClock> holdOn = clock;
        std::optional<net::ContinuousClock::Instant> handBackAt;
        if (holdNextChangedRowRead.count() > 0)
            handBackAt = clock->now() + std::exchange(holdNextChangedRowRead, std::chrono::milliseconds(0));
        QPointer<QObject> alive = &m_lifetime;
        QList<ListedMessage> listed = co_await m_real.fetchListedMessages(std::move(ids));
        if (alive)
            ++changedRowReads;
        co_await holdUntil(holdOn, handBackAt);
        if (alive)
            ++changedRowReadsHandedBack;
        co_return listed;
    }
    int placementReads = 0;
    orvane::Task<QList<ListedMessage>> fetchListedInView(ViewSelection selection, QList<Account> accounts,
                                                         QStringList ids) override
    {
        ++placementReads;
        // Held as a page is: the rows it hands back are those read before the wait.
        const std::shared_ptr<net::ManualContinuousClock> holdOn = clock;
        const std::optional<net::ContinuousClock::Instant> handBackAt = handBackTime(selection.toString());
        QList<ListedMessage> listed = co_await m_real.fetchListedInView(selection, std::move(accounts), std::move(ids));
        co_await holdUntil(holdOn, handBackAt);
        co_return listed;
    }

private:
    std::optional<net::ContinuousClock::Instant> handBackTime(const QString &folderPath) const
    {
        const std::chrono::milliseconds hold = delaysAfterRead.value(folderPath);
        if (hold.count() <= 0)
            return std::nullopt;
        return clock->now() + hold;
    }
    // Static: a list that goes meanwhile may take this source with it.
    static orvane::Task<> holdUntil(std::shared_ptr<net::ManualContinuousClock> clock,
                                    std::optional<net::ContinuousClock::Instant> at)
    {
        if (!at)
            co_return;
        if (const net::ContinuousClock::Duration left = *at - clock->now(); left.count() > 0)
            co_await clock->sleep(left);
    }

    RepositoryMessageListData m_real{test::processRepository()};
    // Goes with the source: a read that outlives it counts nothing.
    QObject m_lifetime;
};

} // namespace orvane::test
