#pragma once

#include "OrvaneCore/Mail/EmailAddress.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>

namespace orvane::imap {

// Reads the ENVELOPE and X-GM-LABELS items out of one FETCH response (the
// rawData of an IMAPFetchResult, literals inline). Stateless, never fails and
// never throws: what it cannot read comes back absent or empty. Reading only
// moves forward, never past the end of the input, and keeps no stack for
// nested lists, so any input ends in one pass. Positions are byte offsets;
// texts are decoded from UTF-8 (invalid bytes become replacement characters).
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
    static AddressLists parseAddressLists(QByteArrayView text);
    // The labels of the X-GM-LABELS item, Gmail's system labels normalised
    // ("\\Inbox" gives "INBOX", "\\Junk" "SPAM", ...).
    static QStringList parseGmailLabels(QByteArrayView text);

    // The value of the quoted string whose opening quote is at `start`, and the
    // position after it (the end of the input when it is not closed).
    static std::pair<QByteArray, qsizetype> extractQuotedString(QByteArrayView text, qsizetype start);
    // The value of the literal whose "{" is at `start` (fewer bytes when the
    // input ends first; a count that is not a plain number counts as 0), and
    // the position after its data.
    static std::pair<QByteArray, qsizetype> extractLiteral(QByteArrayView text, qsizetype start);
    // The addresses of the list whose "(" is at `start`, and the position
    // after the list.
    static std::pair<QList<EmailAddress>, qsizetype> extractAddressList(QByteArrayView text, qsizetype start);
    // The first position at or after `from` that holds no blank, tab, CR or LF.
    static qsizetype skipWhitespace(QByteArrayView text, qsizetype from);
    static QString decodeRFC2047(const QString &value);
};

} // namespace orvane::imap
