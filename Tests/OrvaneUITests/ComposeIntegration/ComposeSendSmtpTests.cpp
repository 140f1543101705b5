#include "AppStateEngines.h"
#include "AwaitTask.h"
#include "InstantComposeServices.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"
#include "TestKeyring.h"
#include "TestServers.h"
#include "ProcessViewServices.h"
#include "ProcessStores.h"

#include "OrvaneCore/Async/Async.h"
#include "OrvaneCore/Settings/UserDefaults.h"
#include "OrvaneData/Database/DatabaseConnection.h"
#include "OrvaneData/Records/Attachment.h"
#include "OrvaneData/Records/EmailTemplate.h"
#include "OrvaneData/Records/RecordStore.h"
#include "OrvaneData/Records/SendIdentity.h"
#include "OrvaneData/Records/WatchForReply.h"
#include "OrvaneData/Store/DatabaseManager.h"
#include "OrvaneDomain/App/AppState.h"
#include "OrvaneDomain/Outbox/OutboxManager.h"
#include "OrvaneDomain/Repository/MessageRepository.h"
#include "OrvaneDomain/Scheduling/WatchForReplyManager.h"
#include "OrvaneNetwork/IMAP/IMAPProvider.h"
#include "OrvaneNetwork/MIME/MIMEParser.h"
#include "OrvaneNetwork/SMTP/SMTPProvider.h"
#include "OrvaneNetwork/Timing/ManualContinuousClock.h"
#include "OrvaneUI/Compose/ComposeAttachmentsModel.h"
#include "OrvaneUI/Compose/ComposeDrafts.h"
#include "OrvaneUI/Compose/ComposeEditorModel.h"
#include "OrvaneUI/Compose/ComposeEncryptionModel.h"
#include "OrvaneUI/Compose/ComposeRecipientsModel.h"
#include "OrvaneUI/Compose/ComposeSendingModel.h"
#include "OrvaneUI/Compose/ComposeSession.h"
#include "OrvaneUI/Compose/TemplatePicker.h"
#include "OrvaneUI/ComposeWidgets/RichTextEditorModel.h"
#include "OrvaneUI/ComposeWidgets/TokenFieldModel.h"
#include "OrvaneUI/Outbox/OutboxItemModel.h"
#include "OrvaneUI/Support/AppPalettes.h"
#include "OrvaneUI/Support/ViewServices.h"

#include <QGuiApplication>
#include <QLocale>
#include <QScopeGuard>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QMimeData>
#include <QRegularExpression>
#include <QTest>
#include <QTextCursor>
#include <QTimer>

using namespace orvane;
using namespace orvane::ui;
using orvane::test::awaitTask;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

const QString senderAddress = u"alice@example.com"_s;
// A small PNG: signature and IHDR are all the image sniffing looks at.
const QByteArray pngBytes = QByteArray::fromHex("89504e470d0a1a0a0000000d49484452000000010000000108060000001f15c489");

// A whole 1x1 PNG, as a clipboard holds one.
QByteArray validPNG()
{
    QImage pixel(1, 1, QImage::Format_ARGB32);
    pixel.fill(Qt::red);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    pixel.save(&buffer, "PNG");
    return png;
}

QString header(const MIMEParser::ParsedMessage &message, const QString &name)
{
    return message.headers.value(name.toLower()).trimmed();
}

} // namespace

// A message written in the compose window leaves through the real outbox,
// its SMTP engine and aiosmtpd; each test reads what arrived on the wire.
class ComposeSendSmtpTests : public QObject {
    Q_OBJECT

    std::unique_ptr<test::TestEnvironment> m_env;
    std::unique_ptr<test::SmtpServer> m_smtp;
    std::shared_ptr<imap::IMAPProvider> m_provider;
    std::unique_ptr<test::DesktopState> m_state;
    std::shared_ptr<net::ManualContinuousClock> m_clock;
    QPointer<ComposeSession> m_session;
    QObject m_owner;

    ComposeViewModel &openWindow(const std::function<void(ComposeServices &)> &adjust = {})
    {
        // The window's reminders go to a manager of the test's own.
        ViewServices engines;
        engines.watchForReply = std::make_shared<WatchForReplyManager>(DatabaseManager::shared());
        ComposeServices services = ComposeServices::standard(test::withProcessEngines(engines));
        if (adjust)
            adjust(services);
        services.clock = m_clock;
        services.inlineImageFolder = m_env->root() + u"/runtime/orvane-inline"_s;
        m_session = test::openComposeSession(*m_state, services, &m_owner);
        m_session->windowShown();
        return *m_session->viewModel();
    }

    void write(ComposeViewModel &vm, const QString &subject)
    {
        vm.recipients()->setToTokens({{u"bob@example.org"_s, u"Bob"_s, u"bob@example.org"_s}});
        vm.editor()->setSubject(subject);
        QTextCursor cursor(&vm.editor()->body());
        cursor.insertText(u"The figures are in."_s);
        vm.editor()->insertLink(u"https://e.com/r?a=1&b=2"_s, u"report"_s);
        vm.editor()->bodyEdited();
    }

    // Send Now from the undo overlay, then the message as it arrived.
    std::optional<QByteArray> sendAndReceive(ComposeViewModel &vm)
    {
        const qsizetype before = m_smtp->receivedMessages().size();
        vm.sending()->send();
        if (!QTest::qWaitFor([&] { return vm.sending()->showUndoOverlay(); }, test::kWaitMs))
            return std::nullopt;
        vm.sending()->sendNowFromUndoOverlay();
        if (!QTest::qWaitFor([&] { return m_smtp->receivedMessages().size() > before; }, 30000))
            return std::nullopt;
        return m_smtp->receivedMessages().value(before);
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_env = std::make_unique<test::TestEnvironment>();
        m_smtp = std::make_unique<test::SmtpServer>();
        QString error;
        QVERIFY2(m_smtp->start(&error, {u"--refuse-recipient"_s, u"nobody@example.org"_s}), qPrintable(error));

        auto &database = DatabaseManager::shared();
        database.close();
        database.configureForTesting(m_env->root() + u"/compose.sqlite"_s,
                                     "x'2B7E151628AED2A6ABF7158809CF4F3C2B7E151628AED2A6ABF7158809CF4F3C'");
        awaitTask(database.initialize());
        Account account{.id = u"acct"_s, .email = senderAddress, .displayName = u"Alice"_s, .imapHost = u"127.0.0.1"_s,
                        .imapPort = 993, .smtpHost = m_smtp->host(), .smtpPort = int(m_smtp->port())};
        awaitTask(database.write([account](DatabaseConnection &db) { records::insert(db, account); }));
        m_state = std::make_unique<test::DesktopState>(test::desktopAccountManager(), test::processStore());
        m_state->setAccounts({account});

        // Submission only: the engine's IMAP side is never reached.
        auto smtp = SMTPProvider::create(m_smtp->host(), m_smtp->port(), false,
                                         SMTPAuthMethod::plain(m_smtp->user(), m_smtp->password()));
        smtp->setExtraCaCertificates(m_smtp->caCertificates());
        m_provider = std::make_shared<imap::IMAPProvider>(
            u"acct"_s, u"127.0.0.1"_s, test::closedLoopbackPort(), true, u"alice"_s,
            imap::IMAPProvider::IMAPAuthMethod::withPassword(u"unused"_s), smtp);
        test::resetProcessOutbox();
        test::processOutbox().setLockPath(m_env->root() + u"/outbox.lock"_s);
        test::processOutbox().start([provider = m_provider](const QString &id) -> std::shared_ptr<MailProvider> {
            return id == u"acct" ? provider : nullptr;
        });
    }

    void cleanupTestCase()
    {
        test::processOutbox().stop();
        QTRY_COMPARE(test::processOutbox().sendsInFlight(), 0);
        if (m_provider)
            awaitTask(m_provider->smtpProvider()->disconnect());
        QTRY_COMPARE(runningDetachedTasks(), 0);
        test::resetProcessOutbox();
        m_provider.reset();
        m_state.reset();
        DatabaseManager::shared().close();
        m_smtp.reset();
        m_env.reset();
    }

    void init()
    {
        m_clock = std::make_shared<net::ManualContinuousClock>();
        for (const char *flag : {"link_tracking", "read_receipts", "email_expiry"})
            UserDefaults::standard().remove(u"orvane.feature."_s + QString::fromLatin1(flag));
    }

    void cleanup()
    {
        m_state->setComposeContext(std::nullopt);
        if (m_session) {
            m_session->viewModel()->sending()->undoPendingSend();
            m_session->windowClosed();
            m_clock->advance(10s);
            QTRY_VERIFY(!m_session);
        }
    }

    // The read receipt and expiry asked for in the window are headers on the
    // wire; links point at the tracking handler only while both the user's
    // link-tracking toggle and the message's own switch are on.
    void headersAndTrackingLinks_data()
    {
        QTest::addColumn<bool>("linkTracking");
        QTest::addColumn<bool>("messageTracking");
        QTest::addColumn<bool>("asked");
        QTest::newRow("everything on") << true << true << true;
        QTest::newRow("message not tracked") << true << false << false;
        QTest::newRow("link tracking off") << false << true << true;
    }

    void headersAndTrackingLinks()
    {
        QFETCH(bool, linkTracking);
        QFETCH(bool, messageTracking);
        QFETCH(bool, asked);
        UserDefaults::standard().set(u"orvane.feature.link_tracking"_s, linkTracking);
        UserDefaults::standard().set(u"orvane.feature.email_expiry"_s, true);
        ComposeViewModel &vm = openWindow();
        write(vm, QString::fromLatin1(QTest::currentDataTag()));
        const QDateTime expiry(QDate(2035, 3, 1), QTime(12, 30, 5), Qt::UTC);
        vm.sending()->setProperty("isTrackingEnabled", messageTracking);
        vm.sending()->setProperty("requestReadReceipt", asked);
        vm.sending()->setProperty("hasExpiry", asked);
        vm.sending()->setProperty("expiryDate", expiry);

        const std::optional<QByteArray> eml = sendAndReceive(vm);
        QVERIFY(eml);
        const MIMEParser::ParsedMessage message = MIMEParser::parse(QString::fromUtf8(*eml));
        QCOMPARE(header(message, u"Subject"_s), QString::fromLatin1(QTest::currentDataTag()));
        QCOMPARE(header(message, u"Disposition-Notification-To"_s), asked ? senderAddress : QString());
        QCOMPARE(header(message, u"X-Expires"_s), asked ? u"2035-03-01T12:30:05Z"_s : QString());

        QVERIFY(message.htmlBody);
        const QString html = *message.htmlBody;
        static const QRegularExpression tracked(
            u"href=\"orvane://track\\?id=[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}&url=([^\"]+)\""_s);
        const QRegularExpressionMatch link = tracked.match(html);
        if (linkTracking && messageTracking) {
            QVERIFY2(link.hasMatch(), qPrintable(html));
            // The target as the reader's browser saw it, as one query value.
            QCOMPARE(link.captured(1), u"https:/"_s + u"/e.com/r?a%3D1%26b%3D2"_s);
            QVERIFY(!html.contains(u"href=\"https://e.com"_s));
            // The link names the sent message's row, so a click is recorded
            // against it.
            const QString linkID = link.captured(0).section(u"id="_s, 1).section(u'&', 0, 0);
            const std::vector<Message> sent = awaitTask(DatabaseManager::shared().read([](DatabaseConnection &db) {
                return records::fetchSQL<Message>(db, u"SELECT * FROM messages WHERE subject = ?"_s,
                                                  {DatabaseValue(u"everything on"_s)});
            }));
            QCOMPARE(sent.size(), size_t(1));
            QCOMPARE(linkID, sent.front().id);
            awaitTask(test::processRepository().workflow().recordLinkClick(linkID, u"https://e.com/r?a=1&b=2"_s));
            QCOMPARE(awaitTask(test::processRepository().workflow().fetchLinkClicks(linkID)).size(), 1);
        } else {
            QVERIFY2(!link.hasMatch(), qPrintable(html));
            QVERIFY2(html.contains(u"href=\"https://e.com/r?a=1&amp;b=2\""_s), qPrintable(html));
        }
    }

    // A template inserted in the Dark theme, from the picker or from the
    // bottom bar's menu, goes out with its placeholders filled, in no colour
    // of the theme, and the account's text signature ends both parts.
    void aTemplateGoesOutFilledAndSigned_data()
    {
        QTest::addColumn<bool>("fromMenu");
        QTest::newRow("picker") << false;
        QTest::newRow("menu") << true;
    }

    void aTemplateGoesOutFilledAndSigned()
    {
        QFETCH(bool, fromMenu);
        const QPalette before = QGuiApplication::palette();
        QGuiApplication::setPalette(AppPalettes::dark());
        const auto restorePalette = qScopeGuard([before] { QGuiApplication::setPalette(before); });
        UserDefaults::standard().set(u"signature.acct"_s, u"Alice Smith\nOrvane & Co"_s);
        const auto removeSignature = qScopeGuard([] { UserDefaults::standard().remove(u"signature.acct"_s); });
        EmailTemplate followUp;
        followUp.id = u"tpl"_s;
        followUp.name = u"Follow-up"_s;
        followUp.subject = u"For {{name}}"_s;
        followUp.bodyText = u"Hi {{name}}, on {{date}}. {{signature}} / {{sender}} <{{email}}>"_s;
        ComposeViewModel &vm = openWindow([followUp](ComposeServices &services) {
            services.help.fetchTemplates = [followUp]() -> Task<QList<EmailTemplate>> { co_return {followUp}; };
            services.help.recordTemplateUsage = [](EmailTemplate) -> Task<> { co_return; };
        });
        vm.recipients()->setToTokens({{u"bob@example.org"_s, u"Bob"_s, u"bob@example.org"_s}});
        vm.editor()->setHasSignature(true);
        awaitTask(vm.templatePicker()->loadTemplates());
        if (fromMenu)
            vm.templatePicker()->applyTemplateFromMenu(u"tpl"_s);
        else
            vm.templatePicker()->pickTemplate(u"tpl"_s);

        const std::optional<QByteArray> eml = sendAndReceive(vm);
        QVERIFY(eml);
        const MIMEParser::ParsedMessage message = MIMEParser::parse(QString::fromUtf8(*eml));
        QCOMPARE(header(message, u"Subject"_s), u"For Bob"_s);
        const QString today = QLocale().toString(QDate::currentDate(), QLocale::LongFormat);
        const QString filled = u"Hi Bob, on "_s + today + u". Alice / Alice <"_s + senderAddress + u'>';
        QVERIFY(message.textBody);
        QVERIFY2(message.textBody->contains(filled), qPrintable(*message.textBody));
        QVERIFY2(message.textBody->contains(u"Alice Smith"_s), qPrintable(*message.textBody));
        QVERIFY(message.htmlBody);
        const QString html = *message.htmlBody;
        QVERIFY2(html.contains(filled.toHtmlEscaped()), qPrintable(html));
        QVERIFY2(!html.contains(u"{{"_s), qPrintable(html));
        QVERIFY2(html.contains(u"Alice Smith<br>Orvane &amp; Co"_s), qPrintable(html));
        QVERIFY2(!html.contains(u"color:"_s, Qt::CaseInsensitive), qPrintable(html));
    }

    // A send the server refuses is told in the window (the state's
    // transient error names it), besides its Failed row in the Outbox;
    // deleting the row withdraws the notice, which would no longer be so.
    void aRefusedSendIsToldInTheWindow()
    {
        OutboxItemModel outbox(test::processOutbox(), stateViewServices(*m_state));
        m_state->setTransientError(std::nullopt);
        ComposeViewModel &vm = openWindow();
        vm.recipients()->setToTokens({{u"nobody@example.org"_s, QString(), u"nobody@example.org"_s}});
        vm.editor()->setSubject(u"Never delivered"_s);
        QTextCursor(&vm.editor()->body()).insertText(u"Refused."_s);
        vm.editor()->bodyEdited();
        vm.sending()->send();
        QTRY_VERIFY(vm.sending()->showUndoOverlay());
        vm.sending()->sendNowFromUndoOverlay();
        QTRY_VERIFY_WITH_TIMEOUT(m_state->transientError().has_value(), 60000);
        QVERIFY2(m_state->transientError()->startsWith(u"Could not send \u201CNever delivered\u201D"_s),
                 qPrintable(*m_state->transientError()));
        QString failedID;
        for (int row = 0; row < outbox.rowCount(); ++row) {
            if (outbox.data(outbox.index(row), OutboxItemModel::StatusRole) == u"failed"_s)
                failedID = outbox.data(outbox.index(row), OutboxItemModel::IdRole).toString();
        }
        QVERIFY(!failedID.isEmpty());
        outbox.cancel(failedID);
        QTRY_VERIFY_WITH_TIMEOUT(!m_state->transientError().has_value(), 30000);
    }

    // A recipient typed as a name with its address is sent to that address,
    // the name beside it in the To field.
    void aTypedNameAndAddressIsSentWithTheName()
    {
        ComposeViewModel &vm = openWindow();
        write(vm, u"typed recipient"_s);
        TokenFieldModel to;
        to.setClock(m_clock);
        vm.recipients()->toTokens()->bindField(&to);
        to.setTokens({});
        to.setInputText(u"Bob Canaryson <bob.canary@leakcheck.example>"_s);
        QVERIFY(to.handleKey(Qt::Key_Return, u"\r"_s));

        const std::optional<QByteArray> eml = sendAndReceive(vm);
        QVERIFY(eml);
        const MIMEParser::ParsedMessage message = MIMEParser::parse(QString::fromUtf8(*eml));
        QCOMPARE(header(message, u"To"_s), u"\"Bob Canaryson\" <bob.canary@leakcheck.example>"_s);
        // The queued row keeps the bare address, as every stored message does.
        const std::vector<Message> queued = awaitTask(DatabaseManager::shared().read([](DatabaseConnection &db) {
            return records::fetchSQL<Message>(
                db, u"SELECT * FROM messages WHERE subject = 'typed recipient' AND outboxStatus IS NOT NULL"_s);
        }));
        QCOMPARE(queued.size(), size_t(1));
        QCOMPARE(queued.front().toAddresses, QStringList{u"bob.canary@leakcheck.example"_s});
    }

    // Sent as an identity that names a Reply-To: the message carries the
    // identity's From and its Reply-To, so that answers go where asked.
    void anIdentitysReplyToGoesOut()
    {
        const SendIdentity identity{.accountID = u"acct"_s, .fromName = u"Alice at the desk"_s,
                                    .fromAddress = senderAddress, .replyTo = u"desk@example.com"_s,
                                    .isDefault = true};
        awaitTask(DatabaseManager::shared().write([identity](DatabaseConnection &db) { records::insert(db, identity); }));
        const auto removeIdentity = qScopeGuard([] {
            awaitTask(DatabaseManager::shared().write(
                [](DatabaseConnection &db) { db.execute(u"DELETE FROM send_identities"_s); }));
        });
        ComposeViewModel &vm = openWindow();
        QTRY_COMPARE(vm.recipients()->selectedIdentityID(), std::optional(identity.id));
        write(vm, u"from the desk"_s);

        const std::optional<QByteArray> eml = sendAndReceive(vm);
        QVERIFY(eml);
        const MIMEParser::ParsedMessage message = MIMEParser::parse(QString::fromUtf8(*eml));
        QCOMPARE(header(message, u"From"_s), u"\"Alice at the desk\" <alice@example.com>"_s);
        QCOMPARE(header(message, u"Reply-To"_s), u"desk@example.com"_s);
    }

    // A scheduled message reopened from the Outbox and edited keeps the
    // names its recipients were given: the window shows them, and the
    // message that replaces the queued one is sent with them; an address
    // given without a name stays bare.
    void anEditedQueuedMessageKeepsItsRecipientsNames()
    {
        const QString subject = u"Edited in the outbox"_s;
        {
            ComposeViewModel &vm = openWindow();
            vm.recipients()->setToTokens({{u"ann@example.org"_s, u"Ann Example"_s, u"ann@example.org"_s},
                                          {u"carl@example.org"_s, QString(), u"carl@example.org"_s}});
            vm.recipients()->setCcTokens({{u"dana@example.org"_s, u"Dana Ruiz"_s, u"dana@example.org"_s}});
            vm.editor()->setSubject(subject);
            QTextCursor(&vm.editor()->body()).insertText(u"Later."_s);
            vm.editor()->bodyEdited();
            vm.sending()->setScheduledDate(QDateTime(QDate(2035, 3, 1), QTime(9, 0), Qt::UTC));
            vm.sending()->confirmScheduleSend();
            QTRY_VERIFY(vm.sending()->showUndoOverlay());
            // The countdown runs out on the window's clock.
            QVERIFY(QTest::qWaitFor(
                [&] {
                    m_clock->advance(1s);
                    return !vm.sending()->showUndoOverlay();
                },
                test::kWaitMs));
        }
        QString queuedID;
        OutboxItemModel outbox(test::processOutbox(),
                               [this](ComposeContext context) { m_state->setComposeContext(std::move(context)); });
        QVERIFY(QTest::qWaitFor(
            [&] {
                outbox.refresh();
                for (int row = 0; row < outbox.rowCount(); ++row) {
                    const QModelIndex index = outbox.index(row);
                    if (outbox.data(index, OutboxItemModel::SubjectRole) == subject
                        && outbox.data(index, OutboxItemModel::StatusRole) == u"scheduled"_s)
                        queuedID = outbox.data(index, OutboxItemModel::IdRole).toString();
                }
                return !queuedID.isEmpty();
            },
            test::kWaitMs));
        QVERIFY(test::closeAndFinish(m_session, *m_clock));

        outbox.edit(queuedID);
        ComposeViewModel &vm = openWindow();
        QTRY_COMPARE(vm.editor()->subject(), subject);
        QTRY_COMPARE(vm.recipients()->to().count(), 2);
        QCOMPARE(vm.recipients()->to().values().value(0).name, u"Ann Example"_s);
        QCOMPARE(vm.recipients()->cc().values().value(0).name, u"Dana Ruiz"_s);
        QTextCursor(&vm.editor()->body()).insertText(u"Sooner. "_s);
        vm.editor()->bodyEdited();

        const std::optional<QByteArray> eml = sendAndReceive(vm);
        QVERIFY(eml);
        const MIMEParser::ParsedMessage message = MIMEParser::parse(QString::fromUtf8(*eml));
        QVERIFY2(message.textBody && message.textBody->contains(u"Sooner. Later."_s), eml->constData());
        QCOMPARE(header(message, u"To"_s).simplified(), u"\"Ann Example\" <ann@example.org>, carl@example.org"_s);
        QCOMPARE(header(message, u"Cc"_s), u"\"Dana Ruiz\" <dana@example.org>"_s);
    }

    // A draft saved while the window was open and reopened later keeps the
    // names its recipients were given, and sends them; an address given
    // without a name stays bare.
    void aReopenedDraftKeepsItsRecipientsNames()
    {
        const QString subject = u"Kept as a draft"_s;
        QString draftID;
        {
            ComposeViewModel &vm = openWindow();
            vm.recipients()->setToTokens({{u"Ann@Example.org"_s, u"Ann Example"_s, u"Ann@Example.org"_s},
                                          {u"carl@example.org"_s, QString(), u"carl@example.org"_s}});
            vm.editor()->setSubject(subject);
            QTextCursor(&vm.editor()->body()).insertText(u"Draft."_s);
            vm.editor()->bodyEdited();
            m_clock->advance(2s);
            QVERIFY(QTest::qWaitFor(
                [&] {
                    const std::vector<Message> drafts =
                        awaitTask(DatabaseManager::shared().read([subject](DatabaseConnection &db) {
                            return records::fetchSQL<Message>(
                                db, u"SELECT * FROM messages WHERE isDraft = 1 AND subject = ?"_s,
                                {DatabaseValue(subject)});
                        }));
                    return drafts.size() == 1 && drafts.front().toAddresses.size() == 2;
                },
                test::kWaitMs));
            draftID = vm.drafts()->autosavedDraftID().value_or(QString());
            QVERIFY(!draftID.isEmpty());
        }
        QVERIFY(test::closeAndFinish(m_session, *m_clock));

        m_state->setComposeContext(ComposeContext{.mode = ComposeContext::Mode::draft(draftID)});
        ComposeViewModel &vm = openWindow();
        QTRY_COMPARE(vm.editor()->subject(), subject);
        QTRY_COMPARE(vm.recipients()->to().count(), 2);
        QCOMPARE(vm.recipients()->to().values().value(0).name, u"Ann Example"_s);

        const std::optional<QByteArray> eml = sendAndReceive(vm);
        QVERIFY(eml);
        const MIMEParser::ParsedMessage message = MIMEParser::parse(QString::fromUtf8(*eml));
        QCOMPARE(header(message, u"To"_s).simplified(), u"\"Ann Example\" <Ann@Example.org>, carl@example.org"_s);
    }

    // Files attached to a message kept as a draft are there again when the
    // draft is opened anew, and go out whole: an empty file and a name
    // outside ASCII included.
    void aReopenedDraftKeepsItsAttachments()
    {
        const QString folder = m_env->root() + u"/picked"_s;
        QVERIFY(QDir().mkpath(folder));
        const QByteArray report = QByteArray("line one\r\n.\r\nFrom the end\r\n").repeated(40);
        const QList<std::pair<QString, QByteArray>> files = {{u"Überblick März.txt"_s, report},
                                                             {u"empty.dat"_s, QByteArray()}};
        for (const auto &[name, bytes] : files) {
            QFile file(folder + u'/' + name);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(bytes);
        }
        const QString subject = u"Draft with files"_s;
        QString draftID;
        {
            ComposeViewModel &vm = openWindow();
            vm.recipients()->setToTokens({{u"bob@example.org"_s, u"Bob"_s, u"bob@example.org"_s}});
            for (const auto &file : files)
                vm.attachments()->addAttachment(QUrl::fromLocalFile(folder + u'/' + file.first));
            QCOMPARE(vm.attachments()->count(), 2);
            vm.editor()->setSubject(subject);
            m_clock->advance(2s);
            QTRY_VERIFY(vm.drafts()->autosavedDraftID());
            draftID = *vm.drafts()->autosavedDraftID();
        }
        QVERIFY(test::closeAndFinish(m_session, *m_clock));

        m_state->setComposeContext(ComposeContext{.mode = ComposeContext::Mode::draft(draftID)});
        ComposeViewModel &vm = openWindow();
        QTRY_COMPARE(vm.editor()->subject(), subject);
        QTRY_COMPARE(vm.attachments()->count(), 2);

        const std::optional<QByteArray> eml = sendAndReceive(vm);
        QVERIFY(eml);
        const MIMEParser::MIMEPart root = MIMEParser::parsePart(*eml);
        QHash<QString, QByteArray> arrived;
        for (const MIMEParser::MIMEPart &part : root.subParts) {
            if (part.isMarkedAttachment())
                arrived.insert(part.filename(), QByteArray::fromBase64(part.body().toByteArray()));
        }
        QCOMPARE(arrived.size(), 2);
        for (const auto &[name, bytes] : files) {
            QVERIFY2(arrived.contains(name), qPrintable(arrived.keys().join(u", "_s)));
            QCOMPARE(arrived.value(name), bytes);
        }
    }

    // A reply leaves in its thread: In-Reply-To names the message answered,
    // References the thread down to it (RFC 5322 3.6.4).
    void aReplyCarriesItsThreadHeaders()
    {
        Message parent;
        parent.id = u"parent"_s;
        parent.accountID = u"acct"_s;
        parent.messageIDRfc5322 = u"<parent@example.org>"_s;
        parent.inReplyTo = u"<root@example.org>"_s;
        parent.fromAddress = u"bob@example.org"_s;
        parent.fromName = u"Bob Stone"_s;
        parent.subject = u"Plans"_s;
        parent.bodyText = u"Shall we?"_s;
        parent.bodyHTML = u"<p>Shall we?</p><p><img src=\"cid:logo@example.org\"></p>"_s;
        parent.date = QDateTime::currentDateTimeUtc();
        // The original's inline image, as the attachment cache holds it.
        const QString logoPath = m_env->root() + u"/logo.png"_s;
        QFile logoFile(logoPath);
        QVERIFY(logoFile.open(QIODevice::WriteOnly));
        logoFile.write(validPNG());
        logoFile.close();
        Attachment logo;
        logo.messageID = u"parent"_s;
        logo.filename = u"logo.png"_s;
        logo.mimeType = u"image/png"_s;
        logo.localPath = logoPath;
        logo.contentID = u"<logo@example.org>"_s;
        logo.isInline = true;
        awaitTask(DatabaseManager::shared().write([parent, logo](DatabaseConnection &db) {
            records::insert(db, parent);
            records::insert(db, logo);
        }));
        m_state->setComposeContext(ComposeContext{.mode = ComposeContext::Mode::reply(u"parent"_s)});
        ComposeViewModel &vm = openWindow();
        QTRY_COMPARE(vm.editor()->subject(), u"Re: Plans"_s);
        QTRY_VERIFY(vm.editor()->bodyPlainText().contains(u"Shall we?"_s));
        QTextCursor cursor(&vm.editor()->body());
        cursor.insertText(u"Yes."_s);
        vm.editor()->bodyEdited();

        const std::optional<QByteArray> eml = sendAndReceive(vm);
        QVERIFY(eml);
        const MIMEParser::ParsedMessage message = MIMEParser::parse(QString::fromUtf8(*eml));
        QCOMPARE(header(message, u"In-Reply-To"_s), u"<parent@example.org>"_s);
        QCOMPARE(header(message, u"References"_s).simplified(), u"<root@example.org> <parent@example.org>"_s);
        // The reply goes to the sender by name.
        QCOMPARE(header(message, u"To"_s), u"\"Bob Stone\" <bob@example.org>"_s);
        // The quoted original's image goes along as an inline part.
        const MIMEParser::MIMEPart root = MIMEParser::parsePart(*eml);
        QCOMPARE(root.mimeType(), u"multipart/related"_s);
        QCOMPARE(root.subParts.size(), 2);
        QCOMPARE(root.subParts[1].contentID(), std::optional(u"logo@example.org"_s));
        QCOMPARE(QByteArray::fromBase64(root.subParts[1].body().toByteArray()), validPNG());
        QVERIFY(message.htmlBody && message.htmlBody->contains(u"src=\"cid:logo@example.org\""_s));
        // The plain-text part quotes the original with "> " (RFC 3676).
        QVERIFY(message.textBody);
        const QStringList lines = message.textBody->split(QRegularExpression(u"\r?\n"_s));
        QCOMPARE(lines.value(0), u"Yes."_s);
        QVERIFY2(lines.contains(u"> Shall we?"_s), qPrintable(*message.textBody));
        QVERIFY2(std::any_of(lines.begin(), lines.end(),
                             [](const QString &line) { return line.startsWith(u"> On "_s) && line.endsWith(u"wrote:"_s); }),
                 qPrintable(*message.textBody));
        const std::vector<Message> queued = awaitTask(DatabaseManager::shared().read([](DatabaseConnection &db) {
            return records::fetchSQL<Message>(
                db, u"SELECT * FROM messages WHERE subject = 'Re: Plans' AND outboxStatus IS NOT NULL"_s);
        }));
        QCOMPARE(queued.size(), size_t(1));
        QCOMPARE(queued.front().inReplyTo, u"<parent@example.org>"_s);
    }

    // The deadline the watch sheet confirmed goes with the sent message:
    // one watch row names the message and holds the deadline.
    void aWatchedMessageLeavesItsWatch()
    {
        ComposeViewModel &vm = openWindow();
        write(vm, u"Watched"_s);
        const QDateTime deadline(QDate(2031, 5, 6), QTime(9, 30), Qt::UTC);
        vm.sending()->setWatchDeadline(deadline);
        QVERIFY(sendAndReceive(vm));
        const auto watches = [] {
            return awaitTask(DatabaseManager::shared().read([](DatabaseConnection &db) {
                return records::fetchSQL<WatchForReply>(
                    db, u"SELECT * FROM watch_for_reply WHERE messageID IN "
                        "(SELECT id FROM messages WHERE subject = 'Watched')"_s);
            }));
        };
        QTRY_COMPARE(watches().size(), size_t(1));
        QCOMPARE(watches().front().deadline(), deadline);
        QCOMPARE(watches().front().accountID(), u"acct"_s);
    }

    // Quitting while the undo countdown runs queues the message, as the
    // countdown's end would have: it is not lost.
    void aMessageInItsCountdownAtQuitIsQueued()
    {
        ComposeViewModel &vm = openWindow();
        write(vm, u"Sent at quit"_s);
        const qsizetype before = m_smtp->receivedMessages().size();
        vm.sending()->send();
        QTRY_VERIFY(vm.sending()->showUndoOverlay());
        awaitTask(ComposeSession::settleAllForQuit());
        QVERIFY(!vm.sending()->showUndoOverlay());
        QTRY_COMPARE_WITH_TIMEOUT(m_smtp->receivedMessages().size(), before + 1, 30000);
        const MIMEParser::ParsedMessage message =
            MIMEParser::parse(QString::fromUtf8(m_smtp->receivedMessages().value(before)));
        QCOMPARE(header(message, u"Subject"_s), u"Sent at quit"_s);
    }

    // A send past its countdown and still on its way into the outbox when
    // the program quits is awaited: the store is not closed under it.
    void aSendBeingQueuedAtQuitIsAwaited()
    {
        AsyncResult<void> gate;
        bool entered = false;
        bool queued = false;
        ComposeViewModel &vm = openWindow([&](ComposeServices &services) {
            services.enqueue = [&, real = services.enqueue](OutgoingMessage message,
                                                            std::optional<QString> replacing) -> Task<EnqueueOutcome> {
                entered = true;
                co_await gate;
                const EnqueueOutcome outcome = co_await real(std::move(message), std::move(replacing));
                queued = true;
                co_return outcome;
            };
        });
        write(vm, u"Queued at quit"_s);
        const qsizetype before = m_smtp->receivedMessages().size();
        vm.sending()->send();
        QTRY_VERIFY(vm.sending()->showUndoOverlay());
        vm.sending()->sendNowFromUndoOverlay();
        QTRY_VERIFY(entered);
        // The enqueue goes on only once the quit has begun to wait.
        QTimer::singleShot(0, [gate] { gate.setValue(); });
        awaitTask(ComposeSession::settleAllForQuit());
        QVERIFY(queued);
        const std::vector<Message> rows = awaitTask(DatabaseManager::shared().read([](DatabaseConnection &db) {
            return records::fetchSQL<Message>(
                db, u"SELECT * FROM messages WHERE subject = 'Queued at quit' AND outboxStatus IS NOT NULL"_s);
        }));
        QCOMPARE(rows.size(), size_t(1));
        // It leaves once, as any queued message does.
        QTRY_COMPARE_WITH_TIMEOUT(m_smtp->receivedMessages().size(), before + 1, 30000);
    }

    // A pasted image goes as an inline part that the HTML references; an
    // image whose bytes the body lacks is left out rather than sent broken.
    void aPastedImageGoesAsAnInlinePart()
    {
        ComposeViewModel &vm = openWindow();
        write(vm, u"Pasted"_s);
        RichTextEditorModel editor;
        editor.setDocument(&vm.editor()->body());
        QMimeData clipboard;
        clipboard.setData(u"image/png"_s, validPNG());
        QVERIFY(editor.pasteInlineImage(&clipboard));
        QTextCursor cursor(&vm.editor()->body());
        cursor.movePosition(QTextCursor::End);
        QTextImageFormat lost;
        lost.setName(u"cid:lost@example.org"_s);
        cursor.insertImage(lost);
        vm.editor()->bodyEdited();

        const std::optional<QByteArray> eml = sendAndReceive(vm);
        QVERIFY(eml);
        const MIMEParser::MIMEPart root = MIMEParser::parsePart(*eml);
        QCOMPARE(root.mimeType(), u"multipart/related"_s);
        QCOMPARE(root.subParts.size(), 2);
        const MIMEParser::MIMEPart &image = root.subParts[1];
        QCOMPARE(image.mimeType(), u"image/png"_s);
        QVERIFY(image.contentID());
        QCOMPARE(QByteArray::fromBase64(image.body().toByteArray()), validPNG());
        const MIMEParser::ParsedMessage message = MIMEParser::parse(QString::fromUtf8(*eml));
        QVERIFY(message.htmlBody);
        QVERIFY2(message.htmlBody->contains(u"src=\"cid:"_s + *image.contentID() + u'"'), qPrintable(*message.htmlBody));
        QVERIFY2(!message.htmlBody->contains(u"lost@example.org"_s), qPrintable(*message.htmlBody));
    }

    // An inline image travels beside the HTML in multipart/related, under
    // the Content-ID its cid: reference names, with its bytes unchanged.
    void inlineImageGoesAsRelatedPart()
    {
        ComposeViewModel &vm = openWindow();
        write(vm, u"With a picture"_s);
        QVERIFY(vm.editor()->insertInlineImage(pngBytes, u"chart"_s));
        const QString contentID = vm.attachments()->values().last().id;

        const std::optional<QByteArray> eml = sendAndReceive(vm);
        QVERIFY(eml);
        const MIMEParser::MIMEPart root = MIMEParser::parsePart(*eml);
        QCOMPARE(root.mimeType(), u"multipart/related"_s);
        QCOMPARE(root.subParts.size(), 2);
        QCOMPARE(root.subParts[0].mimeType(), u"multipart/alternative"_s);
        const MIMEParser::MIMEPart &image = root.subParts[1];
        QCOMPARE(image.mimeType(), u"image/png"_s);
        QCOMPARE(image.contentID(), std::optional(contentID));
        QCOMPARE(image.declaredFilename(), std::optional(u"inline-chart.png"_s));
        QCOMPARE(QByteArray::fromBase64(image.body().toByteArray()), pngBytes);

        const MIMEParser::ParsedMessage message = MIMEParser::parse(QString::fromUtf8(*eml));
        QVERIFY(message.htmlBody);
        QVERIFY2(message.htmlBody->contains(u"src=\"cid:"_s + contentID + u'"'), qPrintable(*message.htmlBody));
    }

    // PGP chosen: what reaches the server is RFC 3156 multipart/encrypted to
    // the recipient's key, and it decrypts to the typed content, also when
    // the message was to be tracked. A recipient without a key stops the
    // send in the window, naming the address.
    void pgpSendsEncryptedOrSaysWhichKeyIsMissing()
    {
        const test::TestKeyring keyring;
        keyring.generateKey(u"Bob <bob@example.org>"_s);
        keyring.generateKey(u"Alice <alice@example.com>"_s);
        keyring.generateKey(u"Dora <dora@example.org>"_s);

        {
            ComposeViewModel &vm = openWindow();
            write(vm, u"Sealed"_s);
            vm.recipients()->setBccTokens({{u"dora@example.org"_s, u"Dora"_s, u"dora@example.org"_s}});
            vm.encryption()->setProperty("selectedEncryption", u"pgp"_s);
            vm.sending()->setProperty("isTrackingEnabled", true);
            const std::optional<QByteArray> eml = sendAndReceive(vm);
            QVERIFY(eml);
            QVERIFY2(!eml->contains("The figures are in."), eml->constData());
            const MIMEParser::MIMEPart root = MIMEParser::parsePart(*eml);
            QCOMPARE(root.mimeType(), u"multipart/encrypted"_s);
            QVERIFY2(root.contentType().contains(u"protocol=\"application/pgp-encrypted\""_s),
                     qPrintable(root.contentType()));
            QCOMPARE(root.subParts.size(), 2);
            QCOMPARE(root.subParts[0].mimeType(), u"application/pgp-encrypted"_s);
            QCOMPARE(root.subParts[0].body().toByteArray().trimmed(), QByteArray("Version: 1"));
            QCOMPARE(root.subParts[1].mimeType(), u"application/octet-stream"_s);
            const QByteArray armour = root.subParts[1].body().toByteArray();
            QVERIFY2(armour.startsWith("-----BEGIN PGP MESSAGE-----"), armour.constData());
            QCOMPARE(MIMEParser::parse(*eml).headers.value(u"subject"_s).trimmed(), u"Sealed"_s);

            // To Bob, the blind copy's Dora and the sender's own key, which
            // the keyring holds; with a blind copy the message names none.
            const QByteArray packets = keyring.gpg({u"--list-packets"_s}, armour);
            QCOMPARE(packets.count(":pubkey enc packet:"), 3);
            QCOMPARE(packets.count("keyid 0000000000000000"), 3);

            // The decrypted entity is the message's content as it would have gone in clear.
            const QByteArray inner = keyring.gpg({u"--decrypt"_s}, armour);
            const MIMEParser::ParsedMessage content = MIMEParser::parse(inner);
            QVERIFY2(content.textBody && content.textBody->contains(u"The figures are in."_s), inner.constData());
            QVERIFY2(content.htmlBody && content.htmlBody->contains(u"href=\"https://e.com/r?a=1&amp;b=2\""_s),
                     inner.constData());
            cleanup();
        }

        ComposeViewModel &vm = openWindow();
        const qsizetype before = m_smtp->receivedMessages().size();
        vm.recipients()->setToTokens({{u"bob@example.org"_s, u"Bob"_s, u"bob@example.org"_s},
                        {u"carol@example.org"_s, u"Carol"_s, u"carol@example.org"_s}});
        vm.editor()->setSubject(u"No key"_s);
        QTextCursor(&vm.editor()->body()).insertText(u"Secret."_s);
        vm.editor()->bodyEdited();
        vm.encryption()->setProperty("selectedEncryption", u"pgp"_s);
        vm.sending()->send();
        QTRY_VERIFY_WITH_TIMEOUT(!vm.encryption()->property("encryptionError").toString().isEmpty(), test::kWaitMs);
        QCOMPARE(vm.encryption()->property("encryptionError").toString(),
                 u"No PGP public key for carol@example.org. Import the recipient's key or choose \"None\" under "
                 "Encryption."_s);
        QVERIFY(!vm.sending()->showUndoOverlay());
        QCOMPARE(m_smtp->receivedMessages().size(), before);
    }
};

ORVANE_TEST_CLASS(ComposeSendSmtpTests)
#include "ComposeSendSmtpTests.moc"
