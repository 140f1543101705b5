/*
 * Presents the outbox manager's messages as a list model and passes the user's actions back to it.
 * Data flows one way: the manager signals a change, reload copies its whole list, and the views
 * read that copy. Retry, cancel and refresh start detached work on the manager and leave the rows
 * alone, so their effect shows at the next reload. When a status board is present, reload also
 * compares the old rows with the new to announce a fresh failure or withdraw a notice that no
 * longer holds. Expanded diagnostics are remembered by message id, apart from the rows.
 */
#include "OrvaneUI/Outbox/OutboxItemModel.h"

#include "OrvaneCore/Async/Async.h"
#include "OrvaneDomain/App/StatusBoard.h"
#include "OrvaneDomain/Outbox/OutboxManager.h"
#include "OrvaneUI/Support/ViewServices.h"

namespace orvane {

using namespace Qt::StringLiterals;

// Wraps the services' opener so that an absent one makes edit do nothing.
OutboxItemModel::OutboxItemModel(OutboxManager &manager, const ViewServices &services, QObject *parent)
    : OutboxItemModel(manager,
                      [open = services.openCompose](ComposeContext context) {
                          if (open)
                              open(std::move(context));
                      },
                      parent)
{
    // Set after the delegated constructor has run its first reload, so messages that had failed by
    // then are not announced.
    m_statusBoard = services.statusBoard;
}

OutboxItemModel::OutboxItemModel(OutboxManager &manager, ComposeOpener openCompose, QObject *parent)
    : QAbstractListModel(parent), m_manager(&manager), m_openCompose(std::move(openCompose))
{
    // Connected before the first reload. The failed count and the processing flag are read live
    // from the manager, so their signals are simply passed on.
    connect(&manager, &OutboxManager::outboxItemsChanged, this, &OutboxItemModel::reload);
    connect(&manager, &OutboxManager::failedCountChanged, this, &OutboxItemModel::failedCountChanged);
    connect(&manager, &OutboxManager::isProcessingChanged, this, &OutboxItemModel::isProcessingChanged);
    reload();
}

void OutboxItemModel::reload()
{
    const qsizetype before = m_items.size();
    // Each failed row's notice, as the window may be showing it.
    QHash<QString, QString> failedBefore;
    // Has to run before the rows are replaced: the notice's text is built from the old subject and
    // reason, which may be gone from the new list.
    for (const OutboxItem &item : std::as_const(m_items))
        if (item.status == OutboxStatus::failed)
            failedBefore.insert(item.id, failureNotice(item));
    // The whole list is replaced, so views drop their row state at each reload; whatever must
    // outlast that is kept by id.
    beginResetModel();
    m_items = m_manager ? m_manager->outboxItems() : QList<OutboxItem>();
    endResetModel();
    if (before != m_items.size())
        Q_EMIT countChanged();
    // A notice that a message waits as failed is withdrawn once it no longer
    // does (deleted, tried again, sent): it would say what is not so.
    if (m_statusBoard && m_statusBoard->transientError() && !failedBefore.isEmpty()) {
        QSet<QString> failedNow;
        for (const OutboxItem &item : std::as_const(m_items))
            if (item.status == OutboxStatus::failed)
                failedNow.insert(item.id);
        // The board holds one text that others may set too, so it is cleared only when it equals
        // the notice of a message that has stopped being failed. A different text stays.
        for (auto it = failedBefore.cbegin(); it != failedBefore.cend(); ++it) {
            if (!failedNow.contains(it.key()) && *m_statusBoard->transientError() == it.value()) {
                m_statusBoard->setTransientError(std::nullopt);
                break;
            }
        }
    }
    // A send that failed while the program runs is told in the window; the
    // ones that were failed already at the first look are only listed.
    const bool firstLook = !m_listedOnce;
    m_listedOnce = true;
    if (firstLook || !m_statusBoard)
        return;
    for (const OutboxItem &item : std::as_const(m_items)) {
        // Compared by id with the rows before this reload, so a message that stays failed is not
        // announced again. One that was seen in another state in between is announced afresh. The
        // board shows one text, so the first new failure in list order is taken.
        if (item.status == OutboxStatus::failed && !failedBefore.contains(item.id)) {
            m_statusBoard->setTransientError(failureNotice(item));
            break;
        }
    }
}

// Builds the same text for the same item each time, which reload relies on to recognise its own
// notice. Subject "Lunch" with the reason "Timed out", a line break and more detail gives: Could
// not send “Lunch”. It waits in the Outbox as Failed: Timed out.
QString OutboxItemModel::failureNotice(const OutboxItem &item)
{
    const QString subject = item.subject.isEmpty() ? u"(No Subject)"_s : item.subject;
    QString notice = u"Could not send \u201C%1\u201D. It waits in the Outbox as Failed"_s.arg(subject);
    const QString reason = item.failureReason.value_or(QString()).section(u'\n', 0, 0).trimmed();
    if (!reason.isEmpty())
        notice += u": "_s + (reason.size() > 200 ? reason.left(200) + u'\u2026' : reason);
    // A reason that ends its own sentence keeps its stop.
    if (!notice.endsWith(u'.') && !notice.endsWith(u'!') && !notice.endsWith(u'\u2026'))
        notice += u'.';
    return notice;
}

int OutboxItemModel::rowCount(const QModelIndex &parent) const
{
    // A flat list: rows have no children, so a valid parent has none to count.
    return parent.isValid() ? 0 : int(m_items.size());
}

int OutboxItemModel::failedCount() const
{
    return m_manager ? int(m_manager->failedCount()) : 0;
}

bool OutboxItemModel::isProcessing() const
{
    return m_manager && m_manager->isProcessing();
}

QString OutboxItemModel::toLine(const OutboxItem &item)
{
    return u"To: "_s + item.to.join(u", "_s);
}

QString OutboxItemModel::relativeDate(const QDateTime &date, const QDateTime &now)
{
    // Whole units are cut, not rounded: 7199 seconds is "1 hr ago" and 7200 is "2 hr ago". A date
    // in the future gives a negative number and reads "just now".
    const qint64 seconds = date.secsTo(now);
    if (seconds < 60)
        return u"just now"_s;
    if (seconds < 3600)
        return u"%1 min ago"_s.arg(seconds / 60);
    if (seconds < 86400)
        return u"%1 hr ago"_s.arg(seconds / 3600);
    const qint64 days = seconds / 86400;
    return days == 1 ? u"1 day ago"_s : u"%1 days ago"_s.arg(days);
}

QString OutboxItemModel::accessibilityLabel(const OutboxItem &item, const QDateTime &now)
{
    return u"To "_s + item.to.join(u", "_s) + u", "_s + item.subject + u", "_s + item.statusLabel(now);
}

QString OutboxItemModel::retryNote(const OutboxItem &item, const QDateTime &now)
{
    // Only a message waiting for another attempt has a note, taken from the first line of its last
    // error. An empty result means there is nothing to show, also when the error has no text.
    // Longer lines are cut to 200 characters and an ellipsis.
    if (!item.isWaitingToRetry(now))
        return {};
    const QString reason = item.lastAttemptError.value_or(QString()).section(u'\n', 0, 0).trimmed();
    if (reason.isEmpty())
        return {};
    return u"Not sent yet: "_s + (reason.size() > 200 ? reason.left(200) + u'\u2026' : reason);
}

QVariant OutboxItemModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_items.size())
        return {};
    const OutboxItem &item = m_items.at(index.row());
    // One time serves the whole call. The waiting state, label, colour and age depend on it, yet
    // passing time alone sends no change signal; views see the new values when they read again.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    switch (role) {
    case IdRole:
        return item.id;
    case AccountIDRole:
        return item.accountID;
    case ToLineRole:
        return toLine(item);
    case SubjectRole:
        return item.subject;
    case SnippetRole:
        return item.snippet;
    case DateTextRole:
        return relativeDate(item.date, now);
    case StatusRole:
        return toString(item.status);
    case StatusLabelRole:
        return item.statusLabel(now);
    case StatusColorRole:
        // Nothing under way while it waits: the colour of a queued message.
        return item.isWaitingToRetry(now) ? u"gray"_s : item.statusColor();
    case DiagnosticsRole:
        // Only a failed row shows its reason.
        return item.status == OutboxStatus::failed && item.failureReason
                   ? QVariant(item.failureReason->left(diagnosticsLength))
                   : QVariant(QString());
    case DiagnosticsExpandedRole:
        return m_expandedDiagnostics.contains(item.id);
    case AccessibilityLabelRole:
        return accessibilityLabel(item, now);
    case WaitingRole:
        return item.isWaitingToRetry(now);
    case RetryNoteRole:
        return retryNote(item, now);
    }
    return {};
}

QHash<int, QByteArray> OutboxItemModel::roleNames() const
{
    // These names are what QML delegates bind to, so renaming one breaks its bindings without an
    // error at compile time.
    return {{IdRole, "itemID"},
            {AccountIDRole, "accountID"},
            {ToLineRole, "toLine"},
            {SubjectRole, "subject"},
            {SnippetRole, "snippet"},
            {DateTextRole, "dateText"},
            {StatusRole, "status"},
            {StatusLabelRole, "statusLabel"},
            {StatusColorRole, "statusColor"},
            {DiagnosticsRole, "diagnostics"},
            {DiagnosticsExpandedRole, "diagnosticsExpanded"},
            {AccessibilityLabelRole, "accessibilityLabel"},
            {WaitingRole, "waiting"},
            {RetryNoteRole, "retryNote"}};
}

void OutboxItemModel::refresh()
{
    // Returns at once; new rows arrive through the manager's change signal.
    if (m_manager)
        detach(m_manager->refreshCounts(), u"OutboxItemModel.refresh"_s);
}

void OutboxItemModel::retry(const QString &id)
{
    if (m_manager)
        detach(m_manager->retryMessage(id), u"OutboxItemModel.retry"_s);
}

void OutboxItemModel::cancel(const QString &id)
{
    if (m_manager)
        detach(m_manager->cancelMessage(id), u"OutboxItemModel.cancel"_s);
}

void OutboxItemModel::retryAll()
{
    if (!m_manager)
        return;
    // Ids are gathered up front because each retry may lead to a reload that replaces the rows.
    // The coroutine gets the manager and the ids as parameters, which live in its frame; captures
    // would die with the temporary lambda at its first suspension. The guarded pointer is tested
    // before each message, since the manager may be destroyed during a wait.
    QStringList failed;
    for (const OutboxItem &item : m_items) {
        if (item.status == OutboxStatus::failed)
            failed.append(item.id);
    }
    // The snapshot is walked in order; the refreshes in between do not change it.
    detach([](QPointer<OutboxManager> manager, QStringList ids) -> orvane::Task<> {
        for (const QString &id : ids) {
            if (!manager)
                co_return;
            co_await manager->retryMessage(id);
        }
    }(m_manager, failed),
           u"OutboxItemModel.retryAll"_s);
}

void OutboxItemModel::edit(const QString &id)
{
    // An id that has left the list since the view drew it matches nothing, and no window opens.
    // The message's own id is passed as the draft to open.
    for (const OutboxItem &item : m_items) {
        if (item.id != id)
            continue;
        ComposeContext context;
        context.mode = ComposeContext::Mode::draft(item.id);
        context.accountID = item.accountID;
        if (m_openCompose)
            m_openCompose(std::move(context));
        return;
    }
}

void OutboxItemModel::setDiagnosticsExpanded(const QString &id, bool expanded)
{
    // Asking for the state already held sends no signal, which keeps a two-way binding from
    // looping.
    if (expanded == m_expandedDiagnostics.contains(id))
        return;
    if (expanded)
        m_expandedDiagnostics.insert(id);
    else
        m_expandedDiagnostics.remove(id);
    // The set is keyed by id while views listen by row, so the row is looked up. Naming the one
    // role spares the delegate's other bindings, and an id without a row is still remembered.
    for (qsizetype row = 0; row < m_items.size(); ++row) {
        if (m_items.at(row).id == id)
            Q_EMIT dataChanged(index(int(row)), index(int(row)), {DiagnosticsExpandedRole});
    }
}

} // namespace orvane
