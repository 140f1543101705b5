// The mail transaction of SMTPProvider: MAIL FROM, RCPT TO, DATA.
#include "OrvaneNetwork/SMTP/SMTPProvider.h"

#include "OrvaneCore/Mail/MailProviderError.h"
#include "OrvaneNetwork/MIME/MIMEMessageBuilder.h"
#include "OrvaneNetwork/MIME/MIMETextUtilities.h"
#include "OrvaneNetwork/SMTP/SMTPProviderLog.h"

#include <algorithm>
#include <utility>

namespace orvane {

namespace {

// An address that goes between angle brackets in MAIL FROM or RCPT TO must
// not be able to close them or start another command.
bool isUsableEnvelopeAddress(const QString &address)
{
    for (QChar c : address) {
        if (c == u'<' || c == u'>' || c.isSpace() || c.category() == QChar::Other_Control)
            return false;
    }
    return true;
}

bool isAscii(const QString &text)
{
    return std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() < 0x80; });
}

QString printable(const QString &address)
{
    QString out = address;
    for (QChar &c : out) {
        if (c.category() == QChar::Other_Control)
            c = u'?';
    }
    return out;
}

// RFC 5321 transparency: every line break becomes CR LF, and a line that
// begins with "." gets a second one.
QByteArray transparent(const QByteArray &message)
{
    QByteArray out;
    out.reserve(message.size() + message.size() / 32 + 2);
    bool atLineStart = true;
    for (qsizetype i = 0; i < message.size(); ++i) {
        const char c = message[i];
        if (c == '\r' || c == '\n') {
            out += "\r\n";
            if (c == '\r' && i + 1 < message.size() && message[i + 1] == '\n')
                ++i;
            atLineStart = true;
            continue;
        }
        if (atLineStart && c == '.')
            out += '.';
        out += c;
        atLineStart = false;
    }
    return out;
}

// RFC 5321 4.2.1: a 4yz reply is a transient refusal (the same command may
// succeed later, so it is offered to the caller's retries as a server
// error with its code); a 5yz, or a reply no code can be read from, is a
// final one.
MailProviderError refusalError(const QString &detail, const QString &reply)
{
    if (reply.size() >= 3 && reply[0] == u'4' && reply[1].isDigit() && reply[2].isDigit())
        return MailProviderError::serverError(reply.first(3).toInt(), detail);
    return MailProviderError::sendFailed(detail);
}

// Thrown when the end of the message was handed over but its reply never
// came: the server may have accepted the message, so the failure must not
// lead anyone to send it again.
MailProviderError mayHaveBeenDelivered(const QString &why)
{
    return MailProviderError::sendOutcomeUnknown(QStringLiteral("No reply from the server after the message was sent (")
                                         + why + QStringLiteral("); it may have been delivered"));
}

// What a failure becomes once the message has reached some recipients:
// final, so that nothing sends it to them a second time, and saying how far
// it went.
MailProviderError partlyDelivered(const std::exception_ptr &failure, qsizetype delivered, qsizetype recipients)
{
    bool uncertain = false;
    QString why = errorDescription(failure);
    try {
        std::rethrow_exception(failure);
    } catch (const MailProviderError &error) {
        uncertain = error.deliveryUncertain();
        if (error.kind() == MailProviderError::Kind::sendFailed)
            why = error.detail();
    } catch (...) {
    }
    const QString detail = QStringLiteral("Delivered to the first %1 of %2 recipients; the others were not sent to: ")
                               .arg(delivered)
                               .arg(recipients)
                           + why;
    return uncertain ? MailProviderError::sendOutcomeUnknown(detail) : MailProviderError::sendFailed(detail);
}

} // namespace

orvane::Task<QString> SMTPProvider::send(ComposeDraft draft)
{
    co_return co_await send(std::move(draft), MailProvider::HandOver());
}

orvane::Task<QString> SMTPProvider::send(ComposeDraft draft, MailProvider::HandOver handOver)
{
    auto self = shared_from_this();
    auto guard = co_await m_dialogue.lock();
    co_return co_await sendTransaction(std::move(draft), std::move(handOver));
}

orvane::Task<QString> SMTPProvider::sendTransaction(ComposeDraft draft, MailProvider::HandOver handOver)
{
    QList<QString> recipients;
    for (const auto *list : {&draft.to, &draft.cc, &draft.bcc}) {
        for (const EmailAddress &address : *list)
            recipients << address.address;
    }
    // Checked before anything is sent: an address that could smuggle a
    // second command never reaches the server.
    for (const QString &address : QList<QString>{draft.from.address} + recipients) {
        if (!isUsableEnvelopeAddress(address))
            throw MailProviderError::sendFailed(QStringLiteral("Invalid envelope address <") + printable(address)
                                                + QStringLiteral(">"));
    }

    co_await ensureConnected();

    // The identifier answered is the one the header carries, line breaks
    // and all removed.
    const QString givenID = MIMEMessageBuilder::headerSafe(
        mimetext::trimSpacesTabs(draft.headers.value(QStringLiteral("Message-ID"))).toString());
    const QString messageID = givenID.isEmpty() ? makeMessageID(draft.from.address) : givenID;
    const QByteArray message = transparent(MIMEMessageBuilder::buildMIMEMessage(draft, messageID));

    // RFC 6531 3.4: an address outside ASCII travels only in a transaction
    // that declares SMTPUTF8. A server without the extension refuses such an
    // address in its own words.
    bool international = false;
    for (const QString &address : QList<QString>{draft.from.address} + recipients)
        international = international || !isAscii(address);
    const QString mailParameters = international && m_serverCapabilities.contains(QStringLiteral("SMTPUTF8"))
                                       ? QStringLiteral(" SMTPUTF8")
                                       : QString();

    // A server may take fewer recipients in one transaction than the
    // message has (RFC 5321 4.5.3.1.8 allows a limit of 100): the message
    // then goes to those it took, and the rest follow in further
    // transactions. Once some have the message, no failure may be offered
    // for a retry that would send it to them again.
    qsizetype next = 0;
    qsizetype delivered = 0;
    do {
        std::exception_ptr failure;
        try {
            // Handed over with the first transaction; the others follow it.
            next = co_await deliverOnce(draft.from.address + u'>' + mailParameters, recipients, next, message,
                                        std::exchange(handOver, MailProvider::HandOver()));
            delivered = next;
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure && delivered > 0)
            throw partlyDelivered(failure, delivered, recipients.size());
        if (failure)
            std::rethrow_exception(failure);
    } while (next < recipients.size());

    m_lastActivity = m_now();
    qCInfo(lcSMTP, "Message sent via SMTP: %s", qUtf8Printable(privateValue(messageID)));
    co_return messageID;
}

orvane::Task<qsizetype> SMTPProvider::deliverOnce(QString reversePath, QList<QString> recipients, qsizetype first,
                                                  QByteArray message, MailProvider::HandOver handOver)
{
    const QStringList ok = {QStringLiteral("250")};
    const QStringList goAhead = {QStringLiteral("354")};
    co_await transactionStep(QStringLiteral("MAIL FROM:<") + reversePath, ok, QStringLiteral("MAIL FROM rejected: "));
    const QStringList recipientOK = {QStringLiteral("250"), QStringLiteral("251")};
    qsizetype next = first;
    for (; next < recipients.size(); ++next) {
        // 452 says "no more recipients in this transaction", and a 552 may
        // stand for it (RFC 5321 4.5.3.1.10); to the first recipient of a
        // transaction either is the answer for that recipient.
        const QStringList enough =
            next == first ? QStringList{} : QStringList{QStringLiteral("452"), QStringLiteral("552")};
        if (!co_await transactionStep(QStringLiteral("RCPT TO:<") + recipients[next] + u'>', recipientOK,
                                      QStringLiteral("RCPT TO <") + recipients[next] + QStringLiteral("> rejected: "),
                                      enough))
            break;
    }
    std::exception_ptr failure;
    if (handOver) {
        // Up to here the server holds nothing of the message.
        bool goOn = false;
        try {
            goOn = co_await handOver();
        } catch (...) {
            failure = std::current_exception();
        }
        if (!goOn) {
            co_await resetTransaction();
            if (failure)
                std::rethrow_exception(failure);
            throw MailProvider::submissionCalledOff();
        }
    }
    co_await transactionStep(QStringLiteral("DATA"), goAhead, QStringLiteral("DATA command rejected: "));

    try {
        co_await sendRawBytes(message);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // Without the final "." the server cannot have taken the message.
        co_await disconnectNow();
        std::rethrow_exception(failure);
    }

    // The message does not end in CR LF, so this is CR LF "." CR LF.
    const QByteArray endOfData("\r\n.\r\n");
    QString reply;
    try {
        co_await sendRawBytes(endOfData);
        reply = co_await readReply(m_timeouts.finalReply);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        co_await disconnectNow();
        QString why;
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception &error) {
            why = errorDescription(error);
        }
        throw mayHaveBeenDelivered(why);
    }
    if (!reply.startsWith(u"250")) {
        co_await resetTransaction();
        throw refusalError(QStringLiteral("Message submission rejected: ") + displayedReply(reply), reply);
    }
    co_return next;
}

orvane::Task<bool> SMTPProvider::transactionStep(QString command, QStringList accepted, QString refusal,
                                                 QStringList enough)
{
    QString reply;
    std::exception_ptr failure;
    try {
        reply = co_await sendCommand(command);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // A connection that failed mid-transaction is in no known state.
        co_await disconnectNow();
        std::rethrow_exception(failure);
    }
    for (const QString &code : accepted) {
        if (reply.startsWith(code))
            co_return true;
    }
    // The server takes no more of this kind now; the transaction goes on.
    for (const QString &code : enough) {
        if (reply.startsWith(code))
            co_return false;
    }
    // A refusal ends the transaction with RSET, so the session is clean for
    // the next message that reuses it.
    co_await resetTransaction();
    throw refusalError(refusal + displayedReply(reply), reply);
}

orvane::Task<> SMTPProvider::resetTransaction()
{
    // Only a 250 says the server is back at the start of a transaction; after
    // anything else the session is in no known state and is not reused.
    bool clean = false;
    try {
        clean = (co_await sendCommand(QStringLiteral("RSET"))).startsWith(u"250");
    } catch (...) {
    }
    if (!clean)
        co_await disconnectNow();
}

} // namespace orvane
