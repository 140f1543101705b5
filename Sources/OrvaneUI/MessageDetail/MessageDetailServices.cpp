#include "OrvaneUI/MessageDetail/MessageDetailServices.h"

#include "OrvaneDomain/Accounts/AccountManager.h"
#include "OrvaneDomain/Repository/MessageSources.h"
#include "OrvaneDomain/Repository/MessageRepository.h"
#include "OrvaneDomain/Sync/BodyFetching.h"
#include "OrvaneIntegration/System/CalendarManager.h"
#include "OrvaneIntegration/System/ContactsManager.h"
#include "OrvaneNetwork/HTTP/EphemeralHTTPSession.h"
#include "OrvaneNetwork/HTTP/PublicHost.h"
#include "OrvaneNetwork/IMAP/IMAPProvider.h"

#include <QNetworkRequest>
#include <QPointer>

using namespace Qt::StringLiterals;

namespace orvane {

orvane::Task<std::optional<Message>> RepositoryMessageDetailServices::fetchMessage(QString id)
{
    if (!m_repository)
        co_return std::nullopt;
    co_return co_await m_repository->messages().fetchMessage(id);
}

orvane::Task<std::optional<Account>> RepositoryMessageDetailServices::fetchAccount(QString id)
{
    if (!m_repository)
        co_return std::nullopt;
    co_return co_await m_repository->accounts().fetchAccount(id);
}

orvane::Task<QList<MessageDetailServices::StoredAttachment>>
RepositoryMessageDetailServices::fetchAttachments(QString messageID)
{
    QList<StoredAttachment> out;
    if (!m_repository)
        co_return out;
    for (const auto &row : co_await m_repository->messages().fetchAttachments(messageID))
        out.append({row.id, row.filename, row.mimeType, row.size, row.contentID, row.isInline});
    co_return out;
}

orvane::Task<QList<Message>> RepositoryMessageDetailServices::fetchThread(QString threadID)
{
    if (!m_repository)
        co_return {};
    co_return co_await m_repository->threads().fetchThread(threadID);
}

orvane::Task<QByteArray> RepositoryMessageDetailServices::fetchAttachmentData(QString messageID, QString attachmentID,
                                                                             Account account)
{
    if (!m_repository)
        co_return {};
    co_return co_await m_repository->attachmentDownloads().fetchAttachmentData(messageID, attachmentID, account);
}

orvane::Task<> MessageDetailServices::fetchAttachmentsIntoCache(QString, QStringList, Account)
{
    co_return;
}

orvane::Task<> RepositoryMessageDetailServices::fetchAttachmentsIntoCache(QString messageID, QStringList attachmentIDs,
                                                                           Account account)
{
    if (m_repository)
        co_await m_repository->attachmentDownloads().fetchIntoCache(messageID, attachmentIDs, account);
}

orvane::Task<std::optional<QByteArray>> MessageDetailServices::senderPicture(QString email)
{
    if (!addressBook)
        co_return std::nullopt;
    co_return co_await addressBook->avatarData(std::move(email));
}

orvane::Task<bool> RepositoryMessageDetailServices::remoteImagesLoaded(QString messageID)
{
    if (!m_repository)
        co_return false;
    co_return co_await m_repository->messages().remoteImagesLoaded(messageID);
}

orvane::Task<> RepositoryMessageDetailServices::setRemoteImagesLoaded(QString messageID)
{
    // The flag alone (messages.remoteImagesLoaded), in the store the pane reads.
    if (!m_repository)
        co_return;
    co_await m_repository->state().markRemoteImagesLoaded(messageID);
}

orvane::Task<std::optional<QString>> RepositoryMessageDetailServices::fetchBodyOnDemand(QString messageID,
                                                                                       QString accountID)
{
    if (!m_accountManager)
        co_return u"Account not connected. Please re-authenticate."_s;
    co_return co_await BodyFetching::fetchBodyOnDemand(*m_accountManager, messageID, accountID);
}

orvane::Task<std::optional<QByteArray>> MessageDetailServices::fetchMessageSource(QString, QString)
{
    co_return std::nullopt;
}

orvane::Task<std::optional<QByteArray>> RepositoryMessageDetailServices::fetchMessageSource(QString messageID,
                                                                                          QString accountID)
{
    if (std::optional<QByteArray> kept = MessageSources::load(messageID))
        co_return kept;
    const std::optional<Message> message = co_await fetchMessage(messageID);
    // The account is the one the pane showed: a row of another account is
    // never asked of this account's server.
    if (!message || message->accountID != accountID || !message->folderPath || !message->providerUID
        || !m_accountManager)
        co_return std::nullopt;
    QPointer<AccountManager> manager(m_accountManager);
    std::shared_ptr<MailProvider> provider = manager->providers().value(accountID);
    if (!provider) {
        std::optional<Account> account;
        for (const Account &each : manager->accounts()) {
            if (each.id == accountID && each.isEnabled)
                account = each;
        }
        if (account)
            provider = co_await manager->connectProviderOnly(*account);
        if (!manager)
            co_return std::nullopt;
    }
    const auto imapProvider = std::dynamic_pointer_cast<imap::IMAPProvider>(provider);
    if (!imapProvider)
        co_return std::nullopt;
    co_return co_await imapProvider->fetchMessageSource(*message->folderPath, *message->providerUID);
}

orvane::Task<> RepositoryMessageDetailServices::markRead(QString messageID)
{
    if (m_repository)
        co_await m_repository->state().markRead(messageID);
}

orvane::Task<> RepositoryMessageDetailServices::togglePinned(QString messageID)
{
    if (m_repository)
        co_await m_repository->state().togglePinned(messageID);
}

orvane::Task<> RepositoryMessageDetailServices::removeLabel(QString messageID, QString label)
{
    if (m_repository)
        co_await m_repository->state().removeLabel(messageID, label);
}

orvane::Task<std::optional<MessageAssignment>> RepositoryMessageDetailServices::fetchAssignment(QString messageID)
{
    if (!m_repository)
        co_return std::nullopt;
    co_return co_await m_repository->workflow().fetchAssignment(messageID);
}

orvane::Task<> RepositoryMessageDetailServices::claimAssignment(QString id, QString assigneeID)
{
    if (m_repository)
        co_await m_repository->workflow().claimAssignment(id, assigneeID);
}

orvane::Task<> RepositoryMessageDetailServices::releaseAssignment(QString id)
{
    if (m_repository)
        co_await m_repository->workflow().releaseAssignment(id);
}

orvane::Task<> RepositoryMessageDetailServices::updateAssignmentStatus(QString id, QString status)
{
    if (m_repository)
        co_await m_repository->workflow().updateAssignmentStatus(id, status);
}

orvane::Task<OneClickUnsubscribeAnswer> MessageDetailServices::postOneClickUnsubscribe(QUrl url)
{
    const std::optional<QHostAddress> address = co_await net::resolvePublicAddress(url.host());
    if (!address)
        co_return OneClickUnsubscribeAnswer{true, std::nullopt};
    QNetworkRequest request(url);
    // Following a 3xx would let the sender pick a second host after the
    // check of the first.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setRawHeader("List-Unsubscribe", "List-Unsubscribe=One-Click");
    request.setHeader(QNetworkRequest::ContentTypeHeader, u"application/x-www-form-urlencoded"_s);
    net::EphemeralHTTPSession session({unsubscribeTimeout, unsubscribeTimeout}, unsubscribeTLS);
    const net::HTTPResponse response = co_await session.send("POST", net::pinnedToAddress(request, *address),
                                                             QByteArrayLiteral("List-Unsubscribe=One-Click"));
    co_return OneClickUnsubscribeAnswer{false, response.statusCode};
}

void MessageDetailServices::openCalendarApp(ExternalCalendarApp app)
{
    if (calendar)
        calendar->openInExternalApp(app);
}

} // namespace orvane
