#include "OrvaneDomain/Repository/SyncStore.h"

#include "OrvaneDomain/Repository/BodyStore.h"
#include "OrvaneDomain/Repository/MessageChanges.h"
#include "OrvaneDomain/Repository/RepositorySql.h"
#include "OrvaneDomain/Repository/ViewMembership.h"
#include "OrvaneDomain/Repository/ConversationThreading.h"

#include "OrvaneData/Database/DatabaseConnection.h"
#include "OrvaneData/Store/DatabaseManager.h"
#include "OrvaneData/Records/Message.h"
#include "OrvaneData/Records/RecordStore.h"
#include "OrvaneData/Records/RecordSupport.h"
#include "OrvaneData/Records/StoredForms.h"

#include <QHash>

#include <algorithm>

namespace orvane {

using namespace Qt::StringLiterals;

using RepositorySql::containsInbox;
using RepositorySql::isInboxName;

namespace {

QStringList addressesOf(const QList<EmailAddress> &list)
{
    QStringList out;
    out.reserve(list.size());
    for (const EmailAddress &address : list)
        out.append(address.address);
    return out;
}

Message messageRow(const MessageEnvelope &envelope, const QString &accountID, const QDateTime &now)
{
    Message row;
    row.id = envelope.id;
    row.accountID = accountID;
    row.messageIDRfc5322 = envelope.messageIDHeader;
    row.threadID = envelope.threadID;
    row.inReplyTo = envelope.inReplyTo;
    row.fromAddress = envelope.fromAddress;
    row.fromName = envelope.fromName;
    row.toAddresses = addressesOf(envelope.toAddresses);
    row.ccAddresses = addressesOf(envelope.ccAddresses);
    row.bccAddresses = addressesOf(envelope.bccAddresses);
    row.subject = envelope.subject;
    row.bodyText = envelope.bodyText;
    row.bodyHTML = envelope.bodyHTML;
    row.snippet = envelope.snippet;
    row.date = envelope.date;
    row.receivedDate = envelope.receivedDate;
    row.isRead = envelope.isRead;
    row.isStarred = envelope.isStarred;
    row.isTrashed = envelope.isTrashed;
    row.isDraft = envelope.isDraft;
    row.isInbox = containsInbox(envelope.labels);
    row.providerUID = envelope.providerUID;
    row.folderPath = envelope.folderPath;
    row.labels = envelope.labels;
    row.hasAttachments = envelope.hasAttachments;
    row.size = envelope.size;
    row.listUnsubscribeHeader = envelope.listUnsubscribeHeader;
    row.createdAt = now;
    row.updatedAt = now;
    return row;
}

// The record's columns and the two the sync alone writes: the UIDVALIDITY
// the row's UID belongs to and the key that tells its message from another
// with the same Message-ID.
const QString &insertOrIgnoreMessageSQL()
{
    static const QString sql = [] {
        QString text = records::detail::insertSQL<Message>();
        text.replace(0, u"INSERT INTO"_s.size(), u"INSERT OR IGNORE INTO"_s);
        text.insert(text.indexOf(u") VALUES ("_s), u", \"uidValidity\", \"copyKey\""_s);
        text.insert(text.size() - 1, u", ?, ?"_s);
        return text;
    }();
    return sql;
}

DatabaseValue validityOf(const MessageEnvelope &envelope)
{
    return envelope.uidValidity != 0 ? DatabaseValue(envelope.uidValidity) : DatabaseValue();
}

StatementArguments newRowValues(const MessageEnvelope &envelope, const QString &accountID, const QDateTime &now)
{
    StatementArguments values = Message::table().encode(messageRow(envelope, accountID, now));
    values.push_back(validityOf(envelope));
    values.emplace_back(envelope.copyKey);
    return values;
}

// One message among those that share a Message-ID: the Message-ID and, where
// known, the key of the message (its copies share it).
struct MessageOf {
    QString header;
    std::optional<QString> key;
};

// Copies (message_locations) or rows of the message, when the other side is
// a stored row or copy: a key missing on either side (stored before keys
// were kept, or from an engine that gives none) matches every message of
// the Message-ID. `alias` names the table where a statement joins two.
QString sameMessage(const QString &alias = QString())
{
    const QString a = alias.isEmpty() ? QString() : alias + u'.';
    return u"%1messageIDRfc5322 = ? AND (%1copyKey IS NULL OR ? IS NULL OR %1copyKey = ?)"_s.arg(a);
}

void addMessageArguments(StatementArguments &arguments, const MessageOf &message)
{
    arguments.emplace_back(message.header);
    arguments.emplace_back(message.key);
    arguments.emplace_back(message.key);
}

// The stored rows that stand for the message of a new envelope. A row stored
// before keys were kept is that message only when it has the envelope's
// subject and sender: one Message-ID on two messages that differ there
// (a broken sender, a list's copy, spam) is two messages.
const QString kRowsOfEnvelope =
    u"messageIDRfc5322 = ? AND (copyKey = ? OR ? IS NULL OR (copyKey IS NULL AND COALESCE(subject, '') = ? "
    u"AND orvane_fold_address(fromAddress) = orvane_fold_address(?)))"_s;

void addEnvelopeArguments(StatementArguments &arguments, const MessageEnvelope &envelope)
{
    arguments.emplace_back(*envelope.messageIDHeader);
    arguments.emplace_back(envelope.copyKey);
    arguments.emplace_back(envelope.copyKey);
    arguments.emplace_back(envelope.subject.value_or(QString()));
    arguments.emplace_back(envelope.fromAddress);
}

MessageOf messageOf(const MessageEnvelope &envelope)
{
    return MessageOf{*envelope.messageIDHeader, envelope.copyKey};
}

// A message as the key of a hash: its Message-ID and its key, empty when
// none is known.
using MessageKey = std::pair<QString, QString>;

MessageOf messageOfKey(const MessageKey &key)
{
    return MessageOf{key.first, key.second.isEmpty() ? std::nullopt : std::optional(key.second)};
}

// A WHERE clause with its arguments.
struct Clause {
    QString where;
    StatementArguments arguments;
};

// The account's rows of a message, as a whole WHERE clause: those of
// sameMessage(), or of kRowsOfEnvelope when `envelope` is given. With a key
// it is spelt as two look-ups of the copy index, by the key and by no key:
// ANDed to the Message-ID the test reaches every row that shares it, and a
// sender who gives thousands of messages one Message-ID made each new copy's
// question a walk of them all (a first sync of 20,000 took over a minute).
Clause rowsOfMessage(const QString &accountID, const MessageOf &message, const MessageEnvelope *envelope = nullptr)
{
    if (!message.key)
        return {u"(accountID = ? AND messageIDRfc5322 = ?)"_s, {accountID, message.header}};
    Clause clause{u"((accountID = ? AND messageIDRfc5322 = ? AND copyKey = ?) OR (accountID = ? AND "
                  u"messageIDRfc5322 = ? AND copyKey IS NULL"_s,
                  {accountID, message.header, *message.key, accountID, message.header}};
    if (envelope) {
        clause.where +=
            u" AND COALESCE(subject, '') = ? AND orvane_fold_address(fromAddress) = orvane_fold_address(?)"_s;
        clause.arguments.emplace_back(envelope->subject.value_or(QString()));
        clause.arguments.emplace_back(envelope->fromAddress);
    }
    clause.where += u"))"_s;
    return clause;
}

// Dates are stored as text, so a bare "date <= 0" never matches one; the text
// comparison covers the epoch and anything before it in the stored form.
const QString kDateRepair = u"UPDATE messages SET date = CASE WHEN date <= 0 OR (typeof(date) = 'text' AND "
                            u"date <= '1970-01-01 00:00:00.000') THEN ? ELSE date END "
                            u"WHERE accountID = ? AND "_s;

// The server copy an envelope names, under its Message-ID: the account's one
// row for that Message-ID can move to it when the copy it points at goes. A
// copy without a Message-ID has a row of its own and needs no record.
void recordLocation(DatabaseConnection &db, const MessageEnvelope &envelope, const QString &accountID)
{
    if (!envelope.messageIDHeader || envelope.messageIDHeader->isEmpty() || !envelope.folderPath
        || envelope.providerUID.isEmpty())
        return;
    db.execute(u"INSERT INTO message_locations (accountID, folderPath, providerUID, messageIDRfc5322, labels, "
               u"uidValidity, copyKey) VALUES (?, ?, ?, ?, ?, ?, ?) ON CONFLICT (accountID, folderPath, providerUID) "
               u"DO UPDATE SET messageIDRfc5322 = excluded.messageIDRfc5322, labels = excluded.labels, "
               u"uidValidity = excluded.uidValidity, copyKey = excluded.copyKey"_s,
               {accountID, *envelope.folderPath, envelope.providerUID, *envelope.messageIDHeader,
                StoredForms::encodeTextList(envelope.labels), validityOf(envelope), envelope.copyKey});
}

QStringList labelsOf(const Row &row)
{
    return StoredForms::decodeTextList(row.optionalText(u"labels"_s).value_or(QString())).value_or(QStringList());
}

// The labels of the account's copies of a message, each once, INBOX's
// first; `except` leaves out one copy (folder, UID).
QStringList copyLabels(DatabaseConnection &db, const QString &accountID, const MessageOf &message,
                       const std::pair<QString, QString> &except = {})
{
    QStringList labels;
    StatementArguments arguments{accountID};
    addMessageArguments(arguments, message);
    db.forEachRow(u"SELECT folderPath, providerUID, labels FROM message_locations WHERE accountID = ? AND "_s
                      + sameMessage()
                      + u" ORDER BY folderPath != 'INBOX' COLLATE NOCASE, folderPath, providerUID"_s,
                  arguments, [&](const Row &row) {
                      if (row.text(u"folderPath"_s) == except.first && row.text(u"providerUID"_s) == except.second)
                          return;
                      for (const QString &label : labelsOf(row)) {
                          if (!labels.contains(label))
                              labels.append(label);
                      }
                  });
    return labels;
}

// One row stands for every copy of its Message-ID, so it carries the labels
// of each: the folder views, their counts and the inbox find the message in
// every folder that holds it. A copy found later adds its labels (and the
// inbox, when it lies there) to the row. The rows of further copies in one
// folder stand for their own copy alone and gain nothing.
void addCopyLabels(DatabaseConnection &db, const QString &accountID, const MessageEnvelope &envelope)
{
    const QStringList &copy = envelope.labels;
    if (copy.isEmpty())
        return;
    std::vector<std::pair<QString, QStringList>> changes;
    StatementArguments arguments{accountID};
    addEnvelopeArguments(arguments, envelope);
    db.forEachRow(u"SELECT id, labels FROM messages WHERE accountID = ? AND "_s + kRowsOfEnvelope
                      + u" AND isExtraCopy = 0"_s,
                  arguments, [&](const Row &row) {
                      QStringList labels = labelsOf(row);
                      const qsizetype before = labels.size();
                      for (const QString &label : copy) {
                          if (!labels.contains(label))
                              labels.append(label);
                      }
                      if (labels.size() != before)
                          changes.emplace_back(row.text(u"id"_s), labels);
                  });
    for (const auto &[id, labels] : changes) {
        db.execute(u"UPDATE messages SET labels = ?, isInbox = CASE WHEN ? THEN 1 ELSE isInbox END "
                   u"WHERE id = ? AND accountID = ?"_s,
                   {StoredForms::encodeTextList(labels), containsInbox(copy), id, accountID});
    }
}

// A folder the server renamed: the rows, copies and waiting changes of the
// old path move to the new one, and a label that named the folder names it
// by its new name.
void renameFolder(DatabaseConnection &db, const QString &accountID, const QString &from, const QString &to)
{
    const auto relabel = [&](const QString &table, const QString &key) {
        std::vector<std::pair<QString, DatabaseValue>> changes;
        db.forEachRow(u"SELECT "_s + key + u", labels FROM "_s + table + u" WHERE accountID = ? AND folderPath = ?"_s,
                      {accountID, from}, [&](const Row &row) {
                          if (!row.optionalText(u"labels"_s)) {
                              changes.emplace_back(row.text(key), DatabaseValue());
                              return;
                          }
                          QStringList labels = labelsOf(row);
                          for (QString &label : labels) {
                              if (label == from)
                                  label = to;
                          }
                          changes.emplace_back(row.text(key), StoredForms::encodeTextList(labels));
                      });
        for (const auto &[name, labels] : changes) {
            db.execute(u"UPDATE "_s + table + u" SET folderPath = ?, labels = ? WHERE accountID = ? AND folderPath = ? AND "_s
                           + key + u" = ?"_s,
                       {to, labels, accountID, from, name});
        }
    };
    relabel(u"message_locations"_s, u"providerUID"_s);
    relabel(u"messages"_s, u"id"_s);
    // The changes still waiting for the server name the folder too: a move
    // asked into it lands there under its new name, and a change of a
    // message in it reaches the message there. Left at the old path, the
    // move is refused and its row, moved along above, keeps there the UID
    // of the folder it came from.
    db.execute(u"UPDATE pending_server_changes SET folder = ? WHERE accountID = ? AND kind = 'move' AND folder = ?"_s,
               {to, accountID, from});
    db.execute(u"UPDATE pending_server_changes SET sourceFolder = ? WHERE accountID = ? AND sourceFolder = ?"_s,
               {to, accountID, from});
}

// A further copy of a stored Message-ID in a folder that already shows the
// message (the server holds it there twice) gets a row of its own, so that
// the folder lists and counts each copy as the server does. The account's
// main row stands for one copy in each folder it is labelled with; every
// other copy there has, or now gets, its own row. Where the page lists the
// UIDs the server holds in the folder, a copy on record under a UID it no
// longer holds (one put back by an undo, now back under a new UID) is not
// counted.
bool needsRowOfItsOwn(DatabaseConnection &db, const MessageEnvelope &envelope, const QString &accountID,
                      const QMap<QString, QSet<QString>> &serverUIDs)
{
    if (!envelope.folderPath || envelope.providerUID.isEmpty())
        return false;
    StatementArguments place{accountID};
    addMessageArguments(place, messageOf(envelope));
    place.emplace_back(*envelope.folderPath);
    const auto held = serverUIDs.constFind(*envelope.folderPath);
    qint64 copies = 0;
    db.forEachRow(u"SELECT providerUID FROM message_locations WHERE accountID = ? AND "_s + sameMessage()
                      + u" AND folderPath = ?"_s,
                  place, [&](const Row &row) {
                      const QString uid = row.text(u"providerUID"_s);
                      if (held == serverUIDs.cend() || held->contains(uid) || uid == envelope.providerUID)
                          ++copies;
                  });
    if (copies < 2)
        return false;
    const qint64 ownRows = db.fetchInteger(u"SELECT COUNT(*) FROM messages WHERE accountID = ? AND "_s + sameMessage()
                                               + u" AND folderPath = ? AND isExtraCopy = 1"_s,
                                           place)
                               .value_or(0);
    if (ownRows >= copies - 1)
        return false;
    // A copy some row already names (the main row's own) needs no other.
    return db.fetchInteger(u"SELECT COUNT(*) FROM messages WHERE accountID = ? AND folderPath = ? "
                           u"AND providerUID = ?"_s,
                           {accountID, *envelope.folderPath, envelope.providerUID})
               .value_or(0)
        == 0;
}

// The new rows of a delta, written several to a statement. Every statement
// that writes messages inside the transaction copies each page it is the
// first to change into the statement journal (the triggers on messages could
// abort it halfway), and a new row changes a page in each of the table's
// indexes: one statement per row copied the same index pages again for every
// row of a page of envelopes. Rows wait here in the order their envelopes
// came, so they take the same rowids as one statement each would have given
// them; whatever reads or changes stored rows of the account writes the
// waiting ones first (flush()), so every decision sees the rows before it.
class SyncStorePendingRows {
public:
    // `arrived` gains the id of each envelope whose row an insert stored.
    SyncStorePendingRows(DatabaseConnection &db, QString accountID, QSet<QString> &arrived)
        : m_db(db), m_accountID(std::move(accountID)), m_arrived(arrived)
    {
    }

    // Whether a row waiting here has the envelope's id, Message-ID or place.
    bool holds(const MessageEnvelope &envelope) const
    {
        return m_ids.contains(envelope.id)
            || (envelope.messageIDHeader && m_headers.contains(*envelope.messageIDHeader))
            || (envelope.folderPath && m_places.contains({*envelope.folderPath, envelope.providerUID}));
    }

    void add(const MessageEnvelope &envelope, const QDateTime &now)
    {
        m_rows.push_back(newRowValues(envelope, m_accountID, now));
        m_envelopes.push_back(&envelope);
        m_ids.insert(envelope.id);
        if (envelope.messageIDHeader && !envelope.messageIDHeader->isEmpty())
            m_headers.insert(*envelope.messageIDHeader);
        if (envelope.folderPath)
            m_places.insert({*envelope.folderPath, envelope.providerUID});
    }

    // Writes the waiting rows, then for each envelope in turn what followed
    // its row's insert: the header repair of a row that was there before
    // (its id was stored already) and its attachments.
    void flush()
    {
        if (m_rows.empty())
            return;
        QSet<QString> inserted;
        for (std::size_t start = 0; start < m_rows.size();) {
            const std::size_t count = statementRows(m_rows.size() - start);
            StatementArguments arguments;
            arguments.reserve(count * m_rows[start].size());
            for (std::size_t i = start; i < start + count; ++i)
                arguments.insert(arguments.end(), m_rows[i].begin(), m_rows[i].end());
            m_db.forEachRow(insertSQL(count), arguments,
                            [&](const Row &row) { inserted.insert(row.text(u"id"_s)); });
            start += count;
        }
        for (const MessageEnvelope *envelope : m_envelopes)
            writeAfterInsert(*envelope, inserted.contains(envelope->id));
        m_arrived.unite(inserted);
        m_rows.clear();
        m_envelopes.clear();
        m_ids.clear();
        m_headers.clear();
        m_places.clear();
    }

    // What followed the insert of an envelope's row; `inserted` says whether
    // the insert stored it.
    void writeAfterInsert(const MessageEnvelope &envelope, bool inserted)
    {
        writeAfterInsert(envelope, envelope.id, inserted);
    }
    // The same for the row `rowID` the envelope's message has.
    void writeAfterInsert(const MessageEnvelope &envelope, const QString &rowID, bool inserted)
    {
        // A row just inserted holds the envelope's subject and sender
        // already; only a row that was there before may need its header
        // repaired.
        if (!inserted && envelope.subject && !envelope.subject->isEmpty() && !envelope.subject->startsWith("=?"_L1)) {
            m_db.execute(u"UPDATE messages SET subject = ?, fromAddress = ?, fromName = ? WHERE id = ? AND accountID = ? "
                         u"AND (subject IS NULL OR subject = '' OR subject LIKE '=?%' OR subject LIKE '%\uFFFD%')"_s,
                         {*envelope.subject, envelope.fromAddress, envelope.fromName, rowID, m_accountID});
        }
        for (const AttachmentInfo &attachment : envelope.attachments) {
            const QDateTime stamp = RecordClock::now();
            m_db.execute(u"INSERT OR IGNORE INTO attachments\n"
                         u"(id, messageID, filename, mimeType, size, isInline, createdAt, updatedAt)\n"
                         u"VALUES (?, ?, ?, ?, ?, ?, ?, ?)"_s,
                         {attachment.attachmentId, rowID, attachment.filename, attachment.mimeType,
                          attachment.size, attachment.isInline, stamp, stamp});
        }
    }

private:
    // Statements of a few fixed lengths, so that each stays prepared for the
    // next page; the longest keeps within SQLite's bound-parameter limit.
    static std::size_t statementRows(std::size_t waiting)
    {
        for (const std::size_t rows : {std::size_t(64), std::size_t(16), std::size_t(4)}) {
            if (waiting >= rows)
                return rows;
        }
        return 1;
    }

    // "INSERT OR IGNORE" of `rows` rows, answering the id of each row it
    // stored.
    static const QString &insertSQL(std::size_t rows)
    {
        static const QHash<std::size_t, QString> statements = [] {
            const QString single = insertOrIgnoreMessageSQL();
            const qsizetype values = single.indexOf(u" VALUES ("_s);
            const QString head = single.left(values);
            const QString row = single.mid(values + 8);
            QHash<std::size_t, QString> result;
            for (const std::size_t count : {std::size_t(64), std::size_t(16), std::size_t(4), std::size_t(1)}) {
                QStringList rowsText;
                for (std::size_t i = 0; i < count; ++i)
                    rowsText.append(row);
                result.insert(count, head + u" VALUES "_s + rowsText.join(u", "_s) + u" RETURNING id"_s);
            }
            return result;
        }();
        return *statements.constFind(rows);
    }

    DatabaseConnection &m_db;
    const QString m_accountID;
    QSet<QString> &m_arrived;
    std::vector<StatementArguments> m_rows;
    std::vector<const MessageEnvelope *> m_envelopes;
    // The waiting rows' ids (each once: a second envelope of one id writes
    // the first's row out before it) and Message-IDs.
    QSet<QString> m_ids;
    QSet<QString> m_headers;
    QSet<std::pair<QString, QString>> m_places;
};

// The row of the message the server holds at the envelope's place (folder
// and UID, under the envelope's UIDVALIDITY or, for a row stored before it
// was kept, under any): the same message seen again.
std::optional<QString> rowAtPlace(DatabaseConnection &db, const MessageEnvelope &envelope, const QString &accountID)
{
    if (!envelope.folderPath || envelope.providerUID.isEmpty())
        return std::nullopt;
    const std::optional<Row> row = db.fetchOne(
        u"SELECT id FROM messages WHERE accountID = ? AND providerUID = ? AND folderPath = ? "
        u"AND (uidValidity IS NULL OR ? IS NULL OR uidValidity = ?) ORDER BY isExtraCopy, id LIMIT 1"_s,
        {accountID, envelope.providerUID, *envelope.folderPath, validityOf(envelope), validityOf(envelope)});
    if (!row)
        return std::nullopt;
    return row->text(u"id"_s);
}

void writeNewEnvelope(DatabaseConnection &db, const MessageEnvelope &envelope, const QString &accountID,
                      const QMap<QString, QSet<QString>> &serverUIDs, SyncStorePendingRows &pending,
                      QHash<QString, QString> &rowIDs)
{
    const QDateTime now = RecordClock::now();
    recordLocation(db, envelope, accountID);
    const bool hasHeader = envelope.messageIDHeader && !envelope.messageIDHeader->isEmpty();
    bool extraCopy = false;
    // A waiting row of the same id, Message-ID or place counts as stored.
    if (pending.holds(envelope))
        pending.flush();
    if (const std::optional<QString> row = rowAtPlace(db, envelope, accountID)) {
        if (*row != envelope.id)
            rowIDs.insert(envelope.id, *row);
        // A row stored before the UIDVALIDITY and the key were kept takes
        // them from its message.
        db.execute(u"UPDATE messages SET uidValidity = COALESCE(uidValidity, ?), copyKey = COALESCE(copyKey, ?) "
                   u"WHERE id = ? AND accountID = ? AND (uidValidity IS NULL OR copyKey IS NULL)"_s,
                   {validityOf(envelope), envelope.copyKey, *row, accountID});
        if (envelope.date.isValid() && envelope.date.toSecsSinceEpoch() > 0)
            db.execute(kDateRepair + u"id = ?"_s, {envelope.date, accountID, *row});
        // The message's rows carry the labels of this copy, as of every copy.
        if (hasHeader)
            addCopyLabels(db, accountID, envelope);
        pending.writeAfterInsert(envelope, *row, false);
        return;
    }
    if (hasHeader) {
        StatementArguments message;
        addEnvelopeArguments(message, envelope);
        const auto withMessage = [&](StatementArguments arguments) {
            arguments.insert(arguments.end(), message.begin(), message.end());
            return arguments;
        };
        const Clause rows = rowsOfMessage(accountID, messageOf(envelope), &envelope);
        const qint64 stored =
            db.fetchInteger(u"SELECT COUNT(*) FROM messages WHERE "_s + rows.where, rows.arguments).value_or(0);
        // What follows reads and writes stored rows of the account.
        if (stored > 0)
            pending.flush();
        extraCopy = stored > 0 && needsRowOfItsOwn(db, envelope, accountID, serverUIDs);
        if (stored > 0 && !extraCopy) {
            // The message is stored: its rows learn of this copy.
            if (envelope.date.isValid() && envelope.date.toSecsSinceEpoch() > 0)
                db.execute(kDateRepair + kRowsOfEnvelope, withMessage({envelope.date, accountID}));
            // A row that let go of its UID (its folder was renumbered) or
            // never had one takes this copy's, when it lies in the folder
            // of this copy (or in none).
            if (!envelope.providerUID.isEmpty())
                db.execute(u"UPDATE messages SET providerUID = ?, uidValidity = ? WHERE accountID = ? "
                           u"AND (providerUID IS NULL OR providerUID = '') "
                           u"AND (folderPath IS NULL OR folderPath = ?) AND "_s
                               + kRowsOfEnvelope,
                           withMessage({envelope.providerUID, validityOf(envelope), accountID,
                                        envelope.folderPath}));
            if (envelope.folderPath)
                db.execute(u"UPDATE messages\nSET folderPath = COALESCE(folderPath, ?),\n"
                           u"    isInbox = CASE WHEN folderPath IS NULL THEN ? ELSE isInbox END\n"
                           u"WHERE accountID = ? AND "_s
                               + kRowsOfEnvelope,
                           withMessage({*envelope.folderPath, isInboxName(*envelope.folderPath), accountID}));
            if (envelope.copyKey)
                db.execute(u"UPDATE messages SET copyKey = ? WHERE accountID = ? AND copyKey IS NULL AND "_s
                               + kRowsOfEnvelope,
                           withMessage({envelope.copyKey, accountID}));
            addCopyLabels(db, accountID, envelope);
            return;
        }
    }
    if (!extraCopy) {
        pending.add(envelope, now);
        return;
    }
    // A further copy's row is marked as one right after its insert.
    db.execute(insertOrIgnoreMessageSQL(), newRowValues(envelope, accountID, now));
    const bool inserted = db.changes() > 0;
    db.execute(u"UPDATE messages SET isExtraCopy = 1 WHERE id = ? AND accountID = ?"_s, {envelope.id, accountID});
    pending.writeAfterInsert(envelope, inserted);
}

// The row a changed envelope's message has: the one at its place, else the
// one of its id.
QString rowOfChanged(DatabaseConnection &db, const MessageEnvelope &envelope, const QString &accountID)
{
    return rowAtPlace(db, envelope, accountID).value_or(envelope.id);
}

void writeChangedEnvelope(DatabaseConnection &db, const MessageEnvelope &envelope, const QString &accountID,
                          QStringList *markedIDs)
{
    recordLocation(db, envelope, accountID);
    const QString row = rowOfChanged(db, envelope, accountID);
    // The copy's new labels, and those of the message's other copies, which
    // the row carries as well; the row of a further copy in one folder
    // carries its own alone.
    QStringList labels = envelope.labels;
    if (envelope.messageIDHeader && !envelope.messageIDHeader->isEmpty() && envelope.folderPath) {
        for (const QString &label : copyLabels(db, accountID, messageOf(envelope),
                                               {*envelope.folderPath, envelope.providerUID})) {
            if (!labels.contains(label))
                labels.append(label);
        }
    }
    db.execute(u"UPDATE messages\nSET isRead = ?, isStarred = ?, isTrashed = ?, isDraft = ?,\n"
               u"    isInbox = CASE WHEN isExtraCopy = 1 THEN ? ELSE ? END,\n"
               u"    labels = COALESCE(CASE WHEN isExtraCopy = 1 THEN ? ELSE ? END, labels),\n"
               u"    folderPath = COALESCE(?, folderPath)\n"
               u"WHERE id = ? AND accountID = ?"_s,
               {envelope.isRead, envelope.isStarred, envelope.isTrashed, envelope.isDraft,
                containsInbox(envelope.labels), containsInbox(labels), StoredForms::encodeTextList(envelope.labels),
                StoredForms::encodeTextList(labels), envelope.folderPath, row, accountID});
    if (markedIDs)
        markedIDs->append(row);
}

// A folder whose UIDs the pass read afresh under `uidValidity`: the stored
// rows and copies whose UIDs belong to another UIDVALIDITY (in a renumbered
// folder also those stored without one) let go of them, for no action can
// reach their message by them any more. The pass then finds each again
// among the folder's new UIDs or removes it. The server changes still
// waiting to be sent there name UIDs of the old numbering: they go too.
void releaseRenumberedUIDs(DatabaseConnection &db, const QString &accountID, const QString &folder,
                           qint64 uidValidity, bool renumbered)
{
    const QString other = u"(uidValidity != ? OR (? AND uidValidity IS NULL))"_s;
    db.execute(u"UPDATE messages SET providerUID = NULL, uidValidity = COALESCE(uidValidity, 0) "
               u"WHERE accountID = ? AND folderPath = ? AND providerUID IS NOT NULL AND providerUID != '' AND "_s
                   + other,
               {accountID, folder, uidValidity, renumbered});
    db.execute(u"DELETE FROM message_locations WHERE accountID = ? AND folderPath = ? AND "_s + other,
               {accountID, folder, uidValidity, renumbered});
    if (renumbered)
        db.execute(u"DELETE FROM pending_server_changes WHERE accountID = ? AND sourceFolder = ?"_s,
                   {accountID, folder});
}

void deleteRows(DatabaseConnection &db, const QString &accountID, const QStringList &ids)
{
    for (const QStringList &chunk : chunkedIdentifiers(ids)) {
        StatementArguments arguments{accountID};
        arguments.insert(arguments.end(), chunk.begin(), chunk.end());
        db.execute(u"DELETE FROM messages WHERE accountID = ? AND id IN ("_s + placeholders(int(chunk.size())) + u')',
                   arguments);
    }
}

} // namespace

void SyncStore::renameFolderTree(DatabaseConnection &db, const QString &accountID, const QString &from,
                                 const QString &to, const QString &delimiter)
{
    const QString under = from + delimiter;
    QSet<QString> paths{from};
    for (const QString &table : {u"messages"_s, u"message_locations"_s}) {
        db.forEachRow(u"SELECT DISTINCT folderPath FROM "_s + table
                          + u" WHERE accountID = ? AND substr(folderPath, 1, ?) = ?"_s,
                      {accountID, qint64(under.size()), under},
                      [&](const Row &row) { paths.insert(row.text(u"folderPath"_s)); });
    }
    for (const QString &path : std::as_const(paths))
        renameFolder(db, accountID, path, to + path.mid(from.size()));
}

SyncStore::Written SyncStore::write(DatabaseConnection &db, const SyncDelta &delta, const QString &accountID,
                                    QStringList *markedIDs)
{
    // Renames first: the envelopes that follow already name the new paths.
    for (auto it = delta.renamedFolders.cbegin(); it != delta.renamedFolders.cend(); ++it)
        renameFolder(db, accountID, it.key(), it.value());
    // Then the folders read afresh: no envelope that follows may meet a
    // stored UID of the numbering before.
    for (auto it = delta.folderValidity.cbegin(); it != delta.folderValidity.cend(); ++it)
        releaseRenumberedUIDs(db, accountID, it.key(), it.value(), delta.renumberedFolders.contains(it.key()));
    // A copy (the strings stay shared): the delta itself is left as given,
    // so running the block again assigns the same ids again. Older mail a
    // pass reads in joins its conversations as new mail does.
    QList<MessageEnvelope> arrived = delta.newMessages;
    arrived.append(delta.olderMessages);
    ConversationThreading::assign(db, accountID, arrived);
    Written written;
    SyncStorePendingRows pending(db, accountID, written.arrived);
    for (const MessageEnvelope &envelope : std::as_const(arrived)) {
        writeNewEnvelope(db, envelope, accountID, delta.allFolderServerUIDs, pending, written.rowIDs);
        if (envelope.threadID)
            written.threads.insert(envelope.id, *envelope.threadID);
    }
    pending.flush();
    for (const MessageEnvelope &envelope : delta.updatedMessages)
        writeChangedEnvelope(db, envelope, accountID, markedIDs);
    // Flag snapshots name a message by its folder (INBOX when they name
    // none) and UID, which is unique only within that folder. Only the rows
    // whose marks differ are written, and only they are told of. A mark the
    // user changed here that is still on its way to the server is newer
    // than the server's: it stays.
    static const QString pendingFlag =
        u"EXISTS (SELECT 1 FROM pending_server_changes AS p WHERE p.accountID = messages.accountID "
        u"AND p.messageID = messages.id AND p.kind = 'flag' AND p.flag = '%1')"_s;
    static const QString snapshotSQL =
        u"UPDATE messages SET isRead = CASE WHEN "_s + pendingFlag.arg(u"read"_s) + u" THEN isRead ELSE ? END, "_s
        + u"isStarred = CASE WHEN "_s + pendingFlag.arg(u"starred"_s) + u" THEN isStarred ELSE ? END "_s
        + u"WHERE accountID = ? AND folderPath = ? AND providerUID = ? AND (isRead != ? OR isStarred != ?) "
          u"RETURNING id"_s;
    for (const IMAPFlagState &flags : delta.flagUpdates) {
        for (const Row &row :
             db.fetchAll(snapshotSQL, {flags.isRead, flags.isStarred, accountID, flags.folderPath.value_or(u"INBOX"_s),
                                       flags.providerUID, flags.isRead, flags.isStarred})) {
            if (markedIDs)
                markedIDs->append(row.text(u"id"_s));
        }
    }
    if (!delta.deletedMessageIDs.isEmpty())
        deleteRows(db, accountID, delta.deletedMessageIDs);
    return written;
}

namespace {

const QStringList &syncPlacingColumns()
{
    return ViewMembership::placingColumns();
}

// Each account's labels that the rows of one reading carry. Most rows of a
// page store the same list, so each distinct list is decoded once.
QSet<std::pair<QString, QString>> labelsCarried(const QHash<QString, ViewMembership::Place> &places)
{
    QSet<std::pair<QString, QString>> stored;
    for (const ViewMembership::Place &place : places)
        stored.insert({place.accountID, place.labels});
    QSet<std::pair<QString, QString>> carried;
    for (const auto &[accountID, list] : std::as_const(stored)) {
        for (const QString &label : StoredForms::decodeTextList(list).value_or(QStringList()))
            carried.insert({accountID, label});
    }
    return carried;
}

// The labels the rows carried before a write and not after it, or after and
// not before.
QList<TouchedLabel> labelsTakenUpOrGivenUp(const QHash<QString, ViewMembership::Place> &before,
                                           const QHash<QString, ViewMembership::Place> &after)
{
    const QSet<std::pair<QString, QString>> was = labelsCarried(before);
    const QSet<std::pair<QString, QString>> now = labelsCarried(after);
    QList<TouchedLabel> touched;
    for (const auto &[accountID, label] : was)
        if (!now.contains({accountID, label}))
            touched.append({accountID, label});
    for (const auto &[accountID, label] : now)
        if (!was.contains({accountID, label}))
            touched.append({accountID, label});
    return touched;
}

// What one of the sync's transactions changed, gathered inside it and told
// once it has committed: the rows that may have entered, left or moved
// between views (with where they stood before the write), and the rows
// whose read and star marks the server set.
struct SyncRowNotice {
    QStringList placed;
    QHash<QString, ViewMembership::Place> before;
    QList<MessageMove> moves;
    QList<TouchedLabel> touchedLabels;
    QStringList marked;
    // The delta's new mail (not the older mail a backfill brings), and those
    // of its rows that were not stored before the write.
    QSet<QString> arriving;
    QStringList stored;

    // Before the write: where the rows it can move stand now.
    void begin(DatabaseConnection &db, QStringList ids)
    {
        placed = std::move(ids);
        before = ViewMembership::read(db, placed);
    }

    // After the write, in the same transaction: where they went. A row
    // neither reading holds was never stored and is nobody's news.
    void finish(DatabaseConnection &db)
    {
        const QHash<QString, ViewMembership::Place> after = ViewMembership::read(db, placed);
        placed.removeIf([&](const QString &id) { return !before.contains(id) && !after.contains(id); });
        for (const QString &id : std::as_const(placed)) {
            if (!before.contains(id) && arriving.contains(id))
                stored.append(id);
        }
        moves = ViewMembership::movesBetween(before, after);
        touchedLabels = labelsTakenUpOrGivenUp(before, after);
        before.clear();
    }

    void publish(MessageChanges &changes) const
    {
        if (!placed.isEmpty())
            changes.publish(MessageChange{placed, syncPlacingColumns(), moves, true, touchedLabels, stored});
        if (!marked.isEmpty())
            changes.publish(MessageChange{marked, {u"isRead"_s, u"isStarred"_s}, std::nullopt, true});
    }
};

// The rows of `accountID` that stand for one of these messages.
void addRowsOfMessages(DatabaseConnection &db, const QString &accountID, const QSet<MessageKey> &messages,
                       QSet<QString> &ids)
{
    for (const MessageKey &message : messages) {
        const Clause rows = rowsOfMessage(accountID, messageOfKey(message));
        db.forEachRow(u"SELECT id FROM messages WHERE "_s + rows.where, rows.arguments,
                      [&](const Row &row) { ids.insert(row.text(u"id"_s)); });
    }
}

// The rows a delta can move between views, named before it is written: its
// envelopes' own, the stored rows its new envelopes' Message-IDs reach, the
// rows it deletes and those of the folders it renames.
QStringList syncPlacedRows(DatabaseConnection &db, const SyncDelta &delta, const QString &accountID)
{
    QSet<QString> ids;
    QSet<MessageKey> keys;
    for (const QList<MessageEnvelope> *list : {&delta.newMessages, &delta.olderMessages}) {
        for (const MessageEnvelope &envelope : *list) {
            ids.insert(envelope.id);
            if (envelope.messageIDHeader && !envelope.messageIDHeader->isEmpty())
                keys.insert(MessageKey(*envelope.messageIDHeader, envelope.copyKey.value_or(QString())));
        }
    }
    for (const MessageEnvelope &envelope : delta.updatedMessages)
        ids.insert(envelope.id);
    for (const QString &id : delta.deletedMessageIDs)
        ids.insert(id);
    addRowsOfMessages(db, accountID, keys, ids);
    for (auto it = delta.renamedFolders.cbegin(); it != delta.renamedFolders.cend(); ++it)
        db.forEachRow(u"SELECT id FROM messages WHERE accountID = ? AND folderPath = ?"_s, {accountID, it.key()},
                      [&](const Row &row) { ids.insert(row.text(u"id"_s)); });
    return QStringList(ids.cbegin(), ids.cend());
}

} // namespace

orvane::Task<SyncStore::Written> SyncStore::persist(SyncDelta delta, QString accountID,
                                                    std::optional<BackfillPosition> position)
{
    MessageChanges &changes = m_changes;
    if (delta.newMessages.isEmpty() && delta.olderMessages.isEmpty() && delta.updatedMessages.isEmpty()
        && delta.deletedMessageIDs.isEmpty() && delta.flagUpdates.isEmpty() && delta.renamedFolders.isEmpty()
        && delta.folderValidity.isEmpty() && !position)
        co_return Written();
    // The mailbox list waits for these rows; the background body writes wait
    // for them.
    const BodyStore::EnvelopePageTurn turn(m_database);
    auto written = co_await m_database.write(
        [delta = std::move(delta), accountID, position = std::move(position)](DatabaseConnection &db) {
            SyncRowNotice notice;
            notice.begin(db, syncPlacedRows(db, delta, accountID));
            for (const MessageEnvelope &envelope : delta.newMessages)
                notice.arriving.insert(envelope.id);
            Written threads = write(db, delta, accountID, &notice.marked);
            notice.finish(db);
            if (position)
                BackfillPositions::record(db, accountID, *position);
            return std::pair(std::move(threads), std::move(notice));
        });
    written.second.publish(changes);
    co_return std::move(written.first);
}

namespace {

// The rows placed since a pass began reading the server (stored, or moved
// by a server move that landed meanwhile): the UIDs the pass read before
// may say nothing of where they lie. A time past the reading's is not
// trusted to be one (a clock set back), so such a row is judged as before.
struct PlacedSince {
    std::optional<QDateTime> from;
    QDateTime until;

    static PlacedSince since(const std::optional<QDateTime> &readFrom)
    {
        return PlacedSince{readFrom, RecordClock::now()};
    }
    // The condition that leaves them out of a statement on messages.
    QString excluded() const
    {
        return from ? u" AND NOT (updatedAt IS NOT NULL AND updatedAt >= ? AND updatedAt <= ?)"_s : QString();
    }
    void addArguments(StatementArguments &arguments) const
    {
        if (!from)
            return;
        arguments.emplace_back(*from);
        arguments.emplace_back(until);
    }
    bool contains(const std::optional<QDateTime> &placed) const
    {
        return from && placed && *placed >= *from && *placed <= until;
    }
};

} // namespace

orvane::Task<QStringList> SyncStore::staleMessageIDs(QString accountID, QMap<QString, QSet<QString>> serverUIDs,
                                                     QStringList readAfresh, std::optional<QDateTime> readFrom)
{
    if (serverUIDs.isEmpty() && readAfresh.isEmpty())
        co_return QStringList();
    co_return co_await m_database.read([accountID, serverUIDs, readAfresh, readFrom](DatabaseConnection &db) {
        const PlacedSince placed = PlacedSince::since(readFrom);
        QStringList result;
        // The rows that let go of a UID of an older numbering and were not
        // found again in the folder's new one.
        QStringList released = readAfresh;
        released.append(serverUIDs.keys());
        released.removeDuplicates();
        for (const QString &folder : std::as_const(released)) {
            db.forEachRow(u"SELECT id FROM messages WHERE accountID = ? AND folderPath = ? AND providerUID IS NULL "
                          u"AND uidValidity IS NOT NULL"_s,
                          {accountID, folder}, [&](const Row &row) { result.append(row.text(u"id"_s)); });
        }
        for (auto it = serverUIDs.cbegin(); it != serverUIDs.cend(); ++it) {
            const QString &folder = it.key();
            QStringList stale;
            db.forEachRow(u"SELECT providerUID FROM messages WHERE accountID = ? AND folderPath = ? "
                          u"AND providerUID IS NOT NULL AND providerUID != ''"_s,
                          {accountID, folder}, [&](const Row &row) {
                              const QString uid = row.text(u"providerUID"_s);
                              if (!it.value().contains(uid))
                                  stale.append(uid);
                          });
            for (const QStringList &chunk : chunkedIdentifiers(stale)) {
                StatementArguments arguments{accountID, folder};
                arguments.insert(arguments.end(), chunk.begin(), chunk.end());
                placed.addArguments(arguments);
                db.forEachRow(u"SELECT id FROM messages WHERE accountID = ? AND folderPath = ? AND providerUID IN ("_s
                                  + placeholders(int(chunk.size())) + u')' + placed.excluded(),
                              arguments, [&](const Row &row) { result.append(row.text(u"id"_s)); });
            }
        }
        return result;
    });
}

orvane::Task<QMap<QString, QStringList>> SyncStore::copiesWithoutRow(QString accountID,
                                                                     QMap<QString, QSet<QString>> serverUIDs)
{
    if (serverUIDs.isEmpty())
        co_return QMap<QString, QStringList>();
    co_return co_await m_database.read([accountID, serverUIDs](DatabaseConnection &db) {
        QMap<QString, QStringList> result;
        for (auto it = serverUIDs.cbegin(); it != serverUIDs.cend(); ++it) {
            db.forEachRow(u"SELECT l.providerUID FROM message_locations AS l WHERE l.accountID = ? "
                          u"AND l.folderPath = ? AND NOT EXISTS (SELECT 1 FROM messages AS m WHERE "
                          u"m.accountID = l.accountID AND m.messageIDRfc5322 = l.messageIDRfc5322 AND "
                          u"(m.copyKey IS NULL OR l.copyKey IS NULL OR m.copyKey = l.copyKey))"_s,
                          {accountID, it.key()}, [&](const Row &row) {
                              const QString uid = row.text(u"providerUID"_s);
                              if (it.value().contains(uid))
                                  result[it.key()].append(uid);
                          });
        }
        return result;
    });
}

namespace {

using Place = std::pair<QString, QString>; // folder path, UID
// Forgets the copies the server no longer holds in the folders it listed,
// but for those a row placed since the pass began reading stands for;
// answers the labels each forgotten copy had, and the messages they were of.
QHash<Place, QStringList> forgetGoneCopies(DatabaseConnection &db, const QString &accountID,
                                          const QMap<QString, QSet<QString>> &serverUIDs, const PlacedSince &placed,
                                          QHash<MessageKey, QSet<QString>> &lostByHeader)
{
    QHash<Place, QStringList> gone;
    for (auto it = serverUIDs.cbegin(); it != serverUIDs.cend(); ++it) {
        const QString &folder = it.key();
        QSet<QString> placedHere;
        if (placed.from) {
            StatementArguments arguments{accountID, folder};
            placed.addArguments(arguments);
            db.forEachRow(u"SELECT providerUID FROM messages WHERE accountID = ? AND folderPath = ? "
                          u"AND providerUID IS NOT NULL AND updatedAt >= ? AND updatedAt <= ?"_s,
                          arguments, [&](const Row &row) { placedHere.insert(row.text(u"providerUID"_s)); });
        }
        QStringList uids;
        db.forEachRow(u"SELECT providerUID, messageIDRfc5322, copyKey, labels FROM message_locations "
                      u"WHERE accountID = ? AND folderPath = ?"_s,
                      {accountID, folder}, [&](const Row &row) {
                          const QString uid = row.text(u"providerUID"_s);
                          if (it.value().contains(uid) || placedHere.contains(uid))
                              return;
                          uids.append(uid);
                          const QStringList labels = labelsOf(row);
                          gone.insert(Place(folder, uid), labels);
                          lostByHeader[MessageKey(row.text(u"messageIDRfc5322"_s),
                                                  row.optionalText(u"copyKey"_s).value_or(QString()))]
                              .unite(QSet<QString>(labels.cbegin(), labels.cend()));
                      });
        for (const QStringList &chunk : chunkedIdentifiers(uids)) {
            StatementArguments arguments{accountID, folder};
            arguments.insert(arguments.end(), chunk.begin(), chunk.end());
            db.execute(u"DELETE FROM message_locations WHERE accountID = ? AND folderPath = ? AND providerUID IN ("_s
                           + placeholders(int(chunk.size())) + u')',
                       arguments);
        }
    }
    return gone;
}

// The rows of Message-IDs that lost a copy give up the labels only that
// copy had; their own labels (set on this device) stay. A row keeps the
// inbox only while a copy still lies there.
void dropGoneCopyLabels(DatabaseConnection &db, const QString &accountID,
                        const QHash<MessageKey, QSet<QString>> &lostByHeader)
{
    for (auto lost = lostByHeader.cbegin(); lost != lostByHeader.cend(); ++lost) {
        const MessageOf message = messageOfKey(lost.key());
        const QSet<QString> &goneLabels = lost.value();
        const QStringList kept = copyLabels(db, accountID, message);
        std::vector<std::pair<QString, QStringList>> changes;
        StatementArguments arguments{accountID};
        addMessageArguments(arguments, message);
        db.forEachRow(u"SELECT id, labels FROM messages WHERE accountID = ? AND "_s + sameMessage()
                          + u" AND isExtraCopy = 0"_s,
                      arguments, [&](const Row &row) {
                          QStringList labels = labelsOf(row);
                          const qsizetype removed = labels.removeIf([&](const QString &label) {
                              return goneLabels.contains(label) && !kept.contains(label);
                          });
                          if (removed > 0)
                              changes.emplace_back(row.text(u"id"_s), labels);
                      });
        for (const auto &[id, labels] : changes) {
            db.execute(u"UPDATE messages SET labels = ?, isInbox = CASE WHEN ? THEN isInbox ELSE 0 END, "
                       u"updatedAt = ? WHERE id = ? AND accountID = ?"_s,
                       {StoredForms::encodeTextList(labels), containsInbox(labels), RecordClock::now(), id,
                        accountID});
        }
    }
}

// A copy that had gone (taken here, then put back by an undo) is on record
// under its old UID until the server's new one has been read; a page that
// did not list the folder's UIDs took the new one for a second copy and gave
// it a row of its own. Once the old one is forgotten, a folder keeps as many
// rows of further copies as it holds copies beyond the one the main row
// stands for there.
void dropSurplusCopyRows(DatabaseConnection &db, const QString &accountID,
                         const QHash<MessageKey, QSet<QString>> &lostByHeader)
{
    QStringList surplus;
    for (auto lost = lostByHeader.cbegin(); lost != lostByHeader.cend(); ++lost) {
        const MessageOf message = messageOfKey(lost.key());
        StatementArguments arguments{accountID};
        addMessageArguments(arguments, message);
        QHash<QString, QStringList> extrasByFolder;
        db.forEachRow(u"SELECT id, folderPath FROM messages WHERE accountID = ? AND "_s + sameMessage()
                          + u" AND isExtraCopy = 1 ORDER BY createdAt DESC, id"_s,
                      arguments, [&](const Row &row) {
                          extrasByFolder[row.optionalText(u"folderPath"_s).value_or(QString())].append(
                              row.text(u"id"_s));
                      });
        if (extrasByFolder.isEmpty())
            continue;
        QStringList mainLabels;
        db.forEachRow(u"SELECT labels FROM messages WHERE accountID = ? AND "_s + sameMessage()
                          + u" AND isExtraCopy = 0"_s,
                      arguments, [&](const Row &row) { mainLabels += labelsOf(row); });
        for (auto folder = extrasByFolder.cbegin(); folder != extrasByFolder.cend(); ++folder) {
            qsizetype copies = 0;
            bool mainShowsHere = false;
            StatementArguments inFolder = arguments;
            inFolder.emplace_back(folder.key());
            db.forEachRow(u"SELECT labels FROM message_locations WHERE accountID = ? AND "_s + sameMessage()
                              + u" AND folderPath = ?"_s,
                          inFolder, [&](const Row &row) {
                              ++copies;
                              for (const QString &label : labelsOf(row))
                                  mainShowsHere = mainShowsHere || mainLabels.contains(label);
                          });
            const qsizetype extra = folder->size() + (mainShowsHere ? 1 : 0) - copies;
            surplus += folder->mid(0, std::clamp<qsizetype>(extra, 0, folder->size()));
        }
    }
    deleteRows(db, accountID, surplus);
}

struct Copy {
    QString folder;
    QString uid;
    QStringList labels;
    std::optional<qint64> uidValidity;
};

// A copy of the message that the server still holds and no stored row of
// the account points at yet, INBOX first.
std::optional<Copy> remainingCopy(DatabaseConnection &db, const QString &accountID, const MessageOf &message)
{
    StatementArguments arguments{accountID};
    addMessageArguments(arguments, message);
    const std::vector<Row> copies =
        db.fetchAll(u"SELECT folderPath, providerUID, labels, uidValidity FROM message_locations WHERE accountID = ? AND "_s
                        + sameMessage()
                        + u" ORDER BY folderPath != 'INBOX' COLLATE NOCASE, folderPath, providerUID"_s,
                    arguments);
    for (const Row &row : copies) {
        Copy copy{row.text(u"folderPath"_s), row.text(u"providerUID"_s), labelsOf(row),
                  row.optionalInteger(u"uidValidity"_s)};
        const qint64 taken = db.fetchInteger(u"SELECT COUNT(*) FROM messages WHERE accountID = ? "
                                             u"AND folderPath = ? AND providerUID = ?"_s,
                                             {accountID, copy.folder, copy.uid})
                                 .value_or(0);
        if (taken == 0)
            return copy;
    }
    return std::nullopt;
}

// The row's labels once it names `copy` instead of its lost one: the lost
// copy's folder labels give way to the new copy's, and labels of the row's
// own (set on this device) stay.
QStringList movedLabels(const QStringList &row, const std::optional<QStringList> &lost, const QStringList &copy)
{
    QStringList labels = copy;
    if (!lost)
        return labels;
    for (const QString &label : row) {
        if (!lost->contains(label) && !labels.contains(label))
            labels.append(label);
    }
    return labels;
}

// A row of a further copy in the same folder as the main row's lost one,
// which the server still holds: the main row takes its place there.
std::optional<std::pair<QString, Copy>> extraCopyRow(DatabaseConnection &db, const QString &accountID,
                                                     const MessageOf &message, const QString &folder,
                                                     const QSet<QString> &stale)
{
    std::optional<std::pair<QString, Copy>> found;
    StatementArguments arguments{accountID};
    addMessageArguments(arguments, message);
    arguments.emplace_back(folder);
    db.forEachRow(u"SELECT id, providerUID, labels, uidValidity FROM messages WHERE accountID = ? AND "_s + sameMessage()
                      + u" AND folderPath = ? AND isExtraCopy = 1 AND providerUID IS NOT NULL ORDER BY providerUID"_s,
                  arguments, [&](const Row &row) {
                      const QString id = row.text(u"id"_s);
                      if (!found && !stale.contains(id))
                          found.emplace(id, Copy{folder, row.optionalText(u"providerUID"_s).value_or(QString()),
                                                 labelsOf(row), row.optionalInteger(u"uidValidity"_s)});
                  });
    return found;
}

bool moveUnderWay(DatabaseConnection &db, const QString &accountID, const QString &id)
{
    return db.fetchOne(u"SELECT 1 FROM pending_server_changes WHERE accountID = ? AND messageID = ? "
                       u"AND kind = 'move'"_s,
                       {accountID, id})
        .has_value();
}

// A draft the compose window saved over: a server's copy always comes
// with the time the server received it, and compose takes that away.
bool isDraftWrittenHere(const Row &row)
{
    return row.optionalInteger(u"isDraft"_s).value_or(0) != 0 && !row.optionalText(u"outboxStatus"_s)
           && !row.optionalDate(u"receivedDate"_s);
}

} // namespace

orvane::Task<SyncStore::ExpungeResult> SyncStore::expunge(QString accountID, QStringList ids,
                                                          QMap<QString, QSet<QString>> serverUIDs,
                                                          std::optional<QDateTime> readFrom)
{
    MessageChanges &changes = m_changes;
    if (ids.isEmpty() && serverUIDs.isEmpty())
        co_return ExpungeResult{};
    auto expunged = co_await m_database.write([accountID, ids, serverUIDs, readFrom](DatabaseConnection &db) {
        const PlacedSince placed = PlacedSince::since(readFrom);
        QHash<MessageKey, QSet<QString>> lostCopies;
        const QHash<Place, QStringList> gone = forgetGoneCopies(db, accountID, serverUIDs, placed, lostCopies);
        // The stale rows, and every row of a message that lost a copy: each
        // may take another copy's place, lose labels or go.
        QSet<QString> touched(ids.cbegin(), ids.cend());
        addRowsOfMessages(db, accountID, QSet<MessageKey>(lostCopies.keyBegin(), lostCopies.keyEnd()), touched);
        SyncRowNotice notice;
        notice.begin(db, QStringList(touched.cbegin(), touched.cend()));
        QStringList doomed;
        ExpungeResult result;
        const QSet<QString> stale(ids.cbegin(), ids.cend());
        for (const QStringList &chunk : chunkedIdentifiers(ids)) {
            StatementArguments arguments{accountID};
            arguments.insert(arguments.end(), chunk.begin(), chunk.end());
            const std::vector<Row> rows =
                db.fetchAll(u"SELECT id, folderPath, providerUID, messageIDRfc5322, copyKey, labels, isExtraCopy, "
                            u"updatedAt, isDraft, outboxStatus, receivedDate FROM messages WHERE accountID = ? AND id IN ("_s
                                + placeholders(int(chunk.size())) + u')',
                            arguments);
            QHash<QString, const Row *> rowByID;
            for (const Row &row : rows)
                rowByID.insert(row.text(u"id"_s), &row);
            for (const QString &id : chunk) {
                const Row *row = rowByID.value(id);
                // Named stale before it was placed where it is now.
                if (row && placed.contains(row->optionalDate(u"updatedAt"_s)))
                    continue;
                // The row of a further copy in one folder stands for that
                // copy alone: it goes with it.
                const bool extra = row && row->optionalInteger(u"isExtraCopy"_s).value_or(0) != 0;
                const std::optional<QString> header =
                    row && !extra ? row->optionalText(u"messageIDRfc5322"_s) : std::nullopt;
                const Place lost(row ? row->optionalText(u"folderPath"_s).value_or(QString()) : QString(),
                                 row ? row->optionalText(u"providerUID"_s).value_or(QString()) : QString());
                std::optional<Copy> copy;
                QStringList labels;
                if (header && !header->isEmpty()) {
                    const MessageOf message{*header, row->optionalText(u"copyKey"_s)};
                    // The main row stays in the folder it lost a copy of when
                    // another copy there has a row of its own: it takes that
                    // copy, keeping the labels of its others, and the other
                    // row goes.
                    if (const auto taken = extraCopyRow(db, accountID, message, lost.first, stale)) {
                        deleteRows(db, accountID, {taken->first});
                        copy = taken->second;
                        labels = labelsOf(*row);
                        for (const QString &label : copy->labels) {
                            if (!labels.contains(label))
                                labels.append(label);
                        }
                    } else if ((copy = remainingCopy(db, accountID, message))) {
                        labels = movedLabels(labelsOf(*row),
                                             gone.contains(lost) ? std::optional(gone.value(lost)) : std::nullopt,
                                             copy->labels);
                    }
                }
                if (!copy && row && !extra && isDraftWrittenHere(*row)) {
                    // Another device replaced or removed the server's copy
                    // of a draft the user went on writing here: what was
                    // written here stays, as a draft of this device alone.
                    db.execute(u"UPDATE messages SET providerUID = NULL, uidValidity = NULL, updatedAt = ? "
                               u"WHERE id = ? AND accountID = ?"_s,
                               {RecordClock::now(), id, accountID});
                    continue;
                }
                if (!copy) {
                    // While a move of the message is still stored to go to
                    // the server, the row stands where the user put it (an
                    // undo may have put it back before the move got there):
                    // the move gives it its place once the server has it.
                    if (!row || extra || !moveUnderWay(db, accountID, id))
                        doomed.append(id);
                    continue;
                }
                db.execute(u"UPDATE messages SET folderPath = ?, providerUID = ?, uidValidity = ?, isInbox = ?, "
                           u"labels = ?, updatedAt = ? WHERE id = ? AND accountID = ?"_s,
                           {copy->folder, copy->uid, copy->uidValidity, containsInbox(labels),
                            StoredForms::encodeTextList(labels), RecordClock::now(), id, accountID});
                ++result.repointed;
            }
        }
        deleteRows(db, accountID, doomed);
        result.removed = doomed.size();
        dropGoneCopyLabels(db, accountID, lostCopies);
        dropSurplusCopyRows(db, accountID, lostCopies);
        notice.finish(db);
        return std::pair(result, std::move(notice));
    });
    expunged.second.publish(changes);
    co_return expunged.first;
}

orvane::Task<qint64> SyncStore::messageCount(QString accountID)
{
    co_return co_await m_database.read([accountID](DatabaseConnection &db) {
        return db.fetchInteger(u"SELECT COUNT(*) FROM messages WHERE accountID = ?"_s, {accountID}).value_or(0);
    });
}

orvane::Task<> SyncStore::addReceived(QString dateKey, QString accountID, qint64 count)
{
    co_await m_database.write([dateKey, accountID, count](DatabaseConnection &db) {
        db.execute(u"INSERT INTO email_analytics (date, accountID, receivedCount, sentCount, readCount)\n"
                   u"VALUES (?, ?, ?, 0, 0)\nON CONFLICT(date, accountID) DO UPDATE SET\n"
                   u"    receivedCount = receivedCount + excluded.receivedCount"_s,
                   {dateKey, accountID, count});
    });
}

orvane::Task<> SyncStore::setLastSyncedAt(QString accountID, QDateTime at)
{
    co_await m_database.write([accountID, at](DatabaseConnection &db) {
        db.execute(u"UPDATE accounts SET lastSyncedAt = ? WHERE id = ?"_s, {at, accountID});
    });
}

namespace {

// Rows no server message can be matched to again: no usable UID and no
// Message-ID. Mail read in from a file has no server copy to begin with and
// no other copy anywhere: it is never such a row.
const QString kUnmatchableCondition =
    QStringLiteral("(providerUID IS NULL OR TRIM(providerUID) = '' OR providerUID GLOB '*[^0-9]*')\n"
                   "  AND (messageIDRfc5322 IS NULL OR TRIM(messageIDRfc5322) = '')\n"
                   "  AND COALESCE(folderPath, '') <> 'Imported' AND labels NOT LIKE '%\"IMPORTED\"%'");

} // namespace

MessageChange SyncStore::deleteUnmatchableRows(DatabaseConnection &db, const QStringList &resetAccountIDs,
                                               const std::optional<QStringList> &listedIDs)
{
    std::vector<std::pair<QString, StatementArguments>> selections;
    for (const QString &id : resetAccountIDs)
        selections.emplace_back(QStringLiteral("WHERE accountID = ?\n  AND ") + kUnmatchableCondition,
                                StatementArguments{DatabaseValue(id)});
    if (listedIDs) {
        StatementArguments arguments;
        for (const QString &id : *listedIDs)
            arguments.emplace_back(id);
        const QString notListed =
            listedIDs->isEmpty()
                ? QString()
                : QStringLiteral("accountID NOT IN (%1)\n  AND ").arg(placeholders(int(listedIDs->size())));
        selections.emplace_back(QStringLiteral("WHERE ") + notListed + kUnmatchableCondition, std::move(arguments));
    }
    // The rows go from every view that listed them.
    QStringList ids;
    for (const auto &[where, arguments] : selections)
        db.forEachRow(QStringLiteral("SELECT id FROM messages\n") + where, arguments,
                      [&](const Row &row) { ids.append(row.text(QStringLiteral("id"))); });
    const QHash<QString, ViewMembership::Place> before = ViewMembership::read(db, ids);
    for (const auto &[where, arguments] : selections)
        db.execute(QStringLiteral("DELETE FROM messages\n") + where, arguments);
    return MessageChange{ids, syncPlacingColumns(), ViewMembership::movesBetween(before, {}), true};
}

} // namespace orvane
