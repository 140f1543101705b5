/*
 * Hides a sender's address in forwarded text, and builds a tagged forwarding address whose number
 * comes from a hash.
 */
#include "OrvaneDomain/SenderLists/SenderPrivacy.h"

#include <QRegularExpression>
#include <QStringList>

namespace orvane::SenderPrivacy {

using namespace Qt::StringLiterals;

QString redactSenderInForward(const QString &body, const QString &senderEmail)
{
    // An empty address would mark every "From:" as hidden while showing it.
    if (senderEmail.isEmpty())
        return body;
    QString redacted = body;
    redacted.replace(senderEmail, u"[sender hidden]"_s, Qt::CaseSensitive);
    // Exact matches are already replaced, so this finds other letter cases; escaping keeps the
    // address's dots literal.
    const QRegularExpression fromLine(u"(?i)from:.*?<?"_s + QRegularExpression::escape(senderEmail) + u">?"_s);
    if (!fromLine.isValid())
        return redacted;
    return redacted.replace(fromLine, u"From: [sender hidden]"_s);
}

quint32 djb2(const QByteArray &bytes)
{
    quint32 hash = 5381;
    // Through quint8 first, or bytes from 0x80 up could be sign-extended. The single byte "a"
    // gives 5381 * 33 + 97 = 177670.
    for (const char byte : bytes)
        hash = hash * 33u + quint32(quint8(byte));
    return hash;
}

QString maskedForwardAddress(const QString &address)
{
    const QStringList parts = address.split(u'@');
    if (parts.size() != 2)
        return address;
    // Lower-casing gives every letter case of an address the same number, from 0 to 99998.
    const quint32 number = djb2(address.toLower().toUtf8()) % 99999u;
    return parts.at(0) + u"+fwd"_s + QString::number(number) + u'@' + parts.at(1);
}

} // namespace orvane::SenderPrivacy
