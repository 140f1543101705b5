#pragma once

#include "OrvaneCore/Mail/ComposeDraft.h"
#include "OrvaneCore/Mail/MailFolder.h"
#include "OrvaneCore/Mail/MailProviderError.h"
#include "OrvaneCore/Mail/MessageBody.h"
#include "OrvaneCore/Mail/MessageEnvelope.h"
#include "OrvaneCore/Mail/MessageFlag.h"
#include "OrvaneCore/Mail/SentLookupResult.h"
#include "OrvaneCore/Mail/SyncDelta.h"
#include "OrvaneCore/Mail/SyncToken.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

#include "OrvaneCore/Async/Task.h"

#include <functional>
#include <optional>

namespace orvane {

// The one interface through which the rest of the system talks to a mail
// account (IMAP with its SMTP companion, Microsoft Graph, Gmail REST). Owners
// hold engines through std::shared_ptr<MailProvider> and never by their kind.
//
// Threading: an engine lives on its owning thread's event loop; its
// asynchronous operations run there one after another, though they may
// interleave at each co_await. accountID() and isConnected() are plain reads
// that any thread may call at any time, so an engine keeps what they answer in
// immutable or atomic state.
//
// Errors are thrown as MailProviderError (or another error of the engine) and
// travel through co_await. Arguments are taken by value because they must
// outlive the caller's frame across suspensions.
//
// An engine that is also a QObject has two names `connect`/`disconnect` in
// scope; it calls the signal forms as QObject::connect(...). An engine that
// overrides one fetchMessageBody overload adds `using MailProvider::fetchMessageBody;`
// to keep the other visible on its own type.
class MailProvider {
public:
    // Awaited once per page of a delta sync, on the engine's thread, before
    // the engine goes on to the next page. An empty function means no handler.
    // An engine keeps the handler (taken by value) alive until each task it
    // returned has been awaited: the task may use the handler's captures.
    using PageHandler = std::function<orvane::Task<>(SyncDelta page)>;
    // Awaited once by a submission at the last moment before the message
    // itself leaves: until then nothing of it can have reached the server,
    // so a submission cut off earlier may simply be made again. Answers
    // false to call the submission off, which then fails with
    // submissionCalledOff() and hands nothing over.
    using HandOver = std::function<orvane::Task<bool>()>;

    virtual ~MailProvider() = default;

    // 1. The id of the account this engine serves.
    virtual QString accountID() const = 0;
    // 2. The engine's own record of an established connection.
    virtual bool isConnected() const = 0;
    // 3. Whether the engine can serve requests now. Answers isConnected()
    // unless the engine looks further.
    virtual orvane::Task<bool> isHealthy();

    // 4, 5.
    virtual orvane::Task<> connect() = 0;
    virtual orvane::Task<> disconnect() = 0;

    // 6.
    virtual orvane::Task<QList<MailFolder>> listFolders() = 0;
    // 7-10. Unless the engine has its own, each fails with a providerSpecific
    // error from "MailProvider" and changes nothing.
    virtual orvane::Task<MailFolder> createFolder(QString name, std::optional<QString> parentPath);
    virtual orvane::Task<MailFolder> renameFolder(MailFolder folder, QString to);
    virtual orvane::Task<> deleteFolder(MailFolder folder);
    virtual orvane::Task<> emptyFolder(MailFolder folder);

    // 11.
    virtual orvane::Task<QList<MessageEnvelope>> fetchMessages(QString folder, std::optional<QDateTime> since,
                                                               int limit) = 0;
    // 12.
    virtual orvane::Task<MessageBody> fetchMessageBody(QString id, std::optional<QString> folder) = 0;
    // 13. For engines that can find a message by its Message-ID header; the
    // default ignores the header and calls the plain fetch.
    virtual orvane::Task<MessageBody> fetchMessageBody(QString id, std::optional<QString> folder,
                                                      std::optional<QString> messageIDHeader);
    // 14.
    virtual orvane::Task<QByteArray> fetchAttachmentData(QString messageID, QString attachmentID) = 0;
    // 15-17.
    virtual orvane::Task<> moveMessage(QString id, QString to) = 0;
    virtual orvane::Task<> deleteMessage(QString id) = 0;
    virtual orvane::Task<> flagMessage(QString id, MessageFlag flag, bool value) = 0;
    // 18. Answers the id of the sent message as the engine reports it.
    virtual orvane::Task<QString> sendMessage(ComposeDraft draft) = 0;
    // 18a. The same, awaiting `handOver` right before the message leaves.
    // Unless the engine knows a later moment, that is before anything is
    // sent; an engine that overrides one sendMessage adds
    // `using MailProvider::sendMessage;` to keep the other visible.
    virtual orvane::Task<QString> sendMessage(ComposeDraft draft, HandOver handOver);
    // What a submission that its HandOver called off fails with.
    static MailProviderError submissionCalledOff();
    // 19. Hands each page to `onPage` as it is ready; the result is the final
    // page of the pass, and its nextToken is the cursor the caller keeps.
    virtual orvane::Task<SyncDelta> syncDelta(std::optional<SyncToken> since, PageHandler onPage) = 0;
    // 20.
    virtual orvane::Task<QList<MessageEnvelope>> searchMessages(QString query, std::optional<QString> folder) = 0;
    // 21. Whether a message with this Message-ID already sits in Sent.
    // Answers inconclusive unless the engine can look; never fails then.
    virtual orvane::Task<SentLookupResult> findSentMessage(QString rfc5322MessageID);
    // 22. Called right before moveMessage, flagMessage, deleteMessage or
    // labelMessage with the folder that holds the message and the
    // UIDVALIDITY the message's id there was read under (0: not known). An
    // engine whose message operations act on a selected folder makes that
    // folder current here, and one that names messages by folder and UID
    // refuses the operation that follows when the folder has another
    // UIDVALIDITY now: its UIDs name other messages. The default does nothing.
    virtual orvane::Task<> prepareMessageAction(QString sourceFolder, qint64 uidValidity);
    // 23. Files a copy of a message this engine has just submitted in the
    // account's Sent folder, marked read, for servers that do not file
    // submitted mail themselves. Answers where the copy went; none when the
    // engine has nowhere to file it or its server files sent mail itself
    // (the default).
    struct SentCopy {
        QString folder;
        // The copy's UID, when the server named it (UIDPLUS).
        std::optional<QString> uid;
    };
    virtual orvane::Task<std::optional<SentCopy>> storeSentCopy(ComposeDraft draft);
    // 24. Gives the message a label of the user's (or takes it away) on the
    // server, in the folder prepareMessageAction made current. The default
    // fails with providerSpecific: the engine keeps no labels.
    virtual orvane::Task<> labelMessage(QString id, QString label, bool value);

    // Convenience: slot 19 without a page handler.
    orvane::Task<SyncDelta> syncDelta(std::optional<SyncToken> since);
};

} // namespace orvane
