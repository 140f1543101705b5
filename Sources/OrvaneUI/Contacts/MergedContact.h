#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <optional>

namespace orvane::ui {

// One contact of the contacts panel: an application contact record, enriched
// from the address-book entry with the same address when there is one. The
// list, the detail view and the edit sheet all pass this value; `id` is the
// record's and names the entry everywhere.
struct MergedContact {
    QString id;
    // The address exactly as the record stores it, case kept.
    QString email;
    QString displayName;
    std::optional<QString> phone;
    std::optional<QString> company;
    std::optional<QString> title;
    std::optional<QByteArray> avatarData;
    qint64 messageCount = 0;
    std::optional<QDateTime> lastMessageDate;
    // The address-book entry this value was merged with.
    std::optional<QString> appleContactID;
};

} // namespace orvane::ui
