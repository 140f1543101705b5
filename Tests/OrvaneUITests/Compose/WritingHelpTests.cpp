#include "AppStateEngines.h"
#include "InstantComposeServices.h"
#include "ScriptedSpeech.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"

#include "OrvaneCore/Async/Async.h"
#include "OrvaneCore/Async/AsyncResult.h"
#include "OrvaneCore/Settings/UserDefaults.h"
#include "OrvaneCore/Settings/UserFeatureFlags.h"
#include "OrvaneDomain/App/AppState.h"
#include "DesktopState.h"
#include "OrvaneDomain/Repository/MessageRepositoryInterfaces.h"
#include "OrvaneDomain/Writing/WritingStyleAnalyzer.h"
#include "OrvaneUI/Compose/ComposeAttachmentsModel.h"
#include "OrvaneUI/Compose/ComposeDrafts.h"
#include "OrvaneUI/Compose/ComposeEditorModel.h"
#include "OrvaneUI/Compose/ComposeRecipientsModel.h"
#include "OrvaneUI/Compose/ComposeSendingModel.h"
#include "OrvaneUI/Compose/ComposeText.h"
#include "OrvaneUI/Compose/Dictation.h"
#include "OrvaneUI/Compose/QuickReplyListModel.h"
#include "OrvaneUI/Compose/SmartCompose.h"
#include "OrvaneUI/Compose/TemplatePicker.h"

#include <QDir>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickTextDocument>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QTextCursor>


using namespace orvane;
using namespace orvane::ui;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

class FakeDrafts final : public DraftManaging {
public:
    QHash<QString, Message> rows;
    orvane::Task<> insertDraft(Message draft) override { co_await upsertDraft(std::move(draft), {}, {}); }
    orvane::Task<> upsertDraft(Message draft, QHash<QString, QString>, QList<Attachment>) override
    {
        rows.insert(draft.id, draft);
        co_return;
    }
    orvane::Task<> deleteDraft(QString id) override
    {
        rows.remove(id);
        co_return;
    }
};

struct CompletionRequest {
    QString prefix;
    QString context;
    AIService service;
    AsyncResult<QString> answer;
};

Message originalMessage()
{
    Message message;
    message.id = u"orig"_s;
    message.accountID = u"acct"_s;
    message.fromName = u"Ann"_s;
    message.fromAddress = u"a@x"_s;
    message.toAddresses = {u"me@example.org"_s, u"bob@x"_s};
    message.ccAddresses = {u"carl@x"_s};
    message.subject = u"RE: x"_s;
    message.bodyText = u"a<b & c\nd"_s;
    return message;
}

} // namespace

// The compose window's writing help over scripted services on a clock the
// test moves: the prefill of replies, forwards, links and drafts, the quick
// replies, smart compose, dictation, templates and the AI panel's result.
class WritingHelpTests : public QObject {
    Q_OBJECT

    std::unique_ptr<test::TestEnvironment> m_env;
    std::unique_ptr<test::DesktopState> m_state;
    std::shared_ptr<net::ManualContinuousClock> m_clock;
    QPointer<ComposeSession> m_session;
    QObject m_owner;
    FakeDrafts m_drafts;
    QHash<QString, Message> m_messages;
    QList<MessageStore::AttachmentInfo> m_attachmentRows;
    QHash<QString, QByteArray> m_attachmentData;
    QList<QStringList> m_fetchedAhead; // the ids of each fetch into the cache
    std::optional<AsyncResult<void>> m_loadGate;
    QList<std::shared_ptr<CompletionRequest>> m_completions;
    // The real engine over scripted speech faces.
    std::unique_ptr<test::SpeechScript> m_speech;
    std::unique_ptr<VoiceEngine> m_voice;
    QList<EmailTemplate> m_templates;
    QStringList m_templateUses;

    ComposeHelpServices helpServices()
    {
        ComposeHelpServices help;
        help.fetchMessage = [this](QString id) -> orvane::Task<std::optional<Message>> {
            if (m_loadGate)
                co_await *m_loadGate;
            co_return m_messages.contains(id) ? std::optional(m_messages.value(id)) : std::nullopt;
        };
        help.fetchAttachments = [this](QString) -> orvane::Task<QList<MessageStore::AttachmentInfo>> {
            co_return m_attachmentRows;
        };
        help.fetchAttachmentData = [this](QString, QString attachmentID, Account) -> orvane::Task<QByteArray> {
            if (!m_attachmentData.contains(attachmentID))
                throw std::runtime_error("download failed");
            co_return m_attachmentData.value(attachmentID);
        };
        help.fetchAttachmentsIntoCache = [this](QString, QStringList attachmentIDs, Account) -> orvane::Task<> {
            m_fetchedAhead.append(attachmentIDs);
            co_return;
        };
        help.fetchTemplates = [this]() -> orvane::Task<QList<EmailTemplate>> { co_return m_templates; };
        help.recordTemplateUsage = [this](EmailTemplate used) -> orvane::Task<> {
            m_templateUses.append(used.id);
            co_return;
        };
        help.generateQuickReplies = [](QString subject, QString, QString sender) -> orvane::Task<QList<AIQuickReply>> {
            co_return QList<AIQuickReply>{
                AIQuickReply(u"Thanks, "_s + sender + u", noted."_s, ReplyTone::professional, 0.9),
                AIQuickReply(u"Great to hear about "_s + subject + u"!\nTalk soon."_s, ReplyTone::friendly, 0.8),
                AIQuickReply(u"OK."_s, ReplyTone::concise, 0.7)};
        };
        help.suggestCompletion = [this](QString prefix, QString context, std::optional<QString>,
                                        AIService service) -> orvane::Task<QString> {
            auto request = std::make_shared<CompletionRequest>(CompletionRequest{prefix, context, service, {}});
            m_completions.append(request);
            co_return co_await request->answer;
        };
        help.voice = m_voice.get();
        help.forwardFolder = m_env->runtimeDir() + u"/orvane-forward"_s;
        return help;
    }

    ComposeViewModel &open(std::optional<ComposeContext> context)
    {
        m_state->setComposeContext(std::move(context));
        ComposeServices services = test::instantComposeServices(m_env->root(), m_clock);
        services.drafts = &m_drafts;
        services.help = helpServices();
        m_session = test::openComposeSession(*m_state, services, &m_owner);
        m_session->windowShown();
        return *m_session->viewModel();
    }

    void type(ComposeViewModel &vm, const QString &text)
    {
        QTextCursor cursor(&vm.editor()->body());
        cursor.movePosition(QTextCursor::End);
        cursor.insertText(text);
        vm.editor()->bodyEdited();
    }

    static ComposeContext contextFor(ComposeContext::Mode mode)
    {
        ComposeContext context;
        context.mode = std::move(mode);
        return context;
    }

private Q_SLOTS:
    void init()
    {
        m_env = std::make_unique<test::TestEnvironment>();
        m_state = std::make_unique<test::DesktopState>(test::desktopAccountManager(), test::processStore());
        Account account{.id = u"acct"_s, .email = u"me@example.org"_s, .displayName = u"Me"_s,
                        .imapHost = u"imap.example.org"_s, .imapPort = 993, .smtpHost = u"smtp.example.org"_s,
                        .smtpPort = 587};
        m_state->setAccounts({account});
        m_clock = std::make_shared<net::ManualContinuousClock>();
        m_drafts.rows.clear();
        m_messages = {{u"orig"_s, originalMessage()}};
        m_attachmentRows.clear();
        m_attachmentData.clear();
        m_loadGate.reset();
        m_completions.clear();
        m_voice.reset();
        m_speech = std::make_unique<test::SpeechScript>();
        m_voice = std::make_unique<VoiceEngine>(test::scriptedServices(*m_speech));
        m_templates.clear();
        m_templateUses.clear();
    }
    void cleanup()
    {
        for (const auto &request : std::as_const(m_completions))
            request->answer.setValue(QString());
        if (m_loadGate)
            m_loadGate->setValue();
        QVERIFY(test::closeAndFinish(m_session, *m_clock));
        QTRY_COMPARE(runningDetachedTasks(), 0);
        m_voice.reset();
        m_state.reset();
        m_env.reset();
    }

    // A reply: prefixed subject, the sender as the one To token, the quote
    // as the body, then three chips; a chip's whole text replaces the body.
    void replyQuotesAndOffersChips()
    {
        ComposeViewModel &vm = open(contextFor(ComposeContext::Mode::reply(u"orig"_s)));
        QTRY_COMPARE(vm.quickReplies()->rowCount(), 3);
        QVERIFY(!vm.quickReplies()->isLoading());
        QCOMPARE(vm.editor()->subject(), u"Re: RE: x"_s);
        QCOMPARE(vm.recipients()->to().values(), (QList<RecipientToken>{{u"a@x"_s, u"Ann"_s, u"a@x"_s}}));
        QVERIFY(vm.editor()->hasSignature());
        const QString body = vm.editor()->bodyPlainText();
        QVERIFY2(body.contains(u", Ann <a@x> wrote:"_s) && body.contains(u"a<b & c"_s) && body.endsWith(u"d"_s),
                 qPrintable(body));
        const QModelIndex chip = vm.quickReplies()->index(2);
        QCOMPARE(chip.data(QuickReplyListModel::HelpTextRole).toString(), u"Use this quick reply (concise)"_s);

        vm.useQuickReply(vm.quickReplies()->index(1).data(QuickReplyListModel::IdRole).toString());
        QCOMPARE(vm.editor()->bodyPlainText(), u"Great to hear about RE: x!\nTalk soon."_s);
        QCOMPARE(vm.quickReplies()->rowCount(), 0);
    }

    // The triage panel's quick reply starts the reply's body, above the
    // quote that arrives later, as the window takes it when it opens.
    void leadingBodyStaysAboveTheQuote()
    {
        m_loadGate.emplace();
        ComposeViewModel &vm = open(contextFor(ComposeContext::Mode::reply(u"orig"_s)));
        vm.takeLeadingBody(u"Sounds good, see you then."_s);
        QCOMPARE(vm.editor()->bodyPlainText(), u"Sounds good, see you then."_s);
        m_loadGate->setValue();
        QTRY_VERIFY(vm.editor()->bodyPlainText().contains(u", Ann <a@x> wrote:"_s));
        const QString body = vm.editor()->bodyPlainText();
        QVERIFY2(body.startsWith(u"Sounds good, see you then.\n"_s), qPrintable(body));
        QVERIFY(body.indexOf(u"Sounds good"_s) < body.indexOf(u"wrote:"_s));
        QCOMPARE(body.count(u"Sounds good"_s), 1);
    }

    // A reply to a message at hand is quoted before the window's editor
    // gives its document: the editor shows the quote, and the triage
    // panel's quick reply still starts it.
    void theEditorTakesWhatWasWrittenBeforeIt()
    {
        ComposeViewModel &vm = open(contextFor(ComposeContext::Mode::reply(u"orig"_s)));
        QTRY_VERIFY(vm.editor()->bodyPlainText().contains(u", Ann <a@x> wrote:"_s));
        QQmlEngine engine;
        QQmlComponent component(&engine);
        component.setData("import QtQuick\nTextEdit { textFormat: TextEdit.RichText }", QUrl());
        std::unique_ptr<QObject> editor(component.create());
        QVERIFY2(editor, qPrintable(component.errorString()));
        auto *document = editor->property("textDocument").value<QQuickTextDocument *>();
        QVERIFY(document);
        vm.editor()->setBodyDocument(document);
        QCOMPARE(&vm.editor()->body(), document->textDocument());
        QVERIFY2(vm.editor()->bodyPlainText().contains(u", Ann <a@x> wrote:"_s), qPrintable(vm.editor()->bodyPlainText()));
        vm.takeLeadingBody(u"Sounds good, see you then."_s);
        const QString body = vm.editor()->bodyPlainText();
        QVERIFY2(body.startsWith(u"Sounds good, see you then."_s) && body.contains(u"wrote:"_s), qPrintable(body));
        vm.editor()->setBodyDocument(nullptr);
    }

    void replyAllAndDismiss()
    {
        ComposeViewModel &vm = open(contextFor(ComposeContext::Mode::replyAll(u"orig"_s)));
        QTRY_COMPARE(vm.quickReplies()->rowCount(), 3);
        QStringList cc;
        for (const RecipientToken &token : vm.recipients()->ccTokens()->values())
            cc.append(token.email);
        QCOMPARE(cc, (QStringList{u"bob@x"_s, u"carl@x"_s}));
        QVERIFY(vm.recipients()->property("showCC").toBool());
        const QString body = vm.editor()->bodyPlainText();
        vm.dismissQuickReplies();
        QCOMPARE(vm.quickReplies()->rowCount(), 0);
        QCOMPARE(vm.editor()->bodyPlainText(), body);
    }

    // A field of the link that lists several addresses gives a token for
    // each: one token of the whole list would go to the server as one
    // address, which it refuses.
    void mailtoFillsAtOnce()
    {
        ComposeContext context;
        context.mailto = QUrl(u"mailto:a@x,%22Doe,%20Jo%22%20%3Cjo@x%3E?CC=b@x,c@x&SUBJECT=Hi&body=Yo"_s);
        ComposeViewModel &vm = open(context);
        QCOMPARE(vm.recipients()->to().values(),
                 (QList<RecipientToken>{{u"a@x"_s, QString(), u"a@x"_s}, {u"jo@x"_s, u"Doe, Jo"_s, u"jo@x"_s}}));
        const QList<RecipientToken> cc = vm.recipients()->ccTokens()->values();
        QCOMPARE(cc, (QList<RecipientToken>{{u"b@x"_s, QString(), u"b@x"_s}, {u"c@x"_s, QString(), u"c@x"_s}}));
        QVERIFY(vm.recipients()->property("showCC").toBool());
        QCOMPARE(vm.editor()->subject(), u"Hi"_s);
        QCOMPARE(vm.editor()->bodyPlainText(), u"Yo"_s);
        QCOMPARE(vm.recipients()->selectedAccountID(), std::optional(u"acct"_s));
    }

    // A load that ends after the user typed leaves what the user typed.
    void lateLoadKeepsUserEdits()
    {
        m_loadGate.emplace();
        ComposeViewModel &vm = open(contextFor(ComposeContext::Mode::reply(u"orig"_s)));
        vm.editor()->setSubject(u"My own subject"_s);
        type(vm, u"Typed first."_s);
        m_loadGate->setValue();
        QTRY_COMPARE(vm.recipients()->to().values().size(), 1);
        QTRY_COMPARE(vm.quickReplies()->rowCount(), 3);
        QCOMPARE(vm.editor()->subject(), u"My own subject"_s);
        QCOMPARE(vm.editor()->bodyPlainText(), u"Typed first."_s);
    }

    // Forwarded copies: inline parts stay behind, a hostile name is cut to
    // its last component inside the private folder, files 0600; a failed
    // download stops the rest and says so, and the quote still comes.
    void forwardCopiesAttachmentsSafely()
    {
        m_attachmentRows = {
            {.id = u"a1"_s, .filename = u"../../x.pdf"_s, .mimeType = u"application/pdf"_s, .size = 5},
            {.id = u"a2"_s, .filename = u"logo.png"_s, .mimeType = u"image/png"_s, .size = 3, .isInline = true},
            {.id = u"a3"_s, .filename = u"lost.bin"_s, .mimeType = u"application/octet-stream"_s, .size = 1},
            {.id = u"a4"_s, .filename = u"never.bin"_s, .mimeType = u"application/octet-stream"_s, .size = 1},
        };
        m_attachmentData = {{u"a1"_s, QByteArray("%PDF\0", 5)}, {u"a2"_s, "png"}, {u"a4"_s, "z"}};
        ComposeViewModel &vm = open(contextFor(ComposeContext::Mode::forward(u"orig"_s)));
        QTRY_VERIFY(vm.editor()->bodyPlainText().contains(u"wrote:"_s));
        QCOMPARE(vm.editor()->subject(), u"Fwd: RE: x"_s);
        QCOMPARE(vm.attachments()->values().size(), 1);
        const ComposeAttachment &copy = vm.attachments()->values().first();
        QCOMPARE(copy.fileName, u"x.pdf"_s);
        QCOMPARE(copy.data, std::optional(QByteArray("%PDF\0", 5)));
        const QFileInfo file(copy.fileURL.toLocalFile());
        QCOMPARE(file.absolutePath(), QFileInfo(m_env->runtimeDir() + u"/orvane-forward"_s).absoluteFilePath());
        QVERIFY2(QRegularExpression(u"^orvane-forward-[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}-x\\.pdf$"_s)
                     .match(file.fileName())
                     .hasMatch(),
                 qPrintable(file.fileName()));
        QCOMPARE(file.permissions() & 0x0777, QFileDevice::ReadUser | QFileDevice::WriteUser);
        QCOMPARE(m_state->transientError(), std::optional(u"Some forwarded attachments could not be loaded."_s));
        QCOMPARE(vm.quickReplies()->rowCount(), 0);
        // The forwarded ones were fetched ahead together, over one connection.
        QCOMPARE(m_fetchedAhead, (QList<QStringList>{{u"a1"_s, u"a3"_s, u"a4"_s}}));
    }

    // A reopened draft goes on as its own row: edits replace it, so one
    // row is left. An outbox row is edited in place and not adopted.
    void reopenedDraftStaysOneRow()
    {
        Message draft = originalMessage();
        draft.id = u"draft-1"_s;
        draft.isDraft = true;
        draft.bodyHTML = u"<p>Draft <b>body</b></p>"_s;
        draft.requestReadReceipt = true;
        m_messages.insert(draft.id, draft);
        m_drafts.rows.insert(draft.id, draft);
        // A synchronised draft's row carries the encoded part's size: 200
        // bytes travel as 272 base64 characters.
        const QString stored = m_env->root() + u"/notes.txt"_s;
        QFile notes(stored);
        QVERIFY(notes.open(QIODevice::WriteOnly));
        notes.write(QByteArray(200, 'n'));
        notes.close();
        m_attachmentRows = {{.id = u"n1"_s, .filename = u"notes.txt"_s, .mimeType = u"text/plain"_s, .size = 272,
                             .localPath = stored}};
        ComposeViewModel &vm = open(contextFor(ComposeContext::Mode::draft(u"draft-1"_s)));
        QTRY_COMPARE(vm.drafts()->autosavedDraftID(), std::optional(u"draft-1"_s));
        QTRY_COMPARE(vm.attachments()->values().size(), 1);
        QCOMPARE(vm.attachments()->values().first().sizeBytes, 200);
        QTRY_VERIFY(vm.sending()->property("requestReadReceipt").toBool());
        QCOMPARE(vm.editor()->bodyPlainText(), u"Draft body"_s);
        QCOMPARE(vm.editor()->subject(), u"RE: x"_s);
        type(vm, u" more"_s);
        m_clock->advance(2s);
        QTRY_COMPARE(m_drafts.rows.value(u"draft-1"_s).bodyText, std::optional(u"Draft body more"_s));
        m_session->windowClosed();
        m_clock->advance(10s);
        QTRY_VERIFY(!m_session);
        QCOMPARE(m_drafts.rows.size(), 1);
    }

    // What a reopened draft fills in after the window is shown reaches the
    // window: the options sent with the message are set behind the sending
    // part's setters, and the part still announces them. The draft has no
    // addresses, so that no change of the Send gate announces them instead.
    void reopenedDraftAnnouncesItsSendOptions()
    {
        Message draft = originalMessage();
        draft.id = u"draft-2"_s;
        draft.isDraft = true;
        draft.toAddresses.clear();
        draft.ccAddresses.clear();
        draft.requestReadReceipt = true;
        draft.scheduledSendAt = QDateTime(QDate(2031, 2, 3), QTime(9, 0), Qt::UTC);
        m_messages.insert(draft.id, draft);
        m_loadGate.emplace();
        ComposeViewModel &vm = open(contextFor(ComposeContext::Mode::draft(u"draft-2"_s)));
        QCoreApplication::processEvents();
        QSignalSpy sending(vm.sending(), &ComposeSendingModel::sendingChanged);
        m_loadGate->setValue();
        QTRY_COMPARE(vm.editor()->subject(), u"RE: x"_s);
        QTRY_VERIFY(vm.sending()->showScheduleSend());
        QVERIFY(!sending.isEmpty());
        QVERIFY(vm.sending()->requestReadReceipt());
        QCOMPARE(vm.sending()->scheduledDate(), *draft.scheduledSendAt);
    }

    // A reply to a long message marks its quote in one edit: marked a
    // paragraph at a time, each laid the document out and told every reader
    // of the body again, and a reply to a message of a few thousand
    // paragraphs held the window for minutes.
    void aLongQuoteIsMarkedInOneEdit()
    {
        Message original = originalMessage();
        QString html;
        for (int i = 0; i < 3000; ++i)
            html += u"<p>line %1 of the report</p>"_s.arg(i);
        original.bodyHTML = html;
        m_messages.insert(original.id, original);
        m_loadGate.emplace();
        ComposeViewModel &vm = open(contextFor(ComposeContext::Mode::reply(u"orig"_s)));
        QSignalSpy told(vm.editor(), &ComposeEditorModel::bodyChanged);
        m_loadGate->setValue();
        QTRY_VERIFY(vm.editor()->bodyPlainText().contains(u"wrote:"_s));
        const QString body = vm.editor()->bodyPlainText();
        QVERIFY2(body.contains(u"\n> line 0 of the report\n"_s) && body.endsWith(u"\n> line 2999 of the report"_s),
                 qPrintable(body.right(200)));
        QVERIFY2(told.size() < 20, qPrintable(QString::number(told.size())));
    }

    // A reply kept as a draft and reopened quotes its original with "> "
    // in its plain text as it did before it was kept.
    void reopenedReplyKeepsItsQuoteMarks()
    {
        ComposeViewModel &vm = open(contextFor(ComposeContext::Mode::reply(u"orig"_s)));
        QTRY_VERIFY(vm.editor()->bodyPlainText().contains(u"wrote:"_s));
        QTextCursor cursor(&vm.editor()->body());
        cursor.insertText(u"Noted.\n> my own line"_s);
        vm.editor()->bodyEdited();
        const QString written = vm.editor()->bodyPlainText();
        QVERIFY2(written.contains(u"\n> a<b & c\n> d"_s), qPrintable(written));
        m_clock->advance(2s);
        QTRY_COMPARE(m_drafts.rows.size(), 1);
        Message kept = m_drafts.rows.begin().value();
        QCOMPARE(kept.bodyText, std::optional(written));
        QVERIFY(test::closeAndFinish(m_session, *m_clock));

        m_messages.insert(kept.id, kept);
        ComposeViewModel &reopened = open(contextFor(ComposeContext::Mode::draft(kept.id)));
        QTRY_COMPARE(reopened.editor()->subject(), kept.subject.value_or(QString()));
        QTRY_COMPARE(reopened.editor()->bodyPlainText(), written);
    }

    void reopenedOutboxRowIsEditedNotAdopted()
    {
        Message queued = originalMessage();
        queued.id = u"out-1"_s;
        queued.outboxStatus = OutboxStatus::sent;
        m_messages.insert(queued.id, queued);
        ComposeViewModel &vm = open(contextFor(ComposeContext::Mode::draft(u"out-1"_s)));
        QTRY_COMPARE(vm.editor()->subject(), u"RE: x"_s);
        QVERIFY(vm.drafts()->autosavedDraftID() != std::optional(u"out-1"_s));
    }

    // Three quick edits make one request, 400 ms after the last, with the
    // subject and To addresses as context; Tab appends, Escape hides.
    void smartComposeDebouncesAndAccepts()
    {
        ComposeViewModel &vm = open(std::nullopt);
        vm.editor()->setSubject(u"Plans"_s);
        vm.recipients()->setToTokens({{u"a@x"_s, QString(), u"a@x"_s}, {u"b@x"_s, QString(), u"b@x"_s}});
        UserDefaults::standard().set(u"ai.preferredService"_s, u"nonsense"_s);
        type(vm, u"Hello there"_s); // 11 characters: nothing is asked
        m_clock->advance(1s);
        QCoreApplication::processEvents();
        QVERIFY(m_completions.isEmpty());
        for (const QString &more : {u","_s, u" Ann"_s, u"."_s}) {
            type(vm, more);
            m_clock->advance(300ms);
            QCoreApplication::processEvents();
        }
        QVERIFY(m_completions.isEmpty());
        m_clock->advance(100ms);
        QTRY_COMPARE(m_completions.size(), 1);
        QCOMPARE(m_completions.first()->prefix, u"Hello there, Ann."_s);
        QCOMPARE(m_completions.first()->context, u"Subject: Plans\nRecipients: a@x, b@x"_s);
        QVERIFY(m_completions.first()->service == AIService::claude);
        m_completions.first()->answer.setValue(u"  See you soon. "_s);
        QTRY_COMPARE(vm.smartCompose()->suggestion(), u"  See you soon. "_s);

        QVERIFY(vm.smartCompose()->accept());
        QCOMPARE(vm.editor()->bodyPlainText(), u"Hello there, Ann. See you soon."_s);
        QVERIFY(vm.smartCompose()->suggestion().isEmpty());
        QVERIFY(!vm.smartCompose()->accept());
        QVERIFY(!vm.smartCompose()->dismiss());
    }

    // With "My Writing Style" on, the stored profile's addition follows the
    // context; a string under the key is no profile.
    void smartComposeAddsTheStoredStyle()
    {
        UserFeatureFlags::standard().setEnabled(true, UserFeatureFlag::myWritingStyle);
        WritingStyleAnalyzer::store({u"warm"_s, {}, {}, {}, u"Be warm."_s});
        ComposeViewModel &vm = open(std::nullopt);
        vm.editor()->setSubject(u"Plans"_s);
        type(vm, u"Twelve chars"_s);
        m_clock->advance(400ms);
        QTRY_COMPARE(m_completions.size(), 1);
        QCOMPARE(m_completions[0]->context, u"Subject: Plans\nRecipients: \n\nWriting style profile:\nBe warm."_s);

        UserDefaults::standard().set(WritingStyleAnalyzer::profileDefaultsKey,
                                     uR"({"tone":"t","greetings":[],"signOffs":[],"vocabulary":[],"systemPromptAddition":"s"})"_s);
        type(vm, u"!"_s);
        m_clock->advance(400ms);
        QTRY_COMPARE(m_completions.size(), 2);
        QCOMPARE(m_completions[1]->context, u"Subject: Plans\nRecipients: "_s);
    }

    // An answer to a body that changed since is dropped; a short body
    // clears the offer on screen.
    void smartComposeDropsStaleAnswers()
    {
        ComposeViewModel &vm = open(std::nullopt);
        type(vm, u"Twelve chars"_s);
        m_clock->advance(400ms);
        QTRY_COMPARE(m_completions.size(), 1);
        m_completions[0]->answer.setValue(u"First offer."_s);
        QTRY_COMPARE(vm.smartCompose()->suggestion(), u"First offer."_s);

        type(vm, u" more"_s);
        m_clock->advance(400ms);
        QTRY_COMPARE(m_completions.size(), 2);
        type(vm, u"!"_s); // typed while the request was out
        m_completions[1]->answer.setValue(u"Late offer."_s);
        QCoreApplication::processEvents();
        QCOMPARE(vm.smartCompose()->suggestion(), u"First offer."_s);

        QVERIFY(vm.smartCompose()->dismiss());
        QVERIFY(vm.smartCompose()->suggestion().isEmpty());
        m_clock->advance(400ms);
        QTRY_COMPARE(m_completions.size(), 3);
        m_completions[2]->answer.setValue(u"Back again."_s);
        QTRY_COMPARE(vm.smartCompose()->suggestion(), u"Back again."_s);
        ComposeText::setPlainBody(vm.editor()->body(), u"short"_s);
        vm.editor()->bodyEdited();
        QVERIFY(vm.smartCompose()->suggestion().isEmpty());
    }

    // Growing partial transcripts leave one copy, after one space.
    void dictationKeepsOneCopy()
    {
        // Outside a test host, where the engine grants dictation.
        m_env->setEnv("ORVANE_TESTING", "0");
        ComposeViewModel &vm = open(std::nullopt);
        type(vm, u"Dear Ann,"_s);
        vm.dictation()->toggle();
        QTRY_VERIFY(vm.dictation()->isVoiceComposing());
        QTRY_VERIFY(m_voice->state() == VoiceEngineState::listening);
        for (const QString &partial : {u"thanks"_s, u"thanks for"_s, u"thanks for everything"_s})
            m_speech->report(0, speech::RecognitionResult{partial, false});
        QTRY_COMPARE(vm.editor()->bodyPlainText(), u"Dear Ann, thanks for everything"_s);
        vm.dictation()->toggle();
        QVERIFY(!vm.dictation()->isVoiceComposing());
        QVERIFY(m_voice->state() == VoiceEngineState::idle);
        QVERIFY(m_speech->events.contains(u"cancel"_s));
        // A transcript that arrives after the stop changes nothing.
        m_speech->report(0, speech::RecognitionResult{u"thanks for everything and more"_s, false});
        QCoreApplication::processEvents();
        QCOMPARE(vm.editor()->bodyPlainText(), u"Dear Ann, thanks for everything"_s);
    }

    // In a test host, or without a recogniser, the engine refuses: the
    // button stays off.
    void dictationRefused_data()
    {
        QTest::addColumn<bool>("testHost");
        QTest::newRow("test host") << true;
        QTest::newRow("no recogniser") << false;
    }
    void dictationRefused()
    {
        QFETCH(bool, testHost);
        if (!testHost) {
            m_env->setEnv("ORVANE_TESTING", "0");
            m_voice = std::make_unique<VoiceEngine>(test::scriptedServices(*m_speech, false));
        }
        ComposeViewModel &vm = open(std::nullopt);
        QSignalSpy changes(vm.dictation(), &Dictation::isVoiceComposingChanged);
        vm.dictation()->toggle();
        QTRY_VERIFY(m_voice->state() == VoiceEngineState::unavailable);
        QCoreApplication::processEvents();
        QVERIFY(changes.isEmpty());
        QVERIFY(!vm.dictation()->isVoiceComposing());
        QVERIFY(m_speech->handlers.isEmpty());
    }

    // The picker fills placeholders and closes; the menu fills them too.
    void templatesFromPickerAndMenu()
    {
        EmailTemplate filled;
        filled.id = u"t1"_s;
        filled.name = u"Thanks"_s;
        filled.subject = u"For {{name}}"_s;
        filled.bodyText = u"Hi {{name}}, {{signature}} <{{email}}>"_s;
        EmailTemplate plain;
        plain.id = u"t2"_s;
        plain.name = u"Plain"_s;
        plain.bodyText = u"Hi {{name}}"_s;
        m_templates = {filled, plain};
        ComposeViewModel &vm = open(std::nullopt);
        vm.editor()->setSubject(u"Kept"_s);
        vm.recipients()->setToTokens({{u"ann@x"_s, u"Ann"_s, u"ann@x"_s}});
        TemplatePicker *picker = vm.templatePicker();
        picker->reload();
        QTRY_COMPARE(picker->templates().size(), 2);
        picker->setShowTemplatePicker(true);
        type(vm, u"quoted text"_s);
        picker->pickTemplate(u"t1"_s);
        QVERIFY(!picker->showTemplatePicker());
        QCOMPARE(vm.editor()->subject(), u"For Ann"_s);
        QCOMPARE(vm.editor()->bodyPlainText(), u"Hi Ann, Me <me@example.org>"_s);

        picker->applyTemplateFromMenu(u"t2"_s);
        QCOMPARE(vm.editor()->subject(), u"For Ann"_s);
        QCOMPARE(vm.editor()->bodyPlainText(), u"Hi Ann"_s);
        QTRY_COMPARE(m_templateUses, (QStringList{u"t1"_s, u"t2"_s}));
    }

    void aiResultInsertsOrReplaces()
    {
        ComposeViewModel &vm = open(std::nullopt);
        vm.editor()->setSubject(u"S"_s);
        vm.applyAIResult(false, u"Generated"_s);
        QCOMPARE(vm.editor()->bodyPlainText(), u"\n\nGenerated"_s);
        type(vm, u" tail"_s);
        vm.applyAIResult(true, u"Only this"_s);
        QCOMPARE(vm.editor()->bodyPlainText(), u"Only this"_s);
        QCOMPARE(vm.editor()->subject(), u"S"_s);
    }
};

ORVANE_TEST_CLASS(WritingHelpTests)
#include "WritingHelpTests.moc"
