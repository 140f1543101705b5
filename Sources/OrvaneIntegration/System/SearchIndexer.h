#pragma once

#include "OrvaneCore/Async/Task.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

namespace orvane {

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

// The Linux form: the encrypted store's full-text tables index every message
// already, and a second index outside the store would be a copy of the mail
// in the clear. Both operations log at debug level and return.
class LocalSearchIndexer final : public SearchIndexer {
public:
    orvane::Task<> indexMessages(QList<SpotlightMessage> messages) override;
    orvane::Task<> removeMessages(QStringList ids) override;
};

} // namespace orvane
