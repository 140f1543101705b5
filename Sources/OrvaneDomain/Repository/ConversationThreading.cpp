#include "OrvaneDomain/Repository/ConversationThreading.h"

#include "OrvaneData/Database/DatabaseConnection.h"
#include "OrvaneDomain/Repository/ConversationRows.h"

#include <QHash>
#include <QSet>
#include <QUuid>

#include <optional>
#include <vector>

namespace orvane::ConversationThreading {

using namespace Qt::StringLiterals;

namespace {

// A References header may list hundreds of ids. The root (the first entry)
// and the nearest ancestors (the last) are what RFC 5322 asks a writer that
// shortens the list to keep; they are all the joining needs.
constexpr qsizetype kAncestorsKept = 50;

QStringList boundedAncestors(QStringList ids)
{
    if (ids.size() <= kAncestorsKept)
        return ids;
    QStringList kept{ids.first()};
    kept.append(ids.mid(ids.size() - (kAncestorsKept - 1)));
    return kept;
}

QString withoutWhitespace(QStringView text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        if (!c.isSpace())
            out.append(c);
    }
    return out;
}

struct Pending {
    qsizetype index = 0;
    std::optional<QString> own;
    QStringList ancestors;
};

} // namespace

QStringList messageIDs(QStringView text)
{
    QStringList ids;
    QSet<QString> seen;
    qsizetype pos = 0;
    for (;;) {
        const qsizetype open = text.indexOf(u'<', pos);
        if (open < 0)
            break;
        const qsizetype close = text.indexOf(u'>', open + 1);
        if (close < 0)
            break;
        const QString id = withoutWhitespace(text.sliced(open, close - open + 1));
        if (id.size() > 2 && !seen.contains(id)) {
            seen.insert(id);
            ids.append(id);
        }
        pos = close + 1;
    }
    if (ids.isEmpty()) {
        const QStringView bare = text.trimmed();
        bool oneWord = !bare.isEmpty();
        for (const QChar c : bare)
            oneWord = oneWord && !c.isSpace() && c != u'<' && c != u'>';
        if (oneWord && bare.contains(u'@'))
            ids.append(bare.toString());
    }
    return ids;
}

QString threadID(const QString &accountID, const QString &root)
{
    // A fixed namespace of this system's own for conversation ids.
    static const QUuid ns(u"0b6f3c1e-5d2a-4e87-9f41-7a2c8d9e6b13"_s);
    return QUuid::createUuidV5(ns, accountID + QChar(0x1F) + root).toString(QUuid::WithoutBraces);
}

void assign(DatabaseConnection &db, const QString &accountID, QList<MessageEnvelope> &envelopes)
{
    std::vector<Pending> pending;
    QStringList named; // every Message-ID the envelopes carry or name, once
    QSet<QString> namedSet;
    QStringList ownIDs; // the conversation ids named after the envelopes themselves
    QStringList ownHeaders; // the envelopes' own Message-IDs
    const auto name = [&](const QString &id) {
        if (!namedSet.contains(id)) {
            namedSet.insert(id);
            named.append(id);
        }
    };
    for (qsizetype i = 0; i < envelopes.size(); ++i) {
        const MessageEnvelope &envelope = envelopes[i];
        if (envelope.threadID && !envelope.threadID->isEmpty())
            continue;
        Pending entry{i, std::nullopt, messageIDs(envelope.references.join(u' '))};
        if (envelope.messageIDHeader) {
            const QStringList own = messageIDs(*envelope.messageIDHeader);
            if (!own.isEmpty())
                entry.own = own.first();
        }
        if (envelope.inReplyTo) {
            // Looked up in a set: a header of many ids against a long
            // References list was a search of the list for each.
            QSet<QString> listed(entry.ancestors.cbegin(), entry.ancestors.cend());
            for (const QString &parent : messageIDs(*envelope.inReplyTo)) {
                if (!listed.contains(parent)) {
                    listed.insert(parent);
                    entry.ancestors.append(parent);
                }
            }
        }
        if (entry.own) {
            entry.ancestors.removeAll(*entry.own);
            name(*entry.own);
            ownIDs.append(threadID(accountID, *entry.own));
            ownHeaders.append(*entry.own);
        }
        entry.ancestors = boundedAncestors(std::move(entry.ancestors));
        for (const QString &ancestor : entry.ancestors)
            name(ancestor);
        pending.push_back(std::move(entry));
    }
    if (pending.empty())
        return;

    // What the account stores of those messages: each Message-ID's
    // conversation, or none for a row stored before conversations had ids.
    QHash<QString, std::optional<QString>> stored;
    QSet<QString> storedIDs; // conversation ids that stored rows carry
    for (const QStringList &chunk : chunkedIdentifiers(named)) {
        StatementArguments arguments{accountID};
        arguments.insert(arguments.end(), chunk.begin(), chunk.end());
        db.forEachRow(u"SELECT messageIDRfc5322, threadID FROM messages WHERE accountID = ? AND messageIDRfc5322 IN ("_s
                          + placeholders(int(chunk.size())) + u')',
                      arguments, [&](const Row &row) {
                          const QString header = row.text(u"messageIDRfc5322"_s);
                          std::optional<QString> thread = row.optionalText(u"threadID"_s);
                          if (thread && thread->isEmpty())
                              thread.reset();
                          if (thread)
                              storedIDs.insert(*thread);
                          auto it = stored.find(header);
                          if (it == stored.end())
                              stored.insert(header, thread);
                          else if (!*it)
                              *it = thread;
                      });
    }
    // Replies stored before the message they answer, filed under its id.
    // The two lookups below find their rows through the index of the column
    // they list ids of ("+accountID" keeps the planner off the account's
    // indexes, which it guesses cheaper than a long id list and which would
    // walk every row of the account for each page).
    for (const QStringList &chunk : chunkedIdentifiers(ownIDs)) {
        StatementArguments arguments{accountID};
        arguments.insert(arguments.end(), chunk.begin(), chunk.end());
        db.forEachRow(u"SELECT DISTINCT threadID FROM messages WHERE +accountID = ? AND threadID IN ("_s
                          + placeholders(int(chunk.size())) + u')',
                      arguments, [&](const Row &row) { storedIDs.insert(row.text(u"threadID"_s)); });
    }
    // Stored answers to the envelopes, by the Message-ID they answer, with
    // their conversations.
    QHash<QString, QSet<QString>> answers;
    for (const QStringList &chunk : chunkedIdentifiers(ownHeaders)) {
        StatementArguments arguments{accountID};
        arguments.insert(arguments.end(), chunk.begin(), chunk.end());
        db.forEachRow(u"SELECT DISTINCT inReplyTo, threadID FROM messages WHERE +accountID = ? AND inReplyTo IS NOT NULL "
                      u"AND threadID IS NOT NULL AND inReplyTo IN ("_s
                          + placeholders(int(chunk.size())) + u')',
                      arguments, [&](const Row &row) {
                          const QString thread = row.text(u"threadID"_s);
                          storedIDs.insert(thread);
                          answers[row.text(u"inReplyTo"_s)].insert(thread);
                      });
    }

    QHash<QString, QString> mergedInto; // a conversation id and the one it joined
    const auto resolve = [&](QString id) {
        while (mergedInto.contains(id))
            id = mergedInto.value(id);
        return id;
    };
    const auto merge = [&](const QString &from, const QString &into) {
        const QString a = resolve(from);
        const QString b = resolve(into);
        if (a != b)
            mergedInto.insert(a, b);
    };
    // Message-ID to conversation, of the messages stored or met in this batch.
    QHash<QString, QString> filed;
    for (auto it = stored.cbegin(); it != stored.cend(); ++it) {
        if (*it)
            filed.insert(it.key(), **it);
    }
    QSet<QString> inUse = storedIDs;
    QHash<QString, QString> unfiled; // a stored row's Message-ID, still without an id, and its conversation

    for (Pending &entry : pending) {
        MessageEnvelope &envelope = envelopes[entry.index];
        // Another copy of a message already filed joins its conversation.
        if (entry.own && filed.contains(*entry.own)) {
            envelope.threadID = resolve(filed.value(*entry.own));
            continue;
        }
        const std::optional<QString> root = entry.ancestors.isEmpty() ? entry.own
                                                                      : std::optional(entry.ancestors.first());
        QString conversation;
        if (!root)
            conversation = envelope.id; // no Message-ID at all: a conversation of its own
        else if (filed.contains(*root))
            conversation = resolve(filed.value(*root));
        else
            conversation = threadID(accountID, *root);
        for (const QString &ancestor : entry.ancestors) {
            if (filed.contains(ancestor)) {
                merge(filed.value(ancestor), conversation);
            } else if (stored.contains(ancestor)) {
                unfiled.insert(ancestor, conversation);
                filed.insert(ancestor, conversation);
            }
        }
        if (entry.own) {
            const QString ownConversation = threadID(accountID, *entry.own);
            if (ownConversation != conversation && inUse.contains(ownConversation))
                merge(ownConversation, conversation);
            // An answer stored earlier that named a root above this message
            // knew more of the chain than this message does: its
            // conversation is the one kept.
            for (const QString &answer : answers.value(*entry.own)) {
                if (answer == ownConversation)
                    merge(answer, conversation);
                else
                    merge(conversation, answer);
            }
            if (stored.contains(*entry.own))
                unfiled.insert(*entry.own, conversation);
            filed.insert(*entry.own, conversation);
        }
        conversation = resolve(conversation);
        inUse.insert(conversation);
        envelope.threadID = conversation;
    }

    for (const Pending &entry : pending)
        envelopes[entry.index].threadID = resolve(*envelopes[entry.index].threadID);
    for (auto it = mergedInto.cbegin(); it != mergedInto.cend(); ++it) {
        // An id only this batch used has nothing stored to move.
        if (storedIDs.contains(it.key()))
            ConversationRows::rekey(db, accountID, it.key(), resolve(it.key()));
    }
    for (auto it = unfiled.cbegin(); it != unfiled.cend(); ++it) {
        ConversationRows::fileUnthreaded(db, accountID, it.key(), resolve(it.value()));
    }
}

} // namespace orvane::ConversationThreading
