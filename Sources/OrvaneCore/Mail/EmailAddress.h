#pragma once

#include "OrvaneCore/Mail/JsonCodec.h"

#include <QList>
#include <QString>

#include <optional>

namespace orvane {

// One mailbox of a message or an outgoing draft. The address is kept exactly
// as given (not validated, trimmed or lower-cased); an absent and an empty
// display name are different values.
struct EmailAddress {
    QString address;
    std::optional<QString> displayName;

    // The mailbox as it is written in an address header field: the quoted
    // name and the address in angle brackets, or the bare address when the
    // name is absent or empty. Inside the quotes a backslash or quotation
    // mark becomes a quoted pair, and CR, LF and the other control characters
    // become a space: a name decoded from incoming mail must never be able to
    // end the header line it is written into.
    QString rfc5322() const;

    // The mailboxes of an address line as a person types or pastes it:
    // entries separated by commas, each a bare address or a display name
    // followed by the address in angle brackets ("Bob Canaryson
    // <bob@example.org>", "\"Doe, Jane\" <jane@example.org>"). A comma inside
    // quotes, angle brackets or a parenthesised comment separates nothing; a
    // quoted name loses its quotes and quoted pairs. An entry not of the
    // bracket form is taken whole, trimmed, as the address (no syntax is
    // checked); empty entries are dropped.
    static QList<EmailAddress> parseList(const QString &text);
    // Whether `text` ends inside a quoted name, angle brackets or a comment,
    // where a comma typed next belongs to the entry.
    static bool endsInsideEntry(const QString &text);
    // Whether `text` is a bare address a message can be sent to, of the form
    // local@domain (RFC 5321 mailbox): one "@" with text on both sides, no
    // space, control character, comma or angle bracket, and a domain of
    // dot-separated labels or an address literal in brackets. A name with
    // the address in brackets is no address.
    static bool isMailbox(const QString &text);

    bool operator==(const EmailAddress &) const = default;
};

size_t qHash(const EmailAddress &value, size_t seed = 0) noexcept;

// An address in the one form in which addresses are compared: every letter
// lower-cased, those beyond ASCII too ("\u00D8ystein@example.no" is
// "\u00F8ystein@example.no"), nothing else changed. The store compares with
// the same fold (orvane_fold_address, on every connection it opens), so an
// address folded here and one folded in a query always agree.
QString foldedAddress(QStringView address);

template<>
struct json::Record<EmailAddress> {
    static constexpr auto fields = std::tuple{
        json::field("address", &EmailAddress::address),
        json::field("displayName", &EmailAddress::displayName),
    };
};

} // namespace orvane
