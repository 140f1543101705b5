#include "OrvaneNetwork/MIME/MultipartSigned.h"

#include "OrvaneNetwork/MIME/MIMEHeaderParameters.h"
#include "OrvaneNetwork/MIME/MIMEParser.h"

using namespace Qt::StringLiterals;

namespace orvane {

namespace {

// CR LF for every line end, whichever one the message was stored with: a
// server or a local store may have turned them into bare LF.
QByteArray canonicalLineEnds(QByteArrayView bytes)
{
    QByteArray out;
    out.reserve(bytes.size() + bytes.size() / 32);
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if (c == '\r') {
            out += "\r\n";
            if (i + 1 < bytes.size() && bytes[i + 1] == '\n')
                ++i;
        } else if (c == '\n') {
            out += "\r\n";
        } else {
            out += c;
        }
    }
    return out;
}

} // namespace

std::optional<MultipartSignedParts> multipartSignedParts(const QByteArray &source)
{
    const MIMEParser::HeaderSplit split = MIMEParser::splitHeadersAndBody(source);
    const MIMEParser::HeaderMap headers = MIMEParser::parseHeaders(QByteArrayView(source).first(split.headerLength));
    const QString contentType = headers.value(u"content-type"_s);
    if (!contentType.trimmed().startsWith(u"multipart/signed"_s, Qt::CaseInsensitive))
        return std::nullopt;
    const std::optional<MIMEHeaderParameters::Value> protocol = MIMEHeaderParameters::find(contentType, u"protocol");
    if (!protocol || protocol->text.compare(u"application/pgp-signature"_s, Qt::CaseInsensitive) != 0)
        return std::nullopt;
    const std::optional<QString> boundary = MIMEParser::extractBoundary(contentType);
    if (!boundary || boundary->isEmpty())
        return std::nullopt;
    const QByteArray boundaryBytes = boundary->toUtf8();
    const QList<QByteArrayView> pieces =
        MIMEParser::splitByBoundary(QByteArrayView(source).sliced(split.bodyOffset), boundaryBytes, 3);
    // Exactly two parts: a third would be outside what was signed and not
    // the signature either.
    if (pieces.size() != 2)
        return std::nullopt;
    const MIMEParser::MIMEPart signaturePart = MIMEParser::parsePart(pieces.at(1).toByteArray());
    if (signaturePart.mimeType() != u"application/pgp-signature"_s)
        return std::nullopt;
    const QString armour =
        MIMEParser::decodeBody(signaturePart.body(), signaturePart.transferEncoding(), Charset::utf8());
    if (armour.trimmed().isEmpty())
        return std::nullopt;
    return MultipartSignedParts{canonicalLineEnds(pieces.at(0)), armour.toUtf8()};
}

} // namespace orvane
