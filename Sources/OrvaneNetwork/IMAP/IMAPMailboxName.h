#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <optional>

namespace orvane::imap {

// Mailbox names on the wire are modified UTF-7 (RFC 3501, 5.1.3): printable
// ASCII stands for itself, "&" is "&-", and any other run of characters is
// "&", their UTF-16 in base64 with "," for "/" and no padding, and "-".
struct IMAPMailboxName {
    static QByteArray encode(const QString &name);
    // Empty when the bytes are not valid modified UTF-7.
    static std::optional<QString> decode(QByteArrayView wire);
    // The name a LIST entry stands for: modified UTF-7 decoded; a name with
    // 8-bit bytes is taken as UTF-8 (servers that send UTF-8 names) and an
    // invalid encoding is kept as it was sent.
    static QString fromWire(QByteArrayView wire);
};

} // namespace orvane::imap
