#pragma once

#include "OrvaneCore/Mail/MessageEnvelope.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

namespace orvane {

class DatabaseConnection;

// Conversation ids for mail whose engine names no conversation of its own
// (an IMAP server without Gmail's X-GM-THRID). A conversation is named after
// its root: the first Message-ID of a message's References (by RFC 5322
// convention the thread's first message), else its In-Reply-To, else the
// message's own Message-ID. The id is a UUID derived from the account and
// that root, so it is the same in both programs and on every pass, and two
// accounts that hold the same mail never share a conversation (mutes and
// comments are keyed by the id alone).
//
// Mail arrives in any order. A reply stored before its parent carries the
// id of the root it names; when the parent turns out to have an older root
// (a reply that named only its parent in In-Reply-To), the rows, mutes,
// comments and watches filed under the parent's id move to the older one.
namespace ConversationThreading {

// The msg-id tokens ("<left@right>") of a header value, in order, each once.
// A value without angle brackets (some clients write a bare id) counts as
// one id when it is a single word holding an "@".
QStringList messageIDs(QStringView text);

// The conversation id of the account's conversation rooted at `root`.
QString threadID(const QString &accountID, const QString &root);

// Gives every envelope of `envelopes` that has no thread id the id of its
// conversation, joining what the account already stores, and re-keys stored
// conversations the envelopes show to be one. Runs on the caller's open
// transaction, before the envelopes are written; reads the store with three
// batched lookups whatever the number of envelopes (the named Message-IDs'
// rows, the rows filed under the envelopes' own ids, the stored answers to
// them) and writes only where conversations merge or a stored row of the
// conversation still has no id.
void assign(DatabaseConnection &db, const QString &accountID, QList<MessageEnvelope> &envelopes);

} // namespace ConversationThreading
} // namespace orvane
