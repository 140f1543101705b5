#pragma once

#include <QString>
#include <QStringList>

namespace orvane {

// The public keys accepted for one host (and, when `includeSubdomains` is
// set, every host under it). A pin is the standard base64 text of the
// SHA-256 digest of a DER SubjectPublicKeyInfo (RFC 7469), 44 characters.
struct PinSet {
    QString domain;
    QStringList pins;
    bool includeSubdomains = false;

    // Letter case is ignored; a subdomain matches only through a dot
    // ("mail.example.com" under "example.com", never "badexample.com"), and a
    // host written with a trailing dot matches neither way.
    bool matches(const QString &host) const;

    bool operator==(const PinSet &) const = default;
};

} // namespace orvane
