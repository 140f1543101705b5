// OpenPGP in the reading pane: an encrypted message says so and offers to
// decrypt it, and the decrypted content replaces the armour on screen (it
// is never written back to the store); a signature, of a cleartext-signed
// body, inside an encrypted one or of a multipart/signed message, shows its
// verdict.

#include "OrvaneUI/MessageDetail/MessageBannersModel.h"

#include "OrvaneCore/Async/Async.h"
#include "OrvaneCore/Foundation/OrvaneError.h"
#include "OrvaneDomain/Security/EncryptionManager.h"
#include "OrvaneNetwork/MIME/MIMEParser.h"
#include "OrvaneNetwork/MIME/MultipartSigned.h"
#include "OrvaneUI/MessageDetail/MessageBodyText.h"
#include "OrvaneUI/MessageDetail/MessageHeaderModel.h"
#include "OrvaneUI/MessageDetail/MessageDetailViewModel.h"

#include <QPointer>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace orvane {

namespace {

// The block of a body from its first `begin` line to the end of the
// `end` line after it; empty when the body holds no whole one.
QString pgpBlockOf(const QString &body, const QString &begin, const QString &end)
{
    const qsizetype from = body.indexOf(begin);
    if (from < 0)
        return {};
    const qsizetype to = body.indexOf(end, from);
    if (to < 0)
        return {};
    return body.sliced(from, to + end.size() - from);
}

QString armouredBlockOf(const QString &body)
{
    return pgpBlockOf(body, u"-----BEGIN PGP MESSAGE-----"_s, u"-----END PGP MESSAGE-----"_s);
}

QString clearSignedBlockOf(const QString &body)
{
    return pgpBlockOf(body, u"-----BEGIN PGP SIGNED MESSAGE-----"_s, u"-----END PGP SIGNATURE-----"_s);
}

// Whether `body` holds words outside its `block`: what a signature or an
// encryption of the block says nothing about.
bool hasTextOutside(const QString &body, const QString &block)
{
    const qsizetype at = body.indexOf(block);
    if (at < 0)
        return true;
    return !QStringView(body).first(at).trimmed().isEmpty()
        || !QStringView(body).sliced(at + block.size()).trimmed().isEmpty();
}

// A good signature by a key that holds no user ID of the address the
// message says it is from: anyone whose key the keyring holds could have
// made it, whoever the From line names.
bool signedByAnother(const PGPSignatureVerdict &verdict, const QString &sender)
{
    return verdict.kind == PGPSignatureVerdict::Kind::good
        && !verdict.signerAddresses.contains(sender.trimmed().toLower());
}

QString verdictText(const PGPSignatureVerdict &verdict, bool coversPartOnly, const QString &sender)
{
    switch (verdict.kind) {
    case PGPSignatureVerdict::Kind::good: {
        QString text = coversPartOnly
            ? u"Good signature by %1 over only part of this message; the rest is not signed."_s.arg(verdict.signer)
            : u"Good signature by %1."_s.arg(verdict.signer);
        if (signedByAnother(verdict, sender))
            text += u" The signing key is not the sender's (%1)."_s.arg(sender);
        return text;
    }
    case PGPSignatureVerdict::Kind::bad:
        return u"Bad signature: the message was changed after it was signed."_s;
    case PGPSignatureVerdict::Kind::unknownKey:
        return u"Signed with a key that is not in your keyring (%1), so the signature cannot be checked."_s.arg(
            verdict.signer);
    case PGPSignatureVerdict::Kind::unchecked:
        break;
    }
    return u"The signature could not be checked: %1"_s.arg(verdict.signer);
}

// What decryption gave: a MIME entity (the RFC 3156 form) shows its own
// text and HTML parts; anything else (inline PGP) is plain text, which
// takes the armoured block's place in the body around it.
struct DecryptedContent {
    QString html;
    QString text;
    // Shown beside text that came unencrypted around the block.
    bool withOtherText = false;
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
    return {MessageBodyText::plainTextToHTML(text), text, at >= 0 && hasTextOutside(body, armoured)};
}

} // namespace

QString MessageBannersModel::pgpState() const
{
    if (m_pgpMessageID == m_pane.messageID() && !m_pane.messageID().isEmpty()) {
        switch (m_pgpStep) {
        case PGPStep::decrypting:
            return u"decrypting"_s;
        case PGPStep::decrypted:
            return u"decrypted"_s;
        case PGPStep::failed:
            return u"failed"_s;
        case PGPStep::verifying:
            return u"verifying"_s;
        case PGPStep::verified:
            return u"verified"_s;
        case PGPStep::none:
            break;
        }
    }
    if (m_pane.selectedMessageIDs().size() == 1 && !armouredBlockOf(m_pane.body()->currentMessageBodyText()).isEmpty())
        return u"encrypted"_s;
    return {};
}

QString MessageBannersModel::pgpBannerText() const
{
    const QString state = pgpState();
    if (state == u"encrypted")
        return u"This message is encrypted with OpenPGP."_s;
    if (state == u"decrypting")
        return u"Decrypting\u2026"_s;
    if (state == u"decrypted")
        return m_pgpVerdict ? u"Decrypted with OpenPGP. "_s
                + verdictText(*m_pgpVerdict, m_pgpCoversPartOnly, m_pane.header()->fromEmail())
                            : u"Decrypted with OpenPGP."_s;
    if (state == u"failed")
        return u"This message could not be decrypted. "_s + m_pgpFailure;
    if (state == u"verifying")
        return u"Checking the OpenPGP signature\u2026"_s;
    if (state == u"verified" && m_pgpVerdict)
        return verdictText(*m_pgpVerdict, m_pgpCoversPartOnly, m_pane.header()->fromEmail());
    return {};
}

QString MessageBannersModel::pgpVerdict() const
{
    const QString state = pgpState();
    if ((state != u"decrypted" && state != u"verified") || !m_pgpVerdict)
        return {};
    switch (m_pgpVerdict->kind) {
    case PGPSignatureVerdict::Kind::good:
        if (m_pgpCoversPartOnly)
            return u"partial"_s;
        return signedByAnother(*m_pgpVerdict, m_pane.header()->fromEmail()) ? u"otherSigner"_s : u"good"_s;
    case PGPSignatureVerdict::Kind::bad:
        return u"bad"_s;
    case PGPSignatureVerdict::Kind::unknownKey:
        return u"unknownKey"_s;
    case PGPSignatureVerdict::Kind::unchecked:
        break;
    }
    return u"unchecked"_s;
}

void MessageBannersModel::decryptMessage()
{
    const QString state = pgpState();
    if ((state != u"encrypted" && state != u"failed") || !m_pane.viewServices().encryption)
        return;
    const QString armoured = armouredBlockOf(m_pane.body()->currentMessageBodyText());
    m_pgpMessageID = m_pane.messageID();
    m_pgpStep = PGPStep::decrypting;
    m_pgpFailure.clear();
    m_pgpVerdict.reset();
    Q_EMIT m_pane.messageChanged();
    orvane::detach(runDecryptMessage(m_pane.viewServices().encryption, m_pane.messageID(),
                                     m_pane.body()->currentMessageBodyText(), armoured),
                   u"MessageDetailViewModel.decrypt"_s);
}

orvane::Task<> MessageBannersModel::runDecryptMessage(EncryptionManager *encryption, QString messageID, QString body,
                                                      QString armoured)
{
    QPointer<MessageBannersModel> self(this);
    std::optional<PGPReadResult> read;
    QString failure;
    try {
        read = co_await encryption->decryptAndVerifyPGP(armoured);
    } catch (const std::exception &error) {
        failure = errorDescription(error);
    }
    // The pane moved on: the answer belongs to a message no longer shown.
    if (!self || m_pgpMessageID != messageID || m_pane.messageID() != messageID)
        co_return;
    if (!read) {
        m_pgpStep = PGPStep::failed;
        m_pgpFailure = failure;
        Q_EMIT m_pane.messageChanged();
        co_return;
    }
    const DecryptedContent content = shownContentOf(read->text, body, armoured);
    m_pgpStep = PGPStep::decrypted;
    m_pgpVerdict = read->signature;
    m_pgpCoversPartOnly = content.withOtherText;
    m_pane.body()->showDecrypted(content.html, content.text);
    Q_EMIT m_pane.messageChanged();
}

void MessageBannersModel::startPGPVerification()
{
    if (m_pgpMessageID == m_pane.messageID() && m_pgpStep != PGPStep::none)
        return;
    // Without the OpenPGP engine nothing is checked.
    EncryptionManager *encryption = m_pane.viewServices().encryption;
    if (!encryption || m_pane.messageID().isEmpty()
        || !armouredBlockOf(m_pane.body()->currentMessageBodyText()).isEmpty())
        return;
    const QString block = clearSignedBlockOf(m_pane.body()->currentMessageBodyText());
    if (block.isEmpty()) {
        orvane::detach(runVerifyMultipartSigned(encryption, m_pane.messageID(), m_pane.accountID()),
                       u"MessageDetailViewModel.verifyMultipartSigned"_s);
        return;
    }
    m_pgpMessageID = m_pane.messageID();
    m_pgpStep = PGPStep::verifying;
    m_pgpVerdict.reset();
    Q_EMIT m_pane.messageChanged();
    orvane::detach(runVerifyPGP(encryption, m_pane.messageID(), m_pane.body()->currentMessageBodyText(), block),
                   u"MessageDetailViewModel.verifySignature"_s);
}

orvane::Task<> MessageBannersModel::runVerifyPGP(EncryptionManager *encryption, QString messageID, QString body,
                                                 QString signedBlock)
{
    QPointer<MessageBannersModel> self(this);
    PGPSignatureVerdict verdict;
    try {
        const PGPReadResult read = co_await encryption->verifyPGP(signedBlock);
        verdict = read.signature.value_or(verdict);
    } catch (const std::exception &error) {
        verdict = {PGPSignatureVerdict::Kind::unchecked, errorDescription(error)};
    }
    if (!self || m_pgpMessageID != messageID || m_pane.messageID() != messageID || m_pgpStep != PGPStep::verifying)
        co_return;
    m_pgpStep = PGPStep::verified;
    m_pgpVerdict = verdict;
    // The signature covers the block of the text body. The pane shows that
    // body, words around the block included, or the message's HTML in its
    // place, which no signature here covers.
    const MessageBodyModel &shown = *m_pane.body();
    m_pgpCoversPartOnly = hasTextOutside(body, signedBlock) || shown.currentMessageBodyText() != body
        || shown.originalBodyHTML() != MessageBodyText::plainTextToHTML(body);
    Q_EMIT m_pane.messageChanged();
}

// The signed entity's exact bytes are not in the store (its body is kept
// decoded), so a message whose stored parts include an OpenPGP signature
// has its source read again and the first part checked against it.
orvane::Task<> MessageBannersModel::runVerifyMultipartSigned(EncryptionManager *encryption, QString messageID,
                                                             QString accountID)
{
    QPointer<MessageBannersModel> self(this);
    std::shared_ptr<MessageDetailServices> services = m_pane.sharedServices();
    const auto current = [&] { return self && m_pane.messageID() == messageID; };
    QList<MessageDetailServices::StoredAttachment> stored;
    try {
        stored = co_await services->fetchAttachments(messageID);
    } catch (const std::exception &) {
        co_return;
    }
    const bool hasSignaturePart = std::any_of(stored.cbegin(), stored.cend(), [](const auto &attachment) {
        return attachment.mimeType.compare(u"application/pgp-signature"_s, Qt::CaseInsensitive) == 0;
    });
    // Another run (the body landing while the first look was on its way)
    // may have started the check already.
    if (!hasSignaturePart || !current() || (m_pgpMessageID == messageID && m_pgpStep != PGPStep::none))
        co_return;
    m_pgpMessageID = messageID;
    m_pgpStep = PGPStep::verifying;
    m_pgpVerdict.reset();
    Q_EMIT m_pane.messageChanged();

    std::optional<PGPSignatureVerdict> verdict;
    bool signedForm = true;
    try {
        const std::optional<QByteArray> source = co_await services->fetchMessageSource(messageID, accountID);
        const std::optional<MultipartSignedParts> parts =
            source ? multipartSignedParts(*source) : std::optional<MultipartSignedParts>();
        if (!parts)
            signedForm = false;
        else
            verdict = co_await encryption->verifyDetachedPGP(parts->signedEntity, parts->signature);
    } catch (const std::exception &error) {
        verdict = PGPSignatureVerdict{PGPSignatureVerdict::Kind::unchecked, errorDescription(error)};
    }
    if (!current() || m_pgpMessageID != messageID || m_pgpStep != PGPStep::verifying)
        co_return;
    // A signature part that is not the second half of an OpenPGP
    // multipart/signed message (a forwarded one, say) signs nothing shown.
    m_pgpStep = signedForm ? PGPStep::verified : PGPStep::none;
    m_pgpVerdict = verdict;
    // The first part is the whole of what the pane shows.
    m_pgpCoversPartOnly = false;
    Q_EMIT m_pane.messageChanged();
}

} // namespace orvane
