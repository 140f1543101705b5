#include "OrvaneUI/Compose/ComposeViewModel.h"
#include "OrvaneCore/Settings/PreferenceKeys.h"
#include "OrvaneUI/Signatures/SignatureImageHelper.h"

#include "OrvaneCore/Async/Async.h"
#include "OrvaneCore/Foundation/NotificationCenter.h"
#include "OrvaneCore/Settings/UserDefaults.h"
#include "OrvaneData/Records/Message.h"
#include "OrvaneDomain/App/AppState.h"
#include "OrvaneDomain/Repository/MessageRepositoryInterfaces.h"
#include "OrvaneDomain/Security/EncryptionManager.h"
#include "OrvaneNetwork/MIME/MIMEMessageBuilder.h"
#include "OrvaneUI/Compose/ComposeAttachmentsModel.h"
#include "OrvaneUI/Compose/ComposeEditorModel.h"
#include "OrvaneUI/Compose/ComposeEncryptionModel.h"
#include "OrvaneUI/Compose/ComposePrefill.h"
#include "OrvaneUI/Compose/ComposeRecipientsModel.h"
#include "OrvaneUI/Compose/ComposeSendingModel.h"
#include "OrvaneUI/Compose/ComposeText.h"
#include "OrvaneUI/Compose/Dictation.h"
#include "OrvaneUI/Compose/QuickReplyListModel.h"
#include "OrvaneUI/Compose/SendTimes.h"
#include "OrvaneUI/Compose/SmartCompose.h"
#include "OrvaneUI/Compose/TemplatePicker.h"
#include "OrvaneUI/ComposeWidgets/InlineImages.h"
#include "OrvaneUI/ComposeWidgets/MailHtmlExporter.h"
#include "OrvaneCore/Settings/UserFeatureFlags.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSet>
#include <QTextBlock>
#include <QTextCursor>
#include <QUuid>

#include <chrono>
#include <cmath>

namespace orvane::ui {

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {

UserDefaults &defaults()
{
    return UserDefaults::standard();
}

QString freshUUID()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

QStringList emails(const QList<RecipientToken> &tokens)
{
    QStringList list;
    for (const RecipientToken &token : tokens)
        list.append(token.email);
    return list;
}

// Counts a running task of the model, so that its session lets it go only
// once nothing of it runs any more.
class Running {
public:
    Running(int &counter, std::function<void()> ended) : m_counter(counter), m_ended(std::move(ended)) { ++m_counter; }
    ~Running()
    {
        --m_counter;
        m_ended();
    }
    Running(const Running &) = delete;
    Running &operator=(const Running &) = delete;

private:
    int &m_counter;
    std::function<void()> m_ended;
};

const QString notSentAfterCheck = QStringLiteral("Could not validate PHIPA policy. Message was not sent.");

} // namespace

ComposeViewModel::ComposeViewModel(AppState &appState, ComposeServices services, QObject *parent)
    : QObject(parent), m_appState(appState), m_services(std::move(services)),
      m_ownBody(std::make_unique<QTextDocument>())
{
    m_outgoingMessageID = freshUUID();
    m_recipients = std::make_unique<ComposeRecipientsModel>(*this);
    m_editor = std::make_unique<ComposeEditorModel>(*this);
    m_attachmentsPart = std::make_unique<ComposeAttachmentsModel>(*this);
    m_sending = std::make_unique<ComposeSendingModel>(*this);
    m_encryption = std::make_unique<ComposeEncryptionModel>(*this);
    m_undoCountdown = int(undoSendWindow());
    connect(m_ownBody.get(), &QTextDocument::contentsChanged, this, &ComposeViewModel::bodyChanged);
    for (RecipientTokenListModel *line : {&m_to, &m_cc, &m_bcc})
        connect(line, &ComposeListModel::contentsChanged, this, &ComposeViewModel::onDraftFieldChanged);
    connect(&m_attachments, &ComposeListModel::contentsChanged, this, &ComposeViewModel::stateChanged);
    connect(&m_sendIdentities, &ComposeListModel::contentsChanged, this, &ComposeViewModel::stateChanged);
    connect(&m_appState, &AppState::accountsChanged, this, [this] {
        if (m_windowClosed)
            return;
        chooseFirstEnabledAccount();
        emit stateChanged();
    });
    NotificationCenter::defaultCenter().addObserver(QStringLiteral("orvSaveDraftRequested"), this,
                                                    [this](const Notification &) { saveDraftRequested(); });
    m_quickReplies = new QuickReplyListModel(this);
    m_smartCompose = new SmartCompose(*this, m_services.clock, m_services.help.suggestCompletion);
    m_dictation = new Dictation(*this, m_services.help.voice);
    m_templatePicker = new TemplatePicker(*this, m_appState, m_services.help);
    m_prefill = new ComposePrefill(*this, m_appState, m_services.help);
}

ComposeViewModel::~ComposeViewModel()
{
    m_autoSaveToken.cancel();
    m_preflightToken.cancel();
    m_countdownToken.cancel();
    removeInlineImageFiles();
}

// --- Preferences.

double ComposeViewModel::undoSendWindow() const
{
    const double seconds = defaults().doubleForKey(undoSendDelayKey(), 30);
    // A value the settings never write (not finite, beyond an int) falls back.
    return std::isfinite(seconds) && std::abs(seconds) < 1e6 ? seconds : 30;
}

bool ComposeViewModel::autoSaveDrafts() const
{
    return defaults().boolForKey(prefkeys::autoSaveDrafts, true);
}

bool ComposeViewModel::markdownModeEnabled() const
{
    return defaults().boolForKey(QStringLiteral("markdownModeEnabled"), false);
}

bool ComposeViewModel::smartSendTimeEnabled() const
{
    return defaults().boolForKey(prefkeys::smartSendTimeEnabled, false);
}

// --- Header.

void ComposeViewModel::setSelectedAccountID(std::optional<QString> id)
{
    if (id == m_selectedAccountID)
        return;
    m_selectedAccountID = std::move(id);
    if (m_selectedSignatureID)
        m_selectedSignatureID = m_selectedAccountID ? std::optional(QStringLiteral("default")) : std::nullopt;
    detach(loadSendIdentities(), QStringLiteral("compose: identities after an account change"));
    setPHIPABanner(std::nullopt);
    schedulePHIPAPreflight();
    emit stateChanged();
}

void ComposeViewModel::setSelectedAccountIDText(const QString &id)
{
    setSelectedAccountID(id.isEmpty() ? std::nullopt : std::optional(id));
}

QString ComposeViewModel::sendingAccountID() const
{
    return OutgoingAssembly::sendingAccountID(m_selectedAccountID, m_appState.accounts());
}

void ComposeViewModel::chooseFirstEnabledAccount()
{
    // With one account the picker is disabled, so the user could never make
    // the choice Send waits for: take the first enabled account.
    if (m_selectedAccountID)
        return;
    for (const Account &account : m_appState.accounts()) {
        if (account.isEnabled) {
            setSelectedAccountID(account.id);
            return;
        }
    }
}

void ComposeViewModel::setSubject(const QString &subject)
{
    if (subject == m_subject)
        return;
    m_subject = subject;
    onDraftFieldChanged();
}

void ComposeViewModel::setSelectedIdentityID(std::optional<QString> id)
{
    m_selectedIdentityID = std::move(id);
    emit stateChanged();
}

void ComposeViewModel::setSelectedIdentityIDText(const QString &id)
{
    setSelectedIdentityID(id.isEmpty() ? std::nullopt : std::optional(id));
}

orvane::Task<> ComposeViewModel::loadSendIdentities()
{
    if (!UserFeatureFlags::standard().isEnabled(UserFeatureFlag::sendAsIdentities)) {
        m_sendIdentities.setValues({});
        m_selectedIdentityID.reset();
        emit stateChanged();
        co_return;
    }
    const QString accountID = sendingAccountID();
    if (accountID.isEmpty())
        co_return;
    co_await loadIdentitiesFor(accountID, ++m_identityGeneration);
}

orvane::Task<> ComposeViewModel::loadIdentitiesFor(QString accountID, quint64 generation)
{
    const Running running(m_savesRunning, [this] { checkIdle(); });
    QList<SendIdentity> identities;
    try {
        identities = co_await m_services.identities(accountID);
    } catch (const std::exception &error) {
        qCWarning(lcCompose).noquote() << QStringLiteral("Failed to load send identities: %1").arg(QString::fromUtf8(error.what()));
        identities.clear();
    }
    // A load started later (another account) has the last word.
    if (generation != m_identityGeneration)
        co_return;
    m_sendIdentities.setValues(identities);
    m_selectedIdentityID.reset();
    for (const SendIdentity &identity : identities) {
        if (identity.isDefault) {
            m_selectedIdentityID = identity.id;
            break;
        }
    }
    if (!m_selectedIdentityID && !identities.isEmpty())
        m_selectedIdentityID = identities.first().id;
    emit stateChanged();
}

// --- Body.

QTextDocument &ComposeViewModel::body() const
{
    if (m_quickBody && m_quickBody->textDocument())
        return *m_quickBody->textDocument();
    return *m_ownBody;
}

void ComposeViewModel::setBodyDocument(QQuickTextDocument *document)
{
    if (document == m_quickBody)
        return;
    const QTextDocument &before = body();
    m_quickBody = document;
    // A prefill that found everything at hand (a reply to a message already
    // read) can be done before the window's editor gives its document: what
    // it wrote goes into that document rather than being left behind.
    if (&before == m_ownBody.get() && &body() != m_ownBody.get() && !before.isEmpty() && body().isEmpty()) {
        InlineImages::moveContent(before, body());
    }
    emit bodyChanged();
}

QString ComposeViewModel::bodyPlainText() const
{
    return ComposeText::plainTextWithQuotes(body());
}

std::optional<QString> ComposeViewModel::bodyHTML() const
{
    if (body().isEmpty())
        return std::nullopt;
    const QString fontName = defaults().stringForKey(prefkeys::defaultComposeFontName, QStringLiteral("System"));
    QFont font;
    if (fontName != QLatin1String("System"))
        font.setFamily(fontName);
    font.setPointSizeF(defaults().doubleForKey(prefkeys::defaultComposeFontSize, 14));
    return QString::fromUtf8(MailHtmlExporter(font).html(body()));
}

bool ComposeViewModel::isBodyBlank() const
{
    return OutgoingAssembly::isBodyBlank(bodyPlainText());
}

void ComposeViewModel::bodyEdited()
{
    m_smartCompose->update(bodyPlainText());
    scheduleAutoSave();
    setPHIPABanner(std::nullopt);
    schedulePHIPAPreflight();
    emit bodyChanged();
}

// --- Attachments, links, inline images.

bool ComposeViewModel::insertInlineImage(const QByteArray &data, const QString &name)
{
    const QString contentID = freshUUID();
    // The name and type follow the bytes, so a JPEG is not sent labelled PNG.
    const QString mimeType = SignatureImageHelper::mimeType(data);
    const QString fileName = QStringLiteral("inline-%1.%2").arg(name.isEmpty() ? QStringLiteral("image") : name,
                                                               OutgoingAssembly::imageExtension(mimeType));
    QDir folder(m_services.inlineImageFolder);
    if (!folder.mkpath(QStringLiteral("."))
        || !QFile::setPermissions(folder.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner)) {
        qCWarning(lcCompose).noquote() << QStringLiteral("Failed to create inline attachment directory: %1")
                                              .arg(privateValue(folder.path()));
        return false;
    }
    // Only the content id (ours) and the sanitised name make up the path.
    QString safeName = fileName;
    safeName.replace(QLatin1Char('/'), QLatin1Char('_')).replace(QChar(0), QLatin1Char('_'));
    const QString path = folder.filePath(contentID + QLatin1Char('-') + safeName);
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)
        || file.write(data) != data.size() || !file.commit()) {
        qCWarning(lcCompose).noquote() << QStringLiteral("Failed to store inline image: %1").arg(file.errorString());
        return false;
    }
    m_inlineFiles.append(path);

    ComposeAttachment attachment;
    attachment.id = contentID;
    attachment.fileName = safeName;
    attachment.fileURL = QUrl::fromLocalFile(path);
    attachment.sizeBytes = data.size();
    attachment.mimeType = mimeType;
    attachment.data = data;
    attachment.isInline = true;
    attachment.contentID = contentID;
    m_attachments.append(attachment);

    const QString resource = InlineImages::add(body(), contentID, data);
    QTextCursor cursor(&body());
    cursor.movePosition(QTextCursor::End);
    cursor.insertBlock();
    QTextImageFormat image;
    image.setName(resource);
    cursor.insertImage(image);
    emit stateChanged();
    bodyEdited();
    return true;
}

void ComposeViewModel::removeInlineImageFiles()
{
    for (const QString &path : std::as_const(m_inlineFiles))
        QFile::remove(path);
    m_inlineFiles.clear();
}

void ComposeViewModel::appendAttachment(const ComposeAttachment &attachment)
{
    m_attachments.append(attachment);
}

void ComposeViewModel::replaceAttachments(QList<ComposeAttachment> attachments)
{
    m_attachments.setValues(attachments);
}

// --- Writing help.

void ComposeViewModel::useQuickReply(const QString &replyID)
{
    const auto reply = m_quickReplies->reply(replyID);
    if (!reply)
        return;
    ComposeText::setPlainBody(body(), reply->text);
    m_quickReplies->setReplies({});
    bodyEdited();
}

void ComposeViewModel::takeLeadingBody(const QString &text)
{
    if (text.isEmpty())
        return;
    m_leadingBody = text;
    m_prefill->placeLeadingBody();
}

void ComposeViewModel::dismissQuickReplies()
{
    m_quickReplies->setReplies({});
}

void ComposeViewModel::applyAIResult(const ComposeAIResult &result)
{
    if (result.kind == ComposeAIResult::Kind::replaceAll)
        ComposeText::setPlainBody(body(), result.text);
    else
        ComposeText::appendToBody(body(), QStringLiteral("\n\n") + result.text);
    bodyEdited();
}

void ComposeViewModel::applyAIResult(bool replaceAll, const QString &text)
{
    applyAIResult({replaceAll ? ComposeAIResult::Kind::replaceAll : ComposeAIResult::Kind::insert, text});
}

// --- Options.

void ComposeViewModel::setHasSignature(bool on)
{
    m_selectedSignatureID = on ? std::optional(QStringLiteral("default")) : std::nullopt;
    emit stateChanged();
}

void ComposeViewModel::requestContactsAccessIfNeeded()
{
    const QString key = QStringLiteral("compose.contactsPermissionPrompted");
    if (!m_services.contactsAccessDetermined || defaults().boolForKey(key, false))
        return;
    // Set before asking: whatever the answer, no later window asks again.
    defaults().set(key, true);
    if (m_services.contactsAccessDetermined() || !m_services.requestContactsAccess)
        return;
    detach([](std::function<orvane::Task<bool>()> request) -> orvane::Task<> { (void)co_await request(); }(
               m_services.requestContactsAccess),
           QStringLiteral("compose: address-book access"));
}

// --- Assembly.

OutgoingInput ComposeViewModel::outgoingInput() const
{
    OutgoingInput input;
    input.selectedAccountID = m_selectedAccountID;
    input.accounts = m_appState.accounts();
    input.to = m_to.values();
    input.cc = m_cc.values();
    input.bcc = m_bcc.values();
    input.subject = m_subject;
    input.bodyPlainText = bodyPlainText();
    input.bodyHTML = bodyHTML();
    input.attachments = m_attachments.values();
    input.attachments.append(unattachedBodyImages());
    input.selectedSignatureID = m_selectedSignatureID;
    input.sendIdentities = m_sendIdentities.values();
    input.selectedIdentityID = m_selectedIdentityID;
    input.selectedMaskedFrom = m_selectedMaskedFrom;
    input.requestReadReceipt = m_sending->m_requestReadReceipt;
    input.hasExpiry = m_sending->m_hasExpiry;
    input.expiryDate = m_sending->m_expiryDate;
    input.isTrackingEnabled = m_sending->m_isTrackingEnabled;
    input.markdownModeEnabled = markdownModeEnabled();
    input.messageID = m_outgoingMessageID;
    return input;
}

QList<ComposeAttachment> ComposeViewModel::unattachedBodyImages() const
{
    QSet<QString> attached;
    for (const ComposeAttachment &attachment : m_attachments.values()) {
        if (attachment.isInline && attachment.contentID)
            attached.insert(*attachment.contentID);
    }
    QList<ComposeAttachment> images;
    for (QTextBlock block = body().begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat format = it.fragment().charFormat();
            if (!format.isImageFormat())
                continue;
            const QString name = format.toImageFormat().name();
            const QString contentID = InlineImages::contentIDOf(name);
            if (contentID.isEmpty() || attached.contains(contentID))
                continue;
            // The bytes the editor shows: a pasted image's PNG, a quoted
            // message's own part.
            const QByteArray bytes = InlineImages::bytes(body(), name);
            if (bytes.isEmpty())
                continue;
            ComposeAttachment image = ComposeAttachment::inlinePNG(contentID, bytes);
            const QString type = QMimeDatabase().mimeTypeForData(bytes).name();
            if (type.startsWith(QLatin1String("image/")))
                image.mimeType = type;
            images.append(image);
            attached.insert(contentID);
        }
    }
    return images;
}

std::optional<ComposeDraft> ComposeViewModel::buildOutgoingMessage() const
{
    std::optional<ComposeDraft> draft = OutgoingAssembly::build(outgoingInput(), defaults());
    if (draft && draft->htmlBody) {
        // An image whose bytes the body does not hold would point at a part
        // the message lacks: it is left out of the HTML.
        QSet<QString> carried;
        for (const DraftAttachment &attachment : draft->attachments) {
            if (attachment.isInline && attachment.contentID)
                carried.insert(*attachment.contentID);
        }
        static const QRegularExpression cidImage(QStringLiteral(R"re(<img src="cid:([^"]*)"[^>]*>)re"));
        QString html = *draft->htmlBody;
        for (auto it = cidImage.globalMatch(*draft->htmlBody); it.hasNext();) {
            const QRegularExpressionMatch match = it.next();
            QString contentID = match.captured(1);
            contentID.replace(QLatin1String("&quot;"), QLatin1String("\""))
                .replace(QLatin1String("&lt;"), QLatin1String("<"))
                .replace(QLatin1String("&gt;"), QLatin1String(">"))
                .replace(QLatin1String("&amp;"), QLatin1String("&"));
            if (!carried.contains(contentID))
                html.remove(match.captured(0));
        }
        draft->htmlBody = html;
    }
    return draft;
}

// --- Lifecycle.

void ComposeViewModel::appeared()
{
    m_sending->resetTracking();
    if (smartSendTimeEnabled())
        m_sending->m_scheduledDate = SendTimes::smartSendTime(m_services.now());
    m_editingOutboxMessageID.reset();
    m_prefill->prefillFromContext();
    requestContactsAccessIfNeeded();
    chooseFirstEnabledAccount();
    detach(loadSendIdentities(), QStringLiteral("compose: identities at appearance"));
    schedulePHIPAPreflight();
    emit stateChanged();
}

void ComposeViewModel::windowClosed()
{
    m_windowClosed = true;
    m_smartCompose->cancel();
    if (m_dictation->isVoiceComposing())
        m_dictation->stop();
    m_autoSaveToken.cancel();
    m_preflightToken.cancel();
    if (autoSaveDrafts() && !m_hasCommittedSend)
        detach(saveDraft(), QStringLiteral("compose: save on close"));
    if (!m_countdownRunning && m_commitsRunning == 0)
        removeInlineImageFiles();
    checkIdle();
}

void ComposeViewModel::saveDraftRequested()
{
    // A closed window saved on closing; its session may be on its way out.
    if (m_windowClosed)
        return;
    detach(saveDraft(), QStringLiteral("compose: save on request"));
}

void ComposeViewModel::commitEnded()
{
    if (m_commitsRunning == 0) {
        const QList<AsyncResult<void>> waiters = std::exchange(m_commitWaiters, {});
        for (const AsyncResult<void> &waiter : waiters)
            waiter.setValue();
    }
    checkIdle();
}

void ComposeViewModel::checkIdle()
{
    if (m_windowClosed && !m_countdownRunning && m_commitsRunning == 0 && m_savesRunning == 0)
        emit idle();
}

void ComposeViewModel::onDraftFieldChanged()
{
    scheduleAutoSave();
    setPHIPABanner(std::nullopt);
    schedulePHIPAPreflight();
    emit stateChanged();
}

// --- Drafts.

void ComposeViewModel::scheduleAutoSave()
{
    if (!autoSaveDrafts() || m_hasCommittedSend)
        return;
    m_autoSaveToken.cancel();
    m_autoSaveToken = CancellationToken();
    detach(autoSaveAfterDelay(m_autoSaveToken), QStringLiteral("compose: auto-save"));
}

orvane::Task<> ComposeViewModel::autoSaveAfterDelay(CancellationToken token)
{
    const Running running(m_savesRunning, [this] { checkIdle(); });
    try {
        co_await m_services.clock->sleep(2s, token);
    } catch (const CancellationError &) {
    }
    if (token.isCancelled())
        co_return;
    co_await saveDraft();
}

orvane::Task<> ComposeViewModel::saveDraft()
{
    if (!autoSaveDrafts() || m_hasCommittedSend)
        co_return;
    co_await keepAsDraftAfterStoppedSend(QString());
}

// Writes the draft row whatever the switches say; `notice`, when given, goes
// to the user afterwards. saveDraft() applies the switches first.
orvane::Task<> ComposeViewModel::keepAsDraftAfterStoppedSend(QString notice)
{
    const Running running(m_savesRunning, [this] { checkIdle(); });
    if (!notice.isEmpty())
        m_appState.setTransientError(notice);
    const bool hasContent = !m_subject.trimmed().isEmpty() || !isBodyBlank() || m_to.count() > 0 || m_cc.count() > 0
                            || m_bcc.count() > 0;
    const QString accountID = sendingAccountID();
    if (!hasContent || accountID.isEmpty() || !m_services.drafts)
        co_return;
    const Account *account = OutgoingAssembly::findAccount(m_appState.accounts(), accountID);
    if (!m_autosavedDraftID)
        m_autosavedDraftID = freshUUID();
    const QDateTime now = m_services.now();
    Message row;
    row.id = *m_autosavedDraftID;
    row.accountID = accountID;
    row.fromAddress = m_selectedMaskedFrom ? *m_selectedMaskedFrom : account ? account->email : QString();
    row.fromName = account ? std::optional(account->displayName) : std::nullopt;
    row.toAddresses = emails(m_to.values());
    row.ccAddresses = emails(m_cc.values());
    row.bccAddresses = emails(m_bcc.values());
    row.subject = m_subject;
    row.bodyText = bodyPlainText();
    row.bodyHTML = bodyHTML();
    row.date = now;
    row.isRead = true;
    row.isDraft = true;
    row.inReplyTo = m_inReplyTo;
    row.folderPath = QStringLiteral("Drafts");
    row.labels = {QStringLiteral("DRAFT")};
    row.hasAttachments = m_attachments.count() > 0;
    row.attachmentCount = m_attachments.count();
    row.createdAt = now;
    row.updatedAt = now;
    try {
        co_await m_services.drafts->upsertDraft(row);
    } catch (const std::exception &error) {
        qCWarning(lcCompose).noquote() << QStringLiteral("Auto-save draft failed: %1").arg(QString::fromUtf8(error.what()));
    }
}

// --- The live check.

void ComposeViewModel::schedulePHIPAPreflight()
{
    m_preflightToken.cancel();
    m_preflightToken = CancellationToken();
    if (m_selectedAccountID && m_to.count() > 0 && !m_windowClosed) {
        detach(livePreflight(m_preflightToken), QStringLiteral("compose: live preflight"));
    } else if (m_phipaPreflightAlert) {
        m_phipaPreflightAlert.reset();
        emit stateChanged();
    }
}

orvane::Task<> ComposeViewModel::livePreflight(CancellationToken token)
{
    const Running running(m_savesRunning, [this] { checkIdle(); });
    try {
        co_await m_services.clock->sleep(250ms, token);
    } catch (const CancellationError &) {
        co_return;
    }
    const auto draft = buildOutgoingMessage();
    if (!draft || token.isCancelled())
        co_return;
    const QString accountID = sendingAccountID();
    std::optional<PHIPAAlert> alert;
    try {
        alert = co_await m_services.preflight(accountID, *draft);
    } catch (const std::exception &error) {
        if (!token.isCancelled())
            preflightFailed(accountID, QString::fromUtf8(error.what()));
        co_return;
    }
    if (token.isCancelled())
        co_return;
    m_phipaPreflightAlert = alert;
    emit stateChanged();
}

// --- The send.

bool ComposeViewModel::isSendDisabled() const
{
    if (m_to.count() == 0 || !m_selectedAccountID || m_phipaBanner)
        return true;
    return m_phipaPreflightAlert && m_phipaPreflightAlert->severity == PHIPAAlert::Severity::blocking;
}

void ComposeViewModel::setPHIPABanner(std::optional<PHIPAAlert> alert)
{
    if (alert == m_phipaBanner)
        return;
    m_phipaBanner = std::move(alert);
    emit stateChanged();
}

void ComposeViewModel::send()
{
    detach(sendMessage(std::nullopt), QStringLiteral("compose: send"));
}

void ComposeViewModel::confirmScheduleSend()
{
    m_sending->m_showScheduleSend = false;
    emit stateChanged();
    detach(sendMessage(m_sending->m_scheduledDate), QStringLiteral("compose: scheduled send"));
}

orvane::Task<> ComposeViewModel::sendMessage(std::optional<QDateTime> scheduledAt)
{
    // Every road to sending (the button, its shortcuts, Schedule) passes the
    // same gate.
    // One send at a time: a second press while one is checked or counted
    // down starts nothing.
    if (isSendDisabled() || m_hasCommittedSend || m_countdownRunning || m_commitsRunning > 0)
        co_return;
    if (!m_encryption->m_encryptionError.isEmpty()) {
        m_encryption->m_encryptionError.clear();
        emit stateChanged();
    }
    if (m_encryption->m_selectedEncryption == QLatin1String("smime")) {
        // Nothing here encrypts with S/MIME: sending would put the text on
        // the wire in clear under a lock symbol.
        showEncryptionError(QStringLiteral(
            "S/MIME sending is not available. Choose \"PGP / GPG\" or \"None\" under Encryption."));
        co_return;
    }
    const auto draft = buildOutgoingMessage();
    if (!draft)
        co_return;
    const Running running(m_commitsRunning, [this] { commitEnded(); });
    if (isPGPChosen() && !co_await everyRecipientHasPGPKey())
        co_return;
    if (!co_await runPHIPAPreflight(sendingAccountID(), *draft))
        co_return;
    beginUndoSendCountdown(scheduledAt);
}

bool ComposeViewModel::isPGPChosen() const
{
    return m_encryption->m_selectedEncryption == QLatin1String("pgp");
}

QStringList ComposeViewModel::allRecipientAddresses() const
{
    return emails(m_to.values()) + emails(m_cc.values()) + emails(m_bcc.values());
}

void ComposeViewModel::showEncryptionError(const QString &text)
{
    m_encryption->m_encryptionError = text;
    emit stateChanged();
}

// Checked while the window is still open, so that a missing key is told
// where the user can act on it, before the countdown.
orvane::Task<bool> ComposeViewModel::everyRecipientHasPGPKey()
{
    QPointer<ComposeViewModel> self(this);
    QStringList missing;
    try {
        missing = co_await EncryptionManager::shared().recipientsWithoutPGPKey(allRecipientAddresses());
    } catch (const std::exception &error) {
        if (self)
            showEncryptionError(u"The message could not be encrypted: %1"_s.arg(errorDescription(error)));
        co_return false;
    }
    if (!self)
        co_return false;
    if (missing.isEmpty())
        co_return true;
    const QString who = missing.join(QStringLiteral(", "));
    showEncryptionError(missing.size() == 1
                            ? u"No PGP public key for %1. Import the recipient's key or choose \"None\" under Encryption."_s.arg(who)
                            : u"No PGP public keys for %1. Import the recipients' keys or choose \"None\" under Encryption."_s.arg(who));
    co_return false;
}

orvane::Task<bool> ComposeViewModel::runPHIPAPreflight(QString accountID, ComposeDraft draft)
{
    std::optional<PHIPAAlert> alert;
    try {
        alert = co_await m_services.preflight(accountID, std::move(draft));
    } catch (const std::exception &error) {
        preflightFailed(accountID, QString::fromUtf8(error.what()));
        co_return false;
    }
    if (alert) {
        m_phipaPreflightAlert = alert;
        m_phipaBanner = alert;
        stopCountdown();
        emit stateChanged();
        co_return false;
    }
    co_return true;
}

void ComposeViewModel::preflightFailed(const QString &accountID, const QString &error)
{
    qCCritical(lcCompose).noquote() << QStringLiteral("PHIPA preflight failed for %1: %2").arg(privateValue(accountID), error);
    m_phipaPreflightAlert.reset();
    m_phipaBanner.reset();
    stopCountdown();
    m_appState.setTransientError(notSentAfterCheck);
    emit stateChanged();
}

void ComposeViewModel::beginUndoSendCountdown(std::optional<QDateTime> scheduledAt)
{
    m_phipaBanner.reset();
    m_phipaPreflightAlert.reset();
    m_showUndoOverlay = true;
    m_undoCountdown = int(std::trunc(undoSendWindow()));
    m_countdownToken.cancel();
    m_countdownToken = CancellationToken();
    m_countdownRunning = true;
    m_countdownScheduledAt = scheduledAt;
    detach(countdown(m_countdownToken, scheduledAt), QStringLiteral("compose: undo countdown"));
    emit stateChanged();
}

orvane::Task<> ComposeViewModel::countdown(CancellationToken token, std::optional<QDateTime> scheduledAt)
{
    const Running running(m_savesRunning, [this] { checkIdle(); });
    for (;;) {
        try {
            co_await m_services.clock->sleep(1s, token);
        } catch (const CancellationError &) {
        }
        // Undo, Send Now, a newer countdown or the commit stopped this one:
        // a tick that arrives after that does nothing.
        if (token.isCancelled())
            co_return;
        --m_undoCountdown;
        emit stateChanged();
        if (m_undoCountdown < 1) {
            stopCountdown();
            commitSend(scheduledAt, false);
            co_return;
        }
    }
}

orvane::Task<> ComposeViewModel::commitForQuit()
{
    QPointer<ComposeViewModel> self(this);
    // A send past its countdown may still be on its way into the outbox (or
    // back into Drafts): the store must stay open until it is there.
    while (m_commitsRunning > 0 && !m_countdownRunning) {
        AsyncResult<void> ended;
        m_commitWaiters.append(ended);
        co_await ended;
        if (!self)
            co_return;
    }
    if (!m_countdownRunning)
        co_return;
    stopCountdown();
    const QString accountID = sendingAccountID();
    const auto draft = buildOutgoingMessage();
    if (!draft) {
        co_await keepAsDraftAfterStoppedSend(QString());
        co_return;
    }
    const SenderAddress sender = OutgoingAssembly::resolveSender(outgoingInput());
    co_await completeSend(accountID, *draft, sender, m_countdownScheduledAt, false, m_editingOutboxMessageID);
}

QObject *ComposeViewModel::appStateObject() const
{
    return &m_appState;
}

void ComposeViewModel::stopCountdown()
{
    m_countdownToken.cancel();
    m_countdownRunning = false;
    if (m_showUndoOverlay) {
        m_showUndoOverlay = false;
        emit stateChanged();
    }
}

void ComposeViewModel::undoPendingSend()
{
    stopCountdown();
    checkIdle();
}

void ComposeViewModel::sendNowFromUndoOverlay()
{
    stopCountdown();
    commitSend(std::nullopt, false);
}

void ComposeViewModel::sendAnyway()
{
    commitSend(std::nullopt, true);
}

void ComposeViewModel::dismissPHIPABanner()
{
    setPHIPABanner(std::nullopt);
}

void ComposeViewModel::commitSend(std::optional<QDateTime> scheduledAt, bool skipPreflight)
{
    const QString accountID = sendingAccountID();
    const auto draft = buildOutgoingMessage();
    if (!draft)
        return;
    const SenderAddress sender = OutgoingAssembly::resolveSender(outgoingInput());
    detach(completeSend(accountID, *draft, sender, scheduledAt, skipPreflight, m_editingOutboxMessageID),
           QStringLiteral("compose: commit"));
    emit dismissRequested();
}

orvane::Task<> ComposeViewModel::completeSend(QString accountID, ComposeDraft draft, SenderAddress sender,
                                              std::optional<QDateTime> scheduledAt, bool skipPreflight,
                                              std::optional<QString> editingOutboxMessageID)
{
    const Running running(m_commitsRunning, [this] { commitEnded(); });
    if (!skipPreflight && !co_await runPHIPAPreflight(accountID, draft)) {
        // The window is gone: keep the text and say why nothing went.
        QString notice = notSentAfterCheck;
        if (m_phipaBanner)
            notice = QStringLiteral("Message was not sent: %1 It was kept in Drafts.").arg(m_phipaBanner->message);
        co_await keepAsDraftAfterStoppedSend(notice);
        co_return;
    }
    // The whole content (text, HTML and files) is encrypted as one MIME
    // entity: only the armour is queued, and it leaves as
    // multipart/encrypted.
    std::optional<QString> armoured;
    if (isPGPChosen()) {
        QString failure;
        try {
            // To the sender's own key as well when the keyring holds it, so
            // that the copy in Sent stays readable.
            QStringList keys = allRecipientAddresses();
            if (!keys.contains(sender.address, Qt::CaseInsensitive)
                && (co_await EncryptionManager::shared().recipientsWithoutPGPKey({sender.address})).isEmpty())
                keys.append(sender.address);
            // A blind copy's key must not show in what the others receive.
            armoured = co_await EncryptionManager::shared().encryptPGP(
                QString::fromUtf8(MIMEMessageBuilder::buildBodyEntity(draft)), keys, m_bcc.count() > 0);
        } catch (const std::exception &error) {
            failure = errorDescription(error);
        }
        if (!armoured) {
            co_await keepAsDraftAfterStoppedSend(u"Message was not sent: %1 It was kept in Drafts."_s.arg(failure));
            co_return;
        }
    }
    markSendCommitted();

    OutgoingMessage message;
    message.accountID = accountID;
    message.from = sender.address;
    message.fromName = sender.displayName;
    message.to = emails(m_to.values());
    message.cc = emails(m_cc.values());
    message.bcc = emails(m_bcc.values());
    message.subject = m_subject;
    message.bodyText = draft.textBody;
    message.bodyHTML = draft.htmlBody;
    message.draftAttachments = draft.attachments;
    message.isTrackingEnabled = m_sending->m_isTrackingEnabled;
    message.requestReadReceipt = m_sending->m_requestReadReceipt;
    message.expiresAt = m_sending->m_hasExpiry ? std::optional(m_sending->m_expiryDate) : std::nullopt;
    message.scheduledFor = scheduledAt;
    message.inReplyTo = m_inReplyTo;
    message.id = m_outgoingMessageID;
    if (armoured) {
        message.bodyText = *armoured;
        message.bodyHTML.reset();
        message.draftAttachments.clear();
    }
    const EnqueueOutcome outcome = co_await m_services.enqueue(std::move(message), editingOutboxMessageID);

    if (outcome.kind == EnqueueOutcome::Kind::alreadySent) {
        co_await keepAsDraftAfterStoppedSend(QStringLiteral(
            "The original message had already been sent, so your changes were not. They were kept in Drafts."));
        co_return;
    }
    if (outcome.kind == EnqueueOutcome::Kind::refused) {
        co_await keepAsDraftAfterStoppedSend(
            QStringLiteral("The message could not be queued for sending. It was kept in Drafts."));
        co_return;
    }
    if (m_autosavedDraftID && m_services.drafts) {
        try {
            co_await m_services.drafts->deleteDraft(*m_autosavedDraftID);
        } catch (const std::exception &error) {
            qCWarning(lcCompose).noquote() << QStringLiteral("Failed to remove auto-saved draft %1: %2")
                                                  .arg(privateValue(*m_autosavedDraftID), QString::fromUtf8(error.what()));
        }
    }
    removeInlineImageFiles();
    if (m_pendingWatchDeadline && outcome.rowID) {
        const QDateTime deadline = *m_pendingWatchDeadline;
        m_pendingWatchDeadline.reset();
        try {
            co_await m_services.watchForReply(*outcome.rowID, m_replyThreadID, accountID, deadline);
        } catch (const std::exception &) {
            // A watch that cannot be written changes nothing about the send.
        }
    }
}

void ComposeViewModel::markSendCommitted()
{
    m_countdownToken.cancel();
    m_countdownRunning = false;
    m_hasCommittedSend = true;
    m_autoSaveToken.cancel();
    m_showUndoOverlay = false;
    m_phipaPreflightAlert.reset();
    m_phipaBanner.reset();
    emit stateChanged();
}

} // namespace orvane::ui
