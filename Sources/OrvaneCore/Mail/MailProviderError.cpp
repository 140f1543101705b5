/*
 * Builds the error values of mail operations and turns them into sentences. A factory constructs
 * the value with its Kind, then moves its arguments into the members that case uses; the other
 * members keep their empty defaults. Three factories start from another factory's result and set a
 * flag on it, so kind() and code() stay those of the base case. description() switches on the kind
 * and reads the same members back, so a factory and its branch there have to change together.
 */
#include "OrvaneCore/Mail/MailProviderError.h"

namespace orvane {

MailProviderError MailProviderError::tokenRefreshRejected(QString provider, QString code, QString message)
{
    MailProviderError error(Kind::tokenRefreshRejected);
    error.m_provider = std::move(provider);
    // The provider's own text code is kept apart from code(), which is derived from the kind and
    // is 0 here.
    error.m_providerCode = std::move(code);
    error.m_message = std::move(message);
    return error;
}

MailProviderError MailProviderError::tokenRefreshFailed(QString underlying)
{
    MailProviderError error(Kind::tokenRefreshFailed);
    error.m_underlying = std::move(underlying);
    return error;
}

MailProviderError MailProviderError::connectionFailed(QString host, int port, QString underlying)
{
    MailProviderError error(Kind::connectionFailed);
    error.m_host = std::move(host);
    error.m_port = port;
    error.m_underlying = std::move(underlying);
    return error;
}

MailProviderError MailProviderError::unreachable(QString host, int port, QString underlying)
{
    // Starting from connectionFailed keeps the kind, code() 2 and the sentence the same, so
    // callers that switch on the kind handle both; isUnreachable() is what tells them apart.
    MailProviderError error = connectionFailed(std::move(host), port, std::move(underlying));
    error.m_unreachable = true;
    return error;
}

MailProviderError MailProviderError::tlsHandshakeFailed(QString host)
{
    MailProviderError error(Kind::tlsHandshakeFailed);
    error.m_host = std::move(host);
    return error;
}

MailProviderError MailProviderError::folderNotFound(QString name)
{
    MailProviderError error(Kind::folderNotFound);
    error.m_name = std::move(name);
    return error;
}

MailProviderError MailProviderError::messageNotFound(QString id)
{
    MailProviderError error(Kind::messageNotFound);
    error.m_id = std::move(id);
    return error;
}

MailProviderError MailProviderError::rateLimited(std::optional<qint64> retryAfterSeconds)
{
    MailProviderError error(Kind::rateLimited);
    // Absent and zero stay distinct: without a value the sentence ends "Try again later.", while 0
    // gives "Retry after 0 seconds."
    error.m_retryAfterSeconds = retryAfterSeconds;
    return error;
}

MailProviderError MailProviderError::serverError(qint64 code, QString message)
{
    MailProviderError error(Kind::serverError);
    // The server's number goes here and does not affect code(), which stays 7 whatever the server
    // sent.
    error.m_serverCode = code;
    error.m_message = std::move(message);
    return error;
}

MailProviderError MailProviderError::invalidResponse(QString detail)
{
    MailProviderError error(Kind::invalidResponse);
    error.m_detail = std::move(detail);
    return error;
}

MailProviderError MailProviderError::encodingError(QString detail)
{
    MailProviderError error(Kind::encodingError);
    error.m_detail = std::move(detail);
    return error;
}

MailProviderError MailProviderError::sendFailed(QString detail)
{
    MailProviderError error(Kind::sendFailed);
    error.m_detail = std::move(detail);
    return error;
}

MailProviderError MailProviderError::sendOutcomeUnknown(QString detail)
{
    // The kind and the sentence are those of sendFailed, so a caller deciding whether to send
    // again has to ask deliveryUncertain() as well as the kind.
    MailProviderError error = sendFailed(std::move(detail));
    error.m_deliveryUncertain = true;
    return error;
}

MailProviderError MailProviderError::providerSpecific(QString provider, QString code, QString message)
{
    MailProviderError error(Kind::providerSpecific);
    error.m_provider = std::move(provider);
    error.m_providerCode = std::move(code);
    error.m_message = std::move(message);
    return error;
}

MailProviderError MailProviderError::notConnected() { return MailProviderError(Kind::notConnected); }
MailProviderError MailProviderError::authenticationRequired() { return MailProviderError(Kind::authenticationRequired); }
MailProviderError MailProviderError::tokenExpired() { return MailProviderError(Kind::tokenExpired); }
MailProviderError MailProviderError::quotaExceeded() { return MailProviderError(Kind::quotaExceeded); }
MailProviderError MailProviderError::messageTooLarge()
{
    // code() stays 15 as for a full mailbox, but unlike the other two flags this one also changes
    // the sentence in description().
    MailProviderError error = quotaExceeded();
    error.m_tooLargeToDownload = true;
    return error;
}

MailProviderError MailProviderError::networkUnavailable() { return MailProviderError(Kind::networkUnavailable); }
MailProviderError MailProviderError::timeout() { return MailProviderError(Kind::timeout); }

QString MailProviderError::description() const
{
    // Pieces are concatenated rather than passed through arg(), so that a "%1"
    // inside a server's message is never taken for a placeholder.
    const auto text = [](const char *literal) { return QString::fromLatin1(literal); };
    // There is no default label, and each kind returns from its own branch; a new Kind without a
    // branch would fall through to the empty string at the end.
    switch (m_kind) {
    case Kind::tokenRefreshRejected:
        // With provider "mail", code "invalid_grant" and message "Revoked" this reads "[mail]
        // refresh token rejected (invalid_grant): Revoked. Please sign in again."
        return text("[") + m_provider + text("] refresh token rejected (") + m_providerCode + text("): ")
               + m_message + text(". Please sign in again.");
    case Kind::tokenRefreshFailed:
        return text("Token refresh failed: ") + m_underlying;
    case Kind::connectionFailed:
        return text("Connection to ") + m_host + text(":") + QString::number(m_port) + text(" failed: ")
               + m_underlying;
    case Kind::tlsHandshakeFailed:
        return text("TLS handshake with ") + m_host + text(" failed.");
    case Kind::folderNotFound:
        return text("Folder '") + m_name + text("' not found.");
    case Kind::messageNotFound:
        return text("Message '") + m_id + text("' not found.");
    case Kind::rateLimited:
        // Tests whether a delay is present, not whether it is above zero.
        if (m_retryAfterSeconds)
            return text("Rate limited. Retry after ") + QString::number(*m_retryAfterSeconds) + text(" seconds.");
        return text("Rate limited. Try again later.");
    case Kind::serverError:
        return text("Server error ") + QString::number(m_serverCode) + text(": ") + m_message;
    case Kind::invalidResponse:
        return text("Invalid response: ") + m_detail;
    case Kind::encodingError:
        return text("Encoding error: ") + m_detail;
    case Kind::sendFailed:
        return text("Send failed: ") + m_detail;
    case Kind::providerSpecific:
        return text("[") + m_provider + text("] ") + m_providerCode + text(": ") + m_message;
    case Kind::notConnected:
        return text("Not connected to the mail server.");
    case Kind::authenticationRequired:
        return text("Authentication is required.");
    case Kind::tokenExpired:
        return text("The authentication token has expired.");
    case Kind::quotaExceeded:
        // The flag has to be tested before the general sentence, since both errors share this
        // kind.
        if (m_tooLargeToDownload)
            return text("The message is too large to download.");
        return text("Storage quota exceeded.");
    case Kind::networkUnavailable:
        return text("Network is unavailable.");
    case Kind::timeout:
        return text("The operation timed out.");
    }
    // Reached only when m_kind holds a value that is none of the enumerators.
    return {};
}

QString MailProviderError::domain() const
{
    // The same for every kind: the domain and code() together identify a case, but not its flagged
    // variant.
    return QStringLiteral("OrvaneCore.MailProviderError");
}

} // namespace orvane
