#pragma once

#include "OrvaneDomain/Repository/RepositoryTypes.h"

#include "OrvaneData/Records/Contact.h"

#include "OrvaneCore/Async/Task.h"
#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

namespace orvane {

class DatabaseManager;

// The contacts table and the recipient suggestions that compose draws from
// the addresses of recent mail.
class ContactDirectory {
public:
    explicit ContactDirectory(DatabaseManager &database) : m_database(database) {}

    orvane::Task<QList<Contact>> fetchContacts();
    orvane::Task<> upsertContact(QString id, QString email, std::optional<QString> name,
                                std::optional<QString> companyName, std::optional<QString> title,
                                qint64 messageCount, QDateTime firstSeenDate, QDateTime lastSeenDate,
                                QDateTime createdAt, std::optional<QDateTime> updatedAt = std::nullopt);
    orvane::Task<> deleteContact(QString id);

    orvane::Task<QList<RecipientSuggestion>> recipientSuggestions(QString prefix, int limit);

private:
    DatabaseManager &m_database;
};

} // namespace orvane
