#include "OrvaneNetwork/IMAP/IMAPBodyPart.h"

#include "OrvaneCore/Mail/MailProviderError.h"
#include "OrvaneCore/Text/TransferEncoding.h"
#include "OrvaneNetwork/IMAP/IMAPResponseParser.h"

namespace orvane::imap {

namespace {
QByteArrayView trimmed(QByteArrayView view)
{
    auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; };
    while (!view.isEmpty() && space(view.front()))
        view = view.sliced(1);
    while (!view.isEmpty() && space(view.back()))
        view.chop(1);
    return view;
}
} // namespace

QByteArray IMAPBodyPart::extractLiteral(QByteArrayView response)
{
    if (!response.contains("BODY[") && !response.contains("BODY.PEEK["))
        throw MailProviderError::messageNotFound(QStringLiteral("unknown"));
    const qsizetype open = response.indexOf('{');
    const qsizetype close = open < 0 ? -1 : response.indexOf('}', open + 1);
    if (open < 0 || close < 0)
        throw MailProviderError::invalidResponse(QStringLiteral("Missing IMAP literal length"));
    QByteArrayView count = trimmed(response.sliced(open + 1, close - open - 1));
    if (count.endsWith('+'))
        count.chop(1);
    bool allDigits = !count.isEmpty();
    for (const char c : count)
        allDigits = allDigits && c >= '0' && c <= '9';
    const auto length = IMAPResponseParser::parseInteger(count);
    // A run of digits too long for 64 bits is a size far over the cap, not a
    // malformed one.
    if (allDigits && !length)
        throw MailProviderError::quotaExceeded();
    if (!length || *length < 0)
        throw MailProviderError::invalidResponse(QStringLiteral("Invalid IMAP literal length"));
    if (*length > maxLiteralBytes)
        throw MailProviderError::quotaExceeded();
    qsizetype start = close + 1;
    if (start < response.size() && response[start] == '\r')
        ++start;
    if (start < response.size() && response[start] == '\n')
        ++start;
    if (response.size() - start < *length)
        throw MailProviderError::invalidResponse(QStringLiteral("Truncated IMAP literal"));
    return response.sliced(start, qsizetype(*length)).toByteArray();
}

QByteArray IMAPBodyPart::decode(const QByteArray &data, const QString &transferEncoding)
{
    // The same reading as the message parser's: lenient base64, and
    // quoted-printable straight to bytes, with no line break added to content
    // that ended without one.
    TransferEncoding::QuotedPrintableOptions options;
    options.dropFinalLineBreakUnlessInputHasOne = true;
    return TransferEncoding::decode(data, transferEncoding, options);
}

} // namespace orvane::imap
