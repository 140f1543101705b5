#include "OrvaneDomain/SenderLists/BlockedSenderManager.h"

#include "OrvaneCore/Foundation/OrvaneError.h"
#include "OrvaneCore/Logging/Log.h"
#include "OrvaneCore/Text/Trim.h"
#include "OrvaneData/Store/DatabaseManager.h"

#include <QPointer>
#include <QUuid>

#include <exception>

namespace orvane {

using namespace Qt::StringLiterals;

namespace {

ORVANE_LOG_CATEGORY(lcBlockedSenders, "BlockedSenderManager")

QString newIdentifier()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

BlockedSenderManager::BlockedEntry entryFromRow(const Row &row)
{
    const auto text = [&row](const QString &column) -> std::optional<QString> {
        const DatabaseValue *value = row.find(column);
        return value ? value->text() : std::nullopt;
    };
    const DatabaseValue *blockedAt = row.find(u"blockedAt"_s);
    const std::optional<QDateTime> date = blockedAt ? blockedAt->date() : std::nullopt;
    return {text(u"id"_s).value_or(newIdentifier()), text(u"value"_s).value_or(QString()),
            date.value_or(QDateTime::currentDateTimeUtc()), text(u"reason"_s),
            BlockedSenderManager::entryTypeFromRaw(text(u"entryType"_s))};
}

} // namespace

const QLoggingCategory &BlockedSenderManager::logger()
{
    return lcBlockedSenders();
}

QString BlockedSenderManager::rawValue(EntryType type)
{
    switch (type) {
    case EntryType::address:
        return u"address"_s;
    case EntryType::domain:
        return u"domain"_s;
    case EntryType::whitelistAddress:
        return u"whitelistAddress"_s;
    case EntryType::whitelistDomain:
        return u"whitelistDomain"_s;
    }
    return u"address"_s;
}

BlockedSenderManager::EntryType BlockedSenderManager::entryTypeFromRaw(const std::optional<QString> &raw)
{
    for (EntryType type : {EntryType::domain, EntryType::whitelistAddress, EntryType::whitelistDomain}) {
        if (raw == rawValue(type))
            return type;
    }
    return EntryType::address;
}

BlockedSenderManager::BlockedEntry BlockedSenderManager::BlockedEntry::make(const QString &value, EntryType entryType,
                                                                            std::optional<QString> reason)
{
    return {newIdentifier(), value.toLower(), QDateTime::currentDateTimeUtc(), std::move(reason), entryType};
}

BlockedSenderManager::BlockedSenderManager(DatabaseManager &database, QObject *parent)
    : QObject(parent), m_database(database)
{
    m_lastError.setOnChange([this]() { Q_EMIT lastErrorChanged(); });
    m_blockedEntries.setOnChange([this]() { Q_EMIT blockedEntriesChanged(); });
}

void BlockedSenderManager::rebuildSets()
{
    BlockedSenderSets sets;
    for (const BlockedEntry &entry : *m_blockedEntries) {
        switch (entry.entryType) {
        case EntryType::address:
            sets.blockedAddresses.insert(entry.value);
            break;
        case EntryType::domain:
            sets.blockedDomains.insert(entry.value);
            break;
        case EntryType::whitelistAddress:
            sets.allowedAddresses.insert(entry.value);
            break;
        case EntryType::whitelistDomain:
            sets.allowedDomains.insert(entry.value);
            break;
        }
    }
    m_sets = std::move(sets);
}

bool BlockedSenderManager::isBlocked(const QString &address) const
{
    return m_sets.isBlocked(address);
}

QString BlockedSenderManager::trimmedBlanks(const QString &text)
{
    return text::trimmedBy(text, text::isHorizontalBlank);
}

BlockedSenderManager::DomainValidationResult BlockedSenderManager::validateDomainEntry(const QString &value)
{
    const QString domain = trimmedBlanks(value).toLower();
    if (domain.contains(u'@'))
        return {false, u"Domain entries must not contain '@'. Enter just the domain, e.g. "_s + exampleDomain()};
    if (domain.contains(u'.'))
        return {true, std::nullopt};
    return {false, u"Enter a valid domain name, e.g. "_s + exampleDomain()};
}

orvane::Task<> BlockedSenderManager::loadBlockedSenders()
{
    QPointer<BlockedSenderManager> guard(this);
    QList<BlockedEntry> entries;
    try {
        entries = co_await m_database.read([](DatabaseConnection &db) {
            QList<BlockedEntry> read;
            for (const Row &row : db.fetchAll(u"SELECT * FROM blocked_senders ORDER BY blockedAt DESC"_s))
                read.append(entryFromRow(row));
            return read;
        });
    } catch (...) {
        qCCritical(lcBlockedSenders, "Blocked senders not loaded: %s",
                   qUtf8Printable(privateValue(errorDescription(std::current_exception()))));
        co_return;
    }
    if (!guard)
        co_return;
    m_blockedEntries = std::move(entries);
    rebuildSets();
}

orvane::Task<> BlockedSenderManager::block(QString value, EntryType entryType, std::optional<QString> reason)
{
    QPointer<BlockedSenderManager> guard(this);
    const BlockedEntry entry = BlockedEntry::make(value, entryType, std::move(reason));
    // An allow takes the place of a block of the same value: the table keeps
    // one row per value, and the user's later word is the one that counts.
    const bool allows = entryType == EntryType::whitelistAddress || entryType == EntryType::whitelistDomain;
    bool kept = false;
    try {
        kept = co_await m_database.write([entry, allows](DatabaseConnection &db) {
            if (allows)
                db.execute(u"DELETE FROM blocked_senders\n"
                           "WHERE value = ? AND entryType NOT IN ('whitelistAddress', 'whitelistDomain')"_s,
                           {entry.value});
            db.execute(u"INSERT OR IGNORE INTO blocked_senders (id, value, blockedAt, reason, entryType)\n"
                       "VALUES (?, ?, ?, ?, ?)"_s,
                       {entry.id, entry.value, entry.blockedAt, entry.reason, rawValue(entry.entryType)});
            return db.changes() > 0;
        });
    } catch (...) {
        const QString description = errorDescription(std::current_exception());
        qCCritical(lcBlockedSenders, "Failed to add entry: %s", qUtf8Printable(privateValue(description)));
        if (guard)
            m_lastError = description;
        co_return;
    }
    // An ignored insert leaves the stored row in charge: showing the new
    // entry would let an allow the table does not keep beat a stored block.
    if (!guard || !kept)
        co_return;
    m_blockedEntries.modify([&entry, allows](QList<BlockedEntry> &entries) {
        if (allows)
            entries.removeIf([&entry](const BlockedEntry &stored) {
                return stored.value == entry.value && stored.entryType != EntryType::whitelistAddress &&
                       stored.entryType != EntryType::whitelistDomain;
            });
        entries.prepend(entry);
    });
    rebuildSets();
}

orvane::Task<> BlockedSenderManager::blockDomain(QString domain, std::optional<QString> reason)
{
    return block(domain.toLower(), EntryType::domain, std::move(reason));
}

orvane::Task<> BlockedSenderManager::allowDomain(QString domain)
{
    return block(domain.toLower(), EntryType::whitelistDomain, std::nullopt);
}

orvane::Task<> BlockedSenderManager::allowAddress(QString address)
{
    return block(address.toLower(), EntryType::whitelistAddress, std::nullopt);
}

orvane::Task<> BlockedSenderManager::unblock(QString value)
{
    QPointer<BlockedSenderManager> guard(this);
    const QString lowered = value.toLower();
    try {
        co_await m_database.write([lowered](DatabaseConnection &db) {
            db.execute(u"DELETE FROM blocked_senders WHERE value = ?"_s, {lowered});
        });
    } catch (...) {
        const QString description = errorDescription(std::current_exception());
        qCCritical(lcBlockedSenders, "Failed to remove entry: %s", qUtf8Printable(privateValue(description)));
        if (guard)
            m_lastError = description;
        co_return;
    }
    if (!guard)
        co_return;
    m_blockedEntries.modify([&lowered](QList<BlockedEntry> &entries) {
        entries.removeIf([&lowered](const BlockedEntry &entry) { return entry.value == lowered; });
    });
    rebuildSets();
}

} // namespace orvane
