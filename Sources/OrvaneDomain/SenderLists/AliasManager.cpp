#include "OrvaneDomain/SenderLists/AliasManager.h"

#include "OrvaneCore/Foundation/OrvaneError.h"
#include "OrvaneCore/Logging/Log.h"
#include "OrvaneData/Store/DatabaseManager.h"

#include <QPointer>
#include <QUuid>

#include <algorithm>
#include <exception>

namespace orvane {

using namespace Qt::StringLiterals;

namespace {

ORVANE_LOG_CATEGORY(lcAliases, "AliasManager")

AliasManager::EmailAlias aliasFromRow(const Row &row)
{
    const auto text = [&row](const QString &column) -> std::optional<QString> {
        const DatabaseValue *value = row.find(column);
        return value ? value->text() : std::nullopt;
    };
    const DatabaseValue *isDefault = row.find(u"isDefault"_s);
    return {text(u"id"_s).value_or(AliasManager::newAliasID()),
            text(u"accountID"_s).value_or(QString()),
            text(u"address"_s).value_or(QString()),
            text(u"displayName"_s),
            isDefault ? isDefault->boolean().value_or(false) : false,
            text(u"replyTo"_s)};
}

} // namespace

const QLoggingCategory &AliasManager::logger()
{
    return lcAliases();
}

QString AliasManager::newAliasID()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

AliasManager::AliasManager(DatabaseManager &database, QObject *parent) : QObject(parent), m_database(database)
{
    m_lastError.setOnChange([this]() { Q_EMIT lastErrorChanged(); });
    m_aliasesByAccount.setOnChange([this]() { Q_EMIT aliasesByAccountChanged(); });
}

orvane::Task<> AliasManager::loadAliases()
{
    QPointer<AliasManager> guard(this);
    AliasMap map;
    try {
        map = co_await m_database.read([](DatabaseConnection &db) {
            AliasMap read;
            for (const Row &row : db.fetchAll(u"SELECT * FROM email_aliases ORDER BY accountID, isDefault DESC"_s)) {
                EmailAlias alias = aliasFromRow(row);
                read[alias.accountID].append(std::move(alias));
            }
            return read;
        });
    } catch (...) {
        qCCritical(lcAliases, "Aliases not loaded (table may not exist yet): %s",
                   qUtf8Printable(privateValue(errorDescription(std::current_exception()))));
        co_return;
    }
    if (guard)
        m_aliasesByAccount = std::move(map);
}

QList<AliasManager::EmailAlias> AliasManager::aliases(const QString &accountID, const QString &primaryEmail) const
{
    QList<EmailAlias> list = m_aliasesByAccount->value(accountID);
    const QString primary = primaryEmail.toLower();
    const bool listed =
        std::any_of(list.cbegin(), list.cend(), [&primary](const EmailAlias &a) { return a.address.toLower() == primary; });
    if (!listed)
        list.prepend({newAliasID(), accountID, primaryEmail, std::nullopt, true, std::nullopt});
    return list;
}

orvane::Task<> AliasManager::addAlias(EmailAlias alias)
{
    QPointer<AliasManager> guard(this);
    try {
        co_await m_database.write([alias](DatabaseConnection &db) {
            db.execute(u"INSERT OR REPLACE INTO email_aliases (id, accountID, address, displayName, isDefault, replyTo)\n"
                       "VALUES (?, ?, ?, ?, ?, ?)"_s,
                       {alias.id, alias.accountID, alias.address, alias.displayName, alias.isDefault, alias.replyTo});
        });
    } catch (...) {
        const QString description = errorDescription(std::current_exception());
        qCCritical(lcAliases, "Failed to save alias: %s", qUtf8Printable(privateValue(description)));
        if (guard)
            m_lastError = description;
        co_return;
    }
    if (!guard)
        co_return;
    // The insert replaced any row with this id or this account and address;
    // the list drops what the table dropped.
    m_aliasesByAccount.modify([&alias](AliasMap &map) {
        QList<EmailAlias> &list = map[alias.accountID];
        list.removeIf([&alias](const EmailAlias &a) { return a.id == alias.id || a.address == alias.address; });
        list.append(alias);
    });
    qCInfo(lcAliases, "Alias added: %s for account %s", qUtf8Printable(privateValue(alias.address)),
           qUtf8Printable(alias.accountID));
}

orvane::Task<> AliasManager::removeAlias(QString id, QString accountID)
{
    QPointer<AliasManager> guard(this);
    try {
        co_await m_database.write(
            [id](DatabaseConnection &db) { db.execute(u"DELETE FROM email_aliases WHERE id = ?"_s, {id}); });
    } catch (...) {
        const QString description = errorDescription(std::current_exception());
        qCCritical(lcAliases, "Failed to remove alias: %s", qUtf8Printable(privateValue(description)));
        if (guard)
            m_lastError = description;
        co_return;
    }
    if (!guard)
        co_return;
    m_aliasesByAccount.modify([&id, &accountID](AliasMap &map) {
        const auto list = map.find(accountID);
        if (list != map.end())
            list->removeIf([&id](const EmailAlias &a) { return a.id == id; });
    });
}

} // namespace orvane
