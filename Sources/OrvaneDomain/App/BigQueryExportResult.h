#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

namespace orvane {

// What one run of the analytics export came to.
struct BigQueryExportResult {
    bool success = false;
    qint64 exportedRows = 0;
    std::optional<QString> errorMessage;
    // When the result was made (not the day exported).
    QDateTime date;

    bool operator==(const BigQueryExportResult &) const = default;
};

} // namespace orvane
