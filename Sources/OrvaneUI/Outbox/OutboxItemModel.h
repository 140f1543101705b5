#pragma once

#include "OrvaneCore/Mail/ComposeContext.h"
#include "OrvaneDomain/Outbox/OutboxItem.h"

#include <QAbstractListModel>
#include <QDateTime>
#include <QList>
#include <QPointer>
#include <QSet>

#include <functional>

namespace orvane {

class OutboxManager;
class StatusBoard;
struct ViewServices;

// The outbox list: one row per item the outbox manager lists (newest first),
// read live from the manager, plus the header's values and the row actions.
// Every action is one call on the manager (or the compose window opener);
// the list changes only through the manager's own refresh.
class OutboxItemModel : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY countChanged)
    Q_PROPERTY(int failedCount READ failedCount NOTIFY failedCountChanged)
    Q_PROPERTY(bool isProcessing READ isProcessing NOTIFY isProcessingChanged)

public:
    enum Role {
        IdRole = Qt::UserRole + 1,
        AccountIDRole,
        ToLineRole,
        SubjectRole,
        SnippetRole,
        DateTextRole,
        StatusRole,
        StatusLabelRole,
        StatusColorRole,
        DiagnosticsRole,
        DiagnosticsExpandedRole,
        AccessibilityLabelRole,
        // A message the server turned away for now: it waits for its next
        // try, and why the last one failed.
        WaitingRole,
        RetryNoteRole,
    };
    // Diagnostics show the start of a failure reason only.
    static constexpr qsizetype diagnosticsLength = 600;

    using ComposeOpener = std::function<void(ComposeContext)>;

    // Opens the compose window through the views' services, and tells on
    // their status board (its transient error) of each send that fails
    // while it lists.
    OutboxItemModel(OutboxManager &manager, const ViewServices &services, QObject *parent = nullptr);
    OutboxItemModel(OutboxManager &manager, ComposeOpener openCompose, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    int count() const { return int(m_items.size()); }
    int failedCount() const;
    bool isProcessing() const;

    // "To: " and the addresses, the relative date, and the spoken label.
    static QString toLine(const OutboxItem &item);
    static QString relativeDate(const QDateTime &date, const QDateTime &now);
    static QString accessibilityLabel(const OutboxItem &item, const QDateTime &now);
    // "Not sent yet: " and the last failure's first line (shortened), for a
    // message that waits to retry; empty otherwise.
    static QString retryNote(const OutboxItem &item, const QDateTime &now);
    // "Could not send “Subject”. It waits in the Outbox as Failed: reason."
    // (the reason's first line, shortened).
    static QString failureNotice(const OutboxItem &item);

    // Once each time the view comes on screen.
    Q_INVOKABLE void refresh();
    Q_INVOKABLE void retry(const QString &id);
    // Cancel (pending, scheduled) and Delete (failed) alike.
    Q_INVOKABLE void cancel(const QString &id);
    // Retries the failed items listed now, one after another.
    Q_INVOKABLE void retryAll();
    // Reopens the message in the compose window as a draft; the row stays.
    Q_INVOKABLE void edit(const QString &id);
    Q_INVOKABLE void setDiagnosticsExpanded(const QString &id, bool expanded);
    bool isDiagnosticsExpanded(const QString &id) const { return m_expandedDiagnostics.contains(id); }

Q_SIGNALS:
    void countChanged();
    void failedCountChanged();
    void isProcessingChanged();

private:
    void reload();

    QPointer<OutboxManager> m_manager;
    QPointer<StatusBoard> m_statusBoard;
    ComposeOpener m_openCompose;
    bool m_listedOnce = false;
    QList<OutboxItem> m_items;
    // Ids whose "Diagnostics" group is open; kept while the view lives.
    QSet<QString> m_expandedDiagnostics;
};

} // namespace orvane
