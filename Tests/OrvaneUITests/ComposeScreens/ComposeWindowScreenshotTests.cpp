#include "AppStateEngines.h"
#include "InstantComposeServices.h"
#include "LlmStub.h"
#include "StoredSecrets.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"
#include "ViewCapture.h"

#include "OrvaneCore/Security/KeychainManager.h"
#include "OrvaneCore/Settings/UserDefaults.h"
#include "OrvaneDomain/AI/AIAssistant.h"
#include "OrvaneDomain/AI/AIServiceClient.h"
#include "OrvaneDomain/App/AppState.h"
#include "DesktopState.h"
#include "OrvaneUI/Compose/ComposeEditorModel.h"
#include "OrvaneUI/Compose/ComposeRecipientsModel.h"
#include "OrvaneUI/Compose/ComposeSendingModel.h"
#include "OrvaneUI/Compose/ComposeSession.h"
#include "OrvaneUI/Support/ViewServices.h"
#include "OrvaneUI/Compose/QuickReplyListModel.h"
#include "OrvaneUI/Settings/ComposingSettingsModel.h"

#include <QFont>
#include <QJsonArray>
#include <QQuickItem>
#include <QScopeGuard>
#include <QTest>
#include <QTextCursor>

using namespace orvane;
using namespace orvane::ui;
using orvane::test::ViewCapture;

namespace {

const QByteArray windowQml = R"(
    import QtQuick
    import Orvane.Compose
    ComposeWindow {}
)";

} // namespace

// The compose window as a person sees it: a filled message, and the same
// message held in the undo countdown.
class ComposeWindowScreenshotTests : public QObject {
    Q_OBJECT

    std::unique_ptr<test::TestEnvironment> m_environment;
    std::unique_ptr<test::DesktopState> m_state;
    QObject m_owner;

    // A new message's session as the program opens one, and its window.
    QPointer<ComposeSession> openSession(const std::shared_ptr<net::ManualContinuousClock> &clock)
    {
        QPointer<ComposeSession> session =
            test::openComposeSession(*m_state, test::instantComposeServices(m_environment->root(), clock), &m_owner);
        session->windowShown();
        return session;
    }
    static std::unique_ptr<ViewCapture> showWindow(ComposeSession &session)
    {
        return std::make_unique<ViewCapture>(
            windowQml, QSize(900, 640), QVariantMap{{QStringLiteral("viewModel"), QVariant::fromValue(session.viewModel())}});
    }

private slots:
    void init()
    {
        m_environment = std::make_unique<test::TestEnvironment>();
        UserDefaults::resetSharedForTesting();
        m_state = std::make_unique<test::DesktopState>(test::desktopAccountManager(), test::processStore());
        Account account;
        account.id = QStringLiteral("acct");
        account.email = QStringLiteral("maria@example.com");
        account.displayName = QStringLiteral("Maria Chen");
        m_state->setAccounts({account});
    }
    void cleanup()
    {
        m_state.reset();
        m_environment.reset();
    }

    void filledMessageAndUndoOverlay()
    {
        auto clock = std::make_shared<net::ManualContinuousClock>();
        QPointer<ComposeSession> session = openSession(clock);
        ComposeViewModel &vm = *session->viewModel();
        auto owned = showWindow(*session);
        ViewCapture &capture = *owned;
        QVERIFY2(capture.root(), qPrintable(capture.errors()));

        vm.recipients()->setToTokens({{QStringLiteral("ann.lee@example.com"), QStringLiteral("Ann Lee"), QStringLiteral("ann.lee@example.com")},
                        {QStringLiteral("ops@example.net"), QString(), QStringLiteral("ops@example.net")}});
        vm.editor()->setSubject(QStringLiteral("Quarterly update"));
        QTextCursor cursor(&vm.editor()->body());
        cursor.insertText(QStringLiteral("Hi Ann,\n\nThe numbers are in and look good. Details below.\n\nMaria"));
        vm.editor()->bodyEdited();

        QImage frame = capture.grab(QStringLiteral("compose-window"));
        QString why;
        QList<QQuickItem *> chips = capture.items(QStringLiteral("compose.recipientChip"));
        chips.removeIf([](QQuickItem *item) { return item->objectName() != QLatin1String("compose.recipientChip"); });
        QCOMPARE(chips.size(), 2);
        QVERIFY2(ViewCapture::isShown(chips.first(), frame, &why), qPrintable(why));
        QQuickItem *subject = capture.item(QStringLiteral("compose.subject"));
        QCOMPARE(subject->property("text").toString(), QStringLiteral("Quarterly update"));
        QVERIFY2(ViewCapture::isShown(subject, frame, &why), qPrintable(why));
        QVERIFY2(ViewCapture::isShown(capture.item(QStringLiteral("compose.body")), frame, &why), qPrintable(why));
        QVERIFY(!capture.item(QStringLiteral("compose.bodyPlaceholder"))->isVisible());
        QVERIFY(capture.item(QStringLiteral("compose.send"))->isEnabled());
        QVERIFY(!capture.item(QStringLiteral("compose.undoOverlay"))->isVisible());

        vm.sending()->send();
        QTRY_VERIFY(vm.sending()->showUndoOverlay());
        frame = capture.grab(QStringLiteral("compose-undo-overlay"));
        QQuickItem *overlay = capture.item(QStringLiteral("compose.undoOverlay"));
        QVERIFY2(ViewCapture::isShown(overlay, frame, &why), qPrintable(why));
        QCOMPARE(capture.item(QStringLiteral("compose.undoText"))->property("text").toString(),
                 QStringLiteral("Sending in 30s..."));
        owned.reset(); // the view goes before its model
        QVERIFY(test::closeAndFinish(session, *clock));
    }

    // Under the dark theme the window's fields, pickers and buttons are
    // drawn dark with light words, and the formatting symbols are drawn in
    // the light text colour, not the bundled drawings' dark grey.
    void controlsInTheDarkTheme()
    {
        UserDefaults::standard().set(QStringLiteral("themeMode"), QStringLiteral("dark"));
        auto clock = std::make_shared<net::ManualContinuousClock>();
        QPointer<ComposeSession> session = openSession(clock);
        session->viewModel()->editor()->setSubject(QStringLiteral("Quarterly update"));
        session->viewModel()->recipients()->setToTokens(
            {{QStringLiteral("ann.lee@example.com"), QStringLiteral("Ann Lee"), QStringLiteral("ann.lee@example.com")}});
        auto owned = showWindow(*session);
        ViewCapture &capture = *owned;
        QVERIFY2(capture.root(), qPrintable(capture.errors()));

        const QImage frame = capture.grab(QStringLiteral("compose-window-dark"));
        QString why;
        for (const QString &name : {QStringLiteral("compose.subject"), QStringLiteral("compose.fromAccount"),
                                    QStringLiteral("compose.encryption"), QStringLiteral("compose.toolbar.font"),
                                    QStringLiteral("compose.viewSource")}) {
            QQuickItem *item = capture.item(name);
            QVERIFY2(item, qPrintable(name));
            QVERIFY2(ViewCapture::readsDark(item, frame, &why), qPrintable(name + QStringLiteral(": ") + why));
        }
        const struct {
            QString name;
            QColor colour;
        } symbols[] = {{QStringLiteral("compose.toolbar.bold"), QColor(0xe6, 0xe6, 0xe6)},
                       {QStringLiteral("compose.toolbar.bullets"), QColor(0xe6, 0xe6, 0xe6)},
                       {QStringLiteral("compose.recipientChip.remove"), QColor(0xa1, 0xa1, 0xa6)}};
        for (const auto &symbol : symbols) {
            const QString &name = symbol.name;
            // The address line measures chips with a hidden one of its own.
            QList<QQuickItem *> items = capture.items(name);
            items.removeIf([&](const QQuickItem *item) { return item->objectName() != name || !item->isVisible(); });
            QQuickItem *item = items.value(0);
            QVERIFY2(item, qPrintable(name));
            QVERIFY2(ViewCapture::drawsIn(item, frame, symbol.colour, 0.02, &why), qPrintable(name + QStringLiteral(": ") + why));
        }
        // The template picker's popover, with no template saved yet.
        QQuickItem *templates = capture.item(QStringLiteral("compose.toolbar.templates"));
        QVERIFY(templates);
        QMetaObject::invokeMethod(templates, "clicked");
        QQuickItem *icon = nullptr;
        QTRY_VERIFY((icon = capture.windowItem(QStringLiteral("compose.templatePicker.icon"))) && icon->isVisible());
        const QImage picker = capture.grab(QStringLiteral("compose-template-picker-dark"));
        QVERIFY2(ViewCapture::drawsIn(icon, picker, QColor(0xa1, 0xa1, 0xa6), 0.02, &why), qPrintable(why));
        owned.reset();
        QVERIFY(test::closeAndFinish(session, *clock));
    }

    // The Mail Merge button shows while "Mail Merge" is on (never set
    // counts as on) and opens the wizard; the switch off hides it.
    void theMailMergeButtonFollowsItsSwitch()
    {
        auto clock = std::make_shared<net::ManualContinuousClock>();
        for (const bool on : {true, false}) {
            if (!on)
                UserDefaults::standard().set(QStringLiteral("orvane.feature.mail_merge"), false);
            QPointer<ComposeSession> session = openSession(clock);
            auto owned = showWindow(*session);
            QVERIFY2(owned->root(), qPrintable(owned->errors()));
            const QImage frame = owned->grab(on ? QStringLiteral("compose-mail-merge-on") : QStringLiteral("compose-mail-merge-off"));
            QQuickItem *button = owned->item(QStringLiteral("compose.mailMerge"));
            QVERIFY(button);
            QString why;
            QCOMPARE(ViewCapture::isShown(button, frame, &why), on);
            if (on) {
                QMetaObject::invokeMethod(button, "clicked");
                QTRY_VERIFY2(owned->allShown(owned->grab(QStringLiteral("compose-mail-merge-open")),
                                             {QStringLiteral("mailMerge.view"), QStringLiteral("mailMerge.subject")}, &why),
                             qPrintable(why));
            }
            owned.reset();
            QVERIFY(test::closeAndFinish(session, *clock));
        }
    }

    // What the Composing tab sets is what the next compose window uses: a
    // 10 s countdown on send and an 18 pt body.
    void valuesFromTheComposingTab()
    {
        {
            ComposingSettingsModel tab(UserDefaults::standard(), {});
            tab.stepFontSize(4);
            tab.moveUndoSendWindow(10);
            QCOMPARE(tab.fontSizeText(), QStringLiteral("18 pt"));
        }
        auto clock = std::make_shared<net::ManualContinuousClock>();
        QPointer<ComposeSession> session = openSession(clock);
        ComposeViewModel &vm = *session->viewModel();
        auto owned = showWindow(*session);
        QVERIFY2(owned->root(), qPrintable(owned->errors()));
        QQuickItem *body = owned->item(QStringLiteral("compose.body"));
        QCOMPARE(body->property("font").value<QFont>().pointSizeF(), 18.0);

        vm.recipients()->setToTokens({{QStringLiteral("ann.lee@example.com"), QString(), QStringLiteral("ann.lee@example.com")}});
        vm.editor()->setSubject(QStringLiteral("Ten seconds"));
        QTextCursor(&vm.editor()->body()).insertText(QStringLiteral("Short window."));
        vm.editor()->bodyEdited();
        vm.sending()->send();
        QTRY_VERIFY(vm.sending()->showUndoOverlay());
        QCOMPARE(owned->item(QStringLiteral("compose.undoText"))->property("text").toString(),
                 QStringLiteral("Sending in 10s..."));
        owned->grab(QStringLiteral("compose-undo-ten-seconds"));
        owned.reset();
        QVERIFY(test::closeAndFinish(session, *clock));
    }

    // A reply as it opens: the quoted message in the body and the
    // assistant's proposals as chips above it.
    void replyWithQuoteAndQuickReplies()
    {
        showReplyWithChips(
            [](QString, QString, QString) -> orvane::Task<QList<AIQuickReply>> {
                co_return QList<AIQuickReply>{
                    AIQuickReply(QStringLiteral("Friday works, see you at noon."), ReplyTone::professional, 1),
                    AIQuickReply(QStringLiteral("Yes! Looking forward to it."), ReplyTone::friendly, 1),
                    AIQuickReply(QStringLiteral("Can't this week."), ReplyTone::concise, 1)};
            },
            QStringLiteral("compose-reply-quick-replies"));
    }

    // The same with the program's own proposals: the assistant asks the
    // client it is handed, which reaches Anthropic's stand-in.
    void replyChipsFromTheAssistant()
    {
        test::LlmStub stub;
        QString error;
        QVERIFY2(stub.start(test::LlmStub::Vendor::anthropic, {QStringLiteral("sk-ant-compose-test")}, &error),
                 qPrintable(error));
        stub.setReplyText(QStringLiteral("Friday at noon works well for me.\n\nYes, I'd love to! See you there."
                                         "\n\nCan't make it this week."));
        KeychainManager::resetFallbackStorageForTesting();
        test::storeSecret(ai::keychainKey(AIService::claude),
                                                 QStringLiteral("sk-ant-compose-test"));
        AIServiceClient::Options options;
        options.claudeBase = stub.base();
        options.tls = stub.trustingConfiguration();
        AIAssistant assistant(std::make_shared<AIServiceClient>(options));
        const auto restore = qScopeGuard([] { KeychainManager::resetFallbackStorageForTesting(); });

        ViewServices engines;
        engines.assistant = &assistant;
        showReplyWithChips(ComposeHelpServices::standard(engines).generateQuickReplies,
                           QStringLiteral("compose-reply-assistant-chips"));
        QCOMPARE(stub.requests().size(), 1);
        const QString prompt = stub.requestBody(0).value(QStringLiteral("messages")).toArray().first().toObject()
                                   .value(QStringLiteral("content")).toString();
        QVERIFY2(prompt.contains(QStringLiteral("From: Ann Lee\nSubject: Lunch on Friday?\nBody: Are you free")),
                 qPrintable(prompt));
    }

private:
    void showReplyWithChips(
        std::function<orvane::Task<QList<AIQuickReply>>(QString, QString, QString)> generateQuickReplies,
        const QString &screenshot)
    {
        Message original;
        original.id = QStringLiteral("orig");
        original.accountID = QStringLiteral("acct");
        original.fromName = QStringLiteral("Ann Lee");
        original.fromAddress = QStringLiteral("ann.lee@example.com");
        original.subject = QStringLiteral("Lunch on Friday?");
        original.bodyText = QStringLiteral("Are you free for lunch on Friday?\nThe usual place at noon.");
        ComposeContext context;
        context.mode = ComposeContext::Mode::reply(original.id);
        m_state->setComposeContext(context);

        auto clock = std::make_shared<net::ManualContinuousClock>();
        ComposeServices services = test::instantComposeServices(m_environment->root(), clock);
        services.help.fetchMessage = [original](QString) -> orvane::Task<std::optional<Message>> { co_return original; };
        services.help.generateQuickReplies = std::move(generateQuickReplies);
        QPointer<ComposeSession> session = test::openComposeSession(*m_state, services, &m_owner);
        ComposeViewModel &vm = *session->viewModel();
        auto owned = std::make_unique<ViewCapture>(
            windowQml, QSize(900, 640), QVariantMap{{QStringLiteral("viewModel"), QVariant::fromValue(session->viewModel())}});
        ViewCapture &capture = *owned;
        QVERIFY2(capture.root(), qPrintable(capture.errors()));
        session->windowShown();
        QTRY_COMPARE(vm.quickReplies()->rowCount(), 3);
        QTRY_VERIFY(vm.editor()->bodyPlainText().contains(QStringLiteral("Ann Lee <ann.lee@example.com> wrote:")));

        const QImage frame = capture.grab(screenshot);
        QString why;
        QList<QQuickItem *> chips = capture.items(QStringLiteral("compose.quickReply"));
        QCOMPARE(chips.size(), 3);
        for (QQuickItem *chip : chips)
            QVERIFY2(ViewCapture::isShown(chip, frame, &why), qPrintable(why));
        QVERIFY2(ViewCapture::isShown(capture.item(QStringLiteral("compose.body")), frame, &why), qPrintable(why));
        QCOMPARE(capture.item(QStringLiteral("compose.subject"))->property("text").toString(),
                 QStringLiteral("Re: Lunch on Friday?"));
        owned.reset();
        QVERIFY(test::closeAndFinish(session, *clock));
    }
};

ORVANE_TEST_CLASS(ComposeWindowScreenshotTests)
#include "ComposeWindowScreenshotTests.moc"
