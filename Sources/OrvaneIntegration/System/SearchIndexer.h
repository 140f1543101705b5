#pragma once

#include "OrvaneCore/Async/Task.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace orvane {

class DatabaseManager;
class SearchIndex;
struct SearchIndexItem;

// One message as the system-wide search index takes it.
struct SpotlightMessage {
    QString id;
    QString subject;
    QString snippet;
    QString fromName;
    QString fromEmail;
    QDateTime date;
    QString accountID;

    bool operator==(const SpotlightMessage &) const = default;
};

// The system-wide search index of messages. Neither operation fails.
class SearchIndexer {
public:
    virtual ~SearchIndexer() = default;
    virtual orvane::Task<> indexMessages(QList<SpotlightMessage> messages) = 0;
    virtual orvane::Task<> removeMessages(QStringList ids) = 0;
};

// Where a full rebuild reads the messages outside the trash: their number,
// then pages of them newest first. Each may throw.
struct SpotlightMessageSource {
    std::function<orvane::Task<qint64>()> count;
    std::function<orvane::Task<QList<SpotlightMessage>>(int limit, int offset)> page;

    // The messages table of the store, which outlives the source.
    static SpotlightMessageSource database(DatabaseManager &database);
};

// Publishes messages to the desktop search provider's index under the domain
// "messages", one item per message keyed by its id. No operation throws:
// each failure ends in a log line, or in none.
class SpotlightIndexer final : public SearchIndexer {
public:
    SpotlightIndexer(std::shared_ptr<SearchIndex> index, SpotlightMessageSource source);

    static const QString &domainIdentifier();
    static constexpr int reindexBatchSize = 100;
    static SearchIndexItem item(const SpotlightMessage &message);

    orvane::Task<> indexMessages(QList<SpotlightMessage> messages) override;
    orvane::Task<> removeMessages(QStringList ids) override;
    orvane::Task<> removeAllMessages();
    // Empties the domain, then indexes every message outside the trash.
    orvane::Task<> reindexAll();

private:
    std::shared_ptr<SearchIndex> m_index;
    SpotlightMessageSource m_source;
};

} // namespace orvane
