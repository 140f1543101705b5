#include "OrvaneDomain/Repository/AccountStore.h"

#include "OrvaneDomain/Repository/OutboxRows.h"
#include "OrvaneDomain/Repository/RepositoryLog.h"
#include "OrvaneDomain/Repository/RepositoryRecords.h"

#include "OrvaneData/Store/DatabaseManager.h"
#include "OrvaneData/Cache/AttachmentCache.h"

namespace orvane {

using namespace Qt::StringLiterals;
using RepositoryRecords::fetchAll;
using RepositoryRecords::fetchOne;

// --- Account rows ----------------------------------------------------------

orvane::Task<QList<Account>> AccountStore::fetchAccounts()
{
    return m_database.read([](DatabaseConnection &db) {
        return fetchAll<Account>(db, u"SELECT * FROM accounts ORDER BY sortOrder ASC, email ASC"_s);
    });
}

orvane::Task<std::optional<Account>> AccountStore::fetchAccount(QString id)
{
    return m_database.read(
        [id](DatabaseConnection &db) { return fetchOne<Account>(db, u"SELECT * FROM accounts WHERE id = ?"_s, {id}); });
}

orvane::Task<> AccountStore::insertAccount(Account account)
{
    return m_database.write([account](DatabaseConnection &db) { records::insert(db, account); });
}

orvane::Task<> AccountStore::updateAccount(Account account)
{
    return m_database.write([account](DatabaseConnection &db) { records::update(db, account); });
}

orvane::Task<> AccountStore::deleteAccount(QString id)
{
    struct Files {
        QStringList queuedMessages;
        QStringList attachments;
    };
    const Files files = co_await m_database.write([id](DatabaseConnection &db) {
        Files found;
        // The outbox keeps the files of a queued or sent message in a folder
        // named by the row, and the attachment cache the bytes of every
        // part opened, by its id; the rows go with the account below.
        db.forEachRow(u"SELECT attachments.id AS id, attachments.messageID AS messageID, "
                      u"attachments.localPath IS NOT NULL AS queued FROM attachments "
                      u"JOIN messages ON messages.id = attachments.messageID WHERE messages.accountID = ?"_s,
                      {id}, [&](const Row &row) {
                          found.attachments.append(row.text(u"id"_s));
                          if (row.integer(u"queued"_s) != 0)
                              found.queuedMessages.append(row.text(u"messageID"_s));
                      });
        found.queuedMessages.removeDuplicates();
        // These name the account without a reference to its row, so nothing
        // else removes them: changes still to go to its server, its watched
        // threads, its vacation replies and its counts.
        for (const QString &table : {u"pending_server_changes"_s, u"watch_for_reply"_s, u"vacation_replies"_s,
                                     u"mailbox_counts"_s})
            db.execute(u"DELETE FROM "_s + table + u" WHERE accountID = ?"_s, {id});
        db.execute(u"DELETE FROM accounts WHERE id = ?"_s, {id});
        return found;
    });
    for (const QString &messageID : files.queuedMessages)
        OutboxRows::removeAttachmentFolder(messageID);
    if (!m_attachments)
        co_return;
    for (const QString &attachmentID : files.attachments) {
        try {
            co_await m_attachments->deleteAttachment(attachmentID);
        } catch (const std::exception &error) {
            // The cache evicts it in time; the account is removed.
            qCWarning(lcRepository).noquote() << u"Could not remove the cached attachment %1: %2"_s.arg(
                privateValue(attachmentID), errorDescription(error));
        }
    }
}

orvane::Task<> AccountStore::updateAccountDisplayName(QString id, QString displayName)
{
    return m_database.write([=](DatabaseConnection &db) {
        db.execute(u"UPDATE accounts SET displayName = ?, updatedAt = ? WHERE id = ?"_s,
                   {displayName, RecordClock::now(), id});
    });
}

orvane::Task<> AccountStore::setSyncEnabled(QString id, bool enabled)
{
    return m_database.write([=](DatabaseConnection &db) {
        auto account = fetchOne<Account>(db, u"SELECT * FROM accounts WHERE id = ?"_s, {id});
        if (!account)
            return;
        account->isEnabled = enabled;
        records::update(db, *account);
    });
}

orvane::Task<> AccountStore::updateAccountSortOrders(QList<Account> accounts)
{
    QStringList ids;
    for (const Account &account : accounts)
        ids.append(account.id);
    return m_database.write([ids](DatabaseConnection &db) {
        // Only the position: the callers' copies may be older than the rows,
        // and writing them whole would undo a sync or a rename made meanwhile.
        for (qsizetype position = 0; position < ids.size(); ++position) {
            db.execute(u"UPDATE accounts SET sortOrder = ? WHERE id = ?"_s, {position, ids[position]});
            if (db.changes() == 0)
                throw RecordNotFoundError(u"accounts"_s, ids[position]);
        }
    });
}

orvane::Task<QHash<QString, qint64>> AccountStore::fetchUnreadCounts()
{
    return m_database.read([](DatabaseConnection &db) {
        QHash<QString, qint64> counts;
        for (const Row &row : db.fetchAll(u"SELECT accountID, COUNT(*) as count FROM messages\n"
                                          "WHERE isRead = 0 AND isTrashed = 0 AND isArchived = 0\n"
                                          "GROUP BY accountID"_s)) {
            const auto account = row.optionalText(u"accountID"_s);
            const auto count = row.optionalInteger(u"count"_s);
            if (account && count)
                counts.insert(*account, *count);
        }
        return counts;
    });
}

// --- Labels ----------------------------------------------------------------

orvane::Task<QList<AccountLabel>> AccountStore::fetchLabelsPerAccount()
{
    return m_database.read([](DatabaseConnection &db) {
        QList<AccountLabel> labels;
        for (const Row &row : db.fetchAll(u"SELECT m.accountID, je.value AS label, COUNT(*) AS count\n"
                                          "FROM messages m, json_each(m.labels) je\n"
                                          "GROUP BY m.accountID, je.value\n"
                                          "ORDER BY count DESC"_s))
            labels.append(AccountLabel{row.text(u"accountID"_s), row.text(u"label"_s), row.integer(u"count"_s)});
        return labels;
    });
}

orvane::Task<QStringList> AccountStore::fetchAllDistinctLabels()
{
    return m_database.read([](DatabaseConnection &db) {
        QStringList labels;
        for (const Row &row : db.fetchAll(u"SELECT DISTINCT j.value AS label FROM messages m, json_each(m.labels) j\n"
                                          "WHERE j.value NOT LIKE 'CATEGORY_%'\n"
                                          "AND j.value NOT IN ('INBOX','UNREAD','SENT','DRAFT','TRASH','SPAM',\n"
                                          "    'STARRED','IMPORTANT','CHAT','OPENED')\n"
                                          "ORDER BY j.value"_s)) {
            if (auto label = row.optionalText(u"label"_s))
                labels.append(*label);
        }
        return labels;
    });
}

bool AccountStore::isUserLabel(const QString &label)
{
    static const QSet<QString> systemLabels = {u"INBOX"_s,   u"UNREAD"_s,  u"SENT"_s,      u"DRAFT"_s,
                                               u"TRASH"_s,   u"SPAM"_s,    u"STARRED"_s,   u"IMPORTANT"_s,
                                               u"CHAT"_s,    u"OPENED"_s};
    return !label.isEmpty() && !label.startsWith("CATEGORY_"_L1) && !systemLabels.contains(label);
}

orvane::Task<QHash<QString, QStringList>> AccountStore::fetchUserLabelsPerAccount()
{
    return m_database.read([](DatabaseConnection &db) {
        QHash<QString, QStringList> labels;
        for (const Row &row : db.fetchAll(u"SELECT m.accountID, j.value AS label\n"
                                          "FROM messages m, json_each(m.labels) j\n"
                                          "GROUP BY m.accountID, j.value\n"
                                          "ORDER BY j.value"_s)) {
            const QString account = row.find(u"accountID"_s) ? row.find(u"accountID"_s)->text().value_or(QString())
                                                              : QString();
            const QString label =
                row.find(u"label"_s) ? row.find(u"label"_s)->text().value_or(QString()) : QString();
            if (account.isEmpty() || !isUserLabel(label))
                continue;
            labels[account].append(label);
        }
        return labels;
    });
}

// --- Send identities -------------------------------------------------------

orvane::Task<QList<SendIdentity>> AccountStore::identities(QString accountID)
{
    return m_database.read([accountID](DatabaseConnection &db) {
        return fetchAll<SendIdentity>(db,
                                      u"SELECT * FROM send_identities WHERE accountID = ? "
                                      "ORDER BY isDefault DESC, fromAddress ASC"_s,
                                      {accountID});
    });
}

orvane::Task<> AccountStore::saveIdentity(SendIdentity identity)
{
    return m_database.write([identity](DatabaseConnection &db) {
        if (identity.isDefault)
            db.execute(u"UPDATE send_identities SET isDefault = 0 WHERE accountID = ?"_s, {identity.accountID});
        records::save(db, identity);
    });
}

orvane::Task<> AccountStore::deleteIdentity(QString id)
{
    return m_database.write(
        [id](DatabaseConnection &db) { db.execute(u"DELETE FROM send_identities WHERE id = ?"_s, {id}); });
}

} // namespace orvane
