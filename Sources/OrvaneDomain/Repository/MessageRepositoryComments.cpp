#include "OrvaneDomain/Repository/MessageRepository.h"

#include "OrvaneData/Database/DatabaseManager.h"

namespace orvane {

using namespace Qt::StringLiterals;

namespace {

ThreadComment commentFromRow(const Row &row)
{
    return ThreadComment{row.text(u"id"_s), row.text(u"threadID"_s), row.text(u"body"_s), row.date(u"createdAt"_s)};
}

PrioritySender prioritySenderFromRow(const Row &row)
{
    return PrioritySender{row.text(u"id"_s), row.text(u"email"_s), row.date(u"addedAt"_s)};
}

} // namespace

QString MessageRepository::normalizedEmail(const QString &text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && text.at(begin).isSpace())
        ++begin;
    while (end > begin && text.at(end - 1).isSpace())
        --end;
    return text.mid(begin, end - begin).toLower();
}

QCoro::Task<ThreadComment> MessageRepository::addThreadComment(QString threadID, QString body)
{
    const ThreadComment comment{newRecordID(), threadID, body, RecordClock::now()};
    auto task = DatabaseManager::shared().write([comment](DatabaseConnection &db) {
        db.execute(u"INSERT INTO thread_comments (id, threadID, body, createdAt) VALUES (?, ?, ?, ?)"_s,
                   {comment.id, comment.threadID, comment.body, comment.createdAt});
    });
    co_await std::move(task);
    co_return comment;
}

QCoro::Task<QList<ThreadComment>> MessageRepository::fetchThreadComments(QString threadID)
{
    return DatabaseManager::shared().read([threadID](DatabaseConnection &db) {
        QList<ThreadComment> comments;
        for (const Row &row :
             db.fetchAll(u"SELECT * FROM thread_comments WHERE threadID = ? ORDER BY createdAt ASC"_s, {threadID}))
            comments.append(commentFromRow(row));
        return comments;
    });
}

QCoro::Task<> MessageRepository::addPrioritySender(QString email)
{
    const QString address = normalizedEmail(email);
    if (address.isEmpty())
        co_return;
    const PrioritySender sender{newRecordID(), address, RecordClock::now()};
    auto task = DatabaseManager::shared().write([sender](DatabaseConnection &db) {
        db.execute(u"INSERT OR REPLACE INTO priority_senders (id, email, addedAt) VALUES (?, ?, ?)"_s,
                   {sender.id, sender.email, sender.addedAt});
    });
    co_await std::move(task);
}

QCoro::Task<> MessageRepository::removePrioritySender(QString email)
{
    const QString address = normalizedEmail(email);
    return DatabaseManager::shared().write([address](DatabaseConnection &db) {
        db.execute(u"DELETE FROM priority_senders WHERE lower(email) = lower(?)"_s, {address});
    });
}

QCoro::Task<QList<PrioritySender>> MessageRepository::fetchPrioritySenders()
{
    return DatabaseManager::shared().read([](DatabaseConnection &db) {
        QList<PrioritySender> senders;
        for (const Row &row : db.fetchAll(u"SELECT * FROM priority_senders ORDER BY email ASC"_s))
            senders.append(prioritySenderFromRow(row));
        return senders;
    });
}

QCoro::Task<bool> MessageRepository::isPrioritySender(QString address)
{
    const QString normalized = normalizedEmail(address);
    if (normalized.isEmpty())
        co_return false;
    try {
        auto task = DatabaseManager::shared().read([normalized](DatabaseConnection &db) {
            const auto value = db.fetchValue(
                u"SELECT EXISTS(SELECT 1 FROM priority_senders WHERE lower(email) = lower(?))"_s, {normalized});
            return value && value->boolean().value_or(false);
        });
        co_return co_await std::move(task);
    } catch (...) {
        co_return false;
    }
}

} // namespace orvane
