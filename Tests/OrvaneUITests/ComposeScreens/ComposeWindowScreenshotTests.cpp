#include "AppStateEngines.h"
#include "InstantComposeServices.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"
#include "ViewCapture.h"

#include "OrvaneCore/Settings/UserDefaults.h"
#include "OrvaneDomain/App/AppState.h"
#include "OrvaneUI/Compose/ComposeSession.h"
#include "OrvaneUI/Compose/QuickReplyListModel.h"

#include <QQuickItem>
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
    std::unique_ptr<AppState> m_state;
    QObject m_owner;

private slots:
    void init()
    {
        m_environment = std::make_unique<test::TestEnvironment>();
        UserDefaults::resetSharedForTesting();
        m_state = std::make_unique<AppState>(test::desktopAccountManager());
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
        QPointer<ComposeSession> session =
            new ComposeSession(*m_state, test::instantComposeServices(m_environment->root(), clock), &m_owner);
        session->windowShown();
        ComposeViewModel &vm = *session->viewModel();
        auto owned = std::make_unique<ViewCapture>(
            windowQml, QSize(900, 640), QVariantMap{{QStringLiteral("viewModel"), QVariant::fromValue(session->viewModel())}});
        ViewCapture &capture = *owned;
        QVERIFY2(capture.root(), qPrintable(capture.errors()));

        vm.setToTokens({{QStringLiteral("ann.lee@example.com"), QStringLiteral("Ann Lee"), QStringLiteral("ann.lee@example.com")},
                        {QStringLiteral("ops@example.net"), QString(), QStringLiteral("ops@example.net")}});
        vm.setSubject(QStringLiteral("Quarterly update"));
        QTextCursor cursor(&vm.body());
        cursor.insertText(QStringLiteral("Hi Ann,\n\nThe numbers are in and look good. Details below.\n\nMaria"));
        vm.bodyEdited();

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

        vm.send();
        QTRY_VERIFY(vm.showUndoOverlay());
        frame = capture.grab(QStringLiteral("compose-undo-overlay"));
        QQuickItem *overlay = capture.item(QStringLiteral("compose.undoOverlay"));
        QVERIFY2(ViewCapture::isShown(overlay, frame, &why), qPrintable(why));
        QCOMPARE(capture.item(QStringLiteral("compose.undoText"))->property("text").toString(),
                 QStringLiteral("Sending in 30s..."));
        owned.reset(); // the view goes before its model
        QVERIFY(test::closeAndFinish(session, *clock));
    }

    // A reply as it opens: the quoted message in the body and the
    // assistant's proposals as chips above it.
    void replyWithQuoteAndQuickReplies()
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
        services.help.generateQuickReplies = [](QString, QString, QString) -> orvane::Task<QList<AIQuickReply>> {
            co_return QList<AIQuickReply>{AIQuickReply(QStringLiteral("Friday works, see you at noon."), ReplyTone::professional, 1),
                                          AIQuickReply(QStringLiteral("Yes! Looking forward to it."), ReplyTone::friendly, 1),
                                          AIQuickReply(QStringLiteral("Can't this week."), ReplyTone::concise, 1)};
        };
        QPointer<ComposeSession> session = new ComposeSession(*m_state, services, &m_owner);
        ComposeViewModel &vm = *session->viewModel();
        auto owned = std::make_unique<ViewCapture>(
            windowQml, QSize(900, 640), QVariantMap{{QStringLiteral("viewModel"), QVariant::fromValue(session->viewModel())}});
        ViewCapture &capture = *owned;
        QVERIFY2(capture.root(), qPrintable(capture.errors()));
        session->windowShown();
        QTRY_COMPARE(vm.quickReplies()->rowCount(), 3);
        QTRY_VERIFY(vm.bodyPlainText().contains(QStringLiteral("Ann Lee <ann.lee@example.com> wrote:")));

        const QImage frame = capture.grab(QStringLiteral("compose-reply-quick-replies"));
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
