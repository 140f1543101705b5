// The mail transaction of SMTPProvider: MAIL FROM, RCPT TO, DATA.
#include "OrvaneNetwork/SMTP/SMTPProvider.h"

#include "OrvaneCore/Mail/MailProviderError.h"
#include "OrvaneNetwork/MIME/MIMEMessageBuilder.h"
#include "OrvaneNetwork/MIME/MIMETextUtilities.h"
#include "OrvaneNetwork/SMTP/SMTPProviderLog.h"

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

} // namespace

orvane::Task<QString> SMTPProvider::send(ComposeDraft draft)
{
    auto self = shared_from_this();
    auto guard = co_await m_dialogue.lock();
    co_return co_await sendTransaction(std::move(draft));
}

orvane::Task<QString> SMTPProvider::sendTransaction(ComposeDraft draft)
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

    const QStringList ok = {QStringLiteral("250")};
    const QStringList recipientOK = {QStringLiteral("250"), QStringLiteral("251")};
    const QStringList goAhead = {QStringLiteral("354")};
    co_await transactionStep(QStringLiteral("MAIL FROM:<") + draft.from.address + u'>', ok,
                             QStringLiteral("MAIL FROM rejected: "));
    for (const QString &recipient : recipients) {
        co_await transactionStep(QStringLiteral("RCPT TO:<") + recipient + u'>', recipientOK,
                                 QStringLiteral("RCPT TO <") + recipient + QStringLiteral("> rejected: "));
    }
    co_await transactionStep(QStringLiteral("DATA"), goAhead, QStringLiteral("DATA command rejected: "));

    std::exception_ptr failure;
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

    m_lastActivity = m_now();
    qCInfo(lcSMTP, "Message sent via SMTP: %s", qUtf8Printable(privateValue(messageID)));
    co_return messageID;
}

orvane::Task<> SMTPProvider::transactionStep(QString command, QStringList accepted, QString refusal)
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
            co_return;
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
