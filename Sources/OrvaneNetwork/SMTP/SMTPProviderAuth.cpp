// AUTH exchanges of SMTPProvider: PLAIN, LOGIN and XOAUTH2.
#include "OrvaneNetwork/SMTP/SMTPProvider.h"

#include "OrvaneCore/Mail/MailProviderError.h"
#include "OrvaneNetwork/OAuth/RefusedTokenRenewal.h"

namespace orvane {

namespace {

QString base64(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toBase64());
}

} // namespace

void SMTPProvider::throwAuthRefusal(const QString &reply)
{
    // RFC 4954 6: a 4yz (454 "Temporary authentication failure", a 421
    // before the server closes) says the server cannot check credentials
    // now, and the user must not be sent off to type a password again: a
    // server error, tried again later. Anything else refuses the
    // credentials.
    if (reply.size() >= 3 && reply[0] == u'4' && reply[1].isDigit() && reply[2].isDigit())
        throw MailProviderError::serverError(reply.first(3).toInt(),
                                             QStringLiteral("AUTH refused for now: ") + displayedReply(reply));
    throw MailProviderError::authenticationRequired();
}

orvane::Task<> SMTPProvider::authenticate()
{
    // The mechanism is the one the account was set up with, whatever the
    // server's AUTH line lists; there is no fallback to another.
    const auto method = m_authMethod.value();
    if (const auto *plain = std::get_if<SMTPAuthMethod::Plain>(&method)) {
        co_await authPlain(plain->username, plain->password);
    } else if (const auto *login = std::get_if<SMTPAuthMethod::Login>(&method)) {
        co_await authLogin(login->username, login->password);
    } else {
        const auto &oauth = std::get<SMTPAuthMethod::XOAuth2>(method);
        // A failed AUTH leaves the session ready for another (RFC 4954 4).
        co_await oauth::loginRenewingRefusedToken(oauth.accessToken, oauth.accessTokenRefused,
                                                  [this, email = oauth.email](QString token) -> orvane::Task<> {
                                                      co_await authXOAuth2(email, std::move(token));
                                                  });
    }
}

orvane::Task<> SMTPProvider::authPlain(QString username, QString password)
{
    const QByteArray message = QByteArray(1, '\0') + username.toUtf8() + QByteArray(1, '\0') + password.toUtf8();
    const QString reply = co_await sendCommand(QStringLiteral("AUTH PLAIN ") + base64(message));
    if (!reply.startsWith(u"235"))
        throwAuthRefusal(reply);
}

orvane::Task<> SMTPProvider::authLogin(QString username, QString password)
{
    // The prompts' text is neither decoded nor compared; only the codes count.
    const QString start = co_await sendCommand(QStringLiteral("AUTH LOGIN"));
    if (!start.startsWith(u"334"))
        throwAuthRefusal(start);
    const QString afterUser = co_await sendCommand(base64(username.toUtf8()));
    if (!afterUser.startsWith(u"334"))
        throwAuthRefusal(afterUser);
    const QString afterPassword = co_await sendCommand(base64(password.toUtf8()));
    if (!afterPassword.startsWith(u"235"))
        throwAuthRefusal(afterPassword);
}

orvane::Task<> SMTPProvider::authXOAuth2(QString email, QString accessToken)
{
    const QByteArray message = "user=" + email.toUtf8() + "\x01" "auth=Bearer " + accessToken.toUtf8() + "\x01\x01";
    const QString reply = co_await sendCommand(QStringLiteral("AUTH XOAUTH2 ") + base64(message));
    if (reply.startsWith(u"235"))
        co_return;
    if (reply.startsWith(u"334")) {
        // The server's error challenge for a refused token: the exchange
        // ends only once the client answers it with an empty response
        // (RFC 7628 3.2.3), and the server's final reply follows. Left
        // unanswered, the server would take the next command for it.
        throwAuthRefusal(co_await sendCommand(QString()));
    }
    throwAuthRefusal(reply);
}

} // namespace orvane
