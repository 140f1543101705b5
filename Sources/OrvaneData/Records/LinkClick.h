#pragma once

#include "OrvaneData/Records/RecordColumns.h"

#include <QDateTime>
#include <QString>

namespace orvane {

// One opening of a tracked link of a message: which message, which target,
// when. One row of "link_clicks", removed with its message; messageID and url
// have no default, and url is kept exactly as given.
struct LinkClick {
    QString id = newRecordID();
    QString messageID;
    QString url;
    QDateTime clickedAt = RecordClock::now();

    enum class Columns { id, messageID, url, clickedAt };

    static const RecordTable<LinkClick> &table();
    static QString tableName() { return table().name; }

    // Over all four fields; times compare as instants.
    bool operator==(const LinkClick &) const = default;
};

} // namespace orvane
