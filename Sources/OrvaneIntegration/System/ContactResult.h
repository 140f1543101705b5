#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

namespace orvane {

// One address-book entry as the rest of the program sees it.
struct ContactResult {
    QString id;
    QString givenName;
    QString familyName;
    // Every address, in the entry's order, as stored.
    QStringList emails;
    QStringList phoneNumbers;
    std::optional<QString> company;
    std::optional<QString> jobTitle;
    std::optional<QByteArray> imageData;
    std::optional<QByteArray> thumbnailData;
    std::optional<QString> note;

    // The given and family name, the empty ones left out, joined by a space.
    QString fullName() const;
    std::optional<QString> primaryEmail() const;

    bool operator==(const ContactResult &) const = default;
};

} // namespace orvane
