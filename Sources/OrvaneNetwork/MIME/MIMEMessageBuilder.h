#pragma once

#include "OrvaneCore/Mail/ComposeDraft.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

namespace orvane {

// Turns an outgoing draft into the bytes of an Internet message: the header
// block, a text part, an optional HTML alternative and base64 attachments.
//
// Every value that reaches a header is stripped of CR, LF and NUL first, so
// text from received mail (a reply's subject, a sender's name) can never add
// a header line of its own. Header lines are folded at white space and long
// non-ASCII texts are split into several encoded words, so no line comes near
// the 998-octet limit that servers enforce.
class MIMEMessageBuilder {
public:
    MIMEMessageBuilder() = delete;

    // Each encoded word carries at most this many UTF-8 bytes: 52 base64
    // characters, so a word is 64 characters and a header line holding one
    // stays within RFC 2047's 76.
    static constexpr int maxEncodedWordBytes = 39;
    // Lines are folded to this length where white space allows.
    static constexpr int foldWidth = 78;

    // The whole message, lines joined by CR LF, without a final CR LF.
    // `messageID` is written as it is given (angle brackets included).
    static QByteArray buildMIMEMessage(const ComposeDraft &draft, const QString &messageID,
                                       const QDateTime &date = QDateTime::currentDateTimeUtc());

    // The content of the message without its header block: the entity
    // that starts at its Content-Type, lines joined by CR LF. A text body
    // that is one whole armoured OpenPGP message (and nothing else) goes
    // out as RFC 3156 multipart/encrypted instead.
    static QByteArray buildBodyEntity(const ComposeDraft &draft);

    // "<UPPER-CASE-UUID@domain>", the domain taken from `address` (its last
    // "@" piece, lower-cased), or the bundle identifier when it has none.
    static QString makeMessageID(const QString &address);

    // ASCII text stays as it is; anything else becomes UTF-8 "B" encoded
    // words separated by single spaces.
    static QString encodeSubject(const QString &text);

    // Quoted-printable of the text's UTF-8 bytes: lines of at most 75
    // characters plus a soft break; line breaks pass through as they are.
    static QString quotedPrintableEncode(const QString &text);

    // Standard base64 in lines of 76 characters joined by CR LF, without a
    // line break after the last.
    static QString base64Lines(const QByteArray &data);

    // "boundary-" and the first 24 characters of a new upper-case UUID.
    static QString generateBoundary();

    // "Tue, 15 Dec 2026 14:01:12 +0000" in English, whatever the locale.
    static QString formatDate(const QDateTime &date);

    // Folds one header line at white space so that lines stay within
    // `foldWidth` where the text allows; a token longer than that is kept
    // whole on its own line.
    static QString foldHeader(const QString &line);

    // The text without CR, LF and NUL.
    static QString headerSafe(const QString &text);

    // True when `name` may stand as a header field name: printable ASCII
    // without a colon.
    static bool isValidHeaderName(const QString &name);
};

} // namespace orvane
