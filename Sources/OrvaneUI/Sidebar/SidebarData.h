#pragma once

#include "OrvaneCore/Async/Task.h"
#include "OrvaneData/Records/Account.h"
#include "OrvaneDomain/Repository/ViewSelection.h"
#include "OrvaneData/Records/TeamInbox.h"
#include "OrvaneDomain/Repository/RepositoryTypes.h"
#include "OrvaneDomain/Rules/BundleInfo.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace orvane {

class MessageRepository;

// A flag colour that some messages carry: one row of "Tags".
struct TagSidebarItem {
    QString id;
    QString name;
    QString colorHex;
    qint64 count = 0;
    bool operator==(const TagSidebarItem &) const = default;
};

// A bundle of the rules engine with its message count: one row of "Bundles".
struct BundleSidebarItem {
    QString id;
    QString name;
    QString icon;
    QString color;
    qint64 messageCount = 0;
    bool operator==(const BundleSidebarItem &) const = default;
};

struct SavedSearchItem {
    QString id;
    QString name;
    bool operator==(const SavedSearchItem &) const = default;
};

// Every bundle of the rules engine, built-in ones first.
using BundleCatalog = std::function<orvane::Task<QList<BundleInfo>>()>;

// What the sidebar reads from the database. Each call may throw; the loaders
// decide what a failure means.
class SidebarDataSource {
public:
    virtual ~SidebarDataSource() = default;
    virtual orvane::Task<qint64> countMessagesForFolderPath(ViewSelection selection, QList<Account> accounts) = 0;
    virtual orvane::Task<QHash<QString, QStringList>> fetchUserLabelsPerAccount() = 0;
    virtual orvane::Task<QList<SharedInbox>> fetchSharedInboxes() = 0;
    virtual orvane::Task<QHash<QString, qint64>> fetchBundleMessageCounts() = 0;
    virtual orvane::Task<QHash<QString, qint64>> fetchFlagCounts() = 0;
    virtual orvane::Task<QList<SavedSearch>> fetchSavedSearches() = 0;
};

// The message repository it is handed, which outlives it.
class RepositorySidebarDataSource final : public SidebarDataSource {
public:
    explicit RepositorySidebarDataSource(MessageRepository &repository) : m_repository(repository) {}

    orvane::Task<qint64> countMessagesForFolderPath(ViewSelection selection, QList<Account> accounts) override;
    orvane::Task<QHash<QString, QStringList>> fetchUserLabelsPerAccount() override;
    orvane::Task<QList<SharedInbox>> fetchSharedInboxes() override;
    orvane::Task<QHash<QString, qint64>> fetchBundleMessageCounts() override;
    orvane::Task<QHash<QString, qint64>> fetchFlagCounts() override;
    orvane::Task<QList<SavedSearch>> fetchSavedSearches() override;

private:
    MessageRepository &m_repository;
};

} // namespace orvane
