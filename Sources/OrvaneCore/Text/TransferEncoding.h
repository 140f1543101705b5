#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QStringView>

#include <optional>

namespace orvane::TransferEncoding {

// The one place where base64, quoted-printable and hexadecimal escapes are
// undone, for message bodies, fetched body parts, encoded words and RFC 2231
// parameter values alike: the same bytes decode the same way on every road.
// Bytes in, bytes out; turning them into text is the charset layer's job.

// The value of a hexadecimal digit (either case), or -1.
int hexDigitValue(char c);

// Base64 read as RFC 2045 section 6.8 asks: every character outside the
// alphabet is ignored (line breaks, blanks, a stray CR), "=" ends the data
// once it completes a quantum, and so does the first line without any base64
// character after the data began (the blank line before a footer or a
// signature appended to the encoded block). A last quantum of one character
// holds no whole byte and is dropped. Never fails: what is there is decoded.
QByteArray decodeBase64(QByteArrayView data);

// The stricter reading of an encoded word's payload: characters outside the
// alphabet are skipped, but the rest must fill whole quantums, with at most
// two "=" and only at the very end. None when they do not.
std::optional<QByteArray> decodeBase64Quantums(QByteArrayView data);

struct QuotedPrintableOptions {
    enum class Form {
        // A body: decoded line by line; a line ends at CR LF, LF or a lone
        // CR, and each hard line end comes out as one LF. "=" at a line end
        // joins the lines, and "=" with a single hex digit before the line
        // end spells that digit's byte.
        body,
        // An encoded word's Q payload: no lines, "_" is a space, and "="
        // spells a byte only when two hex digits follow it.
        encodedWord,
    };
    Form form = Form::body;
    // Whether the last line of a body also gets an LF when the input ends
    // without a line end. Body text is read that way ("abc" gives "abc" and
    // LF). Content that is saved, an attachment above all, turns this off:
    // then a line end comes out exactly where the input has one, and the
    // bytes are the ones that were encoded.
    bool lineBreakAfterLastLine = true;
};

// Quoted-printable to bytes. A malformed escape stays as written ("=" and
// what follows it); bytes that are not escapes pass through unchanged, so a
// body in any charset, or binary content, keeps every byte.
QByteArray decodeQuotedPrintable(QByteArrayView data, QuotedPrintableOptions options = {});

// "%" and two hex digits to their byte (RFC 2231 extended values); any other
// "%" stays as written.
QByteArray decodePercentEscapes(QByteArrayView data);

// Undoes the named Content-Transfer-Encoding: "base64" and
// "quoted-printable" (compared without case, not trimmed); every other name
// ("7bit", "8bit", "binary", unknown ones) gives the bytes unchanged.
QByteArray decode(QByteArrayView data, QStringView encoding, QuotedPrintableOptions options = {});

// The size of what decode() gives, for base64 counted without making the
// bytes (an attachment's size is read on every parse).
qsizetype decodedSize(QByteArrayView data, QStringView encoding, QuotedPrintableOptions options = {});

} // namespace orvane::TransferEncoding
