#pragma once

#include "OrvaneCore/Async/Task.h"
#include "OrvaneUI/Sidebar/SelectionTags.h"
#include "OrvaneUI/Support/ViewServices.h"

#include <QObject>
#include <QStringList>
#include <QVariantList>
#include <QtQml/qqmlparserstatus.h>
#include <QtQml/qqmlregistration.h>

#include <functional>

namespace orvane {

// The bulk actions of the summary a multiple selection shows in the reading
// pane. Every action is a command of the view services on the current
// selection, except the moves to Sent, Outbox and Drafts, which change only
// the local rows through the repository: no undo, no server mirroring; and
// the moves to the account's own folders, which change the rows and are
// mirrored to the server.
class MultiSelectionActions : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT

    Q_PROPERTY(int count READ count NOTIFY countChanged)
    // The move menu: {title, folder} per standard folder, in order, then one
    // per folder of the account the selection's view keeps to (the only
    // account, when there is one), by full path.
    Q_PROPERTY(QVariantList moveEntries READ moveEntries NOTIFY moveEntriesChanged)

public:
    // The repository's folder rewrite, running `also` in its transaction;
    // tests put a failing one in its place.
    using BulkMover =
        std::function<orvane::Task<>(QStringList ids, QString folder, MessageWriting::AlsoWrite also)>;

    explicit MultiSelectionActions(QObject *parent = nullptr);

    void classBegin() override { useServices(ViewServices::of(this)); }
    void componentComplete() override {}
    // The selection, its folder, the accounts with their servers' folders,
    // the commands, the list's hidden rows, the undo offer and the server
    // mirroring the actions use.
    void useServices(ViewServices services);
    int count() const;
    QVariantList moveEntries() const;
    void setBulkMover(BulkMover mover);

    Q_INVOKABLE void toggleRead();
    Q_INVOKABLE void pin();
    Q_INVOKABLE void star();
    Q_INVOKABLE void archive();
    Q_INVOKABLE void deleteSelected();
    // A move menu entry, by the folder's raw value ("INBOX", "Sent", ...)
    // or an account folder's full path.
    Q_INVOKABLE void moveSelected(const QString &folder);
    // The selected messages of the account that are to go to its folder
    // `path`; the rest of the selection stays.
    orvane::Task<> moveSelectedToAccountFolder(QString accountID, QString path);
    // The account whose folders the menu lists; none in a view across
    // several accounts.
    std::optional<QString> foldersAccount() const;

    // The move for callers that wait for it (the repository move of Sent,
    // Outbox and Drafts still runs on its own).
    orvane::Task<> moveSelectedAsync(StandardFolder folder);

Q_SIGNALS:
    void countChanged();
    void moveEntriesChanged();

private:
    orvane::Task<> bulkMove(QStringList ids, QString folder);
    // The repository move; false (logged and told) when it failed.
    static orvane::Task<bool> moveRows(BulkMover mover, ViewServices services, QStringList ids, QString folder,
                                       MessageWriting::AlsoWrite also = {});
    QStringList accountFolderPaths(const QString &accountID) const;

    ViewServices m_services;
    QList<QMetaObject::Connection> m_connections;
    // The services' repository's bulk move unless a test gave its own.
    BulkMover m_bulkMover;
    bool m_hasOwnMover = false;
};

} // namespace orvane
