#pragma once

#include "OrvaneCore/Async/Task.h"
#include "OrvaneCore/Mail/EnumText.h"
#include "OrvaneDomain/Rules/ScreenerEntry.h"
#include "OrvaneUI/Settings/SettingsTabModel.h"
#include "OrvaneUI/Support/ViewServices.h"

#include <QAbstractListModel>
#include <QList>
#include <QLoggingCategory>
#include <QPointer>
#include <QSortFilterProxyModel>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QtQml/qqmlparserstatus.h>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>

namespace orvane {

class AutomationEngine;
class BlockedSenderManager;

// Which of the screener's senders the list shows.
enum class ScreenerFilter { pending, approved, blocked };
template<>
struct EnumText<ScreenerFilter> {
    static constexpr std::pair<ScreenerFilter, std::string_view> cases[] = {
        {ScreenerFilter::pending, "pending"}, {ScreenerFilter::approved, "approved"}, {ScreenerFilter::blocked, "blocked"}};
};
QString label(ScreenerFilter filter);
QString systemImage(ScreenerFilter filter);
QString emptyStateSymbol(ScreenerFilter filter);
QString emptyStateMessage(ScreenerFilter filter);

// All the entries last loaded, in the engine's order (newest first).
class ScreenerEntriesModel : public QAbstractListModel {
    Q_OBJECT

public:
    enum Role {
        EntryIDRole = Qt::UserRole + 1,
        SenderEmailRole,
        TitleRole,
        InitialRole,
        SenderDomainRole,
        MessageCountRole,
        SampleSubjectRole,
        DecisionRole,
        AvatarColorRole,
    };

    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    const QList<ScreenerEntry> &entries() const { return m_entries; }
    void setEntries(QList<ScreenerEntry> entries);

private:
    QList<ScreenerEntry> m_entries;
};

// The entries a filter and a search text admit, in their order.
class ScreenerFilterProxy : public QSortFilterProxyModel {
    Q_OBJECT

public:
    using QSortFilterProxyModel::QSortFilterProxyModel;

    static bool admits(const ScreenerEntry &entry, ScreenerFilter filter, const QString &searchText);
    void setCriteria(ScreenerFilter filter, const QString &searchText);

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const override;

private:
    ScreenerFilter m_filter = ScreenerFilter::pending;
    QString m_searchText;
};

// The Screener tab: the senders the screener holds for the user's decision
// and those decided, the counts of the stored queue, the always-on switch,
// and the blocked-domain and always-allow lists of the blocked-sender store.
// The list comes from the rules engine, whose queue each load first fills
// from the stored queue the pipeline writes.
//
// It uses the rules engine, the blocked-sender store, the filing of a
// decision and nothing else of the program: made by QML, it takes them from
// the view services when QML begins it; made in C++, it is handed them.
class ScreenerTabModel : public SettingsTabModel, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    Q_PROPERTY(QAbstractItemModel *entries READ entriesModel CONSTANT)
    Q_PROPERTY(QStringList filterLabels READ filterLabels CONSTANT)
    Q_PROPERTY(QStringList filterSymbols READ filterSymbols CONSTANT)
    Q_PROPERTY(int filterIndex READ filterIndex WRITE setFilterIndex NOTIFY listChanged)
    Q_PROPERTY(QString searchText READ searchText WRITE setSearchText NOTIFY listChanged)
    Q_PROPERTY(int visibleCount READ visibleCount NOTIFY listChanged)
    Q_PROPERTY(bool showsBulkActions READ showsBulkActions NOTIFY listChanged)
    Q_PROPERTY(QString emptySymbol READ emptySymbol NOTIFY listChanged)
    Q_PROPERTY(QString emptyMessage READ emptyMessage NOTIFY listChanged)
    Q_PROPERTY(qint64 pendingCount READ pendingCount NOTIFY countsChanged)
    Q_PROPERTY(qint64 approvedCount READ approvedCount NOTIFY countsChanged)
    Q_PROPERTY(qint64 rejectedCount READ rejectedCount NOTIFY countsChanged)
    Q_PROPERTY(bool gatekeeperAlwaysOn READ gatekeeperAlwaysOn NOTIFY valuesChanged)
    // [{ id, value, isDomain }] of the domain and sender blocks, newest first.
    Q_PROPERTY(QVariantList blockedDomains READ blockedDomains NOTIFY senderListsChanged)
    // [{ id, value, isDomain }] of the allowed addresses and domains.
    Q_PROPERTY(QVariantList allowedEntries READ allowedEntries NOTIFY senderListsChanged)
    Q_PROPERTY(QString newBlockedDomain READ newBlockedDomain WRITE setNewBlockedDomain NOTIFY senderFieldsChanged)
    Q_PROPERTY(QString newAllowedEntry READ newAllowedEntry WRITE setNewAllowedEntry NOTIFY senderFieldsChanged)
    Q_PROPERTY(QString domainBlockError READ domainBlockErrorText NOTIFY senderFieldsChanged)
    Q_PROPERTY(QString domainAllowError READ domainAllowErrorText NOTIFY senderFieldsChanged)
    Q_PROPERTY(bool canBlockDomain READ canBlockDomain NOTIFY senderFieldsChanged)
    Q_PROPERTY(bool canAllow READ canAllow NOTIFY senderFieldsChanged)

public:
    explicit ScreenerTabModel(QObject *parent = nullptr);
    explicit ScreenerTabModel(UserDefaults &defaults, QObject *parent = nullptr);
    ~ScreenerTabModel() override;

    static const QLoggingCategory &logger();

    void classBegin() override { useServices(ViewServices::of(this)); }
    void componentComplete() override {}
    void useServices(ViewServices services);

    QAbstractItemModel *entriesModel() const { return m_proxy.get(); }
    static QStringList filterLabels();
    static QStringList filterSymbols();
    ScreenerFilter filter() const { return m_filter; }
    int filterIndex() const { return int(m_filter); }
    void setFilterIndex(int index);
    QString searchText() const { return m_searchText; }
    void setSearchText(const QString &text);
    // All entries last loaded, decided or not.
    const QList<ScreenerEntry> &pendingEntries() const { return m_entries->entries(); }
    QList<ScreenerEntry> filteredEntries() const;
    int visibleCount() const { return m_proxy->rowCount(); }
    bool showsBulkActions() const;
    QString emptySymbol() const { return emptyStateSymbol(m_filter); }
    QString emptyMessage() const { return emptyStateMessage(m_filter); }

    qint64 pendingCount() const { return m_pendingCount; }
    qint64 approvedCount() const { return m_approvedCount; }
    qint64 rejectedCount() const { return m_rejectedCount; }
    bool gatekeeperAlwaysOn() const;
    Q_INVOKABLE void setGatekeeperAlwaysOn(bool on);

    // One of eight colours by a hash of the domain, the same all run long.
    Q_INVOKABLE static QString avatarColor(const QString &domain);

    // Fills the engine's queue from the stored one, then takes its entries.
    orvane::Task<> loadEntries();
    // The stored queue's counts; a failure is logged and keeps the last.
    orvane::Task<> loadStats();
    // The decision for one sender, then both loads.
    orvane::Task<> decideSender(QString senderEmail, ScreenerEntry::ScreenerDecision decision);
    // The decision for every undecided entry shown now, one after another,
    // then both loads once.
    orvane::Task<> bulkDecideShown(ScreenerEntry::ScreenerDecision decision);

    // The view's actions; each starts its work and returns.
    Q_INVOKABLE void appeared();
    Q_INVOKABLE void refresh();
    // `decision` is a raw value: "approve", "reject" or "block".
    Q_INVOKABLE void decide(const QString &senderEmail, const QString &decision);
    Q_INVOKABLE void bulkDecide(const QString &decision);

    // --- Blocked domains and always allow.
    QVariantList blockedDomains() const;
    QVariantList allowedEntries() const;
    QString newBlockedDomain() const { return m_newBlockedDomain; }
    void setNewBlockedDomain(const QString &text);
    QString newAllowedEntry() const { return m_newAllowedEntry; }
    void setNewAllowedEntry(const QString &text);
    const std::optional<QString> &domainBlockError() const { return m_domainBlockError; }
    const std::optional<QString> &domainAllowError() const { return m_domainAllowError; }
    QString domainBlockErrorText() const { return m_domainBlockError.value_or(QString()); }
    QString domainAllowErrorText() const { return m_domainAllowError.value_or(QString()); }
    bool canBlockDomain() const;
    bool canAllow() const;
    // Each returns the store's work, started; the view detaches it.
    orvane::Task<> addBlockedDomainTask();
    orvane::Task<> addAllowedEntryTask();
    orvane::Task<> removeEntryTask(QString value);
    Q_INVOKABLE void addBlockedDomain();
    Q_INVOKABLE void addAllowedEntry();
    Q_INVOKABLE void removeEntry(const QString &value);

Q_SIGNALS:
    void listChanged();
    void countsChanged();
    void valuesChanged();
    void senderListsChanged();
    void senderFieldsChanged();

protected:
    void storedValuesChanged() override { Q_EMIT valuesChanged(); }

private:
    const std::shared_ptr<AutomationEngine> &engine() const { return m_services.automationEngine; }
    const std::shared_ptr<BlockedSenderManager> &senderStore() const { return m_services.blockedSenders; }
    // Steps of one decision, without the loads.
    orvane::Task<> fileDecision(QString senderEmail, ScreenerEntry::ScreenerDecision decision);
    void applyCriteria();

    ViewServices m_services;
    std::unique_ptr<ScreenerEntriesModel> m_entries;
    std::unique_ptr<ScreenerFilterProxy> m_proxy;
    ScreenerFilter m_filter = ScreenerFilter::pending;
    QString m_searchText;
    qint64 m_pendingCount = 0;
    qint64 m_approvedCount = 0;
    qint64 m_rejectedCount = 0;
    QString m_newBlockedDomain;
    QString m_newAllowedEntry;
    std::optional<QString> m_domainBlockError;
    std::optional<QString> m_domainAllowError;
    QMetaObject::Connection m_storeConnection;
};

} // namespace orvane
