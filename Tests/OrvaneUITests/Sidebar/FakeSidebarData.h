#pragma once

#include "OrvaneCore/Foundation/OrvaneError.h"
#include "OrvaneNetwork/Timing/ManualContinuousClock.h"
#include "OrvaneUI/Sidebar/SidebarData.h"

#include <QStringList>

#include <chrono>
#include <memory>

namespace orvane::test {

struct FakeDataError : OrvaneError {
    QString description() const override { return QStringLiteral("The disk is on fire."); }
};

// Answers from tables the test fills; any call can be made to fail, and
// counts can be held back on a manual clock to let runs overlap.
class FakeSidebarData final : public SidebarDataSource {
public:
    // "<path>|<account ids joined by ,>" -> count; absent answers 0.
    QHash<QString, qint64> counts;
    QSet<QString> failingCounts;
    QStringList countCalls;
    std::chrono::milliseconds countDelay{0};
    std::shared_ptr<net::ManualContinuousClock> clock = std::make_shared<net::ManualContinuousClock>();

    QHash<QString, QStringList> labels;
    bool labelsFail = false;
    int labelCalls = 0;
    QList<SharedInbox> sharedInboxes;
    QHash<QString, qint64> bundleCounts;
    bool bundlesFail = false;
    QHash<QString, qint64> flagCounts;
    bool flagsFail = false;
    QList<SavedSearch> searches;

    static QString key(const QString &path, const QList<Account> &accounts)
    {
        QStringList ids;
        for (const Account &account : accounts)
            ids.append(account.id);
        return path + QLatin1Char('|') + ids.join(QLatin1Char(','));
    }

    orvane::Task<qint64> countMessagesForFolderPath(ViewSelection selection, QList<Account> accounts) override
    {
        const QString k = key(selection.toString(), accounts);
        countCalls.append(k);
        const qint64 value = counts.value(k, 0);
        const bool fail = failingCounts.contains(k);
        if (countDelay.count() > 0)
            co_await clock->sleep(countDelay);
        if (fail)
            throw FakeDataError();
        co_return value;
    }
    orvane::Task<QHash<QString, QStringList>> fetchUserLabelsPerAccount() override
    {
        ++labelCalls;
        if (labelsFail)
            throw FakeDataError();
        co_return labels;
    }
    orvane::Task<QList<SharedInbox>> fetchSharedInboxes() override { co_return sharedInboxes; }
    orvane::Task<QHash<QString, qint64>> fetchBundleMessageCounts() override
    {
        if (bundlesFail)
            throw FakeDataError();
        co_return bundleCounts;
    }
    orvane::Task<QHash<QString, qint64>> fetchFlagCounts() override
    {
        if (flagsFail)
            throw FakeDataError();
        co_return flagCounts;
    }
    orvane::Task<QList<SavedSearch>> fetchSavedSearches() override { co_return searches; }
};

} // namespace orvane::test
