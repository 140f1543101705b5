#pragma once

#include "OrvaneCore/Async/Task.h"
#include "OrvaneData/Records/Account.h"
#include "OrvaneData/Records/Message.h"
#include "OrvaneData/Records/TeamInbox.h"

#include <QByteArray>
#include <QList>
#include <QSslConfiguration>
#include <QString>
#include <QUrl>

#include <chrono>
#include <memory>
#include <optional>

namespace orvane {

class AIServiceClient;
class AccountManager;
class CalendarManager;
class ContactsManager;
class MessageRepository;
enum class ExternalCalendarApp;

// What the one-click unsubscribe request came to, when it did not fail on
// the way: `refused` when the host resolves into the user's own network
// and was never contacted; else the answer's HTTP status, none for an
// answer that is not HTTP.
struct OneClickUnsubscribeAnswer {
    bool refused = false;
    std::optional<int> statusCode;
};

// What the reading pane reads and asks of the rest of the system. The real
// form goes to the message repository and the account manager it is given;
// the pane's tests give their own.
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
    // Those parts fetched ahead into the cache, over one connection (nothing
    // where there is no server). Never throws.
    virtual orvane::Task<> fetchAttachmentsIntoCache(QString messageID, QStringList attachmentIDs, Account account);
    virtual orvane::Task<bool> remoteImagesLoaded(QString messageID) = 0;
    virtual orvane::Task<> setRemoteImagesLoaded(QString messageID) = 0;
    // Nothing when the body is stored afterwards, else the sentence to show.
    virtual orvane::Task<std::optional<QString>> fetchBodyOnDemand(QString messageID, QString accountID) = 0;
    // The message's whole source, byte for byte: the one kept for imported
    // mail, else the server's. None where there is no way to it (this form
    // has none). Throws when the server was asked and failed.
    virtual orvane::Task<std::optional<QByteArray>> fetchMessageSource(QString messageID, QString accountID);
    virtual orvane::Task<> markRead(QString messageID) = 0;
    // The sender's picture: the address book's contact picture or, with the
    // user's opt-in, the avatar service's (addressBook; none without one).
    // Never throws.
    virtual orvane::Task<std::optional<QByteArray>> senderPicture(QString email);

    virtual orvane::Task<> togglePinned(QString messageID) = 0;
    virtual orvane::Task<> removeLabel(QString messageID, QString label) = 0;
    virtual orvane::Task<std::optional<MessageAssignment>> fetchAssignment(QString messageID) = 0;
    virtual orvane::Task<> claimAssignment(QString id, QString assigneeID) = 0;
    virtual orvane::Task<> releaseAssignment(QString id) = 0;
    virtual orvane::Task<> updateAssignmentStatus(QString id, QString status) = 0;

    // The RFC 8058 POST to `url`, only after every address its host
    // resolves to was found public, sent to the checked address through a
    // session that keeps no cookie and answers no credential request, and
    // following no redirect (a 3xx is the answer). Throws
    // net::HTTPTransportError when no answer came within the time-out.
    virtual orvane::Task<OneClickUnsubscribeAnswer> postOneClickUnsubscribe(QUrl url);
    // Brings the calendar application to the front (calendar; nothing
    // without one).
    virtual void openCalendarApp(ExternalCalendarApp app);

    // The authorities the unsubscribe request trusts, and its limit.
    QSslConfiguration unsubscribeTLS = QSslConfiguration::defaultConfiguration();
    std::chrono::milliseconds unsubscribeTimeout{15000};
    // The language models the toolbar's translation and meeting notes ask;
    // without one they fail and say so.
    std::shared_ptr<AIServiceClient> ai;
    // The desktop's address book and calendars.
    std::shared_ptr<ContactsManager> addressBook;
    std::shared_ptr<CalendarManager> calendar;
};

// The services of the running program: the given message repository (none:
// nothing is read and nothing is written) and account manager (no on-demand
// fetch without one).
class RepositoryMessageDetailServices final : public MessageDetailServices {
public:
    RepositoryMessageDetailServices(MessageRepository *repository, AccountManager *accountManager)
        : m_repository(repository), m_accountManager(accountManager)
    {
    }
    void setRepository(MessageRepository *repository) { m_repository = repository; }
    void setAccountManager(AccountManager *accountManager) { m_accountManager = accountManager; }

    orvane::Task<std::optional<Message>> fetchMessage(QString id) override;
    orvane::Task<std::optional<Account>> fetchAccount(QString id) override;
    orvane::Task<QList<StoredAttachment>> fetchAttachments(QString messageID) override;
    orvane::Task<QList<Message>> fetchThread(QString threadID) override;
    orvane::Task<QByteArray> fetchAttachmentData(QString messageID, QString attachmentID, Account account) override;
    orvane::Task<> fetchAttachmentsIntoCache(QString messageID, QStringList attachmentIDs, Account account) override;
    orvane::Task<bool> remoteImagesLoaded(QString messageID) override;
    orvane::Task<> setRemoteImagesLoaded(QString messageID) override;
    orvane::Task<std::optional<QString>> fetchBodyOnDemand(QString messageID, QString accountID) override;
    orvane::Task<std::optional<QByteArray>> fetchMessageSource(QString messageID, QString accountID) override;
    orvane::Task<> markRead(QString messageID) override;
    orvane::Task<> togglePinned(QString messageID) override;
    orvane::Task<> removeLabel(QString messageID, QString label) override;
    orvane::Task<std::optional<MessageAssignment>> fetchAssignment(QString messageID) override;
    orvane::Task<> claimAssignment(QString id, QString assigneeID) override;
    orvane::Task<> releaseAssignment(QString id) override;
    orvane::Task<> updateAssignmentStatus(QString id, QString status) override;

private:
    MessageRepository *m_repository = nullptr;
    AccountManager *m_accountManager = nullptr;
};

} // namespace orvane
