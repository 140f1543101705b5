#pragma once

#include "OrvaneCore/Async/CancellationToken.h"
#include "OrvaneCore/Async/Task.h"
#include "OrvaneCore/Mail/MailFolder.h"
#include "OrvaneData/Records/Account.h"
#include "OrvaneData/Records/TeamInbox.h"
#include "OrvaneUI/Sidebar/SelectionTags.h"
#include "OrvaneDomain/Repository/MessageChanges.h"
#include "OrvaneUI/Sidebar/SidebarData.h"
#include "OrvaneUI/Sidebar/SidebarRow.h"
#include "OrvaneUI/Support/ViewServices.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QLoggingCategory>
#include <QObject>
#include <QSet>
#include <QString>
#include <QVariantList>

#include <functional>
#include <memory>
#include <optional>

namespace orvane {

class AnnouncementSink;
struct SyncStatus;
class UserDefaults;
class UserDefaultsWatcher;
namespace net {
class ContinuousClock;
}

// The sidebar's state and behaviour: what it has loaded (labels, counts,
// bundles, tags, searches, shared inboxes), what the user opened or hid, the
// accounts that need attention, the rename sheet, and the commands of its
// menus. QML draws rows() through SidebarModel and calls the invokables.
//
// Each loader carries a generation number: a run writes its result only while
// no later run of the same loader has started, so a slow older run never
// replaces what a newer one found (nor counts that were switched off).
class SidebarViewModel : public QObject {
    Q_OBJECT
    // The selection's tag: the row the sidebar marks, and the one a tap
    // selects.
    Q_PROPERTY(QString selectedTag READ selectedTag WRITE selectTag NOTIFY selectedTagChanged)
    Q_PROPERTY(bool showMessageCounts READ showMessageCounts WRITE setShowMessageCounts NOTIFY showMessageCountsChanged)
    Q_PROPERTY(int textSize READ textSize NOTIFY textSizeChanged)
    Q_PROPERTY(QVariantList attentionRows READ attentionRowsVariant NOTIFY attentionChanged)
    Q_PROPERTY(QString attentionTitle READ attentionTitle NOTIFY attentionChanged)
    Q_PROPERTY(QString attentionAccessibilityLabel READ attentionAccessibilityLabel NOTIFY attentionChanged)
    Q_PROPERTY(bool renameSheetOpen READ renameSheetOpen NOTIFY renameChanged)
    Q_PROPERTY(QString renameText READ renameText WRITE setRenameText NOTIFY renameChanged)
    Q_PROPERTY(bool canRename READ canRename NOTIFY renameChanged)
    Q_PROPERTY(bool showAddAccount READ showAddAccount WRITE setShowAddAccount NOTIFY showAddAccountChanged)
    Q_PROPERTY(QString footerStatusKind READ footerStatusKind NOTIFY footerChanged)
    Q_PROPERTY(QString footerStatusText READ footerStatusText NOTIFY footerChanged)
    Q_PROPERTY(double footerProgress READ footerProgress NOTIFY footerChanged)
    Q_PROPERTY(qint64 breachAlertCount READ breachAlertCount NOTIFY footerChanged)
    Q_PROPERTY(QString breachHelpText READ breachHelpText NOTIFY footerChanged)
    Q_PROPERTY(QString breachAccessibilityLabel READ breachAccessibilityLabel NOTIFY footerChanged)

public:
    // Start-up waits at most this many steps of bootstrapPollInterval.
    static constexpr int bootstrapPollLimit = 150;
    static constexpr std::chrono::milliseconds bootstrapPollInterval{200};

    struct Services {
        std::shared_ptr<SidebarDataSource> data;
        // Unset: the bundles section stays empty.
        BundleCatalog bundles;
        AnnouncementSink *announcer = nullptr;
        std::shared_ptr<net::ContinuousClock> clock;
        // The wall clock the footer's "Updated … ago" counts from; unset:
        // the system's.
        std::function<QDateTime()> now;
        // Whether push keeps every enabled account's mail current, so the
        // footer says so instead of counting from the last pass; unset: the
        // account manager's IDLE state.
        std::function<bool()> mailKeptCurrent;
    };

    // One account that needs the user: a sign-in, or a connection retry.
    struct AttentionItem {
        Account account;
        bool needsSignIn = false;
        std::optional<QString> errorText;
    };

    // `view`: the selection, the accounts and their engines, the status
    // board, the counts, the server folders and their commands; a part left
    // empty reads as empty and its command is skipped.
    SidebarViewModel(ViewServices view, UserDefaults &defaults, Services services, QObject *parent = nullptr);
    ~SidebarViewModel() override;

    static const QLoggingCategory &logger();

    // --- Settings bound to the sidebar.
    bool showMessageCounts() const { return m_showMessageCounts; }
    void setShowMessageCounts(bool show);
    int textSize() const { return m_textSize; }
    // Reads the persisted settings again; a changed counts switch reloads the
    // counts, as when the sidebar's own control changed it. Runs by itself
    // whenever the settings file changes, whoever wrote it.
    Q_INVOKABLE void reloadSettings();

    // --- Loaded state.
    const QHash<QString, QStringList> &labelsPerAccount() const { return m_labelsPerAccount; }
    const QHash<QString, qint64> &unifiedCounts() const { return m_unifiedCounts; }
    const QHash<QString, QHash<QString, qint64>> &accountCountsByUnifiedTag() const
    {
        return m_accountCountsByUnifiedTag;
    }
    const QList<SharedInbox> &sharedInboxes() const { return m_sharedInboxes; }
    const QList<BundleSidebarItem> &bundleItems() const { return m_bundleItems; }
    const QList<TagSidebarItem> &tagItems() const { return m_tagItems; }
    const QList<SavedSearchItem> &savedSearches() const { return m_savedSearches; }

    // --- The loaders; none throws.
    orvane::Task<> loadUnifiedCounts();
    // After rows changed in place (MessageChanges): what their columns feed.
    // placed: the change said where its rows went, and applyMoves() took
    // them into the counts already. While an earlier notice's read runs,
    // only remembered and read after it (readChangedRows()).
    orvane::Task<> reloadAfterChange(QStringList columns, bool placed = false);
    // After the sync placed rows (MessageChange::fromServer), whose counts
    // applyMoves() changed: the bundles and tags they may bring or take away
    // are read again, as reloadAfterChange() reads, and the labels when the
    // rows took up or gave up one of the user's (touchedLabels; unset: the
    // writer did not say, and they are read).
    orvane::Task<> reloadAfterServerRows(std::optional<QList<TouchedLabel>> touchedLabels = std::nullopt);
    // Rows a write moved between views: each folder they left counts one
    // less, each they entered one more, for the rows' accounts as for all.
    // A per-account folder that does not select by the rows' own columns
    // (an account's Spam lists its server folder) is counted again alone;
    // while a count runs, all are counted again.
    void applyMoves(const QList<MessageMove> &moves);
    orvane::Task<> loadAccountLabels();
    orvane::Task<> loadSharedInboxes();
    orvane::Task<> loadBundleItems();
    orvane::Task<> loadTagItems();
    orvane::Task<> loadSavedSearches();
    // Waits for the application's start-up (at most 150 × 200 ms on the
    // clock), then runs the six loaders one after the other.
    orvane::Task<> runStartup();
    // The loaders a list refresh re-runs.
    orvane::Task<> reloadAfterListRefresh();
    // The per-account counts of these (unified tag, account id) pairs.
    orvane::Task<> recountAccountFolders(QSet<std::pair<QString, QString>> pairs);
    // Starts runStartup in a task of its own; the view calls it when shown.
    Q_INVOKABLE void start();

    // --- Unified folders and accounts.
    QList<UnifiedSidebarFolder> visibleUnifiedFolders() const;
    QList<Account> sortedAccounts() const;
    QList<Account> visibleSidebarAccounts() const;
    const QSet<QString> &hiddenAccountIDs() const { return m_hiddenAccountIDs; }
    const QSet<QString> &expandedAccounts() const { return m_expandedAccounts; }
    const QSet<QString> &expandedUnifiedFolders() const { return m_expandedUnifiedFolders; }
    bool expandedBundles() const { return m_expandedBundles; }
    Q_INVOKABLE void setExpandedBundles(bool expanded);
    Q_INVOKABLE void toggleUnifiedFolderExpansion(const QString &tag);
    // Opens (fetching the folder list) or closes an account.
    Q_INVOKABLE void toggleAccountExpansion(const QString &accountID);
    // Shows or hides the account in the unified folders: persisted, the
    // selection leaves a hidden account's folders, then the counts reload
    // and the list is told to refresh.
    orvane::Task<> setAccountVisible(QString accountID, bool visible);
    Q_INVOKABLE void setAccountVisibleLater(const QString &accountID, bool visible);

    // --- Attention banner.
    const QList<AttentionItem> &accountsNeedingAttention() const { return m_attention; }
    QString attentionTitle() const;
    QString attentionAccessibilityLabel() const;
    QVariantList attentionRowsVariant() const;
    // Sign in again or reconnect, as the account's trouble asks.
    Q_INVOKABLE void repairAccount(const QString &accountID);

    // --- Commands of the menus.
    orvane::Task<> emptyAllTrash();
    orvane::Task<> emptyAllSpam();
    // The Trash (Spam) folder of this one account; the all-accounts command
    // stays with the unified rows.
    orvane::Task<> emptyAccountFolder(QString accountID, StandardFolder folder);
    orvane::Task<> deleteServerFolder(MailFolder folder, QString accountID);
    orvane::Task<> emptyServerFolder(MailFolder folder, QString accountID);
    // Starts the row's menu command `item` (a text of SidebarRow::menu).
    Q_INVOKABLE void runMenuCommand(const QString &rowKey, const QString &item);

    // --- Rename sheet.
    bool renameSheetOpen() const { return m_folderBeingRenamed.has_value(); }
    const std::optional<MailFolder> &folderBeingRenamed() const { return m_folderBeingRenamed; }
    const QString &renamingAccountID() const { return m_renamingAccountID; }
    const QString &renameText() const { return m_renameText; }
    void setRenameText(const QString &text);
    bool canRename() const;
    void beginRename(const MailFolder &folder, const QString &accountID);
    Q_INVOKABLE void cancelRename();
    orvane::Task<> commitFolderRename();
    Q_INVOKABLE void commitFolderRenameLater();

    bool showAddAccount() const { return m_showAddAccount; }
    void setShowAddAccount(bool show);
    // The add-account sheet reports an added account.
    Q_INVOKABLE void accountAdded(const QString &accountID);

    // --- Footer.
    QString footerStatusKind() const;
    QString footerStatusText() const;
    double footerProgress() const;
    qint64 breachAlertCount() const;
    QString breachHelpText() const;
    QString breachAccessibilityLabel() const;

    // --- Texts shared by rows.
    QString countAccessibilityLabel(const QString &name, std::optional<qint64> count) const;
    QString accountAccessibilityLabel(const Account &account) const;
    SidebarRow::Status accountStatus(const QString &accountID) const;

    QString selectedTag() const;
    void selectTag(QString tag);

    // The flattened list, section by section.
    QList<SidebarRow> rows() const;

Q_SIGNALS:
    void selectedTagChanged();
    void showMessageCountsChanged();
    void textSizeChanged();
    void attentionChanged();
    void renameChanged();
    void showAddAccountChanged();
    void footerChanged();
    // Anything rows() reads changed.
    void rowsChanged();

private:
    void onSelectionChanged();
    void onAccountsChanged();
    void recomputeAttention();
    void startTask(orvane::Task<> task, const char *context);
    // While the last sync succeeded, tells the footer each time its
    // "Updated … ago" text would read differently.
    void onGlobalSyncStatusChanged();
    orvane::Task<> tickElapsedTime(CancellationToken token);
    qint64 secondsSinceLastSync() const;
    // Runs the loaders one after the other; false once the view model went
    // meanwhile (and nothing of it may be touched).
    orvane::Task<bool> runLoaders(QList<orvane::Task<> (SidebarViewModel::*)()> loaders);
    // What a notice of changed rows asks to be read again.
    enum ChangedRowsRead : unsigned { countsRead = 1, bundlesRead = 2, tagsRead = 4, labelsRead = 8 };
    // One notice-driven read at a time: the reads asked for while one runs
    // are only remembered, and one more read of all of them follows it, so
    // that a sync's burst of pages is answered by two reads, not one per
    // page, and what is shown last was read after the last notice.
    orvane::Task<> readChangedRows(unsigned reads);
    orvane::Task<> emptyAllAndRefetch(bool trash);
    orvane::Task<> refetchExpandedAccounts();
    // Awaits a server folder command; a failure goes to transientError,
    // success reloads the account's folder list.
    orvane::Task<> runFolderCommand(orvane::Task<> command, QString accountID);
    std::optional<MailFolder> serverFolder(const QString &accountID, const QString &folderID) const;
    void appendFavorites(QList<SidebarRow> &rows) const;
    void appendAccounts(QList<SidebarRow> &rows) const;
    void appendAccountFolders(QList<SidebarRow> &rows, const Account &account) const;
    void appendOptionalSections(QList<SidebarRow> &rows, bool beforeAccounts) const;
    // The parts of m_view, empty when the program handed none.
    const QList<Account> &rosterAccounts() const;
    const SyncStatus &globalSyncStatus() const;
    // What the footer shows: the global status, or the failure of the first
    // account that needs attention while that status is a success or idle.
    SyncStatus footerStatus() const;
    const QHash<QString, SyncStatus> &syncStatusPerAccount() const;
    QList<MailFolder> serverFoldersOf(const QString &accountID) const;
    bool isBootstrapComplete() const;

    ViewServices m_view;
    UserDefaults &m_defaults;
    Services m_services;

    bool m_showMessageCounts = true;
    int m_textSize = 14;
    QSet<QString> m_expandedAccounts;
    QSet<QString> m_expandedUnifiedFolders;
    QSet<QString> m_hiddenAccountIDs;
    bool m_showAddAccount = false;
    QHash<QString, QStringList> m_labelsPerAccount;
    QList<SharedInbox> m_sharedInboxes;
    QHash<QString, qint64> m_unifiedCounts;
    QHash<QString, QHash<QString, qint64>> m_accountCountsByUnifiedTag;
    bool m_expandedBundles = true;
    QList<BundleSidebarItem> m_bundleItems;
    QList<TagSidebarItem> m_tagItems;
    QList<SavedSearchItem> m_savedSearches;
    qint64 m_lastAnnouncedAuthCount = 0;
    std::optional<MailFolder> m_folderBeingRenamed;
    QString m_renamingAccountID;
    QString m_renameText;

    QList<AttentionItem> m_attention;
    qsizetype m_accountCount = 0;

    quint64 m_countsGeneration = 0;
    // The last count run that stored its counts (or found them off).
    quint64 m_countsStored = 0;
    quint64 m_labelsGeneration = 0;
    quint64 m_sharedGeneration = 0;
    quint64 m_bundlesGeneration = 0;
    quint64 m_tagsGeneration = 0;
    quint64 m_searchesGeneration = 0;
    // readChangedRows(): whether one runs, and what is to be read after it.
    bool m_changedRowsReading = false;
    unsigned m_changedRowsDirty = 0;
    // Stops the footer's ticking: cancelled on each change of the sync
    // status and when the view model goes.
    CancellationToken m_elapsedTicking;
    // Cancelled with the view: ends the start-up's wait for the bootstrap.
    CancellationToken m_lifetime;
    UserDefaultsWatcher *m_settingsWatcher = nullptr;
};

} // namespace orvane
