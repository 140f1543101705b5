#pragma once

#include "OrvaneCore/Mail/EmailAddress.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace orvane::imap {

class IMAPValue;

// Reads the ENVELOPE and X-GM-LABELS items of one FETCH response (the
// rawData of an IMAPFetchResult, literals inline). Both items are found by
// name in the response read as IMAP syntax (IMAPValue), so the server's order
// of items and whatever a subject, a label or a body preview holds cannot
// change what is read. Stateless, never fails and never throws: a response
// that does not read, or an item that is missing or of another shape, comes
// back absent or empty. Texts are decoded from UTF-8 (invalid bytes become
// replacement characters).
struct IMAPEnvelopeParser {
    struct AddressLists {
        QList<EmailAddress> from;
        QList<EmailAddress> sender;
        QList<EmailAddress> replyTo;
        QList<EmailAddress> to;
        QList<EmailAddress> cc;
        QList<EmailAddress> bcc;

        bool operator==(const AddressLists &) const = default;
    };

    struct EnvelopeFields {
        std::optional<QString> date;
        std::optional<QString> subject;
        std::optional<QString> messageID;
        std::optional<QString> inReplyTo;
        AddressLists addresses;

        bool operator==(const EnvelopeFields &) const = default;
    };

    static EnvelopeFields parseEnvelopeFields(QByteArrayView text);
    // The same from a response's item list already read
    // (IMAPResponseParser::fetchItems), so a caller reads a response once.
    static EnvelopeFields parseEnvelopeFields(const IMAPValue &items);
    static AddressLists parseAddressLists(QByteArrayView text);
    // The labels of the X-GM-LABELS item, Gmail's system labels normalised
    // ("\\Inbox" gives "INBOX", "\\Junk" "SPAM", ...).
    static QStringList parseGmailLabels(QByteArrayView text);
    static QStringList parseGmailLabels(const IMAPValue &items);
    // The entries of the References header that a FETCH of
    // BODY.PEEK[HEADER.FIELDS (REFERENCES)] returns (the value unfolded and
    // split at white space, in order); empty without the item or the header.
    static QStringList parseReferences(QByteArrayView text);
    static QStringList parseReferences(const IMAPValue &items);
    // Gmail's conversation id, the X-GM-THRID item (a decimal number); absent
    // without the item or when it is not a number.
    static std::optional<QString> parseGmailThreadID(QByteArrayView text);
    static std::optional<QString> parseGmailThreadID(const IMAPValue &items);

    static QString decodeRFC2047(const QString &value);
    // A Date header's moment in UTC, in every form RFC 5322 has a reader
    // accept (its obsolete forms and comments included); none when the text
    // names no moment.
    static std::optional<QDateTime> parseDate(const QString &text);
};

} // namespace orvane::imap
