// Taking a body section out of the FETCH responses of one command.
#include "OrvaneNetwork/IMAP/IMAPBodyPart.h"

#include "OrvaneCore/Mail/MailProviderError.h"
#include "OrvaneNetwork/IMAP/IMAPResponseParser.h"
#include "OrvaneNetwork/IMAP/IMAPValue.h"

namespace orvane::imap {

namespace {

bool startsFetchResponse(QByteArrayView line)
{
    qsizetype digits = 0;
    while (digits < line.size() && line[digits] >= '0' && line[digits] <= '9')
        ++digits;
    return digits > 0 && line.sliced(digits).startsWith(" FETCH");
}

// The server names the section as asked ("BODY[1.2]"); some echo the PEEK.
IMAPValue sectionItem(const IMAPValue &items, const QString &section)
{
    const QByteArray name = section.toLatin1();
    IMAPValue value = items.item("BODY[" + name + ']');
    return value.isNull() ? items.item("BODY.PEEK[" + name + ']') : value;
}

} // namespace

QByteArray IMAPBodyPart::extractSection(const QList<QByteArray> &untagged, const QString &uid, const QString &section)
{
    IMAPValue::Budget budget;
    budget.maxLiteralBytes = maxLiteralBytes;
    QString unreadable;
    for (const QByteArray &line : untagged) {
        if (!startsFetchResponse(line))
            continue;
        IMAPValue::Reading reading;
        const IMAPValue items = IMAPResponseParser::fetchItems(line, &reading, budget);
        if (!reading.ok()) {
            // The size limit comes first, as it does for the engine.
            if (reading.failure == IMAPValue::Failure::literalTooLarge)
                throw MailProviderError::messageTooLarge();
            unreadable = reading.detail();
            continue;
        }
        const IMAPValue body = sectionItem(items, section);
        if (body.isNull())
            continue;
        // Every response to a UID command names its message; a response for
        // another one (an unsolicited update) is not this body.
        const IMAPValue uidItem = items.item("UID");
        if (!uidItem.isNull() && uidItem.bytes() != uid.toLatin1())
            continue;
        if (body.isNil())
            return QByteArray();
        if (!body.isString())
            throw MailProviderError::invalidResponse(QStringLiteral("Body section is not a string"));
        return body.bytes();
    }
    if (!unreadable.isEmpty())
        throw MailProviderError::invalidResponse(unreadable);
    throw MailProviderError::messageNotFound(uid);
}

std::optional<IMAPBodyPart::MessageSource> IMAPBodyPart::messageSource(QByteArray untagged)
{
    if (!startsFetchResponse(untagged))
        return std::nullopt;
    QString uidText;
    qsizetype start = 0;
    qsizetype length = 0;
    {
        IMAPValue::Budget budget;
        budget.maxLiteralBytes = maxLiteralBytes;
        IMAPValue::Reading reading;
        const IMAPValue items = IMAPResponseParser::fetchItems(untagged, &reading, budget);
        if (!reading.ok())
            return std::nullopt;
        const IMAPValue uid = items.item("UID");
        const IMAPValue body = sectionItem(items, QString());
        if (uid.isNull() || body.isNull() || !(body.isNil() || body.isString()))
            return std::nullopt;
        uidText = QString::fromLatin1(uid.bytes());
        if (uidText.isEmpty())
            return std::nullopt;
        if (body.isNil())
            return MessageSource{uidText, QByteArray()};
        if (body.kind() != IMAPValue::Kind::literal)
            return MessageSource{uidText, body.bytes()};
        start = body.offset();
        length = qsizetype(body.literalSize());
    }
    // A literal stands in the response byte for byte: the response's own
    // buffer is cut down to it rather than copied, so a message of many
    // megabytes is not held twice while the next one arrives.
    untagged.truncate(start + length);
    untagged.remove(0, start);
    return MessageSource{uidText, std::move(untagged)};
}

} // namespace orvane::imap
