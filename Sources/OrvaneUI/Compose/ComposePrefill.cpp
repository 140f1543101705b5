/*
 * Writes a compose window's fields in two stages. prefillFromContext first sets what the context
 * itself holds, records the result in m_baseline, and then detaches a coroutine that loads the
 * original message or the stored draft. When the load answers, setSubject, setRecipients and
 * setBodyFromHTML compare the models with the baseline, write on a match, and move the baseline to
 * what they wrote, so several writes can follow one another while an edit by the user stops them.
 * The coroutines can outlive the window, so they hold a QPointer to this object and stop once it
 * is null.
 */
#include "OrvaneUI/Compose/ComposePrefill.h"

#include "OrvaneCore/Async/Async.h"
#include "OrvaneCore/Settings/PreferenceKeys.h"
#include "OrvaneCore/Settings/UserDefaults.h"
#include "OrvaneUI/Compose/ComposeAttachmentsModel.h"
#include "OrvaneUI/Compose/ComposeDrafts.h"
#include "OrvaneUI/Compose/ComposeEditorModel.h"
#include "OrvaneUI/Compose/ComposeRecipientsModel.h"
#include "OrvaneUI/Compose/ComposeSendingModel.h"
#include "OrvaneUI/Compose/ComposeText.h"
#include "OrvaneUI/Compose/ComposeViewModel.h"
#include "OrvaneUI/Compose/QuickReplyListModel.h"
#include "OrvaneUI/ComposeWidgets/ComposeAttachment.h"

#include <QFile>
#include <QPointer>
#include <QTextCursor>
#include <QUuid>

namespace orvane::ui {

namespace {

QString freshDraftUUID()
{
    // Serves both for the names of forwarded copies and for attachment ids; each call gives a new
    // value, so the two are never equal for one file.
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

// Only a stored false turns these off; anything else counts as on.
bool storedSwitch(const QString &key)
{
    // The type must be exactly bool: no stored value, a number 0 or the string "false" all leave
    // the switch on.
    const auto value = UserDefaults::standard().object(key);
    return !(value && value->typeId() == QMetaType::Bool && !value->toBool());
}

// Each address with the name it was given in `names` (by address in lower
// case), where it has one.
QList<RecipientToken> addressTokens(const QStringList &addresses, const QHash<QString, QString> &names)
{
    QList<RecipientToken> tokens;
    for (const QString &address : addresses) {
        RecipientToken token = ReplyPrefill::addressToken(address);
        // The keys are in lower case, as ComposeRecipientsModel::recipientNames builds them, so
        // the address is lowered for the lookup. A miss gives an empty name, which also replaces
        // whatever name the token came with.
        token.name = names.value(address.toLower());
        tokens.append(token);
    }
    return tokens;
}

QString errorText(const std::exception &error)
{
    // what() returns bytes with no stated encoding; they are read as UTF-8 for both the log and
    // the window.
    return QString::fromUtf8(error.what());
}

} // namespace

// The view model is the QObject parent, so this object is deleted along with it. That is why a
// live QPointer to this object also vouches for the m_viewModel reference after a wait.
ComposePrefill::ComposePrefill(ComposeViewModel &viewModel, ComposeHelpServices services)
    : QObject(&viewModel), m_viewModel(viewModel), m_services(std::move(services))
{
}

void ComposePrefill::prefillFromContext()
{
    // Without a context nothing is written and no baseline is taken.
    const auto &context = m_viewModel.context();
    if (!context)
        return;
    ComposeViewModel &vm = m_viewModel;
    std::optional<QString> account = context->accountID;
    // Just a new message falls back to the first account of the list. A reply, forward or draft
    // takes the account of the loaded message later, in prefillFromOriginal or reopenDraft.
    if (context->mode.kind == ComposeContext::Mode::Kind::newMessage && !account && !m_viewModel.accounts().isEmpty())
        account = m_viewModel.accounts().first().id;
    vm.recipients()->setSelectedAccountID(account);
    vm.sending()->setEditingOutboxMessageID(std::nullopt);

    ComposeRecipientsModel &recipients = *vm.recipients();
    // Starts from the tokens already in the lines and appends to these copies, so addresses
    // present before the prefill are kept and each line is set once, below.
    QList<RecipientToken> to = recipients.to().values(), cc = recipients.cc().values(), bcc = recipients.bcc().values();
    if (context->feedbackTo)
        to.append(ReplyPrefill::addressToken(*context->feedbackTo));
    if (context->feedbackSubject)
        vm.editor()->setSubject(*context->feedbackSubject);
    if (context->feedbackBody)
        ComposeText::setPlainBody(vm.editor()->body(), *context->feedbackBody);
    if (context->mailto) {
        // The link is applied after the feedback fields: its subject and body replace theirs if
        // both are given, while its To addresses are added to the feedback address. A link that
        // doesn't parse changes nothing.
        if (const auto fields = ReplyPrefill::parseMailto(*context->mailto)) {
            if (fields->to)
                to.append(ReplyPrefill::mailtoTokens(*fields->to));
            if (fields->subject)
                vm.editor()->setSubject(*fields->subject);
            if (fields->cc) {
                cc.append(ReplyPrefill::mailtoTokens(*fields->cc));
                // Set directly rather than through setShowCC, which would emit at once;
                // recipientsChanged is emitted further down, when all lines and the baseline are
                // in place.
                recipients.m_showCC = true;
            }
            if (fields->bcc) {
                bcc.append(ReplyPrefill::mailtoTokens(*fields->bcc));
                recipients.m_showBCC = true;
            }
            if (fields->body)
                ComposeText::setPlainBody(vm.editor()->body(), *fields->body);
        }
    }
    recipients.setToTokens(to);
    recipients.setCcTokens(cc);
    recipients.setBccTokens(bcc);
    ComposeEditorModel &editor = *vm.editor();
    // A signature chosen earlier stays; the "default" id is for a window that has none yet.
    if (!editor.m_selectedSignatureID)
        editor.m_selectedSignatureID = QStringLiteral("default");
    // Must come after the context's own text and before the loads start. Taken earlier, a subject
    // from the mailto link would look like an edit by the user and the loaded message could not
    // replace it.
    captureBaseline();
    emit recipients.recipientsChanged();
    emit editor.editorChanged();
    emit editor.bodyChanged();

    const QString messageID = context->mode.messageID;
    // The loads run detached, so this method returns before they finish and the window can be used
    // meanwhile. A new message has nothing to load.
    switch (context->mode.kind) {
    case ComposeContext::Mode::Kind::reply:
        detach(prefillFromOriginal(messageID, ReplyKind::reply), QStringLiteral("compose: reply prefill"));
        break;
    case ComposeContext::Mode::Kind::replyAll:
        detach(prefillFromOriginal(messageID, ReplyKind::replyAll), QStringLiteral("compose: reply-all prefill"));
        break;
    case ComposeContext::Mode::Kind::forward:
        detach(prefillFromOriginal(messageID, ReplyKind::forward), QStringLiteral("compose: forward prefill"));
        break;
    case ComposeContext::Mode::Kind::draft:
        detach(reopenDraft(messageID), QStringLiteral("compose: reopen draft"));
        break;
    case ComposeContext::Mode::Kind::newMessage:
        break;
    }
}

void ComposePrefill::placeLeadingBody()
{
    // Moves the baseline along with the insertion, so the added text doesn't count as an edit and
    // a later load may still write the body. For the same reason the check doesn't stop a second
    // call, which would insert the text again.
    const std::optional<QString> &text = m_viewModel.m_leadingBody;
    if (!text || !bodyUntouched())
        return;
    QTextCursor cursor(&m_viewModel.editor()->body());
    cursor.movePosition(QTextCursor::Start);
    cursor.insertText(*text);
    m_baseline.body = m_viewModel.editor()->bodyPlainText();
    emit m_viewModel.editor()->bodyChanged();
}

// --- What the user may have edited meanwhile.

void ComposePrefill::captureBaseline()
{
    const ComposeRecipientsModel &recipients = *m_viewModel.recipients();
    // The body is kept as plain text, so a change of formatting alone doesn't count as an edit.
    m_baseline = {m_viewModel.editor()->subject(), recipients.to().values(), recipients.cc().values(),
                  recipients.bcc().values(), m_viewModel.editor()->bodyPlainText()};
}

bool ComposePrefill::subjectUntouched() const
{
    return m_viewModel.editor()->subject() == m_baseline.subject;
}

bool ComposePrefill::recipientsUntouched() const
{
    const ComposeRecipientsModel &recipients = *m_viewModel.recipients();
    // The three lines are judged together, and the order of the tokens counts: one address added
    // to Cc, or two swapped in To, makes all of them touched.
    return recipients.to().values() == m_baseline.to && recipients.cc().values() == m_baseline.cc
           && recipients.bcc().values() == m_baseline.bcc;
}

bool ComposePrefill::bodyUntouched() const
{
    return m_viewModel.editor()->bodyPlainText() == m_baseline.body;
}

void ComposePrefill::setSubject(const QString &subject)
{
    if (!subjectUntouched())
        return;
    m_viewModel.editor()->setSubject(subject);
    // Read back from the editor instead of copied from the argument, so the next comparison is
    // with what the editor really holds.
    m_baseline.subject = m_viewModel.editor()->subject();
}

void ComposePrefill::setRecipients(std::optional<QList<RecipientToken>> to, std::optional<QList<RecipientToken>> cc,
                                   std::optional<QList<RecipientToken>> bcc)
{
    // All or nothing: if the user adds a Cc address while a reply loads, To is not filled either.
    // For an untouched window, a nullopt argument leaves its line as it is, while an empty list
    // clears it.
    if (!recipientsUntouched())
        return;
    ComposeRecipientsModel &recipients = *m_viewModel.recipients();
    if (to)
        recipients.setToTokens(*to);
    if (cc) {
        recipients.setCcTokens(*cc);
        // An empty list doesn't open the line, but it doesn't close one that is already shown
        // either.
        if (!cc->isEmpty())
            recipients.m_showCC = true;
    }
    if (bcc) {
        recipients.setBccTokens(*bcc);
        if (!bcc->isEmpty())
            recipients.m_showBCC = true;
    }
    m_baseline.to = recipients.to().values();
    m_baseline.cc = recipients.cc().values();
    m_baseline.bcc = recipients.bcc().values();
    emit recipients.recipientsChanged();
}

void ComposePrefill::setBodyFromHTML(const QString &html, const QHash<QString, QByteArray> &cidParts,
                                     const QString &fallbackText)
{
    if (!bodyUntouched())
        return;
    ComposeEditorModel &editor = *m_viewModel.editor();
    // The fallback text is used when the import reports failure, so the body is written either way
    // and the baseline below fits both cases.
    if (!ReplyPrefill::importHTML(editor.body(), html, cidParts))
        ComposeText::setPlainBody(editor.body(), fallbackText);
    m_baseline.body = editor.bodyPlainText();
    emit editor.bodyChanged();
}

void ComposePrefill::failed(const QString &logLine, const std::exception &error, const QString &shown)
{
    // `logLine` needs a %1 for the error text. With no `shown`, the user sees the error's own
    // words; includeForwardedAttachments passes a fixed sentence instead.
    qCCritical(lcCompose).noquote() << logLine.arg(errorText(error));
    m_viewModel.showTransientError(shown.isEmpty() ? errorText(error) : shown);
}

// --- Replies and forwards.

orvane::Task<std::optional<Message>> ComposePrefill::loadMessage(QString messageID, QString logLine)
{
    const QPointer<ComposePrefill> self(this);
    // Copied into the coroutine's frame, since m_services goes away with this object while the
    // load may still be waiting.
    const auto fetch = m_services.fetchMessage;
    if (!fetch)
        co_return std::nullopt;
    try {
        co_return co_await fetch(messageID);
    } catch (const std::exception &error) {
        // The error is reported just while the window is there. On success nothing is checked
        // here, so a caller must test its own QPointer as well as the result.
        if (self)
            failed(logLine, error);
    }
    co_return std::nullopt;
}

template<typename T>
orvane::Task<std::optional<T>> ComposePrefill::fetchFor(std::function<orvane::Task<T>(QString)> fetch,
                                                        QString messageID, QString logLine)
{
    const QPointer<ComposePrefill> self(this);
    // A missing service gives an engaged but empty T, so the caller goes on with no names or no
    // rows; nullopt means stop.
    if (!fetch)
        co_return T();
    std::optional<T> answer;
    try {
        answer = co_await fetch(std::move(messageID));
    } catch (const std::exception &error) {
        if (self)
            failed(logLine, error);
        co_return std::nullopt;
    }
    // Unlike loadMessage, this turns a vanished window into nullopt, so reopenDraft can test the
    // result alone before it uses the view model again.
    if (!self)
        co_return std::nullopt;
    co_return answer;
}

orvane::Task<> ComposePrefill::prefillFromOriginal(QString messageID, ReplyKind kind)
{
    const QPointer<ComposePrefill> self(this);
    const auto loaded = co_await loadMessage(messageID, QStringLiteral("Failed to load original message: %1"));
    if (!self || !loaded)
        co_return;
    const Message message = *loaded;
    ComposeViewModel &vm = m_viewModel;
    // Comes before the recipients: the reply-all branch finds the user's own address through the
    // selected account.
    vm.recipients()->setSelectedAccountID(message.accountID);
    setSubject(ReplyPrefill::prefixedSubject(message.subject, kind));
    if (kind != ReplyKind::forward) {
        // The answer joins the original's thread: on the wire (In-Reply-To,
        // References) and for the reply watch.
        vm.m_inReplyTo = message.messageIDRfc5322;
        vm.sending()->setReplyThreadID(message.threadID);
    }

    if (kind == ReplyKind::reply) {
        // Cc and Bcc are passed as nullopt, so what the context put there stays.
        setRecipients(QList{ReplyPrefill::senderToken(message)}, std::nullopt, std::nullopt);
    } else if (kind == ReplyKind::replyAll) {
        // Stays empty when no account has the selected id. Otherwise replyAllCC receives the
        // user's own address along with the message.
        QString own;
        for (const Account &account : m_viewModel.accounts()) {
            if (account.id == vm.recipients()->selectedAccountID()) {
                own = account.email;
                break;
            }
        }
        // The new Cc addresses are added behind those already in the line, because setRecipients
        // replaces a line as a whole.
        setRecipients(QList{ReplyPrefill::senderToken(message)}, vm.recipients()->cc().values() + ReplyPrefill::replyAllCC(message, own),
                      std::nullopt);
    } else if (storedSwitch(prefkeys::forwardIncludeAttachments)) {
        // Awaited, so the quote below is written after the attachments are in. The user can type
        // during this time, which is why the body is tested after the last wait and not at the
        // start.
        co_await includeForwardedAttachments(message);
        if (!self)
            co_return;
    }

    const auto cidParts = co_await cachedInlineParts(message.id);
    if (!self)
        co_return;
    if (kind == ReplyKind::forward || storedSwitch(prefkeys::replyIncludeOriginalText)) {
        // There is no wait between this test and the end of the block, so no edit can come in
        // between the steps.
        if (bodyUntouched()) {
            setBodyFromHTML(ReplyPrefill::quotedHTML(message), cidParts, message.snippet.value_or(QString()));
            // The plain-text part quotes the original with "> " (RFC 3676).
            ComposeText::markQuoteFrom(vm.editor()->body(), ReplyPrefill::attributionLine(message));
            // setBodyFromHTML took its baseline before the quote was marked. Taken again here, it
            // covers any change the marking made to the plain text; otherwise placeLeadingBody
            // could mistake that for an edit and skip its text.
            m_baseline.body = vm.editor()->bodyPlainText();
            placeLeadingBody();
        }
    }

    // Needs the service and the preference, which counts as on when nothing is stored. It doesn't
    // depend on whether the quote was written.
    if (kind != ReplyKind::forward && UserDefaults::standard().boolForKey(prefkeys::prefAiEnabled, true)
        && m_services.generateQuickReplies) {
        // The snippet stands in when there is no body text at all; a body text that is present but
        // empty is used as it is.
        const QString body = message.bodyText.value_or(message.snippet.value_or(QString()));
        const QString sender = message.fromName && !message.fromName->isEmpty() ? *message.fromName : message.fromAddress;
        detach(loadQuickReplies(message.subject.value_or(QString()), body, sender),
               QStringLiteral("compose: quick replies"));
    }
}

orvane::Task<QHash<QString, QByteArray>> ComposePrefill::cachedInlineParts(QString messageID)
{
    // The quoted HTML may show the message's own inline images; they are
    // taken from the attachment cache only, never downloaded for a quote.
    QHash<QString, QByteArray> parts;
    if (!m_services.fetchAttachments)
        co_return parts;
    const auto fetch = m_services.fetchAttachments;
    QList<MessageStore::AttachmentInfo> rows;
    try {
        rows = co_await fetch(messageID);
    } catch (const std::exception &) {
        // A failure is not reported: the quote is still written, just without its inline images.
        co_return parts;
    }
    for (const auto &row : rows) {
        // A part needs a content ID to be referred to and a local path to be read; a row lacking
        // either is passed over, and so is a file that can't be opened.
        if (!row.isInline || !row.contentID || !row.localPath || row.localPath->isEmpty())
            continue;
        QFile file(*row.localPath);
        if (file.open(QIODevice::ReadOnly)) {
            QString contentID = *row.contentID;
            // A Content-ID header has angle brackets, while a cid: link in HTML leaves them out,
            // so they are taken off to make the keys match. "<logo1>" has 7 characters, and mid(1,
            // 5) gives "logo1".
            if (contentID.startsWith(QLatin1Char('<')) && contentID.endsWith(QLatin1Char('>')))
                contentID = contentID.mid(1, contentID.size() - 2);
            parts.insert(contentID, file.readAll());
        }
    }
    co_return parts;
}

orvane::Task<> ComposePrefill::includeForwardedAttachments(Message message)
{
    const QPointer<ComposePrefill> self(this);
    // A copy rather than a pointer into the account list, since it is used after waits during
    // which that list may change.
    std::optional<Account> account;
    for (const Account &candidate : m_viewModel.accounts()) {
        if (candidate.id == message.accountID)
            account = candidate;
    }
    if (!account)
        co_return;
    // The services and the folder are copied before the first wait, so the coroutine doesn't read
    // them from this object afterwards.
    const auto fetchRows = m_services.fetchAttachments;
    const auto fetchData = m_services.fetchAttachmentData;
    const auto fetchAhead = m_services.fetchAttachmentsIntoCache;
    const QString folder = m_services.forwardFolder;
    const QString couldNotLoad = QStringLiteral("Some forwarded attachments could not be loaded.");
    const QString logLine = QStringLiteral("Failed to include forwarded attachments: %1");
    QList<MessageStore::AttachmentInfo> rows;
    try {
        rows = co_await fetchRows(message.id);
    } catch (const std::exception &error) {
        if (self)
            failed(logLine, error, couldNotLoad);
        co_return;
    }
    // Inline parts are left out here and in the loop below; cachedInlineParts supplies them to the
    // quote.
    QStringList forwarded;
    for (const auto &row : std::as_const(rows)) {
        if (!row.isInline)
            forwarded.append(row.id);
    }
    // Several come over one connection rather than a login each.
    if (forwarded.size() > 1 && fetchAhead) {
        // Runs for two or more files; a single one goes straight to the loop. The loop still asks
        // fetchData for every file, whether or not this step ran.
        co_await fetchAhead(message.id, forwarded, *account);
        if (!self)
            co_return;
    }
    for (const auto &row : std::as_const(rows)) {
        if (row.isInline)
            continue;
        QByteArray bytes;
        try {
            // One failure ends the whole loop, and what was added before stays: if the second of
            // three files fails, the first remains attached and the third is not tried.
            bytes = co_await fetchData(message.id, row.id, *account);
        } catch (const std::exception &error) {
            if (self)
                failed(logLine, error, couldNotLoad);
            co_return;
        }
        if (!self)
            co_return;
        // The sender chose the name: only its last, cleaned component is
        // used, inside the private folder.
        const QString fileName = ReplyPrefill::safeFileName(row.filename);
        QString error;
        // The name is built from a new UUID as well as the file name, so two attachments both
        // called report.pdf don't ask for the same path.
        const auto path = ReplyPrefill::writeForwardedCopy(
            folder, ReplyPrefill::forwardedCopyName(freshDraftUUID(), fileName), bytes, &error);
        if (!path) {
            // Does by hand what failed() does, because writeForwardedCopy reports its error as a
            // string and not as an exception.
            qCCritical(lcCompose).noquote() << logLine.arg(error);
            m_viewModel.showTransientError(couldNotLoad);
            co_return;
        }
        ComposeAttachment attachment;
        attachment.id = freshDraftUUID();
        attachment.fileName = fileName;
        attachment.fileURL = QUrl::fromLocalFile(*path);
        // Counts the bytes in hand rather than taking row.size, which may be the size of the
        // encoded part.
        attachment.sizeBytes = bytes.size();
        attachment.mimeType = row.mimeType;
        attachment.data = bytes;
        m_viewModel.attachments()->append(attachment);
    }
}

orvane::Task<> ComposePrefill::loadQuickReplies(QString subject, QString body, QString sender)
{
    const QPointer<ComposePrefill> self(this);
    QuickReplyListModel *model = m_viewModel.quickReplies();
    // The model is watched on its own, and the raw pointer is used after the wait just when this
    // guard is still set.
    const QPointer<QuickReplyListModel> guard(model);
    model->setLoading(true);
    const auto generate = m_services.generateQuickReplies;
    try {
        auto replies = co_await generate(subject, body, sender);
        if (guard)
            model->setReplies(std::move(replies));
    } catch (const std::exception &error) {
        // Quick replies are an extra, so a failure goes to the log at info level and the user is
        // not told.
        qCInfo(lcCompose).noquote() << QStringLiteral("Quick reply generation skipped: %1").arg(errorText(error));
    }
    // Reached after success and failure alike, so the loading state set above always ends while
    // the model exists.
    if (guard)
        model->setLoading(false);
}

// --- Reopened drafts and outbox messages.

ComposeAttachment ComposePrefill::composeAttachment(const MessageStore::AttachmentInfo &row) const
{
    ComposeAttachment attachment;
    attachment.id = row.id;
    attachment.fileName = row.filename;
    // Without a local path this becomes an empty URL.
    attachment.fileURL = QUrl::fromLocalFile(row.localPath.value_or(QString()));
    // Stands only when the file can't be read. For a part stored as 4000 base64 characters, a
    // readable file of 3000 bytes changes this to 3000 below.
    attachment.sizeBytes = row.size;
    attachment.mimeType = row.mimeType;
    if (row.localPath && !row.localPath->isEmpty()) {
        QFile file(*row.localPath);
        if (file.open(QIODevice::ReadOnly)) {
            attachment.data = file.readAll();
            // A server's size is that of the encoded part (base64 grows it
            // by a third): the tile shows what the file holds.
            attachment.sizeBytes = attachment.data->size();
        }
    }
    attachment.isInline = row.isInline;
    attachment.contentID = row.contentID;
    return attachment;
}

orvane::Task<> ComposePrefill::reopenDraft(QString messageID)
{
    const QPointer<ComposePrefill> self(this);
    const QString logLine = QStringLiteral("Failed to parse draft HTML: %1");
    const auto loaded = co_await loadMessage(messageID, logLine);
    if (!self || !loaded)
        co_return;
    const Message message = *loaded;
    // A queued message keeps its recipients' names beside its bare
    // addresses; sending it again without them would drop them from the
    // header fields.
    const auto named = co_await fetchFor(m_services.fetchRecipientNames, message.id, logLine);
    if (!named)
        co_return;
    const QHash<QString, QString> &names = *named;
    ComposeViewModel &vm = m_viewModel;
    vm.recipients()->setSelectedAccountID(message.accountID);
    // A message with an outbox status is edited as that queued message; one without is a plain
    // draft, for which this id is cleared and continueDraft is called instead.
    vm.sending()->setEditingOutboxMessageID(message.outboxStatus ? std::optional(message.id) : std::nullopt);
    vm.m_inReplyTo = message.inReplyTo;
    // A draft goes on as the same row: saving replaces it and sending
    // removes it, so reopening never leaves a second copy behind.
    if (!message.outboxStatus)
        vm.drafts()->continueDraft(message.id);
    // The stored subject is used as it is, with no reply or forward prefix.
    setSubject(message.subject.value_or(QString()));
    // All three lists are given, even empty ones, so the lines end up as stored and nothing from
    // the context remains in them.
    setRecipients(addressTokens(message.toAddresses, names), addressTokens(message.ccAddresses, names),
                  addressTokens(message.bccAddresses, names));
    if (bodyUntouched()) {
        if (message.bodyHTML && !message.bodyHTML->isEmpty()) {
            setBodyFromHTML(*message.bodyHTML, {}, message.bodyText.value_or(QString()));
            // The HTML keeps the text, the plain part its "> " marks.
            ComposeText::restoreQuoteLevels(vm.editor()->body(), message.bodyText.value_or(QString()));
            // Taken again for the same reason as in prefillFromOriginal: the quote levels were
            // restored after setBodyFromHTML had set its baseline.
            m_baseline.body = vm.editor()->bodyPlainText();
        } else {
            ComposeText::setPlainBody(vm.editor()->body(), message.bodyText.value_or(QString()));
            m_baseline.body = vm.editor()->bodyPlainText();
            emit vm.editor()->bodyChanged();
        }
    }

    const auto rows = co_await fetchFor(m_services.fetchAttachments, message.id, logLine);
    if (!rows)
        co_return;
    QList<ComposeAttachment> attachments;
    for (const auto &row : *rows) {
        // A row without a local file has nothing to show or send from here, so it is left out.
        if (row.localPath && !row.localPath->isEmpty())
            attachments.append(composeAttachment(row));
    }
    // Replaces the list where a forward appends to it: the stored rows are the draft's own
    // attachments.
    vm.attachments()->replace(attachments);
    ComposeSendingModel &sending = *vm.sending();
    if (message.scheduledSendAt) {
        // These members are written directly, and the single sendingChanged at the end announces
        // them together.
        sending.m_scheduledDate = *message.scheduledSendAt;
        sending.m_showScheduleSend = true;
    }
    sending.m_requestReadReceipt = message.requestReadReceipt;
    // expiresAt is preferred; expirationDate is used when the first is not set. With neither, the
    // expiry fields are left alone.
    if (const auto expiry = message.expiresAt ? message.expiresAt : message.expirationDate) {
        sending.m_expiryDate = *expiry;
        sending.m_hasExpiry = true;
    }
    emit sending.sendingChanged();
}

} // namespace orvane::ui
