// An OpenPGP-encrypted message in the reading pane: the banner says so and
// offers to decrypt it, and the decrypted content replaces the armour on
// screen. It is never written back to the store.

#include "OrvaneUI/MessageDetail/MessageDetailViewModel.h"

#include "OrvaneCore/Async/Async.h"
#include "OrvaneCore/Foundation/OrvaneError.h"
#include "OrvaneDomain/Security/EncryptionManager.h"
#include "OrvaneNetwork/MIME/MIMEParser.h"
#include "OrvaneUI/MessageDetail/MessageBodyText.h"

#include <QPointer>

using namespace Qt::StringLiterals;

namespace orvane {

namespace {

const QString pgpMessageBegin = u"-----BEGIN PGP MESSAGE-----"_s;
const QString pgpMessageEnd = u"-----END PGP MESSAGE-----"_s;

// The armoured block of a body, from its first header line to the end of
// its closing line; empty when the body holds none.
QString armouredBlockOf(const QString &body)
{
    const qsizetype begin = body.indexOf(pgpMessageBegin);
    if (begin < 0)
        return {};
    const qsizetype end = body.indexOf(pgpMessageEnd, begin);
    if (end < 0)
        return {};
    return body.sliced(begin, end + pgpMessageEnd.size() - begin);
}

// What decryption gave: a MIME entity (the RFC 3156 form) shows its own
// text and HTML parts; anything else (inline PGP) is plain text, which
// takes the armoured block's place in the body around it.
struct DecryptedContent {
    QString html;
    QString text;
};

DecryptedContent shownContentOf(const QString &plaintext, const QString &body, const QString &armoured)
{
    const MIMEParser::ParsedMessage parsed = MIMEParser::parse(plaintext);
    if (parsed.headers.contains(u"content-type"_s)) {
        const QString text = parsed.textBody.value_or(QString());
        if (parsed.htmlBody && !parsed.htmlBody->isEmpty())
            return {*parsed.htmlBody, text};
        return {MessageBodyText::plainTextToHTML(text), text};
    }
    QString text = body;
    const qsizetype at = text.indexOf(armoured);
    text = at < 0 ? plaintext : text.replace(at, armoured.size(), plaintext);
    return {MessageBodyText::plainTextToHTML(text), text};
}

} // namespace

QString MessageDetailViewModel::pgpState() const
{
    if (m_pgpMessageID == m_messageID && !m_messageID.isEmpty()) {
        switch (m_pgpStep) {
        case PGPStep::decrypting:
            return u"decrypting"_s;
        case PGPStep::decrypted:
            return u"decrypted"_s;
        case PGPStep::failed:
            return u"failed"_s;
        case PGPStep::none:
            break;
        }
    }
    if (m_selectedMessageIDs.size() == 1 && !armouredBlockOf(m_currentMessageBodyText).isEmpty())
        return u"encrypted"_s;
    return {};
}

QString MessageDetailViewModel::pgpBannerText() const
{
    const QString state = pgpState();
    if (state == u"encrypted")
        return u"This message is encrypted with OpenPGP."_s;
    if (state == u"decrypting")
        return u"Decrypting\u2026"_s;
    if (state == u"decrypted")
        return u"Decrypted with OpenPGP."_s;
    if (state == u"failed")
        return u"This message could not be decrypted. "_s + m_pgpFailure;
    return {};
}

void MessageDetailViewModel::decryptMessage()
{
    const QString state = pgpState();
    if (state != u"encrypted" && state != u"failed")
        return;
    const QString armoured = armouredBlockOf(m_currentMessageBodyText);
    m_pgpMessageID = m_messageID;
    m_pgpStep = PGPStep::decrypting;
    m_pgpFailure.clear();
    Q_EMIT messageChanged();
    orvane::detach(runDecryptMessage(m_messageID, m_currentMessageBodyText, armoured),
                   u"MessageDetailViewModel.decrypt"_s);
}

orvane::Task<> MessageDetailViewModel::runDecryptMessage(QString messageID, QString body, QString armoured)
{
    QPointer<MessageDetailViewModel> self(this);
    std::optional<QString> plaintext;
    QString failure;
    try {
        plaintext = co_await EncryptionManager::shared().decryptPGP(armoured);
    } catch (const std::exception &error) {
        failure = errorDescription(error);
    }
    // The pane moved on: the answer belongs to a message no longer shown.
    if (!self || m_pgpMessageID != messageID || m_messageID != messageID)
        co_return;
    if (!plaintext) {
        m_pgpStep = PGPStep::failed;
        m_pgpFailure = failure;
        Q_EMIT messageChanged();
        co_return;
    }
    const DecryptedContent content = shownContentOf(*plaintext, body, armoured);
    m_pgpStep = PGPStep::decrypted;
    showLoadedBodyHTML(content.html);
    m_originalBodyHTML = content.html;
    ++m_loadedBodyGeneration;
    m_currentMessageBodyText = content.text;
    Q_EMIT messageChanged();
}

} // namespace orvane
