#pragma once

#include "OrvaneCore/Async/Task.h"
#include "OrvaneData/Records/Account.h"
#include "OrvaneData/Records/Message.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

namespace orvane {

class AccountManager;

// What the reading pane reads and asks of the rest of the system. The real
// form goes to the message repository and the account manager; the pane's
// tests give their own.
class MessageDetailServices {
public:
    struct StoredAttachment {
        QString id;
        QString fileName;
        QString mimeType;
        qint64 size = 0;
        std::optional<QString> contentID;
        bool isInline = false;
    };

    virtual ~MessageDetailServices() = default;
    virtual orvane::Task<std::optional<Message>> fetchMessage(QString id) = 0;
    virtual orvane::Task<std::optional<Account>> fetchAccount(QString id) = 0;
    virtual orvane::Task<QList<StoredAttachment>> fetchAttachments(QString messageID) = 0;
    // Every stored message of the thread, oldest first.
    virtual orvane::Task<QList<Message>> fetchThread(QString threadID) = 0;
    // The bytes of one attachment, from the cache or downloaded now.
    virtual orvane::Task<QByteArray> fetchAttachmentData(QString messageID, QString attachmentID, Account account) = 0;
    virtual orvane::Task<bool> remoteImagesLoaded(QString messageID) = 0;
    virtual orvane::Task<> setRemoteImagesLoaded(QString messageID) = 0;
    // Nothing when the body is stored afterwards, else the sentence to show.
    virtual orvane::Task<std::optional<QString>> fetchBodyOnDemand(QString messageID, QString accountID) = 0;
    virtual orvane::Task<> markRead(QString messageID) = 0;
    // The sender's picture: the address book's contact picture or, with the
    // user's opt-in, the avatar service's (ContactsManager). Never throws.
    virtual orvane::Task<std::optional<QByteArray>> senderPicture(QString email);
};

// The services of the running program: the shared message repository and the
// given account manager (no on-demand fetch without one).
class RepositoryMessageDetailServices final : public MessageDetailServices {
public:
    explicit RepositoryMessageDetailServices(AccountManager *accountManager) : m_accountManager(accountManager) {}
    void setAccountManager(AccountManager *accountManager) { m_accountManager = accountManager; }

    orvane::Task<std::optional<Message>> fetchMessage(QString id) override;
    orvane::Task<std::optional<Account>> fetchAccount(QString id) override;
    orvane::Task<QList<StoredAttachment>> fetchAttachments(QString messageID) override;
    orvane::Task<QList<Message>> fetchThread(QString threadID) override;
    orvane::Task<QByteArray> fetchAttachmentData(QString messageID, QString attachmentID, Account account) override;
    orvane::Task<bool> remoteImagesLoaded(QString messageID) override;
    orvane::Task<> setRemoteImagesLoaded(QString messageID) override;
    orvane::Task<std::optional<QString>> fetchBodyOnDemand(QString messageID, QString accountID) override;
    orvane::Task<> markRead(QString messageID) override;

private:
    AccountManager *m_accountManager = nullptr;
};

} // namespace orvane
