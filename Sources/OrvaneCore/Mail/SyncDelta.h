#pragma once

#include "OrvaneCore/Mail/IMAPFlagState.h"
#include "OrvaneCore/Mail/JsonCodec.h"
#include "OrvaneCore/Mail/MailFolder.h"
#include "OrvaneCore/Mail/MessageEnvelope.h"
#include "OrvaneCore/Mail/SyncToken.h"

#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

namespace orvane {

// One page of changes of an incremental sync. The next token must always be
// stated, as a token or as absent, so there is no default constructor; the
// other fields start empty (and `hasMore` false) and are filled in by name:
//   SyncDelta page(nextToken);
//   page.newMessages = ...;
struct SyncDelta {
    explicit SyncDelta(std::optional<SyncToken> nextToken) : nextToken(std::move(nextToken)) {}
    SyncDelta(QList<MessageEnvelope> newMessages, QList<MessageEnvelope> updatedMessages,
              QStringList deletedMessageIDs, QList<MailFolder> newFolders, QStringList deletedFolderIDs,
              QMap<QString, QSet<QString>> allFolderServerUIDs, QList<IMAPFlagState> flagUpdates,
              std::optional<SyncToken> nextToken, bool hasMore)
        : newMessages(std::move(newMessages)), updatedMessages(std::move(updatedMessages)),
          deletedMessageIDs(std::move(deletedMessageIDs)), newFolders(std::move(newFolders)),
          deletedFolderIDs(std::move(deletedFolderIDs)), nextToken(std::move(nextToken)), hasMore(hasMore),
          allFolderServerUIDs(std::move(allFolderServerUIDs)), flagUpdates(std::move(flagUpdates))
    {
    }

    // Messages the server gained since the token.
    QList<MessageEnvelope> newMessages;
    // Known messages whose state changed.
    QList<MessageEnvelope> updatedMessages;
    // Messages that were on the server before the token but reach this
    // account only now (the newest of a folder it had not synced): stored
    // like new ones, where a stored copy elsewhere learns of them, but they
    // are not new mail.
    QList<MessageEnvelope> olderMessages;
    QStringList deletedMessageIDs;
    QList<MailFolder> newFolders;
    // Folders the server no longer has (IMAP: their paths); an engine that
    // also fills `allFolderServerUIDs` names each there with no UIDs, so
    // their rows go or follow a copy elsewhere.
    QStringList deletedFolderIDs;
    // The cursor to pass to the next call; absent when the engine has none.
    std::optional<SyncToken> nextToken;
    // More changes remain on the server beyond this page.
    bool hasMore = false;
    // For each listed folder path, every provider UID the server holds there,
    // so that local messages it no longer has can be removed. A folder that is
    // not listed says nothing about its messages.
    QMap<QString, QSet<QString>> allFolderServerUIDs;
    QList<IMAPFlagState> flagUpdates;
    // Folders the server renamed since the token, old path to new path. The
    // stored messages of the old path belong to the new one: their UIDs stay
    // valid there.
    QMap<QString, QString> renamedFolders;
    // IMAP: the UIDVALIDITY that every stored UID of these folders belongs
    // to from now on, for the folders whose UIDs this pass read afresh. A
    // stored UID of another UIDVALIDITY names no message any more; in a
    // folder of `renumberedFolders` (its UIDVALIDITY changed since the
    // token) neither does one stored without any.
    QMap<QString, qint64> folderValidity;
    QSet<QString> renumberedFolders;
    // A sentence for the user about this pass that is no failure (folders
    // the engine left out, say); the engine gives it once, not every pass.
    std::optional<QString> notice;
    // Ids of the messages in `newMessages` (and `updatedMessages`) that
    // already went out through the page handler of the same pass; a consumer
    // that stored those pages skips them here, so that each message is
    // written and counted once.
    QSet<QString> streamedMessageIDs;
};

template<>
struct json::Record<SyncDelta> {
    using E = SyncDelta;
    static SyncDelta make() { return SyncDelta(std::nullopt); }
    static constexpr auto fields = std::tuple{
        json::field("newMessages", &E::newMessages),
        json::field("updatedMessages", &E::updatedMessages),
        json::field("deletedMessageIDs", &E::deletedMessageIDs),
        json::field("newFolders", &E::newFolders),
        json::field("deletedFolderIDs", &E::deletedFolderIDs),
        json::field("nextToken", &E::nextToken),
        json::field("hasMore", &E::hasMore),
        json::field("allFolderServerUIDs", &E::allFolderServerUIDs),
        json::field("flagUpdates", &E::flagUpdates),
    };
};

} // namespace orvane
