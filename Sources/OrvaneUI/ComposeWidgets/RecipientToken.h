#pragma once

#include <QString>

namespace orvane::ui {

// One recipient of an address line (To, Cc, Bcc). The token field makes
// tokens whose id and email are the address.
struct RecipientToken {
    QString id;
    QString name; // may be empty
    QString email;

    // What the chip shows: the name, or the address when there is none.
    QString shownText() const { return name.isEmpty() ? email : name; }
    bool operator==(const RecipientToken &) const = default;
};

} // namespace orvane::ui
