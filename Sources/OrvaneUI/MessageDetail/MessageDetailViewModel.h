#pragma once

#include "OrvaneCore/Async/Task.h"
#include "OrvaneData/Records/Account.h"
#include "OrvaneDomain/Accounts/AccountManager.h"
#include "OrvaneDomain/Security/RemoteImagePolicy.h"
#include "OrvaneUI/MessageDetail/MessageAttachmentsModel.h"
#include "OrvaneUI/MessageDetail/MessageBannersModel.h"
#include "OrvaneUI/MessageDetail/MessageBodyModel.h"
#include "OrvaneUI/MessageDetail/MessageDetailServices.h"
#include "OrvaneUI/MessageDetail/MessageHeaderModel.h"
#include "OrvaneUI/MessageDetail/MessageThreadModel.h"
#include "OrvaneUI/MessageDetail/MessageToolbarModel.h"
#include "OrvaneUI/Support/ViewServices.h"

#include <QObject>
#include <QQmlParserStatus>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <QVariantMap>
#include <QtQml/qqmlparserstatus.h>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>

namespace orvane {

class AccountManager;
class UserDefaults;
class UserDefaultsWatcher;

// The reading pane's state: what it shows for the selection it is given
// (nothing, one message, several). Every selection change starts a new
// load; a load or fetch that a newer selection overtook writes nothing more.
// Given the view services, the pane follows their selection, folder, star
// toggles and account manager, and the seen flag it sets on a message is
// mirrored to the server through their propagation; its parts act through
// the same services.
//
// The pane's parts are objects of their own, each a constant property: the
// header, the banners above the body, the toolbar with its actions, the
// body, the attachments and the thread. This object owns the selection and
// the load that fills every part; messageChanged and settingsChanged are
// the pane's own and every part repeats them for its properties.
class MessageDetailViewModel : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT

    Q_PROPERTY(QStringList selectedMessageIDs READ selectedMessageIDs WRITE setSelectedMessageIDs NOTIFY
                   selectedMessageIDsChanged)
    Q_PROPERTY(QString selectedFolderPath READ selectedFolderPath WRITE setSelectedFolderPath NOTIFY
                   selectedFolderPathChanged)
    Q_PROPERTY(orvane::AccountManager *accountManager READ accountManager WRITE setAccountManager NOTIFY
                   accountManagerChanged)
    // The last star toggle's map of message id to starred flag: a change
    // for the shown message updates its star.
    Q_PROPERTY(QVariantMap starUpdateToken READ starUpdateToken WRITE setStarUpdateToken NOTIFY starUpdateTokenChanged)
    Q_PROPERTY(QString contentState READ contentState NOTIFY selectedMessageIDsChanged)
    Q_PROPERTY(QString messageID READ messageID NOTIFY messageChanged)
    Q_PROPERTY(QString accountID READ accountID NOTIFY messageChanged)

    Q_PROPERTY(orvane::MessageHeaderModel *header READ header CONSTANT)
    Q_PROPERTY(orvane::MessageBannersModel *banners READ banners CONSTANT)
    Q_PROPERTY(orvane::MessageToolbarModel *toolbar READ toolbar CONSTANT)
    Q_PROPERTY(orvane::MessageBodyModel *body READ body CONSTANT)
    Q_PROPERTY(orvane::MessageAttachmentsModel *attachments READ attachments CONSTANT)
    Q_PROPERTY(orvane::MessageThreadModel *thread READ thread CONSTANT)

public:
    explicit MessageDetailViewModel(QObject *parent = nullptr);
    MessageDetailViewModel(std::shared_ptr<MessageDetailServices> services, UserDefaults &defaults,
                           QObject *parent = nullptr);
    ~MessageDetailViewModel() override;

    void classBegin() override { useServices(ViewServices::of(this)); }
    void componentComplete() override {}
    void useServices(ViewServices services);
    const ViewServices &viewServices() const { return m_viewServices; }

    QStringList selectedMessageIDs() const { return m_selectedMessageIDs; }
    void setSelectedMessageIDs(const QStringList &ids);
    QString selectedFolderPath() const { return m_selectedFolderPath; }
    void setSelectedFolderPath(const QString &path);
    AccountManager *accountManager() const { return m_accountManager; }
    void setAccountManager(AccountManager *manager);
    QVariantMap starUpdateToken() const { return m_starUpdateToken; }
    void setStarUpdateToken(const QVariantMap &token);
    // Counts selection changes: an answer begun under another number
    // belongs to a message no longer shown.
    quint64 selectionGeneration() const { return m_selectionGeneration; }

    // "empty", "single" or "multiple".
    QString contentState() const;
    QString messageID() const { return m_messageID; }
    QString accountID() const { return m_accountID; }
    const std::optional<Account> &selectedMessageAccount() const { return m_account; }

    MessageHeaderModel *header() const { return m_header.get(); }
    MessageBannersModel *banners() const { return m_banners.get(); }
    MessageToolbarModel *toolbar() const { return m_toolbar.get(); }
    MessageBodyModel *body() const { return m_body.get(); }
    MessageAttachmentsModel *attachments() const { return m_attachments.get(); }
    MessageThreadModel *thread() const { return m_thread.get(); }

    RemoteImagePolicy &remoteImagePolicy() { return m_policy; }
    std::shared_ptr<MessageDetailServices> sharedServices() const { return m_services; }
    MessageDetailServices &services() { return *m_services; }
    UserDefaults &defaults() const { return m_defaults; }
    // The settings file's watch, shared by the header and the toolbar.
    UserDefaultsWatcher &settingsWatcher() const { return *m_settingsWatcher; }
    // "general.textSize", read at every question.
    int textSize() const;
    // The user set the shown message's read state by hand: the pending
    // mark-as-read must not undo a "mark as unread" when its delay ends.
    void cancelMarkAsRead() { m_markReadTimer.stop(); }
    bool isMarkAsReadPending() const { return m_markReadTimer.isActive(); }

Q_SIGNALS:
    void selectedMessageIDsChanged();
    void selectedFolderPathChanged();
    void accountManagerChanged();
    void starUpdateTokenChanged();
    // The shown message or anything the pane shows of it changed.
    void messageChanged();
    // A setting the pane's sizes or banners read changed.
    void settingsChanged();
    // A selection change ran to its end (or stopped, overtaken).
    void selectionLoaded(const QString &messageID);

private:
    orvane::Task<> runSelection(quint64 generation);
    // False when the selection moved on meanwhile.
    orvane::Task<bool> loadMessage(QString id, quint64 generation);
    // The shown message's labels, star and pin read again after a change
    // stored elsewhere.
    orvane::Task<> reloadMarks(QString id, quint64 generation);
    void scheduleMarkAsRead(const QString &id);
    void followSelection();
    // "View Mail Source" asked for `id`: the sheet opens once the pane holds
    // that message's source, at once when it does already.
    void showRawSourceOf(const QString &id);
    void openWantedRawSource();

    std::shared_ptr<MessageDetailServices> m_services;
    RepositoryMessageDetailServices *m_repositoryServices = nullptr;
    UserDefaults &m_defaults;
    RemoteImagePolicy m_policy;
    AccountManager *m_accountManager = nullptr;
    ViewServices m_viewServices;
    // The receiver of the services' signals; replaced to drop them all.
    std::unique_ptr<QObject> m_servicesLink;

    QStringList m_selectedMessageIDs;
    QVariantMap m_starUpdateToken;
    QString m_selectedFolderPath = QStringLiteral("ALL_INBOXES");
    quint64 m_selectionGeneration = 0;
    QTimer m_markReadTimer;
    QString m_markReadID;
    // The message whose source the sheet is to show once read, and the one
    // whose source the header holds.
    QString m_rawSourceWanted;
    QString m_rawSourceID;

    QString m_messageID;
    QString m_accountID;
    std::optional<Account> m_account;

    std::unique_ptr<UserDefaultsWatcher> m_settingsWatcher;
    // Last, so the parts go before the state they read.
    std::unique_ptr<MessageHeaderModel> m_header;
    std::unique_ptr<MessageBannersModel> m_banners;
    std::unique_ptr<MessageToolbarModel> m_toolbar;
    std::unique_ptr<MessageBodyModel> m_body;
    std::unique_ptr<MessageAttachmentsModel> m_attachments;
    std::unique_ptr<MessageThreadModel> m_thread;
};

} // namespace orvane
